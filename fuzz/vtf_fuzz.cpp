// Feeds arbitrary bytes through the VTF extractor (both modes) and every decoder choice, and
// evaluates the pixels; then through a whole pipeline of filters, decoder, namer and grouping
// into animations, with outputs that are made but never stored. Any error must be one of quarl's
// own; crashes, hangs and runaway memory are findings. Every stage takes time in proportion to
// the images a file holds, so a slow input (a time-out) is a finding too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/image/modifier/hdr_to_ldr_modifier.hpp"
#include "quarl/core/pipeline/pipeline.hpp"
#include "quarl/core/texture/filter/index_filter.hpp"
#include "quarl/core/texture/filter/resolution.hpp"
#include "quarl/vtf/decoder.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/namer.hpp"

namespace {

using namespace quarl;

void decode_all(const VtfExtractor& extractor, const std::string& bytes) {
  static const VtfDecoder decoders[] = {
      VtfDecoder(std::nullopt, std::nullopt),
      VtfDecoder(ImageDynamicRange::ldr, 16.0),
      VtfDecoder(ImageDynamicRange::hdr, 2.5),
  };
  std::istringstream stream(bytes);
  Textures<VtfTexture> textures;
  try {
    textures = extractor(stream);
  } catch (const Error&) {
    return;
  }
  // Every decoder on the first textures and on a few of the rest; the pipeline below decodes all
  // of them once, so a file of a million tiny images costs no more here than there.
  for (std::size_t position = 0; position < textures.size();
       position += position < 64 ? 1 : position / 4) {
    for (const auto& decoder : decoders) {
      try {
        const AnyImageWithRawData image = decoder(textures[position]);
        image->data()();
      } catch (const Error&) {
      }
    }
  }
}

// Takes every image of every item as a writer would, without storing anything.
class DiscardingImageIO final : public ImageIO {
 public:
  DiscardingImageIO() : ImageIO("png") {}

 protected:
  void write(const std::filesystem::path&, const ImageSequence& images,
             const IOWriteOptions&) const override {
    for (std::size_t i = 0; i < images.size(); ++i) images[i]->data()();
  }
  void readback(const std::filesystem::path&, const ImageSequence&,
                const IOReadbackOptions&) const override {}
};

// The pipeline a command line builds, with choices taken from the input's last byte: which
// filters, the channel separation and the HDR modifier.
std::unique_ptr<Pipeline<VtfTexture>> pipeline_for(std::uint8_t choices) {
  Pipeline<VtfTexture>::Stages stages;
  stages.extractor = std::make_unique<VtfExtractor>((choices & 1) != 0);
  std::vector<std::unique_ptr<const TextureFilter>> filters;
  if (choices & 2) filters.push_back(std::make_unique<FrameFilter>(IndexSlice{0, {}, {}}));
  if (choices & 4) filters.push_back(std::make_unique<FaceFilter>(IndexSlice{{}, {}, -1}));
  if (choices & 8) filters.push_back(std::make_unique<SliceFilter>(IndexSlice{1, {}, 2}));
  if (choices & 16) filters.push_back(std::make_unique<ResolutionFilter>(2, 64, true));
  if (!(choices & 32)) {
    filters.push_back(
        std::make_unique<MipmapFilter>(IndexSlice{-1, {}, {}}, MipmapFilter::Last::filtered));
  }
  stages.filter = std::make_unique<TextureCombinedFilter>(std::move(filters));
  stages.decoder = std::make_unique<VtfDecoder>(std::nullopt, 16.0);
  stages.namer = std::make_unique<Vtf2TgaLikeNamer>((choices & 32) != 0, (choices & 64) != 0);
  PipelineRoutes::Settings settings;
  settings.animate = !(choices & 64);
  settings.separate_channels = (choices & 128) != 0;
  if (choices & 4) settings.modifiers.push_back(std::make_shared<HdrToLdrModifier>());
  const auto io = std::make_shared<const DiscardingImageIO>();
  for (const auto quantity : {Quantity::single, Quantity::multi}) {
    for (const auto range : {ImageDynamicRange::ldr, ImageDynamicRange::hdr}) {
      settings.image_io_write[{quantity, range}] = io;
    }
  }
  return std::make_unique<Pipeline<VtfTexture>>(std::move(stages), std::move(settings));
}

// The file the pipeline reads: it takes paths, as the program gives it.
const std::filesystem::path& input_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vtf_fuzz_" + std::to_string(::getpid()) + ".vtf");
  return path;
}

void run_pipeline(const std::string& bytes) {
  if (bytes.empty()) return;
  static const std::unique_ptr<Pipeline<VtfTexture>> pipelines[] = {
      pipeline_for(0),  pipeline_for(1),       pipeline_for(2),  pipeline_for(62),
      pipeline_for(64), pipeline_for(128 + 6), pipeline_for(255)};
  const auto& pipeline = pipelines[static_cast<std::uint8_t>(bytes.back()) % std::size(pipelines)];
  if (std::FILE* file = std::fopen(input_file().c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  try {
    (*pipeline)(input_file(), {input_file().parent_path() / "vtf_fuzz_out.png", std::nullopt});
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImageIO::initialize({{"png"}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const VtfExtractor high_res(false);
  static const VtfExtractor thumbnail(true);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  decode_all(high_res, bytes);
  decode_all(thumbnail, bytes);
  run_pipeline(bytes);
  return 0;
}
