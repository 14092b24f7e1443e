/*
 * Keeps each output file to one input by reducing its path to a comparable key, and the key to a
 * digest that maps to the claiming task.
 */
#include "quarl/driver/claims.hpp"

#include <cwctype>

#include "quarl/core/image/io/file_io.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// Two independent 64-bit hashes of the key: a false refusal would need both to collide.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast, a byte above 127 in a signed char would sign-extend and disturb the upper
    // 56 bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::optional<std::size_t> OutputClaims::claim(std::string_view key, std::size_t claimant) {
  const Digest digest{fnv1a(key), std::hash<std::string_view>{}(key)};
  // An existing holder is left in place: if task 3 claimed first, task 7 gets 3 back, while task 3
  // itself is granted again.
  const auto [found, inserted] = holders_.try_emplace(digest, claimant);
  if (inserted || found->second == claimant) return std::nullopt;
  return found->second;
}

std::string output_claim_key(const fs::path& output) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(output, ignored);
  // On failure the result is empty, and the path as given serves instead.
  if (absolute.empty()) absolute = output;
  fs::path::string_type name = absolute.lexically_normal().native();
#ifdef _WIN32
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
#endif
  return path_to_utf8(fs::path(std::move(name)));
}

std::string claimed_output_message(const fs::path& output, std::string_view holder_repr) {
  return "Output file " + path_repr(output) + " is also an output of " + std::string(holder_repr) +
         ", which claimed it first in this run";
}

}  // namespace quarl
