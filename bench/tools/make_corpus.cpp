// Writes the synthetic VTF trees that the whole-run benchmarks convert.
//
//   quarl_make_corpus synthetic DIR [COUNT]  a material tree of COUNT files (default 1500): DXT1,
//                                            DXT5, BGRA8888 and BGR888 from 16 to 2048 pixels,
//                                            with full mipmap chains, some animated and some
//                                            cube maps; texture-like content (smooth shapes,
//                                            gradients and grain), DXT blocks from libsquish
//   quarl_make_corpus small DIR COUNT        COUNT files of one 4 x 4 DXT1 image
//
// The same arguments always give the same bytes.
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vtf/vtf_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

// What one file holds; the size is the full-size level's side (or sides).
struct FileShape {
  VtfImageFormat format = VtfImageFormat::dxt1;
  std::uint16_t width = 256;
  std::uint16_t height = 256;
  std::uint16_t frames = 1;
  bool cube_map = false;
  std::uint32_t minor = 2;
};

// Smooth value noise plus gradients and grain: neighbouring pixels are close, as in painted or
// photographed textures, so that every writer sees content it can and cannot compress.
class Content {
 public:
  explicit Content(std::uint32_t seed) : random_(seed) {
    for (auto& lattice : lattices_) {
      for (float& value : lattice) value = unit_(random_);
    }
    for (float& tilt : tilts_) tilt = unit_(random_) - 0.5f;
    seed_ = seed;
  }

  // RGBA8 of a `width` x `height` picture; u and v run over [0, 1) whatever the size, so every
  // mipmap level shows the same picture.
  std::vector<std::uint8_t> rgba(std::size_t width, std::size_t height) const {
    std::vector<std::uint8_t> out(width * height * 4);
    std::uint8_t* pixel = out.data();
    for (std::size_t y = 0; y < height; ++y) {
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
      for (std::size_t x = 0; x < width; ++x, pixel += 4) {
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
        const std::uint32_t grain_bits = hash(static_cast<std::uint32_t>(y * width + x) ^ seed_);
        for (int c = 0; c < 3; ++c) {
          float value = 0.35f + tilts_[c] * u + tilts_[c + 3] * v + 0.6f * noise(c, u, v);
          value = value * 255.0f + static_cast<float>((grain_bits >> (8 * c)) & 15) - 7.5f;
          pixel[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
        // Alpha as in decals and sprites: opaque inside a shape, soft at its edge.
        const float edge =
            (0.42f - std::hypot(u - 0.5f, v - 0.5f) + 0.08f * noise(3, u, v)) * 30.0f;
        pixel[3] = static_cast<std::uint8_t>(std::clamp(edge, 0.0f, 1.0f) * 255.0f);
      }
    }
    return out;
  }

 private:
  static constexpr int kOctaves = 4;
  static constexpr int kCells = 17;

  static std::uint32_t hash(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    return h ^ (h >> 16);
  }

  float noise(int channel, float u, float v) const {
    float sum = 0.0f, weight = 0.5f;
    for (int octave = 0; octave < kOctaves; ++octave, weight *= 0.5f) {
      const float cells = static_cast<float>(2 << octave);
      const float fx = u * cells, fy = v * cells;
      const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
      const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
      const auto& l = lattices_[channel * kOctaves + octave];
      const float top = l[iy * kCells + ix] * (1 - tx) + l[iy * kCells + ix + 1] * tx;
      const float bottom =
          l[(iy + 1) * kCells + ix] * (1 - tx) + l[(iy + 1) * kCells + ix + 1] * tx;
      sum += weight * (top * (1 - ty) + bottom * ty);
    }
    return sum;
  }

  mutable std::mt19937 random_;
  std::uniform_real_distribution<float> unit_{0.0f, 1.0f};
  std::array<std::array<float, kCells * kCells>, 4 * kOctaves> lattices_{};
  std::array<float, 6> tilts_{};
  std::uint32_t seed_ = 0;
};

// One stored image in the file's format.
Bytes encode(VtfImageFormat format, const std::vector<std::uint8_t>& rgba, std::size_t width,
             std::size_t height) {
  Bytes out;
  switch (format) {
    case VtfImageFormat::dxt1:
    case VtfImageFormat::dxt5: {
      const int flags = (format == VtfImageFormat::dxt1 ? squish::kDxt1 : squish::kDxt5) |
                        squish::kColourRangeFit;
      out.resize(image_byte_length(format, width, height));
      squish::CompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                            out.data(), flags);
      return out;
    }
    case VtfImageFormat::bgra8888:
    case VtfImageFormat::bgr888: {
      const std::size_t stored = format == VtfImageFormat::bgra8888 ? 4 : 3;
      out.reserve(width * height * stored);
      for (std::size_t i = 0; i < width * height; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        out.insert(out.end(), {p[2], p[1], p[0]});
        if (stored == 4) out.push_back(p[3]);
      }
      return out;
    }
    default:
      throw std::invalid_argument("no encoder for " + name(format));
  }
}

std::uint8_t mipmap_count(std::uint16_t width, std::uint16_t height) {
  std::uint8_t count = 1;
  for (std::uint32_t side = std::max(width, height); side > 1; side >>= 1) ++count;
  return count;
}

// The whole file: full mipmap chain, every frame and face, a 16 x 16 DXT1 thumbnail.
Bytes build_file(const FileShape& shape, std::uint32_t seed) {
  test::VtfBuilder builder;
  builder.minor = shape.minor;
  builder.width = shape.width;
  builder.height = shape.height;
  builder.format = shape.format;
  builder.num_frames = shape.frames;
  builder.envmap = shape.cube_map;
  builder.num_mipmaps = mipmap_count(shape.width, shape.height);
  builder.thumbnail_format = VtfImageFormat::dxt1;
  builder.thumbnail_width = 16;
  builder.thumbnail_height = 16;
  builder.thumbnail_data = encode(VtfImageFormat::dxt1, Content(seed).rgba(16, 16), 16, 16);

  std::vector<Content> pictures;  // one per frame and face
  for (std::uint32_t i = 0; i < shape.frames * builder.faces(); ++i)
    pictures.emplace_back(seed + i);
  Bytes payload;
  for (std::uint32_t m = 0; m < builder.num_mipmaps; ++m) {
    const auto [w, h, d] = builder.level_size(m);
    for (const Content& picture : pictures) {
      const Bytes image = encode(shape.format, picture.rgba(w, h), w, h);
      payload.insert(payload.end(), image.begin(), image.end());
    }
  }
  builder.high_res_data = std::move(payload);
  return builder.bytes();
}

// Mostly DXT, as game material trees are; sizes weighted to the middle; a few animations and
// cube maps; versions 7.2 to 7.5.
FileShape synthetic_shape(std::mt19937& random, std::size_t index) {
  static constexpr VtfImageFormat kFormats[] = {
      VtfImageFormat::dxt1,     VtfImageFormat::dxt1,     VtfImageFormat::dxt1,
      VtfImageFormat::dxt1,     VtfImageFormat::dxt1,     VtfImageFormat::dxt1,
      VtfImageFormat::dxt5,     VtfImageFormat::dxt5,     VtfImageFormat::dxt5,
      VtfImageFormat::bgra8888, VtfImageFormat::bgra8888, VtfImageFormat::bgr888};
  // Per mille of files of each side length 16, 32, ..., 2048: about 600 KB of pixels per file
  // on average, as in game material trees.
  static constexpr int kSideWeights[] = {100, 140, 180, 220, 190, 110, 45, 15};
  FileShape shape;
  shape.format = kFormats[random() % std::size(kFormats)];
  std::discrete_distribution<int> side(std::begin(kSideWeights), std::end(kSideWeights));
  const auto side_of = [&] { return static_cast<std::uint16_t>(16 << side(random)); };
  shape.width = side_of();
  // Non-square now and then, never more than 4:1.
  shape.height = random() % 5 == 0
                     ? static_cast<std::uint16_t>(std::max(16, shape.width >> (1 + random() % 2)))
                     : shape.width;
  shape.minor = 2 + static_cast<std::uint32_t>(random() % 4);
  if (index % 100 == 7) {
    shape.frames = static_cast<std::uint16_t>(4 + random() % 5);
    shape.width = shape.height = static_cast<std::uint16_t>(64 << (random() % 3));
  } else if (index % 100 == 57) {
    shape.cube_map = true;
    shape.format = VtfImageFormat::dxt1;
    shape.width = shape.height = static_cast<std::uint16_t>(128 << (random() % 3));
  }
  return shape;
}

void write_synthetic(const fs::path& root, std::size_t count) {
  static constexpr const char* kFolders[] = {"brick", "concrete", "metal",   "wood",   "nature",
                                             "props", "decals",   "effects", "models", "tile"};
  static constexpr const char* kWords[] = {"wall",  "floor", "trim",  "panel", "rock",
                                           "plate", "grate", "crate", "sign",  "ground"};
  std::mt19937 random(20240611);
  for (std::size_t i = 0; i < count; ++i) {
    const FileShape shape = synthetic_shape(random, i);
    const fs::path folder =
        root / "materials" / kFolders[i % std::size(kFolders)] / ("set" + std::to_string(i / 150));
    fs::create_directories(folder);
    const std::string name =
        std::string(kWords[(i / 10) % std::size(kWords)]) + "_" + std::to_string(i) + ".vtf";
    test::VtfBuilder::write_file(folder / name, build_file(shape, static_cast<std::uint32_t>(i)));
  }
}

void write_small(const fs::path& root, std::size_t count) {
  FileShape shape;
  shape.width = shape.height = 4;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = root / "small" / std::to_string(i / 500);
    fs::create_directories(folder);
    test::VtfBuilder::write_file(folder / ("tiny_" + std::to_string(i) + ".vtf"),
                                 build_file(shape, static_cast<std::uint32_t>(i)));
  }
}

}  // namespace
}  // namespace quarl

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if ((mode != "synthetic" && mode != "small") || (mode == "small" && argc < 4)) {
    std::fprintf(stderr, "usage: %s synthetic DIR [COUNT] | small DIR COUNT\n", argv[0]);
    return 2;
  }
  const std::size_t count =
      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : static_cast<std::size_t>(1500);
  if (mode == "synthetic") {
    quarl::write_synthetic(argv[2], count);
  } else {
    quarl::write_small(argv[2], count);
  }
  return 0;
}
