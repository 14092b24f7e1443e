// Throughput of the FreeImage writers, in bytes of pixel samples per second: one 1024 x 1024
// image written through ImageIO (atomic write included) per iteration, pixels computed once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "quarl/core/image/io/image_io.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

AnyImage noisy_image(SampleType type, ImageChannels channels) {
  PixelArray samples(type, 1024, 1024, channel_count(channels));
  visit_sample_type(type, [&](auto tag) {
    using S = decltype(tag);
    auto target = samples.samples<S>();
    std::uint32_t state = 12345;
    for (auto& sample : target) {
      // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same pixels in each
      // run, so results can be compared.
      state = state * 1664525u + 1013904223u;
      // Smooth gradients with a little noise, like texture content.
      const double value = ((&sample - target.data()) % 4096) / 4096.0 + (state >> 28) / 256.0;
      if constexpr (std::is_integral_v<S>) {
        // The ramp stays below 1 and the noise adds at most 15 / 256, so the largest value is
        // about 1.058; times 200 it truncates to 211, which still fits uint8.
        sample = static_cast<S>(value * 200);
      } else {
        sample = static_cast<S>(static_cast<float>(value));
      }
    }
  });
  // The lambda holds a shared pointer, so the filled array outlives this function, and evaluating
  // the image clones it instead of repeating the arithmetic above.
  auto shared = std::make_shared<PixelArray>(std::move(samples));
  AnyImage image = std::make_shared<Image>(
      Deferred<PixelArray>([shared] { return shared->clone(); }), type, channels);
  // Evaluated here so that the first evaluation falls outside the timed loop.
  image->data()();
  return image;
}

void write_format(benchmark::State& state, const char* format, SampleType type,
                  ImageChannels channels, bool compress) {
  ImageIO::initialize();
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
  std::string directory_pattern = (fs::temp_directory_path() / "quarl-bench-XXXXXX").native();
  const fs::path directory = ::mkdtemp(directory_pattern.data());
  ImageIOWriteOptions defaults;
  defaults.compress = compress;
  const ImageIO io(format, defaults);
  const AnyImage image = noisy_image(type, channels);
  const fs::path path = directory / (std::string("bench.") + format);
  // Only this loop is timed. It reuses one path, so from the second iteration on the write
  // replaces an existing file.
  for (auto _ : state) io.write_file(path, {&image, 1});
  // Counts samples before compression: 1024 x 1024 x 4 = 4194304 bytes per iteration for rgba
  // uint8, whatever the file's size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image->data()().byte_size()));
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  fs::remove_all(directory);
}

// Rates use wall-clock time, because waiting for the disk does not count as CPU time.
BENCHMARK_CAPTURE(write_format, tiff_rgba_uint8, "tiff", SampleType::uint8, ImageChannels::rgba,
                  true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, tiff_rgba_uint8_uncompressed, "tiff", SampleType::uint8,
                  ImageChannels::rgba, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, tga_rgba_uint8, "tga", SampleType::uint8, ImageChannels::rgba, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, tga_rgba_uint8_uncompressed, "tga", SampleType::uint8,
                  ImageChannels::rgba, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, tiff_rgb_float32, "tiff", SampleType::float32, ImageChannels::rgb,
                  true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, exr_rgb_float32, "exr", SampleType::float32, ImageChannels::rgb,
                  true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(write_format, exr_rgb_float32_uncompressed, "exr", SampleType::float32,
                  ImageChannels::rgb, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Half the bytes per image of the float32 cases, so equal bytes per second here means twice the
// images.
BENCHMARK_CAPTURE(write_format, exr_rgb_float16, "exr", SampleType::float16, ImageChannels::rgb,
                  true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarl
