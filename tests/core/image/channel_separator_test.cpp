/*
 * Checks that ChannelSeparator splits an image into colour and alpha without decoding its pixels
 * early or twice. counting_image builds a source whose pixels are deferred and whose evaluations
 * are counted, and values() forces the pixels of a part. Images with nothing to split come back as
 * one part that shares the source's deferred data.
 */
#include "quarl/core/image/channel_separator.hpp"

#include <gtest/gtest.h>

namespace quarl {
namespace {

// A uint8 image whose sample at (pixel p, channel c) is 10 * p + c; counts evaluations.
AnyImage counting_image(ImageChannels channels, int& evaluations,
                        SampleType type = SampleType::uint8) {
  const std::size_t count = channel_count(channels);
  // The lambda runs later, when the pixels are first asked for. It therefore copies its inputs but
  // refers to the counter, which must outlive the image.
  return std::make_shared<Image>(
      Deferred<PixelArray>([=, &evaluations] {
        ++evaluations;
        PixelArray pixels(SampleType::uint8, 1, 2, count);
        auto samples = pixels.samples<std::uint8_t>();
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // For rgba count is 4, so sample 6 is channel 2 of pixel 1: 10 * 1 + 2 = 12.
          samples[i] = static_cast<std::uint8_t>(10 * (i / count) + i % count);
        }
        return type == SampleType::uint8 ? std::move(pixels) : pixels.converted(type);
      }),
      type, channels);
}

std::vector<std::uint8_t> values(const AnyImage& image) {
  // data() gives the deferred pixels and the second call evaluates them. The samples are read as
  // uint8, so this suits images of that type only.
  const auto samples = image->data()().samples<std::uint8_t>();
  return {samples.begin(), samples.end()};
}

TEST(ChannelSeparator, RgbaGivesRgbThenAlphaFromOneDecoding) {
  int evaluations = 0;
  const auto source = counting_image(ImageChannels::rgba, evaluations);
  const auto parts = ChannelSeparator{}(source);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->channels(), ImageChannels::rgb);
  EXPECT_EQ(parts[1]->channels(), ImageChannels::a);
  // Splitting alone must not decode anything.
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(values(parts[0]), (std::vector<std::uint8_t>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(values(parts[1]), (std::vector<std::uint8_t>{3, 13}));
  EXPECT_EQ(parts[1]->data()().channels(), 1u);
  // Three reads across both parts have cost one decoding, so the parts draw on the same evaluated
  // source.
  EXPECT_EQ(evaluations, 1);
}

TEST(ChannelSeparator, LaGivesLThenA) {
  int evaluations = 0;
  const auto parts = ChannelSeparator{}(counting_image(ImageChannels::la, evaluations));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->channels(), ImageChannels::l);
  EXPECT_EQ(values(parts[0]), (std::vector<std::uint8_t>{0, 10}));
  EXPECT_EQ(values(parts[1]), (std::vector<std::uint8_t>{1, 11}));
}

TEST(ChannelSeparator, SingleKindImagesShareTheSourcesDeferred) {
  for (auto channels : {ImageChannels::rgb, ImageChannels::l, ImageChannels::a}) {
    int evaluations = 0;
    const auto source = counting_image(channels, evaluations);
    const auto parts = ChannelSeparator{}(source);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->channels(), channels);
    EXPECT_TRUE(parts[0]->data().same_as(source->data()));
    EXPECT_EQ(dynamic_cast<const ImageWithRawData*>(parts[0].get()), nullptr);
  }
}

TEST(ChannelSeparator, KeepsTheSampleType) {
  int evaluations = 0;
  const auto parts =
      ChannelSeparator{}(counting_image(ImageChannels::rgba, evaluations, SampleType::float32));
  EXPECT_EQ(parts[0]->data_type(), SampleType::float32);
  // Index 1 is pixel 1 of a one-channel part: 10 * 1 + 3 = 13, now as a float.
  EXPECT_EQ(parts[1]->data()().samples<float>()[1], 13.0f);
}

}  // namespace
}  // namespace quarl
