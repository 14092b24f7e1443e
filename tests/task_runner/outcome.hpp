// The result of the runner tests' tasks: the process that ran a task and a value of its own, with
// its wire form, so that results can cross back from worker processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quarl/core/byte_codec.hpp"

namespace quarl::testing_support {

struct Outcome {
  std::int64_t pid = 0;
  std::int64_t value = 0;
};

inline std::string to_wire(const Outcome& outcome) {
  ByteWriter writer;
  writer.u64(static_cast<std::uint64_t>(outcome.pid));
  writer.u64(static_cast<std::uint64_t>(outcome.value));
  return std::move(writer).bytes();
}

inline Outcome from_wire(std::string_view bytes, std::type_identity<Outcome>) {
  ByteReader reader(bytes, "outcome");
  Outcome outcome{static_cast<std::int64_t>(reader.u64("pid")),
                  static_cast<std::int64_t>(reader.u64("value"))};
  reader.expect_end();
  return outcome;
}

}  // namespace quarl::testing_support
