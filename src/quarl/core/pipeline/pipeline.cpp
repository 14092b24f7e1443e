#include "quarl/core/pipeline/pipeline.hpp"

#include <functional>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/channel_separator.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

using Destination = PipelineRoutes::Destination;
using Items = std::vector<PipelineItem>;

// One IO step (write or readback) over a list of items, for one call.
class DoIO {
 public:
  DoIO(const Destination& destination, Receipt& receipt)
      : destination_(destination), receipt_(receipt) {}
  virtual ~DoIO() = default;

  const Items& write_step(const Items& items) const {
    return do_io_operations(
        items, [this](const PipelineItem& item, const FileIO& io, const fs::path& path) {
          return write_io_operation(item, io, path);
        });
  }

  const Items& readback_step(const Items& items) const {
    return do_io_operations(items,
                            [](const PipelineItem& item, const FileIO& io, const fs::path& path) {
                              return io.readback_file(path, item.sequence);
                            });
  }

 protected:
  /// The IO object for an item, or none.
  virtual const FileIO* get_io(const PipelineItem& item) const = 0;
  /// The output file extension for an item, or none.
  virtual std::optional<std::string> get_output_path_extension(const PipelineItem& item) const = 0;

 private:
  using Operation = std::function<bool(const PipelineItem&, const FileIO&, const fs::path& path)>;

  const Items& do_io_operations(const Items& items, const Operation& operation) const {
    for (const auto& item : items) {
      const FileIO* io = get_io(item);
      if (io == nullptr) continue;
      const auto path = get_output_file_path(item);
      if (!path) continue;
      if (destination_.claim) destination_.claim(*path);
      receipt_.io_ready = true;
      if (operation(item, *io, *path)) receipt_.io_done = true;
    }
    return items;
  }

  bool write_io_operation(const PipelineItem& item, const FileIO& io, const fs::path& path) const {
    FileIOWriteOptions options;
    options.mkdir_parents = true;
    auto& count = receipt_.output_written[path_to_utf8(path)];
    // A path this call already wrote is overwritten whatever the configured default.
    if (count > 0) options.overwrite = true;
    if (!io.write_file(path, item.sequence, options)) {
      if (count == 0) receipt_.output_written.erase(path_to_utf8(path));
      ++receipt_.outputs_left_alone;
      return false;
    }
    ++count;
    return true;
  }

  std::optional<fs::path> get_output_file_path(const PipelineItem& item) const {
    if (destination_.output_file) return *destination_.output_file;
    const auto extension = get_output_path_extension(item);
    if (!extension) return std::nullopt;
    if (!destination_.output_directory) {
      throw RuntimeError("Neither an output file nor an output directory was given");
    }
    return *destination_.output_directory / path_from_utf8(item.output_stem + "." + *extension);
  }

  const Destination& destination_;
  Receipt& receipt_;
};

class DoImageIO : public DoIO {
 public:
  DoImageIO(const Destination& destination, Receipt& receipt, const ImageIOMapping& mapping)
      : DoIO(destination, receipt), mapping_(mapping) {}

 private:
  const FileIO* get_io(const PipelineItem& item) const override { return find(item); }

  std::optional<std::string> get_output_path_extension(const PipelineItem& item) const override {
    const ImageIO* io = find(item);
    if (io == nullptr) return std::nullopt;
    return io->image_io_format();
  }

  const ImageIO* find(const PipelineItem& item) const {
    if (item.sequence.empty()) return nullptr;
    const Quantity quantity = item.sequence.size() > 1 ? Quantity::multi : Quantity::single;
    const ImageDynamicRange range = item.sequence.front()->dynamic_range();
    for (const auto& image : item.sequence) {
      if (image->dynamic_range() != range) {
        throw ValueError("Dynamic range must be the same for all images");
      }
    }
    const auto found = mapping_.find({quantity, range});
    return found == mapping_.end() ? nullptr : found->second.get();
  }

  const ImageIOMapping& mapping_;
};

class DoRawIO : public DoIO {
 public:
  DoRawIO(const Destination& destination, Receipt& receipt, const RawIO* raw_io)
      : DoIO(destination, receipt), raw_io_(raw_io) {}

 private:
  const FileIO* get_io(const PipelineItem&) const override { return raw_io_; }
  std::optional<std::string> get_output_path_extension(const PipelineItem&) const override {
    return "raw";
  }

  const RawIO* raw_io_;
};

Items apply_modifiers(const Items& items,
                      const std::vector<std::shared_ptr<const ImageModifier>>& modifiers) {
  Items modified;
  modified.reserve(items.size());
  for (const auto& item : items) {
    PipelineItem next{{}, item.output_stem};
    for (AnyImage image : item.sequence) {
      for (const auto& modifier : modifiers) image = (*modifier)(image);
      next.sequence.push_back(std::move(image));
    }
    modified.push_back(std::move(next));
  }
  return modified;
}

Items separate_channels(const Items& items) {
  static const ChannelSeparator separator;
  Items separated;
  for (const auto& item : items) {
    // Kinds in the order first met within the item; images in source order.
    std::vector<std::pair<ImageChannels, std::vector<AnyImage>>> by_kind;
    for (const auto& image : item.sequence) {
      for (auto& part : separator(image)) {
        auto found = std::find_if(by_kind.begin(), by_kind.end(),
                                  [&](const auto& kind) { return kind.first == part->channels(); });
        if (found == by_kind.end()) {
          by_kind.push_back({part->channels(), {}});
          found = std::prev(by_kind.end());
        }
        found->second.push_back(std::move(part));
      }
    }
    for (auto& [channels, images] : by_kind) {
      separated.push_back(
          {std::move(images), item.output_stem + "_" + std::string(to_string(channels))});
    }
  }
  return separated;
}

Items group_by_output_stem(const Items& items) {
  Items grouped;
  std::map<std::string, std::size_t> position_of_stem;
  for (const auto& item : items) {
    const auto [found, inserted] = position_of_stem.try_emplace(item.output_stem, grouped.size());
    if (inserted) {
      grouped.push_back(item);
    } else {
      auto& sequence = grouped[found->second].sequence;
      sequence.insert(sequence.end(), item.sequence.begin(), item.sequence.end());
    }
  }
  return grouped;
}

}  // namespace

PipelineRoutes::PipelineRoutes(Settings settings) : settings_(std::move(settings)) {}

void PipelineRoutes::run(const Items& items, const Destination& destination,
                         Receipt& receipt) const {
  if (!settings_.image_io_write.empty() || !settings_.image_io_readback.empty()) {
    const DoImageIO write(destination, receipt, settings_.image_io_write);
    const DoImageIO readback(destination, receipt, settings_.image_io_readback);
    Items current = items;
    if (!settings_.modifiers.empty()) current = apply_modifiers(current, settings_.modifiers);
    if (settings_.separate_channels) current = separate_channels(current);
    if (settings_.animate) current = group_by_output_stem(current);
    readback.readback_step(write.write_step(current));
  }
  if (settings_.raw_io_write || settings_.raw_io_readback) {
    const DoRawIO write(destination, receipt, settings_.raw_io_write.get());
    const DoRawIO readback(destination, receipt, settings_.raw_io_readback.get());
    const Items current = settings_.animate ? group_by_output_stem(items) : items;
    readback.readback_step(write.write_step(current));
  }
}

}  // namespace quarl
