// The LZW encoder against libtiff's own, strip by strip: the same codes at the same widths, with
// the Clear codes where libtiff puts them (a full table, a slipping ratio, the end of a strip).
#include "quarl/core/image/io/tiff/lzw.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quarl::tiff {
namespace {

// A growing file in memory for libtiff to write into.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

tmsize_t read_stream(thandle_t, void*, tmsize_t) {
  return 0;
}

tmsize_t write_stream(thandle_t handle, void* data, tmsize_t size) {
  auto& stream = *static_cast<Stream*>(handle);
  const auto count = static_cast<std::size_t>(size);
  if (stream.position + count > stream.bytes.size()) stream.bytes.resize(stream.position + count);
  std::memcpy(stream.bytes.data() + stream.position, data, count);
  stream.position += count;
  return size;
}

toff_t seek_stream(thandle_t handle, toff_t offset, int whence) {
  auto& stream = *static_cast<Stream*>(handle);
  if (whence == SEEK_CUR) offset += stream.position;
  if (whence == SEEK_END) offset += stream.bytes.size();
  stream.position = offset;
  return offset;
}

int close_stream(thandle_t) {
  return 0;
}

toff_t stream_size(thandle_t handle) {
  return static_cast<Stream*>(handle)->bytes.size();
}

int map_stream(thandle_t, void**, toff_t*) {
  return 0;
}

void unmap_stream(thandle_t, void*, toff_t) {}

// libtiff's LZW stream of `data` as one strip of one 8-bit row, no predictor.
std::vector<std::uint8_t> libtiff_strip(const std::vector<std::uint8_t>& data) {
  Stream stream;
  TIFF* tiff = TIFFClientOpen("", "w", &stream, read_stream, write_stream, seek_stream,
                              close_stream, stream_size, map_stream, unmap_stream);
  EXPECT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(data.size()));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t{1});
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t{1});
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::vector<std::uint8_t> row = data;
  EXPECT_EQ(TIFFWriteEncodedStrip(tiff, 0, row.data(), static_cast<tmsize_t>(row.size())),
            static_cast<tmsize_t>(row.size()));
  const auto offset = static_cast<std::size_t>(TIFFGetStrileOffset(tiff, 0));
  const auto size = static_cast<std::size_t>(TIFFGetStrileByteCount(tiff, 0));
  std::vector<std::uint8_t> strip(
      stream.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
      stream.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  TIFFClose(tiff);
  return strip;
}

std::vector<std::uint8_t> ours(LzwEncoder& encoder, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(LzwEncoder::bound(data.size()));
  out.resize(encoder.encode(data, out.data()));
  return out;
}

// The streams of strips encoded side by side.
std::vector<std::vector<std::uint8_t>> ours(LzwEncoder& encoder,
                                            const std::vector<std::vector<std::uint8_t>>& data) {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<LzwEncoder::Strip> strips;
  for (const auto& strip : data) streams.emplace_back(LzwEncoder::bound(strip.size()));
  for (std::size_t k = 0; k < data.size(); ++k) strips.push_back({data[k], streams[k].data()});
  encoder.encode(strips);
  for (std::size_t k = 0; k < data.size(); ++k) streams[k].resize(strips[k].size);
  return streams;
}

// `size` bytes drawn from the first `symbols` byte values.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned symbols, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() % symbols);
  return bytes;
}

