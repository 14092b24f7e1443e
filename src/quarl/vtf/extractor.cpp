#include "quarl/vtf/extractor.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "quarl/core/errors.hpp"
#include "quarl/core/memory_stream.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vtf/parser.hpp"

namespace quarl {
namespace {

// An underscore or dot, the fewest ASCII digits, "hdr", the fewest characters but a line feed,
// then ".vtf" at the end of the name or before one final line feed; any letter case.
constexpr char kHdrFileNamePattern[] = R"([_\.] \d*? hdr .*? \.vtf $)";

struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const noexcept {
    pcre2_compile_context_free(context);
  }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

Code compile_hdr_file_name_pattern();
const pcre2_code& hdr_file_name_pattern();
std::string file_name_bytes(const std::filesystem::path& path);
const VtfHighResImage* find_high_res_image(const VtfParser& parser);
const VtfImage* find_low_res_image(const VtfParser& parser);
std::vector<VtfTexture> high_res_textures(const VtfParser& parser,
                                          std::optional<ImageDynamicRange> dynamic_range);
std::vector<VtfTexture> thumbnail_textures(const VtfParser& parser);

}  // namespace

std::vector<VtfTexture> VtfExtractor::operator()(const std::filesystem::path& file) const {
  const ImageDynamicRange dynamic_range = guess_dynamic_range(file);
  std::ifstream stream = open_for_reading(file);
  return extract(stream, dynamic_range);
}

std::vector<VtfTexture> VtfExtractor::operator()(std::istream& stream) const {
  return extract(stream, std::nullopt);
}

std::vector<VtfTexture> VtfExtractor::operator()(std::span<const std::uint8_t> bytes,
                                                 const std::filesystem::path& name) const {
  MemoryInputStream stream(bytes);
  return extract(stream, guess_dynamic_range(name));
}

ImageDynamicRange VtfExtractor::guess_dynamic_range(const std::filesystem::path& path) {
  const std::string name = file_name_bytes(path);
  const pcre2_code& pattern = hdr_file_name_pattern();
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
      pcre2_match_data_create_from_pattern(&pattern, nullptr));
  if (!match) throw std::bad_alloc();
  const int result = pcre2_match(&pattern, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(),
                                 0, 0, match.get(), nullptr);
  if (result >= 0) return ImageDynamicRange::hdr;
  if (result == PCRE2_ERROR_NOMATCH) return ImageDynamicRange::ldr;
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(result, message, sizeof message);
  throw RuntimeError("Cannot match the HDR file-name pattern against " + quoted_form(name) + ": " +
                     std::string(reinterpret_cast<const char*>(message)));
}

std::vector<VtfTexture> VtfExtractor::extract(
    std::istream& stream, std::optional<ImageDynamicRange> dynamic_range) const {
  const VtfParser parser = open_parser(stream);
  return low_res_img_ ? thumbnail_textures(parser) : high_res_textures(parser, dynamic_range);
}

namespace {

// Without PCRE2_UTF and PCRE2_UCP, \d and letter case are ASCII-only and any byte of a name that
// is not a line feed matches "."; the newline is fixed to LF so "$" does not depend on the build.
Code compile_hdr_file_name_pattern() {
  const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kHdrFileNamePattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS | PCRE2_EXTENDED, &error_code, &error_offset,
                          context.get()));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    throw RuntimeError("Cannot compile the HDR file-name pattern: " +
                       std::string(reinterpret_cast<const char*>(message)));
  }
  return code;
}

const pcre2_code& hdr_file_name_pattern() {
  static const Code code = compile_hdr_file_name_pattern();
  return *code;
}

std::string file_name_bytes(const std::filesystem::path& path) {
  return path_to_utf8(path.filename());
}

}  // namespace

