// Pipeline: converts one input file. Extracts, filters, decodes and names its textures, then runs
// the image route (modifiers, channel separation, grouping into animations, write, readback)
// and/or the raw route (grouping, write, readback), and reports what it did in a Receipt.
//
// A file may hold millions of images, so the routes plan with positions, not images: an item is a
// list of planned images (a selected texture and which of its separated parts), and an image is
// made, decoded and dropped when its item is written or read back. At most one decoded image is
// kept between uses, so a write and the readback of one image share its decoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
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

/// The selected textures of one input file as the routes see them: each one's decoded image and
/// its output stem, made when asked for.
class PipelineTextures {
 public:
  virtual ~PipelineTextures() = default;
  /// How many textures were selected.
  virtual std::size_t size() const = 0;
  /// The decoder's image of selected texture `index`, its pixels not computed yet.
  virtual AnyImageWithRawData image(std::size_t index) const = 0;
  /// The namer's stem of selected texture `index`.
  virtual std::string stem(std::size_t index) const = 0;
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

  /// Runs the image route and then the raw route over the same textures, as configured.
  void run(const PipelineTextures& textures, const Destination& destination,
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
    run((*stages_.extractor)(input_file), input_file, destination, filled);
    return filled;
  }

  /// Converts a file whose bytes are held in memory (an archive entry), named `name` wherever
  /// the input's path counts. The textures keep the bytes (moved, not copied) as long as they
  /// need them.
  Receipt operator()(std::vector<std::uint8_t> bytes, const std::filesystem::path& name,
                     const PipelineRoutes::Destination& destination) const {
    Receipt filled;
    run((*stages_.extractor)(std::move(bytes), name), name, destination, filled);
    return filled;
  }

  const Stages& stages() const noexcept { return stages_; }
  const PipelineRoutes& routes() const noexcept { return routes_; }

 private:
  // Filters, decodes, names and writes the textures of one input.
  void run(const Textures<TextureT>& textures, const std::filesystem::path& input_file,
           const PipelineRoutes::Destination& destination, Receipt& filled) const {
    if (textures.empty()) filled.no_image = true;
    std::vector<std::size_t> selected;
    if (stages_.filter) {
      selected = stages_.filter->select(textures);
    } else {
      selected.resize(textures.size());
      std::iota(selected.begin(), selected.end(), std::size_t{0});
    }
    std::string input_name = path_to_utf8(input_file.filename());
    if (stages_.input_extension_pattern) {
      input_name = stages_.input_extension_pattern->remove_all(input_name);
    }
    routes_.run(Selected(stages_, textures, std::move(selected), std::move(input_name)),
                destination, filled);
  }

  // The textures the filter kept, decoded and named through this pipeline's stages.
  class Selected final : public PipelineTextures {
   public:
    Selected(const Stages& stages, const Textures<TextureT>& textures,
             std::vector<std::size_t> selected, std::string input_name)
        : stages_(stages),
          textures_(textures),
          selected_(std::move(selected)),
          input_name_(std::move(input_name)) {}
    std::size_t size() const override { return selected_.size(); }
    AnyImageWithRawData image(std::size_t index) const override {
      return (*stages_.decoder)(textures_[selected_[index]]);
    }
    std::string stem(std::size_t index) const override {
      return (*stages_.namer)(textures_[selected_[index]], input_name_);
    }

   private:
    const Stages& stages_;
    const Textures<TextureT>& textures_;
    std::vector<std::size_t> selected_;
    std::string input_name_;
  };

  Stages stages_;
  PipelineRoutes routes_;
};

}  // namespace quarl
