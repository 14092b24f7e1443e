#include "quarl/core/texture/filter/index_filter.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

#include "quarl/core/errors.hpp"

namespace quarl {

IndexFilter::IndexFilter(Axis axis, IndexSlice selection, bool strict,
                         std::string count_mismatch_message)
    : axis_(axis),
      selection_(std::move(selection)),
      strict_(strict),
      count_mismatch_message_(std::move(count_mismatch_message)) {}

std::vector<std::size_t> IndexFilter::select(const TextureSequence& textures) const {
  const std::size_t count = textures.size();
  if (count == 0) return {};
  bool any_on_axis = false;
  for (std::size_t position = 0; position < count && !any_on_axis; ++position) {
    any_on_axis = (textures.texture(position).*axis_).has_value();
  }
  if (!any_on_axis) {
    if (strict_) return {};
    std::vector<std::size_t> all(count);
    std::iota(all.begin(), all.end(), std::size_t{0});
    return all;
  }
  std::vector<std::size_t> selected;
  for (const std::int64_t index : selection_.resolve(axis_length(textures))) {
    for (std::size_t position = 0; position < count; ++position) {
      const auto on_axis = textures.texture(position).*axis_;
      if (on_axis ? on_axis->index == index : !strict_) selected.push_back(position);
    }
  }
  return selected;
}

std::int64_t IndexFilter::axis_length(const TextureSequence& textures) const {
  return single_count(textures);
}

std::int64_t IndexFilter::single_count(const TextureSequence& textures) const {
  std::optional<std::int64_t> count;
  for (std::size_t position = 0; position < textures.size(); ++position) {
    const auto on_axis = textures.texture(position).*axis_;
    if (!on_axis) continue;
    if (count && *count != on_axis->count) throw ValueError(count_mismatch_message_);
    count = on_axis->count;
  }
  if (!count) throw ValueError(count_mismatch_message_);
  return *count;
}

FrameFilter::FrameFilter(IndexSlice frames, bool strict)
    : IndexFilter(&Texture::frame, std::move(frames), strict,
                  "Frame count must be the same for all filtered textures") {}

FaceFilter::FaceFilter(IndexSlice faces, bool strict)
    : IndexFilter(&Texture::face, std::move(faces), strict,
                  "Face count must be the same for all filtered textures") {}

SliceFilter::SliceFilter(IndexSlice slices, bool strict)
    : IndexFilter(&Texture::slice, std::move(slices), strict,
                  "Slice count must be the same for all filtered textures") {}

MipmapFilter::MipmapFilter(IndexSlice mipmap_levels, Last last, bool strict)
    : IndexFilter(&Texture::mipmap, std::move(mipmap_levels), strict,
                  "Mipmap count must be the same for all filtered textures"),
      last_(last) {}

std::int64_t MipmapFilter::axis_length(const TextureSequence& textures) const {
  if (last_ == Last::original) return single_count(textures);
  std::int64_t highest = -1;
  for (std::size_t position = 0; position < textures.size(); ++position) {
    if (const auto mipmap = textures.texture(position).mipmap) {
      highest = std::max(highest, mipmap->index);
    }
  }
  return highest + 1;
}

}  // namespace quarl
