// TIFF writer throughput: the same LZW TIFF files (predictor included) with the strips compressed
// by our encoder and by libtiff's, on the real corpus textures and on synthetic DXT-like and
// photo-like content. Throughput counts uncompressed pixel bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "quarl/core/image/io/tiff/writer.hpp"
#include "speedup.hpp"
#include "texture_samples.hpp"

namespace quarl {
namespace {

// The samples are loaded on the first call and kept for the life of the process, so later
// benchmarks reuse them.
const std::vector<bench::TextureSample>& corpus() {
  static const auto samples = bench::corpus_textures(QUARL_CORPUS_DIR);
  return samples;
}

// The first call builds both synthetic sets, whichever one is asked for; later calls only pick
// one.
const std::vector<bench::TextureSample>& synthetic(bool dxt) {
  static const auto make = [](bool dxt_content) {
    std::vector<bench::TextureSample> samples;
    // Odd seeds give images without alpha and even seeds images with it. For DXT-like content,
    // seeds 1 and 2 pass 8.0 as the last argument and seeds 3 and 4 pass 1.0, so dxt1 and dxt5
    // each get both values.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const bool alpha = seed % 2 == 0;
      samples.push_back({"synthetic", dxt_content ? (alpha ? "dxt5" : "dxt1") : "photo",
                         dxt_content
                             ? bench::dxt_like(512, 512, alpha, seed, seed <= 2 ? 8.0f : 1.0f)
                             : bench::photo_like(512, 512, alpha ? 4 : 3, seed)});
    }
    return samples;
  };
  static const auto dxt_samples = make(true);
  static const auto photo_samples = make(false);
  return dxt ? dxt_samples : photo_samples;
}

const std::vector<bench::TextureSample>& content(int set) {
  // Set 1 selects the DXT-like samples; any value other than 0 and 1 falls through to the
  // photo-like ones.
  return set == 0 ? corpus() : synthetic(set == 1);
}

// Indexed by the same set number that content() takes, so the order here must match its choices.
constexpr const char* kSets[] = {"corpus", "dxt_like", "photo_like"};
// BM_TiffWrite labels index 0 "ours" and any other index "libtiff", so reordering these would
// mislabel the results.
constexpr tiff::StripCompressor kCompressors[] = {tiff::StripCompressor::ours,
                                                  tiff::StripCompressor::libtiff};

std::size_t write_once(const PixelArray& pixels, tiff::StripCompressor compressor) {
  return tiff::encode(pixels, compressor).size();
}

// Arguments: content set (0 corpus, 1 synthetic DXT-like, 2 synthetic photo-like), compressor
// (0 ours, 1 libtiff).
void BM_TiffWrite(benchmark::State& state) {
  // Fetched before the timed loop, which keeps loading or generating the samples out of the
  // measurement.
  const auto& samples = content(static_cast<int>(state.range(0)));
  const tiff::StripCompressor compressor = kCompressors[state.range(1)];
  std::size_t pixel_bytes = 0, file_bytes = 0;
  for (auto _ : state) {
    // Reset on each iteration, so after the loop both totals cover one pass over the set, not the
    // sum of all passes.
    pixel_bytes = file_bytes = 0;
    for (const auto& sample : samples) {
      file_bytes += write_once(sample.pixels, compressor);
      pixel_bytes += sample.pixels.byte_size();
    }
  }
  // One pass's pixel bytes times the number of passes gives the total processed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixel_bytes));
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.SetLabel(std::string(kSets[state.range(0)]) + (state.range(1) == 0 ? "/ours" : "/libtiff") +
                 " (" + std::to_string(samples.size()) + " images)");
}
// Three content sets times two compressors: six runs.
BENCHMARK(BM_TiffWrite)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// Our strips and libtiff's over the same set.
void BM_TiffSpeedupOverLibtiff(benchmark::State& state) {
  bench::measure_speedup(
      state, content(static_cast<int>(state.range(0))), "libtiff",
      [](const auto& sample) { return write_once(sample.pixels, tiff::StripCompressor::ours); },
      [](const auto& sample) { return write_once(sample.pixels, tiff::StripCompressor::libtiff); },
      [](const auto& sample) { return sample.pixels.byte_size(); });
}
BENCHMARK(BM_TiffSpeedupOverLibtiff)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarl
