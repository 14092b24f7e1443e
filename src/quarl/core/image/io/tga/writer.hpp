// Run-length encoded Truevision TGA files as FreeImage's Targa plugin writes them with
// TARGA_SAVE_RLE, byte for byte, written in one pass over the samples.
#pragma once

#include <cstddef>

#include "quarl/core/image/io/memory_file.hpp"
#include "quarl/core/image/pixel_array.hpp"

namespace quarl::tga {

/// Whether `encode_rle` takes `type` samples in `channels` channels: 8-bit grey (1), RGB (3) and
/// RGBA (4).
bool supports(SampleType type, std::size_t channels);

/// The run-length encoded TGA file of `samples` (height x width x channels, top row first): grey
/// as a colour-mapped image with a grey palette, colour as true colour, rows bottom up, packets
/// within a row, and the TGA 2.0 footer. A ValueError for a layout that `supports` refuses or a
/// side longer than 65535 pixels.
MemoryFile encode_rle(const PixelArray& samples);

}  // namespace quarl::tga
