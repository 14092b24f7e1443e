/*
 * Checks the PNG reader against files whose contents are known in advance. Pillow scripts and
 * direct libpng calls make valid files, and the frames read back must match arrays built here
 * sample by sample. Bad input is judged by the exception: an unreadable path must raise OSError,
 * and an animation written by png::write and then damaged must raise ValueError, with the quoted
 * path in the message. Damage is done either to the raw bytes or, through edit, to parsed chunks
 * that are joined again with valid checksums. A file must be written and closed before a reader
 * opens it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string>
#include <vector>

#include "core/image/io/png/png_test_support.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/png/chunks.hpp"
#include "quarl/core/image/io/png/codec.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace {

using png_test::Content;
using png_test::make_pixels;
using png_test::ScratchDirectory;
using ::testing::HasSubstr;

// Calls next_frame until it returns nothing. Exceptions from the constructor and from any frame
// pass through, so a caller sees damage wherever the reader notices it.
std::vector<PixelArray> read_all(const std::filesystem::path& file) {
  png::Reader reader(file);
  std::vector<PixelArray> frames;
  while (auto frame = reader.next_frame()) frames.push_back(std::move(*frame));
  return frames;
}

// Takes the values row by row with the channels of a pixel side by side. There must be no more
// values than height * width * channels, since the loop runs over the values and not over the
// array. Every type other than uint8 is written as uint16.
PixelArray array_of(SampleType type, std::size_t height, std::size_t width, std::size_t channels,
                    const std::vector<std::uint32_t>& values) {
  PixelArray pixels(type, height, width, channels);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (type == SampleType::uint8) {
      pixels.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(values[i]);
    } else {
      pixels.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(values[i]);
    }
  }
  return pixels;
}

// Files from another encoder, in layouts our writer never makes: palette images become RGB or
// RGBA, 1-bit grey becomes 0 and 255, 16-bit grey stays as stored.
struct ForeignCase {
  const char* name;
  const char* program;  // Python; the image `im` is saved to sys.argv[1]
  std::function<PixelArray()> expected;
};

class ForeignPng : public ScratchDirectory, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPng, ReadsSamplesAsStored) {
  const auto file = path("foreign.png");
  // The script runs on the build machine, so it gets the file's path as that machine sees it.
  png_test::run_python(directory_,
                       std::string("import sys\nfrom PIL import Image\n") + GetParam().program +
                           "\nim.save(sys.argv[1])\n",
                       {testing_support::host_path(file)});
  const auto frames = read_all(file);
  // Stops the test here on a wrong count, since frames[0] is read below.
  ASSERT_EQ(frames.size(), 1u);
  const PixelArray expected = GetParam().expected();
  EXPECT_TRUE(samples_equal(frames[0], expected))
      << ::testing::PrintToString(png_test::sample_values(frames[0]));
}

// The expected pixels of the 3 x 2 palette images, which must agree with the palette and indices
// in the Python programs below. Pixel i uses entry i % 4, so the indices run 0, 1, 2, 3, 0, 1.
// Pixel 5 is therefore entry 1: 10, 20, 30, and with alpha 128.
std::vector<std::uint32_t> palette_image(bool alpha) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t index = i % 4;
    values.insert(values.end(), {index * 10, index * 20, index * 30});
    if (alpha) values.push_back(std::vector<std::uint32_t>{0, 128, 255, 255}[index]);
  }
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Pillow, ForeignPng,
    ::testing::Values(
        ForeignCase{"palette",
                    "im = Image.new('P', (3, 2))\n"
                    "im.putpalette([c for i in range(4) for c in (i * 10, i * 20, i * 30)])\n"
                    "im.putdata([i % 4 for i in range(6)])",
                    [] { return array_of(SampleType::uint8, 2, 3, 3, palette_image(false)); }},
        ForeignCase{"palette_with_transparency",
                    "im = Image.new('P', (3, 2))\n"
                    "im.putpalette([c for i in range(4) for c in (i * 10, i * 20, i * 30)])\n"
                    "im.putdata([i % 4 for i in range(6)])\n"
                    "im.info['transparency'] = bytes([0, 128, 255, 255])",
                    [] { return array_of(SampleType::uint8, 2, 3, 4, palette_image(true)); }},
        ForeignCase{"one_bit", "im = Image.new('1', (3, 2))\nim.putdata([0, 255, 255, 0, 0, 255])",
                    [] {
                      return array_of(SampleType::uint8, 2, 3, 1, {0, 255, 255, 0, 0, 255});
                    }},
        ForeignCase{"grey16",
                    "im = Image.new('I;16', (3, 2))\n"
                    "im.putdata([0, 1, 258, 4000, 65534, 65535])",
                    [] {
                      // Most of these values change if their two bytes are swapped: 258 is 0x0102
                      // and would come back as 513, and 1 would come back as 256.
                      return array_of(SampleType::uint16, 2, 3, 1, {0, 1, 258, 4000, 65534, 65535});
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

using ReaderTest = ScratchDirectory;

// Adam7 stores an image in seven passes; the reader must put them together.
TEST_F(ReaderTest, ReadsInterlacedFiles) {
  // Height comes first here but width comes first in png_set_IHDR, so the 13 and 11 change places
  // below. Unequal sides make a mix-up show.
  const PixelArray pixels = make_pixels(SampleType::uint16, 13, 11, 3, Content::noise);
  const auto file = path("interlaced.png");
  FILE* stream = png_test::open_stdio(file, "wb");
  ASSERT_TRUE(stream);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, stream);
  png_set_IHDR(png, info, 11, 13, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows;
  for (std::size_t y = 0; y < 13; ++y) {
    // A row takes 11 pixels * 3 channels * 2 bytes = 66 bytes, so row 2 starts at byte 132. The
    // cast is needed because png_set_rows wants pointers to non-const data.
    rows.push_back(const_cast<png_bytep>(reinterpret_cast<const png_byte*>(pixels.bytes())) +
                   y * 11 * 3 * 2);
  }
  png_set_rows(png, info, rows.data());
  // PNG stores 16-bit samples high byte first, while the array holds native integers, so on a
  // little-endian host the bytes must be swapped on the way out.
  png_write_png(png, info, PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
  png_destroy_write_struct(&png, &info);
  // libpng does not close a stream given to png_init_io. Closing it here also flushes the last
  // bytes before the reader opens the file.
  std::fclose(stream);

  const auto frames = read_all(file);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(samples_equal(frames[0], pixels));
}

// An APNG from another encoder, with the default image as the first frame or kept out of the
// animation; Pillow stores durations in milliseconds.
TEST_F(ReaderTest, ReadsEveryFrameOfAnotherEncodersApng) {
  // Both rounds expect the same three frames. With a separate default image, the pixel colour 1,
  // 2, 3 must not turn up as a frame.
  for (const bool separate_default_image : {false, true}) {
    const auto file = path("pillow.png");
    png_test::run_python(
        directory_, R"(
import sys
from PIL import Image
frames = [Image.new('RGB', (4, 3), (10 * k, 20 * k, 30 * k)) for k in range(1, 4)]
default = Image.new('RGB', (4, 3), (1, 2, 3))
if sys.argv[2] == 'True':
    first, rest = default, frames
else:
    first, rest = frames[0], frames[1:]
first.save(sys.argv[1], save_all=True, append_images=rest, duration=[100, 250, 400],
           default_image=sys.argv[2] == 'True', disposal=0, blend=0)
)",
        {testing_support::host_path(file), separate_default_image ? "True" : "False"});
    png::Reader reader(file);
    for (std::uint32_t k = 1; k <= 3; ++k) {
      const auto frame = reader.next_frame();
      ASSERT_TRUE(frame) << "frame " << k;
      std::vector<std::uint32_t> values;
      // One colour for all 4 * 3 = 12 pixels; in frame 2 each is 20, 40, 60.
      for (int i = 0; i < 12; ++i) values.insert(values.end(), {10 * k, 20 * k, 30 * k});
      EXPECT_TRUE(samples_equal(*frame, array_of(SampleType::uint8, 3, 4, 3, values)))
          << "frame " << k << " " << ::testing::PrintToString(png_test::sample_values(*frame));
      ASSERT_TRUE(reader.last_delay());
      // The delay belongs to the frame that next_frame has just returned, so it is checked before
      // the next call. Frame 2 must give 250 / 1000 of a second.
      EXPECT_EQ(reader.last_delay()->numerator, std::vector<int>({100, 250, 400})[k - 1]);
      EXPECT_EQ(reader.last_delay()->denominator, 1000);
    }
    EXPECT_FALSE(reader.next_frame());
  }
}

TEST_F(ReaderTest, MissingOrUnreadableFileIsAnOSErrorNamingIt) {
  // The apostrophe tests that the message quotes the name as quoted_form does. The directory
  // exists but cannot be read as a file.
  for (const auto& file : {path("it's missing.png"), directory_}) {
    try {
      // No frame is asked for: the constructor itself must throw.
      png::Reader reader(file);
      ADD_FAILURE() << file;
    } catch (const OSError& error) {
      EXPECT_THAT(error.what(), HasSubstr(quoted_form(path_to_utf8(file))));
    }
  }
}

// A chunk of a file, editable; written back with fresh CRCs so that only the damage meant
// reaches the reader.
struct EditableChunk {
  png::ChunkType type;
  // The payload alone. Its length and checksum are not kept, so a resized payload still gives a
  // well-formed chunk when file_of writes it.
  std::vector<std::uint8_t> data;
};

std::vector<EditableChunk> chunks_of(const std::vector<std::uint8_t>& file) {
  std::vector<EditableChunk> chunks;
  for (const auto& chunk : png::parse_chunks(file)) {
    chunks.push_back({chunk.type, {chunk.data.begin(), chunk.data.end()}});
  }
  return chunks;
}

// Adds only the signature by itself. The chunks are written in list order, and one removed from
// the list is missing from the file.
std::vector<std::uint8_t> file_of(const std::vector<EditableChunk>& chunks) {
  std::vector<std::uint8_t> file(png::kSignature.begin(), png::kSignature.end());
  for (const auto& chunk : chunks) png::append_chunk(file, chunk.type, chunk.data);
  return file;
}

// Counts occurrences from 0. The reference points into the vector, so inserting or removing chunks
// can invalidate it.
EditableChunk& find(std::vector<EditableChunk>& chunks, const char (&type)[5],
                    std::size_t occurrence = 0) {
  for (auto& chunk : chunks) {
    // The count drops only on a chunk of the right type, because && skips the decrement otherwise.
    // With occurrence 1, the first match lowers it to 0 and the second match is returned.
    if (chunk.type == png::chunk_type(type) && occurrence-- == 0) return chunk;
  }
  // The damage function runs outside the test's try block, so a missing chunk fails the test and
  // is not mistaken for an error from the reader.
  throw std::runtime_error(std::string("no chunk ") + type);
}

struct DamageCase {
  const char* name;
  std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
};

class DamagedApng : public ScratchDirectory, public ::testing::WithParamInterface<DamageCase> {};

// Whatever the damage, reading gives a ValueError naming the file (at opening or at the frame
// concerned), never a crash, a hang or a wrong frame passed off as good.
TEST_P(DamagedApng, IsAValueErrorNamingTheFile) {
  std::vector<PixelArray> frames;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    frames.push_back(make_pixels(SampleType::uint8, 16, 20, 4, Content::smooth, seed));
  }
  // Taken only after the loop, because push_back may move the arrays while the vector grows.
  const std::vector<const PixelArray*> pointers{&frames[0], &frames[1]};
  png::WriteSettings settings;
  settings.animated = true;
  settings.delay = png::FrameDelay{1, 5};
  const auto good = path("good.png");
  png::write(good, pointers, settings);
  const auto file = path("damaged.png");
  png_test::write_bytes(file, GetParam().damage(png_test::read_bytes(good)));
  try {
    // Reads to the end, because some damage lies only in the second frame and the first may still
    // decode.
    read_all(file);
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_THAT(error.what(), HasSubstr(quoted_form(path_to_utf8(file))));
  }
}

// Edits chunks and writes them back with valid CRCs.
std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> edit(
    std::function<void(std::vector<EditableChunk>&)> change) {
  return [change](std::vector<std::uint8_t> bytes) {
    auto chunks = chunks_of(bytes);
    change(chunks);
    return file_of(chunks);
  };
}

// A size of zero or more is the length to keep; a negative one is the number of bytes to drop from
// the end. It must not drop more than the file holds.
std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> truncate_to(long size) {
  return [size](std::vector<std::uint8_t> bytes) {
    // The negative size wraps when converted to unsigned, and the sum wraps back: 1000 bytes and
    // -12 give 988.
    bytes.resize(size >= 0 ? static_cast<std::size_t>(size) : bytes.size() + size);
    return bytes;
  };
}

// The cuts follow the PNG layout. The signature takes 8 bytes, so 5 ends inside it; the IHDR
// payload starts at byte 16, so 20 keeps 4 of its 13 bytes. IEND has no payload and takes 4 + 4 +
// 4 = 12 bytes, so -12 removes exactly that chunk and -1 cuts only its checksum.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedApng,
    ::testing::Values(
        DamageCase{"empty", truncate_to(0)}, DamageCase{"cut_in_signature", truncate_to(5)},
        DamageCase{"cut_in_ihdr", truncate_to(20)},
        DamageCase{"cut_in_image_data", truncate_to(-300)}, DamageCase{"no_iend", truncate_to(-12)},
        DamageCase{"cut_in_iend_crc", truncate_to(-1)},
        DamageCase{"not_png",
                   [](std::vector<std::uint8_t> bytes) {
                     bytes[1] = 'J';
                     return bytes;
                   }},
        DamageCase{"bad_crc",
                   [](std::vector<std::uint8_t> bytes) {
                     // Changes the raw bytes without going through edit, which would compute a
                     // matching checksum and hide the flipped bit.
                     bytes[bytes.size() / 2] ^= 0x40;
                     return bytes;
                   }},
        DamageCase{"chunk_longer_than_file",
                   [](std::vector<std::uint8_t> bytes) {
                     // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so this
                     // is the length field of the second chunk. The value is still within PNG's
                     // limit of 2^31 - 1, so only a comparison with the file size can refuse it.
                     png::put_u32(&bytes[8 + 25], 0x7ffffff0);
                     return bytes;
                   }},
        DamageCase{"unknown_critical_chunk", edit([](auto& chunks) {
                     // The capital first letter marks the chunk as critical, so a reader that does
                     // not know it may not skip it. It goes after IHDR, which must stay first.
                     chunks.insert(chunks.begin() + 1, {png::chunk_type("QUAX"), {1, 2, 3}});
                   })},
        DamageCase{"first_frame_data_garbled", edit([](auto& chunks) {
                     auto& data = find(chunks, "IDAT").data;
                     // Starts after the two-byte zlib header, so the damage lies in the compressed
                     // data behind it.
                     for (std::size_t i = 2; i < data.size(); i += 3) data[i] ^= 0x5a;
                   })},
        DamageCase{"second_frame_data_garbled", edit([](auto& chunks) {
                     auto& data = find(chunks, "fdAT").data;
                     // An fdAT payload begins with a 4-byte sequence number, followed by the
                     // 2-byte zlib header; starting at 6 leaves both intact.
                     for (std::size_t i = 6; i < data.size(); i += 3) data[i] ^= 0x5a;
                   })},
        DamageCase{"second_frame_data_short", edit([](auto& chunks) {
                     auto& data = find(chunks, "fdAT").data;
                     // The sequence number at the front survives, and the new checksum is valid,
                     // so the fault is a compressed stream that stops early.
                     data.resize(data.size() / 2);
                   })},
        DamageCase{"fdat_sequence_skips",
                   edit([](auto& chunks) { png::put_u32(find(chunks, "fdAT").data.data(), 7); })},
        DamageCase{"more_frames_announced",
                   edit([](auto& chunks) { png::put_u32(find(chunks, "acTL").data.data(), 3); })},
        DamageCase{"frame_outside_canvas", edit([](auto& chunks) {
                     // Byte 12 of fcTL is the horizontal offset. A frame as wide as the 20-pixel
                     // canvas would then reach column 25.
                     png::put_u32(find(chunks, "fcTL", 1).data.data() + 12, 5);
                   })},
        DamageCase{"huge_size_little_data", edit([](auto& chunks) {
                     png::put_u32(find(chunks, "IHDR").data.data(), 60000);
                     png::put_u32(find(chunks, "IHDR").data.data() + 4, 60000);
                     // The frame sizes, at bytes 4 and 8 of fcTL, grow with the canvas, so they
                     // still agree with IHDR. What is left to notice is that 60000 * 60000 * 4
                     // bytes, 14.4 billion, are announced over very little data.
                     for (std::size_t i : {0, 1}) {
                       png::put_u32(find(chunks, "fcTL", i).data.data() + 4, 60000);
                       png::put_u32(find(chunks, "fcTL", i).data.data() + 8, 60000);
                     }
                   })},
        DamageCase{"bad_bit_depth", edit([](auto& chunks) { find(chunks, "IHDR").data[8] = 7; })}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarl
