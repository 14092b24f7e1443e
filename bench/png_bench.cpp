// PNG writer throughput and output size: our encoder with each row-filtering strategy against
// libpng's default writer (adaptive filters, zlib level 6), on the real corpus textures and on
// synthetic DXT-like and photo-like content, and deflate libraries on the rows it compresses.
// Throughput counts uncompressed pixel bytes, or filtered bytes where deflate runs alone.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#ifndef QUARL_BENCH_ISAL
#define QUARL_BENCH_ISAL 0  // set by the build where ISA-L is installed
#endif
#if QUARL_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarl/core/image/io/png/chunks.hpp"
#include "quarl/core/image/io/png/encoder.hpp"
#include "speedup.hpp"
#include "texture_samples.hpp"

namespace quarl {
namespace {

// libpng with every setting at its default, writing to memory.
std::vector<std::uint8_t> libpng_default(const PixelArray& pixels) {
  static constexpr int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                         PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t size) {
        auto& bytes = *static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes.insert(bytes.end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width()),
               static_cast<png_uint_32>(pixels.height()), 8, kColourTypes[pixels.channels()],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(pixels.height());
  auto* base = const_cast<png_bytep>(pixels.samples<std::uint8_t>().data());
  for (std::size_t y = 0; y < rows.size(); ++y) {
    rows[y] = base + y * pixels.width() * pixels.channels();
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const std::vector<bench::TextureSample>& corpus() {
  static const auto samples = bench::corpus_textures(QUARL_CORPUS_DIR);
  return samples;
}

// DXT1 and DXT5 content from detailed and from smooth pictures (unfiltered rows compress better
// for the former, filtered for the latter); photo-like content with and without alpha.
const std::vector<bench::TextureSample>& synthetic(bool dxt) {
  static const auto make = [](bool dxt_content) {
    std::vector<bench::TextureSample> samples;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const bool alpha = seed % 2 == 0;
      const float grain = seed <= 2 ? 8.0f : 1.0f;
      samples.push_back({"synthetic", dxt_content ? (alpha ? "dxt5" : "dxt1") : "photo",
                         dxt_content ? bench::dxt_like(512, 512, alpha, seed, grain)
                                     : bench::photo_like(512, 512, alpha ? 4 : 3, seed)});
    }
    return samples;
  };
  static const auto dxt_samples = make(true);
  static const auto photo_samples = make(false);
  return dxt ? dxt_samples : photo_samples;
}

const std::vector<bench::TextureSample>& content(int set) {
  return set == 0 ? corpus() : synthetic(set == 1);
}
constexpr const char* kSetNames[] = {"corpus", "dxt_like", "photo_like"};

enum Writer : int { ours_automatic, ours_adaptive, ours_none, libpng };

// `level`: the compression level, or nothing for the writer's own choice per image.
std::size_t write_once(const PixelArray& pixels, int writer,
                       std::optional<int> level = std::nullopt) {
  if (writer == libpng) return libpng_default(pixels).size();
  static constexpr png::RowFiltering kFiltering[] = {
      png::RowFiltering::automatic, png::RowFiltering::adaptive, png::RowFiltering::none};
  png::WriteSettings settings;
  settings.compression_level = level;
  const PixelArray* frames[] = {&pixels};
  return png::encode(frames, settings, kFiltering[writer]).size();
}

// Writes the whole set per iteration and reports pixel bytes per second and the files' total
// size; returns the set's pixel bytes and file bytes.
std::pair<std::size_t, std::size_t> write_set(benchmark::State& state,
                                              const std::vector<bench::TextureSample>& samples,
                                              int writer, std::optional<int> level) {
  std::size_t pixel_bytes = 0, file_bytes = 0;
  for (auto _ : state) {
    pixel_bytes = file_bytes = 0;
    for (const auto& sample : samples) {
      file_bytes += write_once(sample.pixels, writer, level);
      pixel_bytes += sample.pixels.byte_size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixel_bytes));
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  return {pixel_bytes, file_bytes};
}

// Arguments: content set (0 corpus, 1 synthetic DXT-like, 2 synthetic photo-like), writer.
void BM_PngWrite(benchmark::State& state) {
  const auto& samples = content(static_cast<int>(state.range(0)));
  const int writer = static_cast<int>(state.range(1));
  const auto [pixel_bytes, file_bytes] = write_set(state, samples, writer, std::nullopt);
  state.counters["ratio_%"] =
      100.0 * static_cast<double>(file_bytes) / static_cast<double>(pixel_bytes);
  static constexpr const char* kWriters[] = {"ours_auto", "ours_adaptive", "ours_none",
                                             "libpng_default"};
  state.SetLabel(std::string(kSetNames[state.range(0)]) + "/" + kWriters[writer] + " (" +
                 std::to_string(samples.size()) + " images)");
}
BENCHMARK(BM_PngWrite)
    ->ArgsProduct({{0, 1, 2}, {ours_automatic, ours_adaptive, ours_none, libpng}})
    ->Unit(benchmark::kMillisecond);

// The size/time curve behind the per-image choice: each compression level with each row
// filtering, on each content set. Arguments: content set, level, our writer by its filtering
// (as for BM_PngWrite).
void BM_PngLevel(benchmark::State& state) {
  write_set(state, content(static_cast<int>(state.range(0))), static_cast<int>(state.range(2)),
            static_cast<int>(state.range(1)));
}
BENCHMARK(BM_PngLevel)
    ->ArgsProduct({{0, 1, 2},
                   {0, 1, 2, 3, 4, 6, 9, 12},
                   {ours_automatic, ours_adaptive, ours_none}})
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);

// Our default writer and libpng's over the same set (alternating image by image would evict each
// one's working set before every image: libdeflate keeps about a megabyte, zlib a quarter of
// that).
void BM_PngSpeedupOverLibpng(benchmark::State& state) {
  bench::measure_speedup(
      state, content(static_cast<int>(state.range(0))), "libpng",
      [](const auto& sample) { return write_once(sample.pixels, ours_automatic); },
      [](const auto& sample) { return write_once(sample.pixels, libpng); },
      [](const auto& sample) { return sample.pixels.byte_size(); });
}
BENCHMARK(BM_PngSpeedupOverLibpng)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// What our default writer hands to deflate for each image of a set, its rows filtered as it
// chooses, and the bytes of the file around the compressed stream.
struct DeflateInput {
  std::vector<std::uint8_t> rows;
  std::size_t container_bytes = 0;
};

std::vector<DeflateInput> deflate_inputs(const std::vector<bench::TextureSample>& samples) {
  std::vector<DeflateInput> inputs;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (const auto& sample : samples) {
    const PixelArray* frames[] = {&sample.pixels};
    const std::vector<std::uint8_t> file = png::encode(frames, png::WriteSettings{});
    std::vector<std::uint8_t> stream;
    for (const png::Chunk& chunk : png::parse_chunks(file)) {
      if (chunk.type == png::chunk_type("IDAT")) {
        stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
      }
    }
    const PixelArray& pixels = sample.pixels;
    DeflateInput input;
    input.rows.resize(pixels.height() * (1 + pixels.byte_size() / pixels.height()));
    std::size_t inflated = 0;
    if (libdeflate_zlib_decompress(inflater, stream.data(), stream.size(), input.rows.data(),
                                   input.rows.size(), &inflated) != LIBDEFLATE_SUCCESS ||
        inflated != input.rows.size()) {
      libdeflate_free_decompressor(inflater);
      throw std::runtime_error("the PNG stream of " + sample.name + " does not inflate");
    }
    input.container_bytes = file.size() - stream.size();
    inputs.push_back(std::move(input));
  }
  libdeflate_free_decompressor(inflater);
  return inputs;
}

const std::vector<DeflateInput>& deflate_inputs(int set) {
  static const std::vector<DeflateInput> sets[] = {
      deflate_inputs(content(0)), deflate_inputs(content(1)), deflate_inputs(content(2))};
  return sets[set];
}

// Deflate libraries and levels: libdeflate's, as our writer uses it, and ISA-L's, whose
// compressor is written for speed first (where it is installed).
enum Deflater : int { libdeflate_1, libdeflate_2, libdeflate_6, isal_0, isal_1, isal_2, isal_3 };
constexpr const char* kDeflaterNames[] = {
    "libdeflate level 1", "libdeflate level 2", "libdeflate level 6", "ISA-L level 0",
    "ISA-L level 1",      "ISA-L level 2",      "ISA-L level 3"};

// Whether this build can measure ISA-L.
constexpr bool kHaveIsal = QUARL_BENCH_ISAL;

// The zlib stream of `in` in `out`, and its length.
std::size_t deflate_with(int deflater, std::span<const std::uint8_t> in,
                         std::vector<std::uint8_t>& out) {
  if (deflater <= libdeflate_6) {
    static constexpr int kLevels[] = {1, 2, 6};
    static libdeflate_compressor* const compressors[] = {libdeflate_alloc_compressor(kLevels[0]),
                                                         libdeflate_alloc_compressor(kLevels[1]),
                                                         libdeflate_alloc_compressor(kLevels[2])};
    libdeflate_compressor* compressor = compressors[deflater];
    out.resize(libdeflate_zlib_compress_bound(compressor, in.size()));
    return libdeflate_zlib_compress(compressor, in.data(), in.size(), out.data(), out.size());
  }
#if QUARL_BENCH_ISAL
  static constexpr std::uint32_t kBufferSizes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                                   ISAL_DEF_LVL3_DEFAULT};
  static std::vector<std::uint8_t> level_buffer(ISAL_DEF_LVL3_DEFAULT);
  const int level = deflater - isal_0;
  out.resize(in.size() + in.size() / 8 + 1024);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = static_cast<std::uint32_t>(level);
  stream.level_buf = level > 0 ? level_buffer.data() : nullptr;
  stream.level_buf_size = kBufferSizes[level];
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<std::uint8_t*>(in.data());
  stream.avail_in = static_cast<std::uint32_t>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<std::uint32_t>(out.size());
  if (isal_deflate_stateless(&stream) != COMP_OK) throw std::runtime_error("ISA-L failed");
  return stream.total_out;
#else
  throw std::logic_error("ISA-L is not in this build");
#endif
}

// The deflate libraries on the same filtered rows: how fast a faster library would compress
// what our writer compresses, and how large the files would be ("file_bytes", comparable with
// BM_PngWrite's). Throughput counts the filtered bytes. Arguments: content set (as for
// BM_PngWrite), deflater.
void BM_PngDeflate(benchmark::State& state) {
  const auto& inputs = deflate_inputs(static_cast<int>(state.range(0)));
  const int deflater = static_cast<int>(state.range(1));
  if (deflater >= isal_0 && !kHaveIsal) {
    state.SkipWithError("ISA-L is not installed");
    return;
  }
  std::vector<std::uint8_t> out;
  std::size_t in_bytes = 0, file_bytes = 0;
  for (auto _ : state) {
    in_bytes = file_bytes = 0;
    for (const DeflateInput& input : inputs) {
      file_bytes += input.container_bytes + deflate_with(deflater, input.rows, out);
      in_bytes += input.rows.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in_bytes));
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.SetLabel(std::string(kSetNames[state.range(0)]) + "/" + kDeflaterNames[deflater]);
}
BENCHMARK(BM_PngDeflate)
    ->ArgsProduct({{0, 1, 2},
                   {libdeflate_1, libdeflate_2, libdeflate_6, isal_0, isal_1, isal_2, isal_3}})
    ->MinTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarl
