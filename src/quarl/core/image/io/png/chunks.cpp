/*
 * Builds and parses the chunks of a PNG file, each a length, a type, data and a CRC over type and
 * data. Writing appends to a byte vector, optionally joining a prefix and data into one chunk
 * without an intermediate copy. Parsing checks the signature, bounds and CRCs, and returns views
 * into the input, which must outlive them.
 */
#include "quarl/core/image/io/png/chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"

namespace quarl::png {

namespace {

// Extends a CRC-32 over `data`; libdeflate's folds many bytes per instruction where the CPU can.
std::uint32_t continue_crc(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // An empty span may have a null pointer, for which libdeflate returns the initial CRC and so
  // would discard the one built up so far.
  return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

std::uint32_t type_crc(ChunkType type) {
  std::uint8_t letters[4];
  put_u32(letters, type);
  return continue_crc(0, letters);
}

}  // namespace

std::uint32_t chunk_crc(ChunkType type, std::span<const std::uint8_t> data) {
  return continue_crc(type_crc(type), data);
}

std::uint32_t chunk_crc(ChunkType type, std::span<const std::uint8_t> prefix,
                        std::span<const std::uint8_t> data) {
  return continue_crc(continue_crc(type_crc(type), prefix), data);
}

std::string chunk_name(ChunkType type) {
  const char letters[4] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                           static_cast<char>(type >> 8), static_cast<char>(type)};
  return quoted_form(std::string_view(letters, 4));
}

void append_chunk(std::vector<std::uint8_t>& out, ChunkType type,
                  std::span<const std::uint8_t> data) {
  append_chunk(out, type, {}, data);
}

void append_chunk(std::vector<std::uint8_t>& out, ChunkType type,
                  std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data) {
  const std::size_t length = prefix.size() + data.size();
  const std::size_t start = out.size();
  // The 12 extra bytes are length, type and CRC, four each. A 3-byte prefix with 10 data bytes
  // stores length 13, adds 25 bytes and puts the CRC at offset 21. Resizing may move the storage,
  // so neither input may view `out`.
  out.resize(start + 12 + length);
  std::uint8_t* p = out.data() + start;
  put_u32(p, static_cast<std::uint32_t>(length));
  put_u32(p + 4, type);
  if (!prefix.empty()) std::memcpy(p + 8, prefix.data(), prefix.size());
  if (!data.empty()) std::memcpy(p + 8 + prefix.size(), data.data(), data.size());
  put_u32(p + 8 + length, chunk_crc(type, prefix, data));
}

std::vector<Chunk> parse_chunks(std::span<const std::uint8_t> file) {
  if (file.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
    throw ValueError("not a PNG file (no PNG signature)");
  }
  std::vector<Chunk> chunks;
  std::size_t pos = kSignature.size();
  for (;;) {
    // Even an empty chunk takes 12 bytes. The position never passes the end, so the subtraction
    // cannot wrap.
    if (file.size() - pos < 12) {
      throw ValueError("PNG data ends at offset " + std::to_string(file.size()) +
                       " before the IEND chunk");
    }
    const std::uint32_t length = get_u32(file.data() + pos);
    const ChunkType type = get_u32(file.data() + pos + 4);
    // This must precede the CRC read, which uses the declared length to find its offset.
    if (length > kMaxChunkLength || file.size() - pos - 12 < length) {
      throw ValueError("chunk " + chunk_name(type) + " at offset " + std::to_string(pos) +
                       " declares " + std::to_string(length) + " bytes, more than the file holds");
    }
    const std::uint32_t stored_crc = get_u32(file.data() + pos + 8 + length);
    if (chunk_crc(type, file.subspan(pos + 8, length)) != stored_crc) {
      throw ValueError("chunk " + chunk_name(type) + " at offset " + std::to_string(pos) +
                       " fails its CRC check");
    }
    chunks.push_back({type, pos, file.subspan(pos + 8, length)});
    // A 13-byte first chunk at offset 8 puts the next at 33.
    pos += 12 + std::size_t{length};
    // Bytes after IEND are not examined.
    if (type == chunk_type("IEND")) return chunks;
  }
}

}  // namespace quarl::png
