// Helpers of the PNG codec tests: a scratch directory, sample content, and independent readers
// (Pillow through the system Python, libpng directly) to check our files against.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quarl/core/image/pixel_array.hpp"
#include "support/host_program.hpp"
#include "support/scratch_directory.hpp"

namespace quarl::png_test {

/// A fresh directory, removed with everything in it when the fixture ends.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = testing_support::make_unique_directory("quarl-png-"); }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::filesystem::path path(const std::string& name) const { return directory_ / name; }

  std::filesystem::path directory_;
};

/// What an array's samples hold, so that every row filter type gets its turn.
enum class Content {
  noise,          // independent random samples
  smooth,         // gradients with slight noise, as in photographs
  block_palette,  // at most four colours per 4 x 4 block, as decoded DXT textures
};

inline std::uint32_t mix(std::uint64_t value) {
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::uint32_t>(value ^ (value >> 31));
}

inline PixelArray make_pixels(SampleType type, std::size_t height, std::size_t width,
                              std::size_t channels, Content content, std::uint32_t seed = 1) {
  PixelArray pixels(type, height, width, channels);
  std::mt19937 random(seed);
  const std::uint32_t top = type == SampleType::uint8 ? 0xff : 0xffff;
  const auto sample = [&](std::size_t y, std::size_t x, std::size_t c) -> std::uint32_t {
    switch (content) {
      case Content::noise:
        return random() % (top + 1);
      case Content::smooth: {
        const double wave =
            static_cast<double>(x * (c + 1) + 3 * y) / static_cast<double>(width + height + 1);
        return static_cast<std::uint32_t>(wave * 0.9 * top + random() % 5) % (top + 1);
      }
      case Content::block_palette: {
        // Colour (x * 7 + y * 3) % 4 of the block's own four, drawn from its position.
        const std::uint64_t block = (y / 4) * 65536 + x / 4;
        const std::uint64_t index = (x * 7 + y * 3) % 4;
        return mix(((seed * 1000003ull + block) * 4 + index) * 8 + c) % (top + 1);
      }
    }
    return 0;
  };
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t at = (y * width + x) * channels + c;
        const std::uint32_t value = sample(y, x, c);
        if (type == SampleType::uint8) {
          pixels.samples<std::uint8_t>()[at] = static_cast<std::uint8_t>(value);
        } else {
          pixels.samples<std::uint16_t>()[at] = static_cast<std::uint16_t>(value);
        }
      }
    }
  }
  return pixels;
}

/// Every sample as an unsigned number, in row, column, channel order.
inline std::vector<std::uint32_t> sample_values(const PixelArray& pixels) {
  std::vector<std::uint32_t> values(pixels.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = pixels.type() == SampleType::uint8 ? pixels.samples<std::uint8_t>()[i]
                                                   : pixels.samples<std::uint16_t>()[i];
  }
  return values;
}

/// Runs a Python program with the system interpreter (which has Pillow); its standard output.
/// Paths among `arguments` are named as the build machine sees them (`host_path`).
inline std::string run_python(const std::filesystem::path& directory, const std::string& program,
                              const std::vector<std::string>& arguments) {
  const auto script = directory / "check.py";
  std::ofstream(script, std::ios::binary) << program;
  std::string command = "/usr/bin/python3 " + testing_support::host_quoted(script);
  for (const auto& argument : arguments) command += " '" + argument + "'";
  const auto run = testing_support::run_host_command(command);
  EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
  return run.output;
}

/// One image as Pillow sees it: its mode, its size and its samples flattened.
struct PillowFrame {
  std::string mode;
  std::size_t width = 0;
  std::size_t height = 0;
  std::string duration;  // info["duration"] as Python prints it, "None" when absent
  std::vector<std::uint32_t> samples;
};

/// Every frame of the file as Pillow reads it.
inline std::vector<PillowFrame> pillow_frames(const std::filesystem::path& directory,
                                              const std::filesystem::path& file) {
  static const char* const kProgram = R"(
import sys
from PIL import Image, ImageSequence
with Image.open(sys.argv[1]) as im:
    for frame in ImageSequence.Iterator(im):
        values = [v for px in frame.getdata() for v in (px if isinstance(px, tuple) else (px,))]
        print(frame.mode, frame.size[0], frame.size[1], repr(frame.info.get("duration")), *values)
)";
  std::istringstream lines(run_python(directory, kProgram, {testing_support::host_path(file)}));
  std::vector<PillowFrame> frames;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    PillowFrame frame;
    fields >> frame.mode >> frame.width >> frame.height >> frame.duration;
    for (std::uint32_t value; fields >> value;) frame.samples.push_back(value);
    frames.push_back(std::move(frame));
  }
  return frames;
}

/// CRC-32 of each frame's samples as Pillow holds them (`tobytes`), for images too large to
/// compare sample by sample through text.
inline std::vector<std::uint32_t> pillow_frame_crcs(const std::filesystem::path& directory,
                                                    const std::filesystem::path& file) {
  static const char* const kProgram = R"(
import sys, zlib
from PIL import Image, ImageSequence
with Image.open(sys.argv[1]) as im:
    for frame in ImageSequence.Iterator(im):
        print(zlib.crc32(frame.tobytes()))
)";
  std::istringstream lines(run_python(directory, kProgram, {testing_support::host_path(file)}));
  std::vector<std::uint32_t> crcs;
  for (std::uint32_t crc; lines >> crc;) crcs.push_back(crc);
  return crcs;
}

/// `std::fopen` by path, with the wide call on Windows.
inline FILE* open_stdio(const std::filesystem::path& file, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(file.c_str(), wide_mode.c_str());
#else
  return std::fopen(file.c_str(), mode);
#endif
}

/// A plain PNG file decoded by libpng on its own, samples as stored (16-bit in host order).
inline PixelArray libpng_read(const std::filesystem::path& file) {
  FILE* stream = open_stdio(file, "rb");
  if (!stream) throw std::runtime_error("cannot open " + file.string());
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(stream);
    throw std::runtime_error("libpng cannot read " + file.string());
  }
  png_init_io(png, stream);
  png_read_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
  const std::size_t width = png_get_image_width(png, info);
  const std::size_t height = png_get_image_height(png, info);
  const std::size_t channels = png_get_channels(png, info);
  const SampleType type =
      png_get_bit_depth(png, info) == 16 ? SampleType::uint16 : SampleType::uint8;
  PixelArray pixels(type, height, width, channels);
  const std::size_t row_bytes = width * channels * sample_size(type);
  png_bytepp rows = png_get_rows(png, info);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(pixels.bytes() + y * row_bytes, rows[y], row_bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(stream);
  return pixels;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quarl::png_test
