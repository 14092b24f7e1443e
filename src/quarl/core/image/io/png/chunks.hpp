// The PNG container as bytes: the signature, big-endian fields, chunks with their CRCs, and a
// bounds-checked walk over the chunks of a file. Shared by the encoder and the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarl::png {

inline constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1a, '\n'};

/// Largest data length a chunk may declare.
inline constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

/// A chunk type as the big-endian number of its four letters, so types can be switched on.
using ChunkType = std::uint32_t;

constexpr ChunkType chunk_type(const char (&name)[5]) {
  return static_cast<ChunkType>(static_cast<std::uint8_t>(name[0])) << 24 |
         static_cast<ChunkType>(static_cast<std::uint8_t>(name[1])) << 16 |
         static_cast<ChunkType>(static_cast<std::uint8_t>(name[2])) << 8 |
         static_cast<ChunkType>(static_cast<std::uint8_t>(name[3]));
}

/// Critical chunks have an upper-case first letter; a reader must understand them.
constexpr bool is_critical(ChunkType type) {
  return (type & 0x20000000u) == 0;
}

/// The four letters of a chunk type in quoted form, safe to show for hostile bytes.
std::string chunk_name(ChunkType type);

inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

/// The CRC stored after a chunk: over its type and data.
std::uint32_t chunk_crc(ChunkType type, std::span<const std::uint8_t> data);
/// The same for a chunk whose data is `prefix` followed by `data`.
std::uint32_t chunk_crc(ChunkType type, std::span<const std::uint8_t> prefix,
                        std::span<const std::uint8_t> data);

/// Appends one chunk (length, type, `data`, CRC) to `out`. `data` must fit kMaxChunkLength.
void append_chunk(std::vector<std::uint8_t>& out, ChunkType type,
                  std::span<const std::uint8_t> data);

/// Appends a chunk whose data is `prefix` followed by `data`, so callers need not join them first
/// (an fdAT chunk is a sequence number followed by image data).
void append_chunk(std::vector<std::uint8_t>& out, ChunkType type,
                  std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> data);

/// One chunk of a parsed file; `data` points into the file's bytes.
struct Chunk {
  ChunkType type;
  /// Offset of the chunk's length field in the file, for messages.
  std::size_t offset;
  std::span<const std::uint8_t> data;
};

/// The chunks of a PNG file from IHDR up to and including IEND, each with its length and CRC
/// checked; bytes after IEND are ignored. A ValueError (without the file's name, which the
/// caller adds) for a missing signature, a chunk that runs past the end, a bad CRC, or a file
/// that ends before IEND.
std::vector<Chunk> parse_chunks(std::span<const std::uint8_t> file);

}  // namespace quarl::png
