// Receipt: what one pipeline call did. Plain values only: it is a task's result and travels back
// from a worker process.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarl {

struct Receipt {
  /// Some item had both an IO object and an output path.
  bool io_ready = false;
  /// Some write wrote a file or some readback verified one.
  bool io_done = false;
  /// Successful writes per output path (its UTF-8 text); a missing path counts 0.
  std::map<std::string, std::size_t> output_written;
  /// Writes that found their output file there already and left it as it was.
  std::size_t outputs_left_alone = 0;
  /// Some input file held no image at all (no frame, no level, no high-resolution data).
  bool no_image = false;

  friend bool operator==(const Receipt&, const Receipt&) = default;
};

/// The receipt's fields in the worker wire format, and back. Decoding rejects malformed input
/// with a ValueError.
std::string to_wire(const Receipt& receipt);
Receipt receipt_from_wire(std::string_view bytes);

/// The decoding half in the shape that the parallel task runner looks up for any result type.
inline Receipt from_wire(std::string_view bytes, std::type_identity<Receipt>) {
  return receipt_from_wire(bytes);
}

}  // namespace quarl
