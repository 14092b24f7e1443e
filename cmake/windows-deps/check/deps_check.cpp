// Uses each cross-built library once, in the way quarl uses it, to show that the static Windows
// build links and runs: FreeImage writes and reads back every format quarl writes through it.
#include <FreeImage.h>
#include <Imath/half.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>
#include <squish.h>
#include <zlib.h>

// Must come before the include: pcre2.h uses it to map names such as pcre2_compile to their 8-bit
// versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ties the library's lifetime to a scope, so a failed ASSERT, which returns from the test early,
// still deinitialises it.
struct FreeImageSession {
  // TRUE restricts FreeImage to its built-in plugins, so no plugin file found on the machine can
  // affect the result.
  FreeImageSession() { FreeImage_Initialise(TRUE); }
  ~FreeImageSession() { FreeImage_DeInitialise(); }
};

struct FormatCase {
  FREE_IMAGE_FORMAT format;
  FREE_IMAGE_TYPE type;
  int bits;
  const char* file;
};

class FreeImageRoundTrip : public testing::TestWithParam<FormatCase> {};

TEST_P(FreeImageRoundTrip, WritesAndReadsBackTheSamePixels) {
  FreeImageSession session;
  const FormatCase& c = GetParam();
  constexpr int width = 5, height = 3;
  FIBITMAP* image = FreeImage_AllocateT(c.type, width, height, c.bits);
  ASSERT_NE(image, nullptr);
  // The row's length without padding: 5 pixels of 32 bits give 20 bytes, 5 of 128 bits give 80.
  const unsigned row_bytes = FreeImage_GetLine(image);
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < row_bytes; ++x) {
      if (c.type == FIT_RGBAF) {
        // x counts bytes, so each float is stored four times with the same value. The values are
        // multiples of 0.25 up to 1.5, which half precision holds exactly, so they survive EXR's
        // default 16-bit storage.
        reinterpret_cast<float*>(row)[x / 4] = 0.25f * static_cast<float>((x / 4 + y) % 7);
      } else {
        // The cast keeps the low 8 bits: x = 19, y = 2 gives 381, stored as 125.
        row[x] = static_cast<BYTE>(x * 17 + y * 29);
      }
    }
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() / c.file;
  ASSERT_TRUE(FreeImage_Save(c.format, image, path.string().c_str(), 0));
  FIBITMAP* back = FreeImage_Load(c.format, path.string().c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(back), static_cast<unsigned>(width));
  EXPECT_EQ(FreeImage_GetHeight(back), static_cast<unsigned>(height));
  // An ASSERT, because the memcmp below reads row_bytes from both bitmaps.
  ASSERT_EQ(FreeImage_GetLine(back), row_bytes);
  for (unsigned y = 0; y < height; ++y) {
    EXPECT_EQ(0, std::memcmp(FreeImage_GetScanLine(image, static_cast<int>(y)),
                             FreeImage_GetScanLine(back, static_cast<int>(y)), row_bytes))
        << "row " << y;
  }
  FreeImage_Unload(back);
  FreeImage_Unload(image);
  std::filesystem::remove(path);
}

// The comparison is exact, so a format added here must be lossless with flags 0. Each case has its
// own file name, so cases run in parallel do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Formats, FreeImageRoundTrip,
                         testing::Values(FormatCase{FIF_TIFF, FIT_BITMAP, 32, "quarl-check.tiff"},
                                         FormatCase{FIF_TARGA, FIT_BITMAP, 32, "quarl-check.tga"},
                                         FormatCase{FIF_PNG, FIT_BITMAP, 32, "quarl-check.png"},
                                         FormatCase{FIF_EXR, FIT_RGBAF, 128, "quarl-check.exr"}));

TEST(FreeImagePlugins, KeepTheStandardFormatNumbersWithTheMissingOnesUnable) {
  FreeImageSession session;
  // Format numbers start at 0 and JXR has the last one, so a plugin missing from the list would
  // lower the count.
  EXPECT_EQ(FreeImage_GetFIFCount(), FIF_JXR + 1);
  EXPECT_EQ(FreeImage_GetFIFFromFormat("TIFF"), FIF_TIFF);
  EXPECT_EQ(FreeImage_GetFIFFromFormat("EXR"), FIF_EXR);
  EXPECT_EQ(FreeImage_GetFIFFromFormat("WebP"), FIF_WEBP);
  EXPECT_EQ(FreeImage_GetFIFFromFilename("x.tga"), FIF_TARGA);
  EXPECT_FALSE(FreeImage_FIFSupportsReading(FIF_JPEG));
  EXPECT_FALSE(FreeImage_FIFSupportsWriting(FIF_JP2));
  // A format that does work, to show that the two refusals above are not the answer for every
  // format.
  EXPECT_TRUE(FreeImage_FIFSupportsWriting(FIF_BMP));
}

TEST(Pcre2, MatchesCaselessly) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\.vtf$)"), PCRE2_ZERO_TERMINATED,
                                   PCRE2_CASELESS, &error, &offset, nullptr);
  ASSERT_NE(code, nullptr);
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  const std::string subject = "materials/ROCK.VTF";
  // The result is one more than the highest matched group; the pattern has no groups, so a match
  // gives 1 and a failure a negative number.
  EXPECT_EQ(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                        match, nullptr),
            1);
  pcre2_match_data_free(match);
  pcre2_code_free(code);
}

TEST(Deflate, RoundTripsThroughLibdeflateAndZlib) {
  std::vector<std::uint8_t> data(10000);
  // Products reach 500 and wrap to 8 bits: i = 500 gives 249 * 2 = 498, stored as 242. The pattern
  // repeats every 753 bytes, so it compresses.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i % 251 * (i % 3));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
  std::vector<std::uint8_t> packed(libdeflate_zlib_compress_bound(compressor, data.size()));
  // Compresses into the worst-case buffer, then shrinks it to the size returned. That size is 0 on
  // failure, which the check for an empty vector catches.
  packed.resize(
      libdeflate_zlib_compress(compressor, data.data(), data.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(compressor);
  ASSERT_FALSE(packed.empty());
  std::vector<std::uint8_t> unpacked(data.size());
  uLongf size = static_cast<uLongf>(unpacked.size());
  ASSERT_EQ(uncompress(unpacked.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
            Z_OK);
  EXPECT_EQ(unpacked, data);
}

TEST(Squish, DecodesADxt1Block) {
  std::array<squish::u8, 16 * 4> pixels{};
  // Opaque pure red: 255 becomes 31 in DXT1's 5-bit red and expands back to 255, so this lossy
  // format returns the exact pixels.
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 255, pixels[i + 3] = 255;
  std::array<squish::u8, 8> block{};
  squish::Compress(pixels.data(), block.data(), squish::kDxt1);
  std::array<squish::u8, 16 * 4> back{};
  squish::Decompress(back.data(), block.data(), squish::kDxt1);
  EXPECT_EQ(back, pixels);
}

TEST(Basics, LibpngImathAndThreads) {
  // Compares the version of the linked library with that of the header compiled against.
  EXPECT_EQ(png_access_version_number(), static_cast<png_uint_32>(PNG_LIBPNG_VER));
  EXPECT_EQ(static_cast<float>(half(1.5f)), 1.5f);
  int value = 0;
  // join finishes before value is read, so there is no data race, and 42 proves that the thread
  // ran.
  std::thread([&value] { value = 42; }).join();
  EXPECT_EQ(value, 42);
}

}  // namespace
