// One file of a VPK archive open for reading: the archive file itself or a numbered part. Reads
// go straight to an offset, so one open file serves every entry in it, in any order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarl {

/// A file open for reading, with its size as it was when opened; closed with the object.
/// Errors name the file by its path in quoted form.
class VpkFile {
 public:
  /// Opens `path`: an OSError "Cannot open 'PATH': REASON" when it cannot.
  explicit VpkFile(const std::filesystem::path& path);
  ~VpkFile();
  VpkFile(VpkFile&& other) noexcept;
  VpkFile& operator=(VpkFile&& other) noexcept;
  VpkFile(const VpkFile&) = delete;
  VpkFile& operator=(const VpkFile&) = delete;

  std::uint64_t size() const noexcept { return size_; }
  /// The path in quoted form, as errors show it.
  const std::string& subject() const noexcept { return subject_; }

  /// Appends the `length` bytes at `offset` to `bytes`. The range is checked against the file's
  /// size before `bytes` grows, so a hostile length costs nothing: an EndOfDataError "End of
  /// data while reading WHAT at offset N of 'PATH': ..." when the file ends first, an OSError
  /// when reading fails.
  void append(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& bytes,
              std::string_view what) const;

 private:
  [[noreturn]] void throw_end_of_data(std::string_view what, std::uint64_t offset,
                                      std::uint64_t wanted, std::uint64_t available) const;

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string subject_;
};

}  // namespace quarl
