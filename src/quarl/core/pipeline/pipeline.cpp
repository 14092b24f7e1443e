#include "quarl/core/pipeline/pipeline.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <span>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/channel_separator.hpp"
#include "quarl/core/image/image_sequence.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

using Destination = PipelineRoutes::Destination;

/// One image of an output file as planned: a selected texture, which of its separated parts (0:
/// the whole image, else 1 + the part's channels) and the dynamic range it was planned with.
/// Eight bytes, so that a plan of millions of images stays small.
struct PlannedImage {
  std::uint64_t texture : 48;
  std::uint64_t part : 8;
  std::uint64_t dynamic_range : 8;
};
static_assert(sizeof(PlannedImage) == 8);

/// The items of one route: their images, item after item. Without `ends` every image is an item
/// of its own; with them, `ends[i]` is one past the last image of item i.
struct Plan {
  std::vector<PlannedImage> images;
  std::vector<std::size_t> ends;

  std::size_t size() const { return ends.empty() ? images.size() : ends.size(); }
  std::span<const PlannedImage> item(std::size_t index) const {
    if (ends.empty()) return std::span(images).subspan(index, 1);
    const std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::span(images).subspan(begin, ends[index] - begin);
  }
};

/// Makes the images of planned items when they are asked for, for one IO step. The last decoded
/// image is kept, so that the parts separated from one image decode it once; no other decoded
/// image outlives its use, and none outlives the step.
class ImageMaker {
 public:
  ImageMaker(const PipelineTextures& textures,
             const std::vector<std::shared_ptr<const ImageModifier>>& modifiers)
      : textures_(textures), modifiers_(modifiers) {}

  const PipelineTextures& textures() const { return textures_; }

  /// The decoder's image of a selected texture.
  AnyImageWithRawData decoded(std::size_t texture) const {
    if (!last_ || last_->first != texture) {
      last_.reset();  // its pixels go before the next image's are made
      last_.emplace(texture, textures_.image(texture));
    }
    return last_->second;
  }

  /// The image of a planned image: decoded, modified, and the planned part of it.
  AnyImage image(const PlannedImage& planned) const {
    AnyImage image = modified(decoded(planned.texture));
    if (planned.part == 0) return image;
    for (AnyImage& part : separator_(image)) {
      if (part_of(part->channels()) == planned.part) return part;
    }
    throw RuntimeError("A separated part of an image was planned but not made");
  }

  AnyImage modified(AnyImage image) const {
    for (const auto& modifier : modifiers_) image = (*modifier)(image);
    return image;
  }

  /// The stem of a planned image: its texture's, with the channels of a separated part.
  std::string stem(const PlannedImage& planned) const {
    std::string stem = textures_.stem(planned.texture);
    if (planned.part != 0) {
      stem += "_" + std::string(to_string(static_cast<ImageChannels>(planned.part - 1)));
    }
    return stem;
  }

  static std::uint64_t part_of(ImageChannels channels) {
    return static_cast<std::uint64_t>(channels) + 1;
  }

 private:
  const PipelineTextures& textures_;
  const std::vector<std::shared_ptr<const ImageModifier>>& modifiers_;
  ChannelSeparator separator_;
  mutable std::optional<std::pair<std::size_t, AnyImageWithRawData>> last_;
};

/// The images of one item, made as a writer or verifier asks for them.
class ItemImages final : public ImageSequence {
 public:
  ItemImages(const ImageMaker& maker, std::span<const PlannedImage> item, bool raw)
      : maker_(maker), item_(item), raw_(raw) {}
  std::size_t size() const override { return item_.size(); }
  AnyImage operator[](std::size_t index) const override {
    if (raw_) return maker_.decoded(item_[index].texture);
    return maker_.image(item_[index]);
  }

 private:
  const ImageMaker& maker_;
  std::span<const PlannedImage> item_;
  bool raw_;
};

// One IO step (write or readback) over the items of one route, for one call.
class DoIO {
 public:
  DoIO(const Destination& destination, Receipt& receipt, const ImageMaker& maker, bool raw)
      : destination_(destination), receipt_(receipt), maker_(maker), raw_(raw) {}
  virtual ~DoIO() = default;

  const Plan& write_step(const Plan& items) const {
    return do_io_operations(
        items, [this](const ImageSequence& images, const FileIO& io, const fs::path& path) {
          return write_io_operation(images, io, path);
        });
  }

  const Plan& readback_step(const Plan& items) const {
    return do_io_operations(
        items, [](const ImageSequence& images, const FileIO& io, const fs::path& path) {
          return io.readback_file(path, images);
        });
  }

