/*
 * Encodes integers and texts as little-endian bytes and decodes them again with bounds checks.
 * Multi-byte integers go through append_le() and parse_le(), which work by shifts and so do not
 * depend on the host's byte order. Reads of a given size go through take(), which alone checks the
 * bounds and moves the offset past them; fields must be read in the order they were written.
 */
#include "quarl/core/byte_codec.hpp"

#include <limits>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Lowest byte first: the 32-bit value 0x0102 becomes 02 01 00 00.
template <class Int>
void append_le(std::string& bytes, Int value) {
  for (std::size_t i = 0; i < sizeof(Int); ++i) {
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
  }
}

// Needs at least sizeof(Int) bytes; callers get exactly that many from take().
template <class Int>
Int parse_le(std::string_view bytes) {
  Int value = 0;
  for (std::size_t i = 0; i < sizeof(Int); ++i) {
    // Going through uint8_t keeps a negative char from setting the higher bits, and widening to
    // Int before the shift makes shifts of 32 and more valid for 64-bit values.
    value |= static_cast<Int>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  }
  return value;
}

}  // namespace

void ByteWriter::u32(std::uint32_t value) {
  append_le(bytes_, value);
}

void ByteWriter::u64(std::uint64_t value) {
  append_le(bytes_, value);
}

void ByteWriter::text(std::string_view value) {
  // Checked before anything is appended, so a refused text leaves the buffer unchanged.
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("Text of " + std::to_string(value.size()) + " bytes is too long to encode");
  }
  u32(static_cast<std::uint32_t>(value.size()));
  raw(value);
}

std::uint8_t ByteReader::u8(std::string_view field) {
  return static_cast<std::uint8_t>(take(1, field)[0]);
}

std::uint32_t ByteReader::u32(std::string_view field) {
  return parse_le<std::uint32_t>(take(4, field));
}

std::uint64_t ByteReader::u64(std::string_view field) {
  return parse_le<std::uint64_t>(take(8, field));
}

std::string_view ByteReader::text(std::string_view field) {
  const std::uint32_t size = u32(field);
  // The prefix is already consumed here, so a shortfall is reported at the offset after it: 02 00
  // 00 00 61 fails at offset 4, needing 2 bytes with 1 left.
  return take(size, field);
}

std::string_view ByteReader::rest() noexcept {
  const std::string_view rest = bytes_.substr(offset_);
  offset_ = bytes_.size();
  return rest;
}

void ByteReader::expect_end() const {
  if (remaining() != 0) {
    fail("end", std::to_string(remaining()) + " unexpected trailing bytes");
  }
}

void ByteReader::fail(std::string_view field, std::string_view problem) const {
  throw ValueError("Malformed " + std::string(what_) + ": " + std::string(field) + " at offset " +
                   std::to_string(offset_) + ": " + std::string(problem));
}

std::string_view ByteReader::take(std::size_t size, std::string_view field) {
  // Comparing with what remains, instead of adding size to the offset, cannot overflow. It also
  // keeps offset_ within the input, which rest() relies on to be noexcept.
  if (size > remaining()) {
    fail(field,
         "needs " + std::to_string(size) + " bytes, " + std::to_string(remaining()) + " left");
  }
  const std::string_view piece = bytes_.substr(offset_, size);
  offset_ += size;
  return piece;
}

}  // namespace quarl
