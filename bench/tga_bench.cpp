// Run-length TGA writer throughput: our encoder against FreeImage's TARGA_SAVE_RLE, the same
// files, on the real corpus textures and on synthetic DXT-like and photo-like content.
// Throughput counts uncompressed pixel bytes. FreeImage is timed from a bitmap made beforehand;
// ours from the samples as quarl holds them (rows top first, RGB order).
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "quarl/core/image/io/backend/freeimage.hpp"
#include "quarl/core/image/io/tga/writer.hpp"
#include "speedup.hpp"
#include "texture_samples.hpp"

namespace quarl {
namespace {

struct BitmapUnloader {
  void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapUnloader>;

// A FreeImage bitmap of 8-bit samples: bottom row first, BGR(A), a grey palette for one channel.
Bitmap to_bitmap(const PixelArray& pixels) {
  const auto width = static_cast<int>(pixels.width());
  const auto height = static_cast<int>(pixels.height());
  const auto channels = pixels.channels();
  Bitmap bitmap(FreeImage_Allocate(width, height, static_cast<int>(8 * channels)));
  if (!bitmap) throw std::runtime_error("FreeImage could not allocate a bitmap");
  const std::uint8_t* source = pixels.samples<std::uint8_t>().data();
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap.get(), height - 1 - y);
    for (int x = 0; x < width; ++x, source += channels) {
      BYTE* pixel = row + x * static_cast<int>(channels);
      if (channels == 1) {
        pixel[0] = source[0];
        continue;
      }
      pixel[FI_RGBA_RED] = source[0];
      pixel[FI_RGBA_GREEN] = source[1];
      pixel[FI_RGBA_BLUE] = source[2];
      if (channels == 4) pixel[FI_RGBA_ALPHA] = source[3];
    }
  }
  if (channels == 1) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (int i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    }
  }
  return bitmap;
}

struct Sample {
  const PixelArray* pixels;
  Bitmap bitmap;
};

std::vector<Sample> prepare(const std::vector<bench::TextureSample>& textures) {
  prepare_freeimage();
  std::vector<Sample> samples;
  for (const auto& texture : textures) {
    if (!tga::supports(texture.pixels.type(), texture.pixels.channels())) continue;
    samples.push_back({&texture.pixels, to_bitmap(texture.pixels)});
  }
  return samples;
}

const std::vector<Sample>& content(int set) {
  static const auto corpus = bench::corpus_textures(QUARL_CORPUS_DIR);
  static const auto synthetic = [] {
    std::vector<bench::TextureSample> textures;
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      const bool alpha = seed % 2 == 0;
      textures.push_back({"synthetic", alpha ? "dxt5" : "dxt1",
                          bench::dxt_like(512, 512, alpha, seed, seed <= 2 ? 8.0f : 1.0f)});
      textures.push_back({"synthetic", "photo", bench::photo_like(512, 512, alpha ? 4 : 3, seed)});
    }
    return textures;
  }();
  static const auto corpus_samples = prepare(corpus);
  static const auto synthetic_samples = prepare(synthetic);
  return set == 0 ? corpus_samples : synthetic_samples;
}

std::size_t freeimage_rle(FIBITMAP* bitmap) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(FIF_TARGA, bitmap, memory, TARGA_SAVE_RLE);
  const auto size = static_cast<std::size_t>(FreeImage_TellMemory(memory));
  FreeImage_CloseMemory(memory);
  return size;
}

// Ours and FreeImage's over the same set; the files must come out the same size.
// Argument: content set (0 corpus, 1 synthetic DXT-like and photo-like).
void BM_TgaRleSpeedupOverFreeImage(benchmark::State& state) {
  const auto& samples = content(static_cast<int>(state.range(0)));
  double ours_bytes = 0, theirs_bytes = 0;
  bench::measure_speedup(
      state, samples, "freeimage",
      [&](const auto& sample) {
        const std::size_t size = tga::encode_rle(*sample.pixels).size();
        ours_bytes += static_cast<double>(size);
        return size;
      },
      [&](const auto& sample) {
        const std::size_t size = freeimage_rle(sample.bitmap.get());
        theirs_bytes += static_cast<double>(size);
        return size;
      },
      [](const auto& sample) { return sample.pixels->byte_size(); });
  if (ours_bytes != theirs_bytes) state.SkipWithError("the files differ in size");
  state.counters["file_bytes"] = ours_bytes / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TgaRleSpeedupOverFreeImage)
    ->Arg(0)
    ->Arg(1)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarl
