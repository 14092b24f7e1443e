// Little-endian byte strings for values that cross a process boundary: a writer that appends
// fixed-size integers and length-prefixed texts, and a reader that refuses malformed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarl {

/// Builds a byte string: integers little-endian, texts prefixed with their u32 length.
class ByteWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  /// The u32 length, then the bytes. Throws ValueError for texts of 4 GiB or more.
  void text(std::string_view value);
  /// The bytes as they are, unprefixed.
  void raw(std::string_view value) { bytes_.append(value); }

  const std::string& bytes() const& noexcept { return bytes_; }
  std::string bytes() && noexcept { return std::move(bytes_); }

 private:
  std::string bytes_;
};

/// Reads what ByteWriter wrote. Every read checks that the bytes are there; a shortfall raises a
/// ValueError naming the data, the field, its offset and what was missing.
class ByteReader {
 public:
  /// `what` names the data in error messages ("receipt", "worker message").
  ByteReader(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  std::uint8_t u8(std::string_view field);
  std::uint32_t u32(std::string_view field);
  std::uint64_t u64(std::string_view field);
  /// A u32 length, then that many bytes; the view points into the input.
  std::string_view text(std::string_view field);
  /// Everything not yet read.
  std::string_view rest() noexcept;

  std::size_t offset() const noexcept { return offset_; }
  std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
  /// Raises unless every byte has been read.
  void expect_end() const;
  /// A ValueError about `field` at the current offset.
  [[noreturn]] void fail(std::string_view field, std::string_view problem) const;

 private:
  std::string_view take(std::size_t size, std::string_view field);

  std::string_view bytes_;
  std::string_view what_;
  std::size_t offset_ = 0;
};

}  // namespace quarl
