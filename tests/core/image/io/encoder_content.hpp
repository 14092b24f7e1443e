// Images for the tests that hold our file encoders to the library writers byte for byte: kinds of
// content that take different paths through an encoder, in the shapes where encoders go wrong.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "quarl/core/image/image.hpp"

namespace quarl::encoder_test {

/// A file's bytes, to hold a writer's output to the library's.
inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Equal bytes, or where the first difference lies.
inline ::testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& expected,
                                             std::span<const std::uint8_t> actual) {
  const auto [left, right] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (left == expected.end() && right == actual.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << expected.size() << " bytes expected, " << actual.size()
         << " written; first difference at " << (left - expected.begin());
}

enum class Content {
  solid,            // one value everywhere: the longest runs and strings
  gradient,         // smooth rows, as the predictor likes them
  noise,            // random samples: no runs, the dictionary fills fastest
  dxt_like,         // at most four colours per 4 x 4 block, as decoded DXT textures
  runs,             // pixels repeated 1 to 300 times: runs of every length around a packet's 128
  flat_then_noise,  // each row flat on its left half, random on its right: the ratio slips
};

struct Case {
  Content content;
  std::size_t height;
  std::size_t width;
};

inline std::string name_of(const Case& each) {
  static const char* const kNames[] = {"solid",    "gradient", "noise",
                                       "dxt_like", "runs",     "flat_then_noise"};
  return std::string(kNames[static_cast<int>(each.content)]) + " " + std::to_string(each.height) +
         " x " + std::to_string(each.width);
}

/// The pixels of `each` as samples of `type` in `channels` channels. Float samples take their
/// bits from the same integers, so that noise holds NaNs and infinities too.
inline PixelArray make_samples(const Case& each, SampleType type, std::size_t channels,
                               std::uint32_t seed = 7) {
  std::mt19937 random(seed);
  const std::size_t width = each.width;
  PixelArray samples(type, each.height, width, channels);
  // One value per sample as a 32-bit integer; narrower types keep the low bits.
  std::vector<std::uint32_t> values(samples.size());
  const auto at = [&](std::size_t y, std::size_t x, std::size_t c) -> std::uint32_t& {
    return values[(y * width + x) * channels + c];
  };
  std::vector<std::uint32_t> palette(4 * channels);
  std::size_t repeat = 0;
  std::vector<std::uint32_t> repeated(channels);
  for (std::size_t y = 0; y < each.height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (each.content == Content::dxt_like && x % 4 == 0 && y % 4 == 0) {
        for (auto& colour : palette) colour = random();
      }
      if (each.content == Content::runs && repeat-- == 0) {
        repeat = random() % 300;
        for (auto& value : repeated) value = random() % 3;
      }
      for (std::size_t c = 0; c < channels; ++c) {
        std::uint32_t& value = at(y, x, c);
        switch (each.content) {
          case Content::solid:
            value = 0x5a5a5a5au + static_cast<std::uint32_t>(c);
            break;
          case Content::gradient:
            value = static_cast<std::uint32_t>((x * 3 + y * 5 + c * 40) * 0x01010101u / 7);
            break;
          case Content::noise:
            value = random();
            break;
          case Content::dxt_like: {
            // The block's palette index of this pixel, one of four.
            const std::size_t index = (x * 7 + y * 3 + (random() % 2)) % 4;
            value = palette[index * channels + c];
            break;
          }
          case Content::runs:
            value = repeated[c];
            break;
          case Content::flat_then_noise:
            value = x < width / 2 ? 0x3f3f3f3fu : random();
            break;
        }
      }
    }
  }
  visit_sample_type(type, [&](auto tag) {
    using S = decltype(tag);
    auto target = samples.samples<S>();
    for (std::size_t i = 0; i < target.size(); ++i) {
      if constexpr (std::is_integral_v<S>) {
        target[i] = static_cast<S>(values[i]);
      } else if constexpr (sizeof(S) == sizeof(std::uint32_t)) {
        std::memcpy(&target[i], &values[i], sizeof(S));
      } else {
        target[i] = static_cast<S>(static_cast<float>(values[i] % 1000) / 8.0f);
      }
    }
  });
  return samples;
}

/// An image whose pixels are `samples`, already computed.
inline AnyImage image_of(PixelArray samples) {
  static constexpr ImageChannels kChannels[] = {ImageChannels::l, ImageChannels::l,
                                                ImageChannels::la, ImageChannels::rgb,
                                                ImageChannels::rgba};
  const SampleType type = samples.type();
  const ImageChannels channels = kChannels[samples.channels()];
  auto shared = std::make_shared<const PixelArray>(std::move(samples));
  AnyImage image = std::make_shared<Image>(
      Deferred<PixelArray>([shared] { return shared->clone(); }), type, channels);
  image->data()();
  return image;
}

}  // namespace quarl::encoder_test