std::ifstream VtfExtractor::open_for_reading(const std::filesystem::path& file) {
  const std::string what = "Cannot open " + quoted_form(path_to_utf8(file));
  std::error_code status_error;
  // Opening a directory can succeed on POSIX; it must fail like any other unreadable input.
  if (std::filesystem::is_directory(file, status_error)) throw_os_error(what, EISDIR);
  errno = 0;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    const int error_number = errno;
    if (error_number != 0) throw_os_error(what, error_number);
    throw OSError(what);
  }
  return stream;
}

// Only a broken header rule is a parser error; data ending early is reported as it is.
VtfParser VtfExtractor::open_parser(std::istream& stream) {
  try {
    return VtfParser(stream);
  } catch (const FormatError& error) {
    std::throw_with_nested(ValueError(std::string("Parser error: ") + error.what()));
  }
}

namespace {

const VtfHighResImage* find_high_res_image(const VtfParser& parser) {
  const VtfBody& body = parser.body();
  if (body.high_res_image) return &*body.high_res_image;
  for (const VtfResource& resource : body.resources) {
    if (const auto& image = resource.high_res_image()) return &*image;
  }
  return nullptr;
}

const VtfImage* find_low_res_image(const VtfParser& parser) {
  const VtfBody& body = parser.body();
  if (body.low_res_image) return &*body.low_res_image;
  for (const VtfResource& resource : body.resources) {
    if (const auto& image = resource.low_res_image()) return &*image;
  }
  return nullptr;
}

std::vector<VtfTexture> high_res_textures(const VtfParser& parser,
                                          std::optional<ImageDynamicRange> dynamic_range) {
  const VtfHighResImage* image = find_high_res_image(parser);
  if (image == nullptr) return {};
  const VtfHeader& header = parser.header();
  std::size_t stored = 0;
  for (const VtfImageMipmap& mipmap : image->image_mipmaps) {
    for (const VtfImageFrame& frame : mipmap.image_frames) {
      for (const VtfImageFace& face : frame.image_faces) stored += face.image_slices.size();
    }
  }
  std::vector<VtfTexture> textures;
  textures.reserve(stored);  // counts images actually read, never a header count
  for (const VtfImageMipmap& mipmap : image->image_mipmaps) {
    for (std::size_t f = 0; f < mipmap.image_frames.size(); ++f) {
      const VtfImageFrame& frame = mipmap.image_frames[f];
      for (std::size_t k = 0; k < frame.image_faces.size(); ++k) {
        const VtfImageFace& face = frame.image_faces[k];
        for (std::size_t z = 0; z < face.image_slices.size(); ++z) {
          const VtfImage& slice = face.image_slices[z];
          VtfTexture& texture = textures.emplace_back();
          texture.width = static_cast<std::int64_t>(slice.logical_width);
          texture.height = static_cast<std::int64_t>(slice.logical_height);
          texture.mipmap = TextureIndex{mipmap.mipmap_index, header.v7_0.num_mipmaps};
          texture.frame = TextureIndex{static_cast<std::int64_t>(f), header.v7_0.num_frames};
          texture.face = TextureIndex{static_cast<std::int64_t>(k), header.logical.num_faces};
          // The header's count for every level, although smaller levels store fewer slices.
          texture.slice = TextureIndex{static_cast<std::int64_t>(z), header.logical.num_slices};
          texture.dynamic_range = dynamic_range;
          texture.image = slice;
        }
      }
    }
  }
  return textures;
}

std::vector<VtfTexture> thumbnail_textures(const VtfParser& parser) {
  const VtfImage* image = find_low_res_image(parser);
  if (image == nullptr) return {};
  std::vector<VtfTexture> textures(1);
  VtfTexture& texture = textures.front();
  texture.width = static_cast<std::int64_t>(image->logical_width);
  texture.height = static_cast<std::int64_t>(image->logical_height);
  // A thumbnail is always plain 8-bit data, whatever the file name says.
  texture.dynamic_range = ImageDynamicRange::ldr;
  texture.image = *image;
  return textures;
}

}  // namespace
}  // namespace quarl
