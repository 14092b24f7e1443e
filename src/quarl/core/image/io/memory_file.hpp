// A file built in memory by an encoder and written out whole in one pass: the encoders that
// build it stay free of file handling, and the tests compare their bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quarl {

/// The growing bytes of one file. Storage beyond the size is not initialised.
class MemoryFile {
 public:
  explicit MemoryFile(std::size_t capacity = 0);

  std::size_t size() const noexcept { return size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

  /// Room for `count` more bytes after the end, valid until the next change; `extend` then
  /// counts what was written there.
  std::uint8_t* tail(std::size_t count);
  void extend(std::size_t count) noexcept { size_ += count; }
  void append(std::span<const std::uint8_t> bytes);
  /// Writes `bytes` at `offset`; a gap between the end and `offset` reads as zero bytes.
  void write_at(std::size_t offset, std::span<const std::uint8_t> bytes);

  /// Creates or truncates `path` and writes the bytes into it; an OSError names `shown`.
  void save(const std::filesystem::path& path, const std::string& shown) const;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quarl
