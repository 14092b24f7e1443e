// Feeds arbitrary bytes to the VPK archive reader as an archive file, with numbered parts 0 and
// 1 holding the same bytes so that entries in parts reach data, then reads the textures and the
// first entries. Any error must be one of quarl's own; crashes, hangs and allocations beyond the
// input's size are findings.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry_reader.hpp"

namespace {

namespace fs = std::filesystem;

// Every entry may span the whole input: reading them all would take time quadratic in its size.
constexpr std::size_t kEntriesRead = 64;

// Where the archive's files are written, removed when the fuzzer ends.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const fs::path shared_memory = "/dev/shm";
    std::error_code error;
    const fs::path base =
        fs::is_directory(shared_memory, error) ? shared_memory : fs::temp_directory_path();
    path_ = base / ("quarl-vpk-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void read_entry(quarl::VpkEntryReader& reader, const quarl::VpkEntry& entry) {
  try {
    reader.read(entry);
  } catch (const quarl::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDirectory scratch;
  const fs::path& directory = scratch.path();
  const fs::path archive_path = directory / "fuzz_dir.vpk";
  write(archive_path, data, size);
  write(directory / "fuzz_000.vpk", data, size);
  write(directory / "fuzz_001.vpk", data, size);
  std::optional<quarl::VpkArchive> archive;
  try {
    archive.emplace(archive_path);
  } catch (const quarl::Error&) {
    return 0;
  }
  quarl::VpkEntryReader reader(archive_path);
  std::size_t read = 0;
  for (const std::size_t index : archive->vtf_entries()) {
    if (read++ == kEntriesRead) break;
    read_entry(reader, archive->entry(index));
  }
  for (std::size_t index = 0; index < archive->size() && index < kEntriesRead; ++index) {
    read_entry(reader, archive->entry(index));
  }
  return 0;
}
