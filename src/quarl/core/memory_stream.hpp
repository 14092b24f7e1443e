// An input stream over bytes already in memory, with seeking, so that a reader written for files
// (the VTF parser) reads an archive entry through the same code path without a copy.
#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <streambuf>

namespace quarl {

/// The stream buffer of a MemoryInputStream: the bytes are its whole get area.
class MemoryStreamBuffer : public std::streambuf {
 public:
  /// `bytes` must outlive the buffer.
  explicit MemoryStreamBuffer(std::span<const std::uint8_t> bytes);

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
};

/// A std::istream that reads `bytes` as a file holding them; positions are offsets into them.
class MemoryInputStream : public std::istream {
 public:
  /// `bytes` must outlive the stream.
  explicit MemoryInputStream(std::span<const std::uint8_t> bytes);

 private:
  MemoryStreamBuffer buffer_;
};

}  // namespace quarl
