// Reading an input file whole: only regular files are opened, and never in a way that waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quarl {

/// The bytes of the regular file at `path` (links followed). An OSError naming the path in
/// quoted form when it cannot be opened or read, or when it is no regular file ("not a regular
/// file"): a FIFO, a device or a directory is refused without being waited on.
std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path);

}  // namespace quarl
