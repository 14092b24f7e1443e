// Feeds arbitrary bytes through the VTF extractor (both modes) and every decoder choice, and
// evaluates the pixels. Any error must be one of quarl's own; crashes, hangs and runaway memory
// are findings.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/vtf/decoder.hpp"
#include "quarl/vtf/extractor.hpp"

namespace {

void decode_all(const quarl::VtfExtractor& extractor, const std::string& bytes) {
  static const quarl::VtfDecoder decoders[] = {
      quarl::VtfDecoder(std::nullopt, std::nullopt),
      quarl::VtfDecoder(quarl::ImageDynamicRange::ldr, 16.0),
      quarl::VtfDecoder(quarl::ImageDynamicRange::hdr, 2.5),
  };
  std::istringstream stream(bytes);
  std::vector<quarl::VtfTexture> textures;
  try {
    textures = extractor(stream);
  } catch (const quarl::Error&) {
    return;
  }
  for (const auto& texture : textures) {
    for (const auto& decoder : decoders) {
      try {
        const quarl::AnyImageWithRawData image = decoder(texture);
        image->data()();
      } catch (const quarl::Error&) {
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quarl::VtfExtractor high_res(false);
  static const quarl::VtfExtractor thumbnail(true);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  decode_all(high_res, bytes);
  decode_all(thumbnail, bytes);
  return 0;
}
