/*
 * Checks how option defaults travel from the table returned by command_params() to the code that
 * reads them. A lookup names a parameter and a C++ type, and a mismatch in either must end in a
 * ValueError. apply_param_default puts a given value ahead of the table, and
 * with_declared_defaults does the same for a whole MainArguments while leaving some fields absent.
 * The expected values are repeated here as literals, so a changed default has to be changed here
 * too.
 */
#include "quarl/cli/params.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

TEST(GetParamDefault, ReturnsTheDeclaredDefaultsThatMainRelies) {
  const auto params = command_params();
  EXPECT_EQ(get_param_default<std::string>(params, "ldr_format"), "tiff|apng");
  EXPECT_EQ(get_param_default<std::string>(params, "hdr_format"), "exr");
  EXPECT_EQ(get_param_default<std::int64_t>(params, "fps"), 5);
  EXPECT_EQ(get_param_default<double>(params, "overbright_factor"), 16.0);
  EXPECT_TRUE(get_param_default<bool>(params, "animate"));
  EXPECT_FALSE(get_param_default<bool>(params, "readback"));
  // Flags declare no default; theirs is false.
  for (const char* flag : {"mipmaps", "closest_resolution", "separate_channels", "hdr_to_ldr",
                           "low_res_img", "raw", "no_progress"}) {
    EXPECT_FALSE(get_param_default<bool>(params, flag)) << flag;
  }
}

TEST(GetParamDefault, FailsWhenMainAndTheTableDisagree) {
  const auto params = command_params();
  // Turns a call into the text of its ValueError, or "no error" if it returns, so each expectation
  // compares plain strings. An exception of another type passes through and fails the test.
  const auto message = [&](auto call) -> std::string {
    try {
      call();
    } catch (const ValueError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { get_param_default<bool>(params, "nope"); }), "No such parameter: nope");
  // The message uses Python type names: std::string appears as str, std::int64_t as int and double
  // as float.
  EXPECT_EQ(message([&] { get_param_default<std::int64_t>(params, "ldr_format"); }),
            "type(default) = str param_type = int");
  EXPECT_EQ(message([&] { get_param_default<std::string>(params, "overbright_factor"); }),
            "type(default) = float param_type = str");
  // A paired flag whose default is absent has no value to give.
  EXPECT_EQ(message([&] { get_param_default<bool>(params, "compress"); }),
            "type(default) = NoneType param_type = bool");
  // Types must match exactly, without numeric widening: fps holds the integer 5, yet asking for a
  // double fails, just as a bool is not accepted as an int below.
  EXPECT_EQ(message([&] { get_param_default<double>(params, "fps"); }),
            "type(default) = int param_type = float");
  EXPECT_EQ(message([&] { get_param_default<std::int64_t>(params, "animate"); }),
            "type(default) = bool param_type = int");
  // The informational options have no destination, so they cannot be looked up.
  EXPECT_EQ(message([&] { get_param_default<bool>(params, ""); }), "No such parameter: ");
}

TEST(ApplyParamDefault, PrefersTheGivenValue) {
  const auto params = command_params();
  EXPECT_EQ(apply_param_default<std::string>(params, "ldr_format", "png"), "png");
  EXPECT_EQ(apply_param_default<std::string>(params, "ldr_format", std::nullopt), "tiff|apng");
  EXPECT_FALSE(apply_param_default<bool>(params, "animate", false));
  // Zero is a given value, not an absent one, so the declared 5 must not replace it.
  EXPECT_EQ(apply_param_default<std::int64_t>(params, "fps", 0), 0);
  // With neither a given value nor a usable default, the call throws rather than falling back to
  // false.
  EXPECT_THROW(apply_param_default<bool>(params, "write", std::nullopt), ValueError);
}

TEST(WithDeclaredDefaults, FillsWhatTheHelpPageShowsAndKeepsWhatWasGiven) {
  const MainArguments filled = with_declared_defaults(MainArguments{});
  EXPECT_EQ(filled.ldr_format, "tiff|apng");
  EXPECT_EQ(filled.hdr_format, "exr");
  EXPECT_EQ(filled.fps, 5);
  EXPECT_EQ(filled.overbright_factor, 16.0);
  EXPECT_EQ(filled.animate, true);
  EXPECT_EQ(filled.readback, false);
  // The list holds pointers to members, so filled.*flag reads a different field on each pass.
  for (const auto flag :
       {&MainArguments::mipmaps, &MainArguments::closest_resolution,
        &MainArguments::separate_channels, &MainArguments::hdr_to_ldr, &MainArguments::low_res_img,
        &MainArguments::raw, &MainArguments::no_progress}) {
    EXPECT_EQ(filled.*flag, false);
  }
  // Absent means something of its own for these: each format's compression, writing only what
  // is missing, the guessed dynamic range, no filter, an automatic worker count.
  EXPECT_EQ(filled.compress, std::nullopt);
  EXPECT_EQ(filled.write, std::nullopt);
  EXPECT_EQ(filled.dynamic_range, std::nullopt);
  EXPECT_EQ(filled.min_resolution, std::nullopt);
  EXPECT_EQ(filled.frames, std::nullopt);
  EXPECT_EQ(filled.num_workers, std::nullopt);
  EXPECT_EQ(filled.output_directory, std::nullopt);

  MainArguments given;
  given.ldr_format = "png";
  // 0 and false are what a truthiness test would mistake for absent; they show that presence alone
  // decides.
  given.fps = 0;
  given.animate = false;
  given.mipmaps = true;
  const MainArguments kept = with_declared_defaults(given);
  EXPECT_EQ(kept.ldr_format, "png");
  EXPECT_EQ(kept.fps, 0);
  EXPECT_EQ(kept.animate, false);
  EXPECT_EQ(kept.mipmaps, true);
  // Filling works field by field: this one was left unset beside given ones and still gets its
  // default.
  EXPECT_EQ(kept.hdr_format, "exr");
}

}  // namespace
}  // namespace quarl
