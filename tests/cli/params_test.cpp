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
  const auto message = [&](auto call) -> std::string {
    try {
      call();
    } catch (const ValueError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { get_param_default<bool>(params, "nope"); }), "No such parameter: nope");
  EXPECT_EQ(message([&] { get_param_default<std::int64_t>(params, "ldr_format"); }),
            "type(default) = str param_type = int");
  EXPECT_EQ(message([&] { get_param_default<std::string>(params, "overbright_factor"); }),
            "type(default) = float param_type = str");
  // A paired flag whose default is absent has no value to give.
  EXPECT_EQ(message([&] { get_param_default<bool>(params, "compress"); }),
            "type(default) = NoneType param_type = bool");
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
  EXPECT_EQ(apply_param_default<std::int64_t>(params, "fps", 0), 0);
  EXPECT_THROW(apply_param_default<bool>(params, "write", std::nullopt), ValueError);
}

TEST(CommandParams, HoldPathAnd27OptionsWithUniqueDestinationsInIndentedGroups) {
  std::set<std::string_view> dests;
  for (const Param& param : command_params()) {
    if (!param.dest.empty()) {
      EXPECT_TRUE(dests.insert(param.dest).second) << param.dest;
    }
    // Every title after the first opens a new, indented paragraph of the help page.
    if (param.group != "Conversion mode" && !param.group.empty()) {
      EXPECT_TRUE(param.group.starts_with("\n  ")) << param.group;
    }
  }
  EXPECT_EQ(command_params().front().dest, "paths");
  EXPECT_EQ(command_params()[1].group, "Conversion mode");
  EXPECT_EQ(command_params().size(), 28u);
  EXPECT_EQ(dests.size(), 25u);  // every argument of main
}

}  // namespace
}  // namespace quarl
