// Pixel content for the image-output benchmarks: the full-size images of the real textures in the
// corpus, read by a minimal loader of their own (only the formats the corpus uses), and synthetic
// stand-ins for the two kinds of texture content that compress differently.
#pragma once

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quarl/core/image/pixel_array.hpp"
#include "quarl/vtf/image_format.hpp"

namespace quarl::bench {

// Supplies named 8-bit pixel arrays from files or from seeded noise. For files, corpus_textures
// finds the paths, load works out from each header where the largest mipmap starts, and decode
// turns its bytes into channels; a format without a decoder is left out silently. For synthetic
// content, dxt_like compresses the output of photo_like and unpacks it through the same decode_dxt
// that the files use. Nothing is cached here, so callers keep the results they want to reuse.
struct TextureSample {
  std::string name;
  std::string format;
  PixelArray pixels;
};

namespace detail {

// Little-endian whatever the host's byte order. The top byte is made unsigned before its shift,
// since 128 << 24 would not fit an int. There is no bounds check: at + 3 must lie inside `b`.
inline std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
inline std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// RGBA8 decoded from DXT blocks by libsquish, `channels` of it kept (3 drops alpha).
inline PixelArray decode_dxt(const std::uint8_t* blocks, std::size_t width, std::size_t height,
                             int flags, std::size_t channels) {
  // Blocks cover 4 x 4 pixels, so each side is rounded up to whole blocks: 2 gives 4, 5 gives 8,
  // 1024 stays.
  const std::size_t pw = (std::max<std::size_t>(width, 4) + 3) / 4 * 4;
  const std::size_t ph = (std::max<std::size_t>(height, 4) + 3) / 4 * 4;
  std::vector<std::uint8_t> rgba(pw * ph * 4);
  squish::DecompressImage(rgba.data(), static_cast<int>(pw), static_cast<int>(ph), blocks, flags);
  PixelArray out(SampleType::uint8, height, width, channels);
  auto* dst = out.samples<std::uint8_t>().data();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // Decoded rows are `pw` pixels apart, not `width`; indexing by `pw` crops the padding.
      for (std::size_t c = 0; c < channels; ++c) *dst++ = rgba[(y * pw + x) * 4 + c];
    }
  }
  return out;
}

// Plain 8-bit layouts: `order` lists, per output channel, the stored byte it comes from.
inline PixelArray decode_plain(const std::uint8_t* data, std::size_t width, std::size_t height,
                               std::size_t stored, std::vector<std::size_t> order) {
  PixelArray out(SampleType::uint8, height, width, order.size());
  auto* dst = out.samples<std::uint8_t>().data();
  for (std::size_t i = 0; i < width * height; ++i) {
    // An index at or past `stored` writes zero, which is how a two-byte layout gets an empty third
    // channel.
    for (std::size_t c : order) *dst++ = c < stored ? data[i * stored + c] : 0;
  }
  return out;
}

// BGR565 words: blue in bits 0-4, green 5-10, red 11-15, each widened by repeating its bits.
inline PixelArray decode_bgr565(const std::uint8_t* data, std::size_t width, std::size_t height) {
  PixelArray out(SampleType::uint8, height, width, 3);
  auto* dst = out.samples<std::uint8_t>().data();
  for (std::size_t i = 0; i < width * height; ++i) {
    const unsigned word = data[2 * i] | data[2 * i + 1] << 8;
    // Repeating the top bits reaches the full range: a 5-bit 31 becomes 248 | 7 = 255, a 5-bit 16
    // becomes 128 | 4 = 132, and 0 stays 0.
    const unsigned red = word >> 11, green = (word >> 5) & 63, blue = word & 31;
    *dst++ = static_cast<std::uint8_t>(red << 3 | red >> 2);
    *dst++ = static_cast<std::uint8_t>(green << 2 | green >> 4);
    *dst++ = static_cast<std::uint8_t>(blue << 3 | blue >> 2);
  }
  return out;
}

// `data` must hold a whole image of this format, which load checks before calling.
inline std::optional<PixelArray> decode(VtfImageFormat format, const std::uint8_t* data,
                                        std::size_t width, std::size_t height) {
  switch (format) {
    case VtfImageFormat::dxt1:
      return decode_dxt(data, width, height, squish::kDxt1, 3);
    case VtfImageFormat::dxt5:
      return decode_dxt(data, width, height, squish::kDxt5, 4);
    case VtfImageFormat::rgba8888:
      return decode_plain(data, width, height, 4, {0, 1, 2, 3});
    case VtfImageFormat::bgra8888:
      return decode_plain(data, width, height, 4, {2, 1, 0, 3});
    case VtfImageFormat::rgb888:
      return decode_plain(data, width, height, 3, {0, 1, 2});
    case VtfImageFormat::bgr888:
      return decode_plain(data, width, height, 3, {2, 1, 0});
    case VtfImageFormat::i8:
      return decode_plain(data, width, height, 1, {0});
    case VtfImageFormat::uv88:
      return decode_plain(data, width, height, 2, {0, 1, 9});
    case VtfImageFormat::bgr565:
      return decode_bgr565(data, width, height);
    default:
      return std::nullopt;
  }
}

