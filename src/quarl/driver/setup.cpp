#include "quarl/driver/setup.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "quarl/cli/messages.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/image/io/raw_io.hpp"
#include "quarl/core/image/modifier/hdr_to_ldr_modifier.hpp"
#include "quarl/core/texture/filter/index_filter.hpp"
#include "quarl/core/texture/filter/resolution.hpp"
#include "quarl/terminal/style.hpp"
#include "quarl/vtf/decoder.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/namer.hpp"

namespace quarl {
namespace {

constexpr std::string_view kFormatSkip = "skip";

// The IO members of the pipeline and the routine every worker runs before its first task.
struct PipelineIO {
  std::optional<ImageIOMapping> image_io_write;
  std::optional<ImageIOMapping> image_io_readback;
  std::shared_ptr<const RawIO> raw_io_write;
  std::shared_ptr<const RawIO> raw_io_readback;
};

std::vector<std::unique_ptr<const TextureFilter>> get_filters(const MainArguments& options);
std::pair<PipelineIO, std::function<void()>> create_io(const MainArguments& options,
                                                       bool controller);

}  // namespace

Conversion build_conversion(const MainArguments& options, bool controller) {
  VtfPipeline::Stages stages;
  stages.input_extension_pattern.emplace("\\.vtf$", Regex::Flags{.caseless = true});
  stages.extractor = std::make_unique<VtfExtractor>(*options.low_res_img);
  stages.filter = std::make_unique<TextureCombinedFilter>(get_filters(options));
  stages.decoder = std::make_unique<VtfDecoder>(options.dynamic_range, *options.overbright_factor);
  stages.namer = std::make_unique<Vtf2TgaLikeNamer>(*options.mipmaps, !*options.animate);

  PipelineRoutes::Settings settings;
  settings.animate = *options.animate;
  settings.separate_channels = *options.separate_channels;
  if (*options.hdr_to_ldr) settings.modifiers.push_back(std::make_shared<HdrToLdrModifier>());
  auto [pipeline_io, initializer] = create_io(options, controller);
  if (pipeline_io.image_io_write) settings.image_io_write = *pipeline_io.image_io_write;
  if (pipeline_io.image_io_readback) settings.image_io_readback = *pipeline_io.image_io_readback;
  settings.raw_io_write = pipeline_io.raw_io_write;
  settings.raw_io_readback = pipeline_io.raw_io_readback;
  return {std::make_unique<const VtfPipeline>(std::move(stages), std::move(settings)),
          std::move(initializer)};
}

// Every file brings buffers of texture size (its bytes, the decoded pixels, the writer's copy)
// that live for that file only. The allocator would map and unmap each of them, so every page
// of every buffer would be faulted in anew, which costs more than decoding it. Kept in the heap
// instead, the pages are reused from file to file; the peak is still what the largest texture
// of the run needs.
void keep_buffers_in_the_heap() {
#ifdef __GLIBC__
  constexpr int kLargestHeapBlock = 512 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TRIM_THRESHOLD, kLargestHeapBlock);
#endif
}

namespace {

// Format names for which the compression-control warning was printed; lives as long as the
// process so that each distinct name is warned about once.
std::vector<std::string>& unhandled_compression_formats() {
  static std::vector<std::string> formats;
  return formats;
}

std::vector<std::string> split_formats(const std::string& formats) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto bar = formats.find('|', start);
    pieces.push_back(formats.substr(start, bar - start));
    if (bar == std::string::npos) return pieces;
    start = bar + 1;
  }
}

std::vector<std::unique_ptr<const TextureFilter>> get_filters(const MainArguments& options) {
  std::vector<std::unique_ptr<const TextureFilter>> filters;
  if (options.frames) filters.push_back(std::make_unique<FrameFilter>(*options.frames));
  if (options.faces) filters.push_back(std::make_unique<FaceFilter>(*options.faces));
  if (options.slices) filters.push_back(std::make_unique<SliceFilter>(*options.slices));
  if (options.min_resolution || options.max_resolution) {
    filters.push_back(std::make_unique<ResolutionFilter>(
        options.min_resolution, options.max_resolution, *options.closest_resolution));
  }
  if (!*options.mipmaps) {
    // Only the highest mipmap level that the filters before left.
    filters.push_back(std::make_unique<MipmapFilter>(IndexSlice{-1, std::nullopt, std::nullopt},
                                                     MipmapFilter::Last::filtered));
  }
  return filters;
}

std::shared_ptr<const ImageIO> create_image_io(const std::string& output_format,
                                               const ImageIOWriteOptions& write_defaults,
                                               bool warn) {
  if (output_format == kFormatSkip) return nullptr;
  auto io = std::make_shared<const ImageIO>(output_format, write_defaults);
  if (warn && write_defaults.compress) {
    const ImageIOWriteOptions honoured(*io->write_defaults());
    auto& warned = unhandled_compression_formats();
    if (!honoured.compress &&
        std::find(warned.begin(), warned.end(), output_format) == warned.end()) {
      echo(compression_control_warning(output_format), EchoOptions{.err = true});
      warned.push_back(output_format);
    }
  }
  return io;
}

std::pair<PipelineIO, std::function<void()>> create_io(const MainArguments& options,
                                                       bool controller) {
  const std::optional<bool> write = options.write;
  const bool readback = *options.readback;
  FileIOWriteOptions base_defaults;
  base_defaults.overwrite = write.value_or(false);
  PipelineIO pipeline_io;

  if (*options.raw) {
    RawIOWriteOptions raw_defaults;
    raw_defaults.merge(base_defaults);
    auto raw_io = std::make_shared<const RawIO>(raw_defaults);
    if (write != false) pipeline_io.raw_io_write = raw_io;
    if (readback) pipeline_io.raw_io_readback = raw_io;
    return {std::move(pipeline_io), nullptr};
  }

  const auto ldr = split_formats(*options.ldr_format);
  const auto hdr = split_formats(*options.hdr_format);
  std::vector<std::string> initialized;
  for (const auto* pieces : {&ldr, &hdr}) {
    for (const auto& piece : *pieces) {
      if (piece != kFormatSkip) initialized.push_back(piece);
    }
  }
  std::function<void()> initializer = [initialized] { ImageIO::initialize(initialized); };
  // Here in the controlling process; a worker started as a new copy runs it here as well, since
  // the image IO it builds next needs it.
  initializer();

  ImageIOWriteOptions image_defaults;
  image_defaults.merge(base_defaults);
  image_defaults.fps = *options.fps;
  image_defaults.compress = options.compress;

  const auto multi = [](const std::vector<std::string>& pieces) {
    return pieces.size() > 1 ? pieces[1] : pieces[0];
  };
  const std::tuple<Quantity, ImageDynamicRange, std::string> slots[] = {
      {Quantity::single, ImageDynamicRange::ldr, ldr[0]},
      {Quantity::single, ImageDynamicRange::hdr, hdr[0]},
      {Quantity::multi, ImageDynamicRange::ldr, multi(ldr)},
      {Quantity::multi, ImageDynamicRange::hdr, multi(hdr)},
  };
  ImageIOMapping mapping;
  for (const auto& [quantity, range, format] : slots) {
    if (auto io = create_image_io(format, image_defaults, controller)) {
      mapping[{quantity, range}] = io;
    }
  }
  if (write != false) pipeline_io.image_io_write = mapping;
  if (readback) pipeline_io.image_io_readback = mapping;
  return {std::move(pipeline_io), std::move(initializer)};
}

}  // namespace
}  // namespace quarl
