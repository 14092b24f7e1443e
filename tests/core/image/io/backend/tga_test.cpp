// TGA output, checked with our readback and with Pillow.
#include <gtest/gtest.h>

#include "core/image/io/support.hpp"
#include "quarl/core/image/io/image_io.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using io_test::holds_samples;
using io_test::pattern_image;
using io_test::read_independently;
using io_test::ScratchDirectory;
using io_test::stored_layout;

struct TgaCase {
  ImageChannels channels;
  std::optional<bool> compress;
  int image_type;  // TGA header byte 2: 1/9 colour-mapped, 2/10 true colour, 9/10 run-length
  int alpha_bits;
};

std::string case_name(const ::testing::TestParamInfo<TgaCase>& info) {
  const auto& compress = info.param.compress;
  return std::string(to_string(info.param.channels)) + (!compress   ? "_default"
                                                        : *compress ? "_rle"
                                                                    : "_uncompressed");
}

class TgaLayout : public ::testing::TestWithParam<TgaCase> {
 protected:
  static void SetUpTestSuite() { ImageIO::initialize(std::vector<std::string>{"tga"}); }
};

TEST_P(TgaLayout, WritesReadsBackAndOpensInPillow) {
  const auto [channels, compress, image_type, alpha_bits] = GetParam();
  ScratchDirectory directory;
  const fs::path path = directory / "rock.tga";
  ImageIOWriteOptions defaults;
  defaults.compress = compress;
  const ImageIO io("tga", defaults);
  // Long runs of equal pixels next to varied ones exercise both kinds of run-length packets.
  const AnyImage image = pattern_image(SampleType::uint8, channels, 6, 131);
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));

  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sample_type, "uint8");
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
  EXPECT_EQ(stored[0].info.at("image_type"), std::to_string(image_type));
  EXPECT_EQ(stored[0].info.at("alpha_bits"), std::to_string(alpha_bits));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TgaLayout,
                         ::testing::Values(TgaCase{ImageChannels::rgb, std::nullopt, 10, 0},
                                           TgaCase{ImageChannels::rgb, false, 2, 0},
                                           TgaCase{ImageChannels::rgba, true, 10, 8},
                                           TgaCase{ImageChannels::rgba, false, 2, 8},
                                           TgaCase{ImageChannels::la, true, 10, 8},
                                           TgaCase{ImageChannels::l, true, 9, 0},
                                           TgaCase{ImageChannels::a, false, 1, 0}),
                         case_name);

TEST(TgaOutput, RunsOfEqualPixelsRoundTrip) {
  ImageIO::initialize(std::vector<std::string>{"tga"});
  ScratchDirectory directory;
  const fs::path path = directory / "flat.tga";
  const AnyImage image = std::make_shared<Image>(Deferred<PixelArray>([] {
                                                   PixelArray samples(SampleType::uint8, 3, 300, 4);
                                                   auto bytes = samples.samples<std::uint8_t>();
                                                   for (std::size_t i = 0; i < bytes.size(); ++i) {
                                                     bytes[i] = i < 2000 ? 7 : i % 3;
                                                   }
                                                   return samples;
                                                 }),
                                                 SampleType::uint8, ImageChannels::rgba);
  const ImageIO io("targa");
  ASSERT_TRUE(io.write_file(path, {&image, 1}));
  EXPECT_TRUE(io.readback_file(path, {&image, 1}));
  const auto stored = read_independently(path);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(holds_samples(stored[0], stored_layout(*image)));
}

}  // namespace
}  // namespace quarl