// The first stored image of the full-size mipmap level, or nothing for formats not handled.
inline std::optional<TextureSample> load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  // A file that cannot be opened reads as empty and stops here too. 80 bytes cover the fixed
  // fields read below, the last of which ends at byte 71; the fourth byte compared is the
  // literal's terminating zero.
  if (b.size() < 80 || std::memcmp(b.data(), "VTF", 4) != 0) return std::nullopt;
  const std::uint32_t minor = u32(b, 8), header_size = u32(b, 12);
  const std::size_t width = u16(b, 16), height = u16(b, 18);
  const bool envmap = u32(b, 20) & 0x4000;
  const std::size_t frames = u16(b, 24), first_frame = u16(b, 26);
  const auto format = static_cast<VtfImageFormat>(u32(b, 52));
  const std::size_t mipmaps = b[56];
  const auto low_format = static_cast<VtfImageFormat>(u32(b, 57));
  const std::size_t slices = minor >= 2 ? u16(b, 63) : 1;
  // An environment map has six or seven faces per frame. The count enters the size of each smaller
  // mipmap, so a wrong one would misplace the largest.
  const bool six = minor == 0 || minor == 5 || first_frame == 255 || first_frame == 0xFFFF;
  const std::size_t faces = !envmap ? 1 : six ? 6 : 7;
  std::size_t offset = 0;
  if (minor >= 3) {
    const std::uint32_t resources = u32(b, 68);
    // The entries, 8 bytes each, are the last part of the header: with a header of 96 bytes and 2
    // resources the table starts at 80.
    const std::size_t table = header_size - 8 * resources;
    for (std::uint32_t r = 0; r < resources; ++r) {
      const std::size_t entry = table + 8 * r;
      // Three tag bytes identify the image data, the fourth byte is ignored, and the last four are
      // its file offset. Without a match the offset stays 0 and the texture is rejected below.
      if (b[entry] == 0x30 && b[entry + 1] == 0 && b[entry + 2] == 0) offset = u32(b, entry + 4);
    }
  } else {
    // Before minor version 3 the image data follows the header directly, after a low-resolution
    // image if there is one. Its sides are single bytes, and a zero in either means there is
    // nothing to skip.
    offset = header_size;
    if (low_format != VtfImageFormat::none && b[61] && b[62]) {
      offset += image_byte_length(low_format, b[61], b[62]);
    }
  }
  if (offset == 0 || mipmaps == 0 || frames == 0) return std::nullopt;
  // Mipmaps are stored smallest first, so this adds up all but the largest. With 11 levels and a
  // width of 1024, m = 0 shifts by 10 to a side of 1, and m = 9 shifts by 1 to 512. Sides stop at
  // 1, as narrow images reach it early on one axis.
  for (std::size_t m = 0; m + 1 < mipmaps; ++m) {
    const std::size_t shift = mipmaps - m - 1;
    const auto side = [shift](std::size_t n) { return std::max<std::size_t>(n >> shift, 1); };
    offset += frames * faces * side(slices) * image_byte_length(format, side(width), side(height));
  }
  // Only the first frame, face and slice is decoded, so only its bytes have to be present.
  if (offset + image_byte_length(format, width, height) > b.size()) return std::nullopt;
  auto pixels = decode(format, b.data() + offset, width, height);
  if (!pixels) return std::nullopt;
  return TextureSample{path.filename().string(), name(format), std::move(*pixels)};
}

}  // namespace detail