 protected:
  /// The IO object for an item, or none.
  virtual const FileIO* get_io(std::span<const PlannedImage> item) const = 0;
  /// The output file extension for an item, or none.
  virtual std::optional<std::string> get_output_path_extension(
      std::span<const PlannedImage> item) const = 0;

 private:
  using Operation =
      std::function<bool(const ImageSequence& images, const FileIO& io, const fs::path& path)>;

  const Plan& do_io_operations(const Plan& items, const Operation& operation) const {
    for (std::size_t index = 0; index < items.size(); ++index) {
      const auto item = items.item(index);
      const FileIO* io = get_io(item);
      if (io == nullptr) continue;
      const auto path = get_output_file_path(item);
      if (!path) continue;
      if (destination_.claim) destination_.claim(*path);
      receipt_.io_ready = true;
      if (operation(ItemImages(maker_, item, raw_), *io, *path)) receipt_.io_done = true;
    }
    return items;
  }

  bool write_io_operation(const ImageSequence& images, const FileIO& io,
                          const fs::path& path) const {
    FileIOWriteOptions options;
    options.mkdir_parents = true;
    auto& count = receipt_.output_written[path_to_utf8(path)];
    // A path this call already wrote is overwritten whatever the configured default.
    if (count > 0) options.overwrite = true;
    if (!io.write_file(path, images, options)) {
      if (count == 0) receipt_.output_written.erase(path_to_utf8(path));
      ++receipt_.outputs_left_alone;
      return false;
    }
    ++count;
    return true;
  }

  std::optional<fs::path> get_output_file_path(std::span<const PlannedImage> item) const {
    if (destination_.output_file) return *destination_.output_file;
    const auto extension = get_output_path_extension(item);
    if (!extension) return std::nullopt;
    if (!destination_.output_directory) {
      throw RuntimeError("Neither an output file nor an output directory was given");
    }
    return *destination_.output_directory /
           path_from_utf8(maker_.stem(item.front()) + "." + *extension);
  }

  const Destination& destination_;
  Receipt& receipt_;
  const ImageMaker& maker_;
  bool raw_;
};

class DoImageIO : public DoIO {
 public:
  DoImageIO(const Destination& destination, Receipt& receipt, const ImageMaker& maker,
            const ImageIOMapping& mapping)
      : DoIO(destination, receipt, maker, false), mapping_(mapping) {}

 private:
  const FileIO* get_io(std::span<const PlannedImage> item) const override { return find(item); }

  std::optional<std::string> get_output_path_extension(
      std::span<const PlannedImage> item) const override {
    const ImageIO* io = find(item);
    if (io == nullptr) return std::nullopt;
    return io->image_io_format();
  }

  // The dynamic ranges were taken from the images as they were planned, so choosing a writer
  // makes no image.
  const ImageIO* find(std::span<const PlannedImage> item) const {
    if (item.empty()) return nullptr;
    const Quantity quantity = item.size() > 1 ? Quantity::multi : Quantity::single;
    const auto range = item.front().dynamic_range;
    for (const PlannedImage& image : item) {
      if (image.dynamic_range != range) {
        throw ValueError("Dynamic range must be the same for all images");
      }
    }
    const auto found = mapping_.find({quantity, static_cast<ImageDynamicRange>(range)});
    return found == mapping_.end() ? nullptr : found->second.get();
  }

  const ImageIOMapping& mapping_;
};

class DoRawIO : public DoIO {
 public:
  DoRawIO(const Destination& destination, Receipt& receipt, const ImageMaker& maker,
          const RawIO* raw_io)
      : DoIO(destination, receipt, maker, true), raw_io_(raw_io) {}

 private:
  const FileIO* get_io(std::span<const PlannedImage>) const override { return raw_io_; }
  std::optional<std::string> get_output_path_extension(
      std::span<const PlannedImage>) const override {
    return "raw";
  }

  const RawIO* raw_io_;
};

PlannedImage planned(std::size_t texture, std::uint64_t part, const Image& image) {
  PlannedImage planned{};
  planned.texture = texture;
  planned.part = part;
  planned.dynamic_range = static_cast<std::uint64_t>(image.dynamic_range());
  return planned;
}

