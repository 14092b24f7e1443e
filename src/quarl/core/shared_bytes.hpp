// Bytes shared without copying: a file read once, and the stored images of its textures as
// ranges of it, each keeping the whole buffer alive for as long as any of them is used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quarl {

/// Bytes owned by one buffer.
using Bytes = std::vector<std::uint8_t>;

/// Read-only bytes that compare by content.
class ByteView : public std::span<const std::uint8_t> {
 public:
  ByteView() = default;
  ByteView(std::span<const std::uint8_t> bytes) : std::span<const std::uint8_t>(bytes) {}
  ByteView(const Bytes& bytes) : std::span<const std::uint8_t>(bytes) {}

  friend bool operator==(ByteView a, ByteView b) { return std::ranges::equal(a, b); }
};

/// A range of a shared buffer, which the handle keeps alive: encoded bytes shared by a file, the
/// textures that lie in it, the images decoded from them and their deferred pixels. Used like a
/// pointer to the bytes (`*bytes`, `bytes->size()`); two handles are equal when they show the
/// very same range.
class SharedBytes {
 public:
  SharedBytes() = default;
  /// The whole buffer.
  SharedBytes(std::shared_ptr<const Bytes> bytes)
      : view_(bytes ? ByteView(*bytes) : ByteView()), owner_(std::move(bytes)) {}
  SharedBytes(std::shared_ptr<Bytes> bytes) : SharedBytes(std::shared_ptr<const Bytes>(bytes)) {}

  /// `length` bytes from `offset` of this range, which must lie within it.
  SharedBytes slice(std::size_t offset, std::size_t length) const {
    SharedBytes part;
    part.owner_ = owner_;
    part.view_ = view_.subspan(offset, length);
    return part;
  }

  explicit operator bool() const noexcept { return owner_ != nullptr; }
  const ByteView& operator*() const noexcept { return view_; }
  const ByteView* operator->() const noexcept { return &view_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    return a.view_.data() == b.view_.data() && a.view_.size() == b.view_.size();
  }

 private:
  ByteView view_;
  std::shared_ptr<const void> owner_;
};

}  // namespace quarl
