// Pixel decoders on 1024 x 1024 images of random bytes; throughput is bytes of decoded output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <random>

#include "quarl/core/image/pixel_decoder/dxt.hpp"
#include "quarl/core/image/pixel_decoder/pixel_decoder.hpp"
#include "quarl/core/image/pixel_decoder/uncompressed.hpp"
#include "quarl/vtf/pixel_decoder.hpp"

namespace quarl {
namespace {

// Each registration binds one decoder and its encoded bits per pixel to BM_Decode, which builds
// the input once outside the timed loop and decodes it again in each iteration. The bit count only
// sizes the input; throughput comes from the array the decoder returns, so layouts that expand are
// credited with their larger output.
constexpr std::size_t kSide = 1024;

// The fixed seed repeats the same byte sequence on each run, so timings stay comparable. The cast
// keeps the low 8 bits of each generator output.
SharedBytes random_bytes(std::size_t count) {
  auto bytes = std::make_shared<Bytes>(count);
  std::mt19937 generator(20240607);
  for (auto& byte : *bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

void BM_Decode(benchmark::State& state, const ImageDecoder& decoder, std::size_t bits_per_pixel) {
  // Multiplying before dividing matters: 4 / 8 alone would be 0, while 1024 * 1024 * 4 / 8 gives
  // the 524288 bytes of a DXT1 image.
  const SharedBytes encoded = random_bytes(kSide * kSide * bits_per_pixel / 8);
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    const AnyImageWithRawData image = decoder(encoded, kSide, kSide);
    // The second call yields the pixel array; it stays in the timed loop so that any work left
    // until then is counted.
    const PixelArray& pixels = image->data()();
    benchmark::DoNotOptimize(pixels.bytes());
    output_bytes = pixels.byte_size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output_bytes));
}

// BM_Decode passes three arguments, so this adapter supplies the fourth as empty.
AnyImageWithRawData decode_bgra_uint8_hdr_default(SharedBytes encoded, std::size_t width,
                                                  std::size_t height) {
  return decode_bgra_uint8_hdr(std::move(encoded), width, height, std::nullopt);
}

// 8-bit layouts: plain copies and channel swizzles.
BENCHMARK_CAPTURE(BM_Decode, rgba_uint8, decode_rgba_uint8, 32);
BENCHMARK_CAPTURE(BM_Decode, bgra_uint8, decode_bgra_uint8, 32);
BENCHMARK_CAPTURE(BM_Decode, argb_uint8, decode_argb_uint8, 32);
BENCHMARK_CAPTURE(BM_Decode, abgr_uint8, decode_abgr_uint8, 32);
BENCHMARK_CAPTURE(BM_Decode, rgb_uint8, decode_rgb_uint8, 24);
BENCHMARK_CAPTURE(BM_Decode, bgr_uint8, decode_bgr_uint8, 24);
BENCHMARK_CAPTURE(BM_Decode, la_uint8, decode_la_uint8, 16);
// 16-bit samples in both byte orders.
BENCHMARK_CAPTURE(BM_Decode, rgba_uint16_le, decode_rgba_uint16_le, 64);
BENCHMARK_CAPTURE(BM_Decode, rgba_uint16_be, decode_rgba_uint16_be, 64);
BENCHMARK_CAPTURE(BM_Decode, rgba_float16_le, decode_rgba_float16_le, 64);
BENCHMARK_CAPTURE(BM_Decode, rgba_float16_be, decode_rgba_float16_be, 64);
// Expanding layouts.
BENCHMARK_CAPTURE(BM_Decode, uv_uint8, decode_uv_uint8, 16);
BENCHMARK_CAPTURE(BM_Decode, bgra_uint4_le, decode_bgra_uint4_le, 16);
// S3TC blocks.
BENCHMARK_CAPTURE(BM_Decode, dxt1_rgb, decode_dxt1_rgb, 4);
BENCHMARK_CAPTURE(BM_Decode, dxt1_rgba, decode_dxt1_rgba, 4);
// A block of 16 pixels takes 16 bytes here, hence 8 bits per pixel, against 8 bytes for DXT1.
BENCHMARK_CAPTURE(BM_Decode, dxt3, decode_dxt3, 8);
BENCHMARK_CAPTURE(BM_Decode, dxt5, decode_dxt5, 8);
// VTF-specific encodings.
BENCHMARK_CAPTURE(BM_Decode, bgr_uint8_bluescreen, decode_bgr_uint8_bluescreen, 24);
BENCHMARK_CAPTURE(BM_Decode, bgra_uint8_hdr, decode_bgra_uint8_hdr_default, 32);
BENCHMARK_CAPTURE(BM_Decode, rgba_uint16_le_hdr, decode_rgba_uint16_le_hdr, 64);

}  // namespace
}  // namespace quarl
