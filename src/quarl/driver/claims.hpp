// Which input of a run holds each output file, so that two inputs never write one output: the
// first input to claim an output path holds it for the rest of the run, and a claim of the same
// path by another input is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarl {

/// The claims of one run, kept by its controlling process. Each claimed path costs a fixed
/// 128-bit digest, not its text, so a run of many files stays small.
class OutputClaims {
 public:
  /// Claims the output with this key (`output_claim_key`) for task `claimant`: absent when the
  /// claim is granted (the first claim, or the same task again), else the task that holds it.
  std::optional<std::size_t> claim(std::string_view key, std::size_t claimant);

 private:
  struct Digest {
    std::uint64_t high;
    std::uint64_t low;
    friend bool operator==(const Digest&, const Digest&) = default;
  };
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
      return static_cast<std::size_t>(digest.low);
    }
  };

  std::unordered_map<Digest, std::size_t, DigestHash> holders_;
};

/// An output path as the file system compares names: absolute and lexically normal, and without
/// letter case on Windows, where names that differ only in case are one file.
std::string output_claim_key(const std::filesystem::path& output);

/// The refusal of a claim: the output and the input that holds it.
std::string claimed_output_message(const std::filesystem::path& output,
                                   std::string_view holder_repr);

}  // namespace quarl