// One item per selected texture, or with `separate` one per separated part of each, in the order
// of the textures and then of the parts. Every texture goes through the decoder (and the
// modifiers) here, so that a texture the decoder refuses fails the call before anything is
// written; the images are dropped again at once.
Plan plan_images(const ImageMaker& maker, bool separate) {
  static const ChannelSeparator separator;
  Plan plan;
  plan.images.reserve(maker.textures().size());
  for (std::size_t texture = 0; texture < maker.textures().size(); ++texture) {
    const AnyImage image = maker.modified(maker.textures().image(texture));
    if (!separate) {
      plan.images.push_back(planned(texture, 0, *image));
      continue;
    }
    for (const AnyImage& part : separator(image)) {
      plan.images.push_back(planned(texture, ImageMaker::part_of(part->channels()), *part));
    }
  }
  return plan;
}

// The raw route writes the decoder's images as they are: no modifiers, no parts.
Plan plan_raw(const ImageMaker& maker) {
  Plan plan;
  plan.images.reserve(maker.textures().size());
  for (std::size_t texture = 0; texture < maker.textures().size(); ++texture) {
    plan.images.push_back(planned(texture, 0, *maker.textures().image(texture)));
  }
  return plan;
}

// For each image, the position of the first image with the same stem. Stems are compared by a
// hash first and as text only within one hash, so that no stem is held per image.
std::vector<std::size_t> first_images_of_stems(const std::vector<PlannedImage>& images,
                                               const ImageMaker& maker) {
  const std::size_t count = images.size();
  std::vector<std::uint64_t> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = std::hash<std::string>{}(maker.stem(images[i]));
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so that within one hash the images keep their order and a stem's first comes first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::size_t> first_of(count);
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && keys[order[end]] == keys[order[run]]) ++end;
    // Almost always one stem per hash; distinct stems that share one are told apart here.
    std::vector<std::pair<std::string, std::size_t>> stems;
    for (std::size_t i = run; i < end; ++i) {
      const std::size_t image = order[i];
      std::string stem = end - run > 1 ? maker.stem(images[image]) : std::string();
      const auto known = std::find_if(stems.begin(), stems.end(),
                                      [&](const auto& each) { return each.first == stem; });
      if (known == stems.end()) {
        first_of[image] = image;
        stems.emplace_back(std::move(stem), image);
      } else {
        first_of[image] = known->second;
      }
    }
    run = end;
  }
  return first_of;
}

// Items of one image each, grouped by stem: one item per stem, in the order in which the stems
// first appear, each with its images in their order.
Plan group_by_output_stem(const Plan& plan, const ImageMaker& maker) {
  const std::vector<PlannedImage>& images = plan.images;
  const std::size_t count = images.size();
  const std::vector<std::size_t> first_of = first_images_of_stems(images, maker);
  // Each group's size, then where it starts, kept at the group's first image.
  std::vector<std::size_t> place(count, 0);
  for (std::size_t i = 0; i < count; ++i) ++place[first_of[i]];
  Plan grouped;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (place[i] == 0) continue;
    const std::size_t size = place[i];
    place[i] = next;
    next += size;
    grouped.ends.push_back(next);
  }
  grouped.images.resize(count);
  for (std::size_t i = 0; i < count; ++i) grouped.images[place[first_of[i]]++] = images[i];
  return grouped;
}

}  // namespace

PipelineRoutes::PipelineRoutes(Settings settings) : settings_(std::move(settings)) {}

void PipelineRoutes::run(const PipelineTextures& textures, const Destination& destination,
                         Receipt& receipt) const {
  // Each step makes its own images: the last decoded image of the write step goes before the
  // readback reads its file, so that a file and its image are never held twice at once.
  if (!settings_.image_io_write.empty() || !settings_.image_io_readback.empty()) {
    const ImageMaker planning(textures, settings_.modifiers);
    Plan items = plan_images(planning, settings_.separate_channels);
    if (settings_.animate) items = group_by_output_stem(items, planning);
    {
      const ImageMaker writing(textures, settings_.modifiers);
      DoImageIO(destination, receipt, writing, settings_.image_io_write).write_step(items);
    }
    const ImageMaker reading(textures, settings_.modifiers);
    DoImageIO(destination, receipt, reading, settings_.image_io_readback).readback_step(items);
  }
  if (settings_.raw_io_write || settings_.raw_io_readback) {
    const std::vector<std::shared_ptr<const ImageModifier>> none;
    const ImageMaker planning(textures, none);
    Plan items = plan_raw(planning);
    if (settings_.animate) items = group_by_output_stem(items, planning);
    {
      const ImageMaker writing(textures, none);
      DoRawIO(destination, receipt, writing, settings_.raw_io_write.get()).write_step(items);
    }
    const ImageMaker reading(textures, none);
    DoRawIO(destination, receipt, reading, settings_.raw_io_readback.get()).readback_step(items);
  }
}

}  // namespace quarl
