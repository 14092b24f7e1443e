/*
 * Selects textures by index on one axis with a counting sort, so the cost stays linear. The
 * constructors of the derived filters bind the shared select to a Texture member and an error
 * message. select resolves the selection against axis_length, which MipmapFilter can replace, then
 * ranks the resolved indices, groups the matching positions by rank and merges in the textures
 * that have no index on the axis.
 */
#include "quarl/core/texture/filter/index_filter.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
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
  // Returns before the length is needed, since single_count throws when it finds no count.
  if (count == 0) return {};
  bool any_on_axis = false;
  for (std::size_t position = 0; position < count && !any_on_axis; ++position) {
    any_on_axis = (textures.texture(position).*axis_).has_value();
  }
  // Also settled before resolving, for the same reason: without an index on the axis there is no
  // count, so strictness alone decides between nothing and everything.
  if (!any_on_axis) {
    if (strict_) return {};
    std::vector<std::size_t> all(count);
    std::iota(all.begin(), all.end(), std::size_t{0});
    return all;
  }
  const std::vector<std::int64_t> indices = selection_.resolve(axis_length(textures));
  // Where each index stands in the selection: every resolved index lies in [0, length).
  constexpr std::size_t kUnselected = std::numeric_limits<std::size_t>::max();
  // One past the highest selected index, not the axis length, so the table is no larger than the
  // selection requires.
  const std::int64_t length =
      indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end()) + 1;
  std::vector<std::size_t> rank_of(static_cast<std::size_t>(length), kUnselected);
  for (std::size_t rank = 0; rank < indices.size(); ++rank) {
    rank_of[static_cast<std::size_t>(indices[rank])] = rank;
  }
  // Call only for a texture that has a value on the axis. Indices outside the table, negative ones
  // included, count as unselected.
  const auto rank = [&](const Texture& texture) {
    const std::int64_t index = (texture.*axis_)->index;
    return index >= 0 && index < length ? rank_of[static_cast<std::size_t>(index)] : kUnselected;
  };

  // One pass counts the textures of each selected index, the next puts them in place: each
  // index's textures together, in selection order, each group in input order.
  std::vector<std::size_t> starts(indices.size() + 1, 0);
  std::vector<std::size_t> off_axis;  // kept once per selected index when not strict
  for (std::size_t position = 0; position < count; ++position) {
    const Texture texture = textures.texture(position);
    if (!(texture.*axis_)) {
      if (!strict_) off_axis.push_back(position);
    } else if (const std::size_t r = rank(texture); r != kUnselected) {
      // Counted one slot to the right so that the running sum yields start offsets: groups of 2
      // and 3 give {0, 2, 3}, then {0, 2, 5}, and group r occupies starts[r] up to starts[r + 1].
      ++starts[r + 1];
    }
  }
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<std::size_t> grouped(starts.back());
  // Write cursors, kept apart from starts because the merge below still needs the group bounds.
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t position = 0; position < count; ++position) {
    const Texture texture = textures.texture(position);
    if (!(texture.*axis_)) continue;
    if (const std::size_t r = rank(texture); r != kUnselected) grouped[next[r]++] = position;
  }
  if (off_axis.empty()) return grouped;

  // Textures off the axis join every selected index, each group merged in input order.
  std::vector<std::size_t> selected;
  selected.reserve(grouped.size() + indices.size() * off_axis.size());
  for (std::size_t r = 0; r < indices.size(); ++r) {
    // Both ranges ascend because the passes above walk the input in order, which std::merge
    // requires. With selection {1, 0} and textures of index 0, none and 1, grouped is {2, 0},
    // off_axis is {1}, and the result is {1, 2, 0, 1}. An empty selection yields nothing, even
    // when not strict.
    std::merge(grouped.begin() + starts[r], grouped.begin() + starts[r + 1], off_axis.begin(),
               off_axis.end(), std::back_inserter(selected));
  }
  return selected;
}

std::int64_t IndexFilter::axis_length(const TextureSequence& textures) const {
  return single_count(textures);
}

// Every texture on the axis must report the same count; textures off it are ignored. Disagreement
// and the absence of any count raise the same error.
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

// In filtered mode the length comes from the highest level still present, and differing counts are
// not checked. With levels 1 and 3 left it is 4, so -1 means level 3. Starting from -1 makes the
// length 0 when no texture has a mipmap index.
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