std::vector<std::uint8_t> concatenated(std::vector<std::uint8_t> first,
                                       const std::vector<std::uint8_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(LzwEncoder, EmitsLibtiffsCodes) {
  struct Strip {
    std::string name;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Strip> strips{
      {"one byte", {42}},
      {"two equal bytes", {7, 7}},
      {"zeros", std::vector<std::uint8_t>(100000, 0)},
      {"noise, the table filling many times", random_bytes(60000, 256, 1)},
      {"two symbols, then sixteen: the ratio slips at a check",
       concatenated(random_bytes(15000, 2, 2), random_bytes(30000, 16, 3))},
      {"sixteen symbols, then two: the ratio improves",
       concatenated(random_bytes(15000, 16, 4), random_bytes(30000, 2, 5))},
  };
  // The encoder walks a strip without branches, or with them after a strip of nearly all misses
  // (noise); both walks must give libtiff's codes.
  const std::vector<std::uint8_t> zeros(64, 0);
  const std::vector<std::uint8_t> noise = random_bytes(5000, 256, 7);
  LzwEncoder encoder;
  for (const Strip& strip : strips) {
    SCOPED_TRACE(strip.name);
    const std::vector<std::uint8_t> expected = libtiff_strip(strip.data);
    ours(encoder, zeros);
    EXPECT_EQ(ours(encoder, strip.data), expected) << "without branches";
    ours(encoder, noise);
    EXPECT_EQ(ours(encoder, strip.data), expected) << "with branches";
  }
}

// Noise adds an entry for nearly every byte, so strips of every length in this range end with the
// table at each fill level around full, one of them where the last code fills it and libtiff
// adds a Clear code before the end code.
TEST(LzwEncoder, EndsStripsAtEveryTableFillAroundFull) {
  const std::vector<std::uint8_t> noise = random_bytes(4300, 256, 6);
  // A strip of zeros before makes the encoder walk the next strip without branches, a strip of
  // noise with them.
  const std::vector<std::uint8_t> zeros(64, 0);
  LzwEncoder encoder;
  for (std::size_t size = 3700; size <= noise.size(); ++size) {
    const std::vector<std::uint8_t> data(noise.begin(),
                                         noise.begin() + static_cast<std::ptrdiff_t>(size));
    const std::vector<std::uint8_t> expected = libtiff_strip(data);
    ours(encoder, zeros);
    ASSERT_EQ(ours(encoder, data), expected) << size << " bytes, without branches";
    ASSERT_EQ(ours(encoder, data), expected) << size << " bytes, with branches";
  }
}

// Strips are walked side by side, each in a table of its own: every choice of these contents in
// every lane gives libtiff's codes for each strip.
TEST(LzwEncoder, EncodesStripsSideBySideAsLibtiffDoesEach) {
  const std::vector<std::uint8_t> zeros(64, 0);
  const std::vector<std::vector<std::uint8_t>> kinds{
      std::vector<std::uint8_t>(8000, 0), random_bytes(8000, 256, 8), random_bytes(8000, 3, 9),
      concatenated(random_bytes(4000, 2, 10), random_bytes(4000, 200, 11))};
  std::vector<std::vector<std::uint8_t>> expected;
  for (const auto& kind : kinds) expected.push_back(libtiff_strip(kind));
  LzwEncoder encoder;
  for (std::size_t lanes = 2; lanes <= LzwEncoder::kLanes; ++lanes) {
    std::size_t choices = 1;
    for (std::size_t k = 0; k < lanes; ++k) choices *= kinds.size();
    for (std::size_t choice = 0; choice < choices; ++choice) {
      std::vector<std::size_t> picked;
      for (std::size_t rest = choice, k = 0; k < lanes; ++k, rest /= kinds.size()) {
        picked.push_back(rest % kinds.size());
      }
      std::vector<std::vector<std::uint8_t>> data;
      for (std::size_t kind : picked) data.push_back(kinds[kind]);
      ours(encoder, zeros);
      const auto streams = ours(encoder, data);
      for (std::size_t k = 0; k < lanes; ++k) {
        ASSERT_EQ(streams[k], expected[picked[k]]) << lanes << " lanes, lane " << k;
      }
    }
  }
  // A shorter strip beside longer ones, in every place, as the last strip of an image is.
  for (const std::size_t shorter : {std::size_t{1}, std::size_t{2999}}) {
    for (const auto& kind : kinds) {
      const std::vector<std::uint8_t> part(kind.begin(),
                                           kind.begin() + static_cast<std::ptrdiff_t>(shorter));
      for (std::size_t lanes = 2; lanes <= LzwEncoder::kLanes; ++lanes) {
        for (std::size_t place = 0; place < lanes; ++place) {
          std::vector<std::vector<std::uint8_t>> data(
              kinds.begin() + 1, kinds.begin() + static_cast<std::ptrdiff_t>(lanes));
          data.insert(data.begin() + static_cast<std::ptrdiff_t>(place), part);
          ours(encoder, zeros);
          const auto streams = ours(encoder, data);
          for (std::size_t k = 0; k < data.size(); ++k) {
            ASSERT_EQ(streams[k], libtiff_strip(data[k]))
                << shorter << " bytes in lane " << place << " of " << lanes << ", lane " << k;
          }
        }
      }
    }
  }
  // Strips that end at every fill level of the table around full, in every lane.
  std::vector<std::vector<std::uint8_t>> noises;
  for (std::uint32_t seed = 12; seed < 12 + LzwEncoder::kLanes; ++seed) {
    noises.push_back(random_bytes(4300, 256, seed));
  }
  for (std::size_t size = 3900; size <= 4000; ++size) {
    std::vector<std::vector<std::uint8_t>> data;
    for (const auto& noise : noises) {
      data.emplace_back(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(size));
    }
    ours(encoder, zeros);
    const auto streams = ours(encoder, data);
    for (std::size_t k = 0; k < data.size(); ++k) {
      ASSERT_EQ(streams[k], libtiff_strip(data[k])) << size << " bytes, lane " << k;
    }
  }
}

}  // namespace
}  // namespace quarl::tiff
