#include "quarl/driver/task.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quarl/cli/command.hpp"
#include "quarl/core/errors.hpp"
#include "support/scratch_directory.hpp"

namespace quarl {
namespace {

using testing_support::ScratchDirectory;

// Every option the command takes, each with a value other than its default (the parser takes
// both destinations; only the run refuses them together).
MainArguments every_option_given() {
  ScratchDirectory scratch;
  scratch.enter();
  scratch.file("a.vtf");
  // clang-format off
  const std::vector<std::string> args{
      "--no-animate", "--raw", "-m", "--low-res-img", "--min-resolution", "2",
      "--max-resolution", "64", "--closest-resolution", "--frames", "1:", "--faces", "::2",
      "--slices", "-1", "--dynamic-range", "HDR", "--overbright-factor", "2.5", "--hdr-to-ldr",
      "--separate-channels", "-f", "png|apng", "-F", "tiff", "--fps", "12", "--no-compress",
      "--no-write", "--readback", "-o", ".", "-O", "out.tiff", "--num-workers", "3",
      "--no-progress", "--info", "--json", "a.vtf"};
  // clang-format on
  std::ostringstream out;
  std::ostringstream err;
  ParseOutcome outcome = parse_command_line(args, out, err);
  EXPECT_TRUE(std::holds_alternative<MainArguments>(outcome)) << err.str();
  return std::get<MainArguments>(outcome);
}

TEST(OptionsOnTheWire, EveryOptionOfTheCommandReachesAWorkerUnchanged) {
  const MainArguments given = every_option_given();
  // An option of the table that the command line above leaves out would go unchecked.
  for (const Param& param : command_params()) {
    std::visit(
        [&](auto field) {
          if constexpr (!std::same_as<decltype(field), std::monostate>) {
            EXPECT_FALSE((given.*field) == decltype(given.*field){}) << param.dest;
          }
        },
        param.field);
  }
  MainArguments expected = given;
  expected.paths.clear();  // tasks carry the inputs
  EXPECT_EQ(options_from_wire(options_to_wire(given)), expected);
}

TEST(OptionsOnTheWire, AbsentValuesStayAbsentAndMalformedBytesAreRefused) {
  EXPECT_EQ(options_from_wire(options_to_wire(MainArguments{})), MainArguments{});
  const std::string bytes = options_to_wire(with_declared_defaults(MainArguments{}));
  EXPECT_THROW(options_from_wire(bytes.substr(0, bytes.size() - 1)), ValueError);
  EXPECT_THROW(options_from_wire(bytes + "x"), ValueError);
}

}  // namespace
}  // namespace quarl
