// Pipeline: converts one input file. Extracts, filters, decodes and names its textures, then runs
// the image route (modifiers, channel separation, grouping into animations, write, readback)
// and/or the raw route (grouping, write, readback), and reports what it did in a Receipt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/image/io/raw_io.hpp"
#include "quarl/core/image/modifier/modifier.hpp"
#include "quarl/core/pipeline/receipt.hpp"
#include "quarl/core/regex.hpp"
#include "quarl/core/texture/decoder.hpp"
#include "quarl/core/texture/extractor.hpp"
#include "quarl/core/texture/filter/filter.hpp"
#include "quarl/core/texture/namer.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {

/// "single" (an item of exactly one image) or "multi" (more than one).
enum class Quantity : std::uint8_t { single, multi };

/// (quantity, dynamic range) to the writer of such items; a missing key means no output.
using ImageIOMapping =
    std::map<std::pair<Quantity, ImageDynamicRange>, std::shared_ptr<const ImageIO>>;

/// One future output file: its images in order and its stem (name without extension).
struct PipelineItem {
  std::vector<AnyImage> sequence;
  std::string output_stem;
};

/// The part of a pipeline that does not depend on the texture type: the routes over items.
class PipelineRoutes {
 public:
  struct Settings {
    bool animate = false;
    bool separate_channels = false;
    std::vector<std::shared_ptr<const ImageModifier>> modifiers;
    ImageIOMapping image_io_write;
    ImageIOMapping image_io_readback;
    std::shared_ptr<const RawIO> raw_io_write;
    std::shared_ptr<const RawIO> raw_io_readback;
  };
  struct Destination {
    std::optional<std::filesystem::path> output_file;
    std::optional<std::filesystem::path> output_directory;
    /// Called with each output path before it is written or read back; raises to refuse it
    /// (another input of the run holds it). None: every path is free.
    std::function<void(const std::filesystem::path&)> claim = {};
  };

  explicit PipelineRoutes(Settings settings);

  /// Runs the image route and then the raw route over the same items, as configured.
  void run(const std::vector<PipelineItem>& items, const Destination& destination,
           Receipt& receipt) const;

  const Settings& settings() const noexcept { return settings_; }

 private:
  Settings settings_;
};

template <class TextureT>
class Pipeline {
 public:
  struct Stages {
    /// Matches removed from the input file name before the namer sees it.
    std::optional<Regex> input_extension_pattern;
    std::unique_ptr<const TextureExtractor<TextureT>> extractor;
    std::unique_ptr<const TextureFilter> filter;  // may be null
    std::unique_ptr<const TextureDecoder<TextureT>> decoder;
    std::unique_ptr<const TextureNamer<TextureT>> namer;
  };

  Pipeline(Stages stages, PipelineRoutes::Settings settings)
      : stages_(std::move(stages)), routes_(std::move(settings)) {}

  /// Converts `input_file`; the output file wins over the output directory when both are given.
  /// Adds to `receipt` when one is given and returns the receipt it filled.
  Receipt operator()(const std::filesystem::path& input_file,
                     const PipelineRoutes::Destination& destination,
                     std::optional<Receipt> receipt = std::nullopt) const {
    Receipt filled = receipt ? std::move(*receipt) : Receipt{};
    routes_.run(get_items((*stages_.extractor)(input_file), input_file), destination, filled);
    return filled;
  }

  /// Converts a file whose bytes are held in memory (an archive entry), named `name` wherever
  /// the input's path counts. The bytes are let go once the textures are extracted, before any
  /// pixel is decoded.
  Receipt operator()(std::vector<std::uint8_t> bytes, const std::filesystem::path& name,
                     const PipelineRoutes::Destination& destination) const {
    auto textures = (*stages_.extractor)(bytes, name);
    std::vector<std::uint8_t>().swap(bytes);
    Receipt filled;
    routes_.run(get_items(std::move(textures), name), destination, filled);
    return filled;
  }

  const Stages& stages() const noexcept { return stages_; }
  const PipelineRoutes& routes() const noexcept { return routes_; }

 private:
  std::vector<PipelineItem> get_items(std::vector<TextureT> textures,
                                      const std::filesystem::path& input_file) const {
    if (stages_.filter) textures = (*stages_.filter)(textures);
    std::string input_name = path_to_utf8(input_file.filename());
    if (stages_.input_extension_pattern) {
      input_name = stages_.input_extension_pattern->remove_all(input_name);
    }
    std::vector<PipelineItem> items;
    for (const auto& texture : textures) {
      AnyImage image = (*stages_.decoder)(texture);
      items.push_back({{std::move(image)}, (*stages_.namer)(texture, input_name)});
    }
    return items;
  }

  Stages stages_;
  PipelineRoutes routes_;
};

}  // namespace quarl
