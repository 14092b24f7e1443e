// The index filters: FrameFilter, FaceFilter, SliceFilter and MipmapFilter select textures by
// their index along one axis, grouped by selected index in selection order.
#pragma once

#include <optional>
#include <string>

#include "quarl/core/texture/filter/filter.hpp"
#include "quarl/core/texture/filter/index_slice.hpp"

namespace quarl {

/// Shared selection of the four index filters. Textures without an index on the axis pass when
/// `strict` is false and are dropped when it is true.
class IndexFilter : public TextureFilter {
 public:
  /// Linear in the textures and the selected indices.
  std::vector<std::size_t> select(const TextureSequence& textures) const override;

  const IndexSlice& selection() const noexcept { return selection_; }
  bool strict() const noexcept { return strict_; }

 protected:
  using Axis = std::optional<TextureIndex> Texture::*;
  IndexFilter(Axis axis, IndexSlice selection, bool strict, std::string count_mismatch_message);

  /// The length against which the selection is resolved.
  virtual std::int64_t axis_length(const TextureSequence& textures) const;

  /// The single count on the axis, or the ValueError of this filter.
  std::int64_t single_count(const TextureSequence& textures) const;
  Axis axis() const noexcept { return axis_; }

 private:
  Axis axis_;
  IndexSlice selection_;
  bool strict_;
  std::string count_mismatch_message_;
};

class FrameFilter : public IndexFilter {
 public:
  explicit FrameFilter(IndexSlice frames, bool strict = false);
};

class FaceFilter : public IndexFilter {
 public:
  explicit FaceFilter(IndexSlice faces, bool strict = false);
};

class SliceFilter : public IndexFilter {
 public:
  explicit SliceFilter(IndexSlice slices, bool strict = false);
};

/// Selects mipmap levels. `last` "original" resolves against the file's mipmap count, so -1 is
/// the full-size level even when an earlier filter removed it; "filtered" resolves against the
/// levels still present, so -1 is the largest remaining level.
class MipmapFilter : public IndexFilter {
 public:
  enum class Last { original, filtered };
  explicit MipmapFilter(IndexSlice mipmap_levels, Last last = Last::original, bool strict = false);
  Last last() const noexcept { return last_; }

 protected:
  std::int64_t axis_length(const TextureSequence& textures) const override;

 private:
  Last last_;
};

}  // namespace quarl
