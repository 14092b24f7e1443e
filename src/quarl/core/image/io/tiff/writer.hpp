// TIFF files as FreeImage's TIFF plugin writes them by default, byte for byte: LZW, with the
// horizontal predictor for integer samples, in strips of about 8 KiB. libtiff lays out the tags
// and strips; the strips are compressed by our own encoder, several times faster than libtiff's.
#pragma once

#include <cstddef>

#include "quarl/core/image/io/memory_file.hpp"
#include "quarl/core/image/pixel_array.hpp"

namespace quarl::tiff {

/// Whether `encode` takes `type` samples in `channels` channels: 8- and 16-bit unsigned and
/// 32-bit float samples, grey (1), RGB (3) or RGBA (4).
bool supports(SampleType type, std::size_t channels);

/// Who compresses the strips: our encoder, or libtiff's own (for comparison in benchmarks and
/// tests; the bytes are the same).
enum class StripCompressor { ours, libtiff };

/// The LZW-compressed TIFF file of `samples` (height x width x channels, top row first). A
/// ValueError for a layout that `supports` refuses, or with libtiff's messages when it fails.
MemoryFile encode(const PixelArray& samples, StripCompressor compressor = StripCompressor::ours);

}  // namespace quarl::tiff