/// Every corpus texture in a format the loader knows, in path order.
inline std::vector<TextureSample> corpus_textures(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> paths;
  // A missing directory gives an empty result, where the iterator would throw.
  if (std::filesystem::is_directory(directory)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
      if (entry.path().extension() == ".vtf") paths.push_back(entry.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the sample order the same between
  // runs.
  std::sort(paths.begin(), paths.end());
  std::vector<TextureSample> samples;
  for (const auto& path : paths) {
    if (auto sample = detail::load(path)) samples.push_back(std::move(*sample));
  }
  return samples;
}

/// Smooth noise: a few octaves of interpolated random lattices plus fine grain, as in a photo.
inline PixelArray photo_like(std::size_t width, std::size_t height, std::size_t channels,
                             std::uint32_t seed, float grain_level = 2.5f) {
  // One generator feeds both the lattices and the grain, so the order of draws is part of the
  // result: reordering the loops changes the image for a given seed.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> grain(0.0f, grain_level);
  constexpr std::size_t kOctaves = 4;
  std::vector<std::vector<float>> lattices(kOctaves * channels);
  for (auto& lattice : lattices) {
    // An octave with n cells per side reads points 0 to n. The finest here has 2 << 3 = 16 cells,
    // and 33 points would serve up to 32.
    lattice.resize(33 * 33);
    for (float& v : lattice) v = unit(random);
  }
  PixelArray out(SampleType::uint8, height, width, channels);
  auto* dst = out.samples<std::uint8_t>().data();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The weights 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375, so the value before grain
        // stays at or below about 239.
        float value = 0.0f, weight = 0.5f;
        for (std::size_t o = 0; o < kOctaves; ++o, weight *= 0.5f) {
          const float cells = static_cast<float>(2 << o);
          // Position in lattice cells: x = 100 of 512 with 4 cells gives 0.78125, which is cell 0
          // and a blend of 0.78125 towards its right-hand point.
          const float fx = static_cast<float>(x) / static_cast<float>(width) * cells;
          const float fy = static_cast<float>(y) / static_cast<float>(height) * cells;
          const auto ix = static_cast<std::size_t>(fx), iy = static_cast<std::size_t>(fy);
          const float tx = fx - static_cast<float>(ix), ty = fy - static_cast<float>(iy);
          const auto& l = lattices[o * channels + c];
          const float top = l[iy * 33 + ix] * (1 - tx) + l[iy * 33 + ix + 1] * tx;
          const float bottom = l[(iy + 1) * 33 + ix] * (1 - tx) + l[(iy + 1) * 33 + ix + 1] * tx;
          value += weight * (top * (1 - ty) + bottom * ty);
        }
        // Grain can push a sample outside 0 to 255, and converting such a float to a byte is
        // undefined, hence the clamp.
        const float sample = value * 255.0f + grain(random);
        *dst++ = static_cast<std::uint8_t>(std::clamp(sample, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

/// Photo-like content put through a real DXT encoder and decoder: at most four colours per 4 x 4
/// block (DXT1 gives RGB, DXT5 RGBA), as the decoded DXT textures that dominate game content.
inline PixelArray dxt_like(std::size_t width, std::size_t height, bool alpha, std::uint32_t seed,
                           float grain_level = 2.5f) {
  // Four channels whatever `alpha` says, because libsquish takes RGBA input; the fourth channel's
  // noise is overwritten below.
  PixelArray source = photo_like(width, height, 4, seed, grain_level);
  // Alpha as in decals and sprites: opaque inside a shape, with a soft edge.
  auto* pixel = source.samples<std::uint8_t>().data();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x, pixel += 4) {
      const double dx = (static_cast<double>(x) + 0.5) / static_cast<double>(width) - 0.5;
      const double dy = (static_cast<double>(y) + 0.5) / static_cast<double>(height) - 0.5;
      // Distance from the centre as a fraction of the side: up to 0.375 the result is at least 1
      // and opaque, at 0.3875 it is 0.5 and gives 127, and from 0.4 it is transparent.
      const double edge = (0.4 - std::sqrt(dx * dx + dy * dy)) * 40.0;
      pixel[3] = alpha ? static_cast<std::uint8_t>(std::clamp(edge, 0.0, 1.0) * 255.0) : 255;
    }
  }
  // Range fit is libsquish's quick, coarser colour search; it affects compression only, so the
  // same flags can go to the decoder.
  const int flags = (alpha ? squish::kDxt5 : squish::kDxt1) | squish::kColourRangeFit;
  // For 512 x 512 this is 16384 blocks: 131072 bytes as DXT1 and 262144 as DXT5.
  std::vector<std::uint8_t> blocks(static_cast<std::size_t>(
      squish::GetStorageRequirements(static_cast<int>(width), static_cast<int>(height), flags)));
  squish::CompressImage(source.samples<std::uint8_t>().data(), static_cast<int>(width),
                        static_cast<int>(height), blocks.data(), flags);
  return detail::decode_dxt(blocks.data(), width, height, flags, alpha ? 4 : 3);
}

}  // namespace quarl::bench
