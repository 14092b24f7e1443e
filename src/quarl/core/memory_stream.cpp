#include "quarl/core/memory_stream.hpp"

namespace quarl {

MemoryStreamBuffer::MemoryStreamBuffer(std::span<const std::uint8_t> bytes) {
  // The get area is only read through; std::streambuf merely wants it non-const.
  char* const begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  setg(begin, begin, begin + bytes.size());
}

MemoryStreamBuffer::pos_type MemoryStreamBuffer::seekoff(off_type offset,
                                                         std::ios_base::seekdir direction,
                                                         std::ios_base::openmode which) {
  const pos_type refused(off_type(-1));
  if ((which & std::ios_base::in) == 0) return refused;
  const off_type size = egptr() - eback();
  const off_type base = direction == std::ios_base::beg   ? 0
                        : direction == std::ios_base::cur ? gptr() - eback()
                                                          : size;
  // Past either end is refused, as a file refuses reads there; an overflowing sum is as well.
  if ((offset > 0 && base > size - offset) || base + offset < 0) return refused;
  const off_type target = base + offset;
  if (target > size) return refused;
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryStreamBuffer::pos_type MemoryStreamBuffer::seekpos(pos_type position,
                                                         std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

MemoryInputStream::MemoryInputStream(std::span<const std::uint8_t> bytes)
    : std::istream(nullptr), buffer_(bytes) {
  rdbuf(&buffer_);
}

}  // namespace quarl
