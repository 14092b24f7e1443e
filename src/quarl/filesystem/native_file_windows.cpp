#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>
#include <string>

#include "quarl/filesystem/native_file.hpp"

namespace quarl::native_file {

int open(const std::filesystem::path& path, int flags, int mode) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

std::FILE* fopen(const std::filesystem::path& path, const char* mode) {
  // Not inherited: a worker started meanwhile must not hold our files open.
  const std::string narrow = std::string(mode) + "N";
  return ::_wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
}

std::int64_t write_some(int fd, std::span<const std::span<const std::uint8_t>> pieces) {
  // No gathered write here: the first piece that holds anything, as one write would.
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    const auto size = static_cast<unsigned>(std::min<std::size_t>(piece.size(), INT_MAX));
    return ::_write(fd, piece.data(), size);
  }
  return 0;
}

}  // namespace quarl::native_file
#endif
