#include "quarl/vtf/extractor.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/input_file.hpp"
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
SharedBytes read_file(const std::filesystem::path& file);
template <class Source>
VtfParser parse_header(Source&& source);
const VtfHighResImage* find_high_res_image(const VtfParser& parser);
const VtfImage* find_low_res_image(const VtfParser& parser);
Textures<VtfTexture> high_res_textures(const VtfParser& parser,
                                       std::optional<ImageDynamicRange> dynamic_range);
Textures<VtfTexture> thumbnail_textures(const VtfParser& parser);

// The textures of the high-resolution image, each made when asked for from the level it lies in:
// a file of millions of tiny images costs a record per level, not per image.
class HighResTextures final : public TextureSource<VtfTexture> {
 public:
  HighResTextures(VtfHighResImage image, const VtfHeader& header,
                  std::optional<ImageDynamicRange> dynamic_range);
  std::size_t size() const override { return starts_.back(); }
  VtfTexture operator[](std::size_t position) const override;
  Texture texture(std::size_t position) const override;

 private:
  struct Position {
    const VtfImageMipmap* mipmap;
    std::uint32_t frame;
    std::uint32_t face;
    std::uint32_t slice;
  };
  Position locate(std::size_t position) const;

  VtfHighResImage image_;
  std::int64_t num_mipmaps_;
  std::int64_t num_frames_;
  std::int64_t num_faces_;
  std::int64_t num_slices_;
  std::optional<ImageDynamicRange> dynamic_range_;
  // The position of each level's first texture, and one past the last level's.
  std::vector<std::size_t> starts_;
};

}  // namespace

Textures<VtfTexture> VtfExtractor::operator()(const std::filesystem::path& file) const {
  const ImageDynamicRange dynamic_range = guess_dynamic_range(file);
  return extract(parse_header(read_file(file)), dynamic_range);
}

Textures<VtfTexture> VtfExtractor::operator()(std::istream& stream) const {
  return extract(parse_header(stream), std::nullopt);
}

Textures<VtfTexture> VtfExtractor::operator()(std::vector<std::uint8_t> bytes,
                                              const std::filesystem::path& name) const {
  return extract(parse_header(std::make_shared<const Bytes>(std::move(bytes))),
                 guess_dynamic_range(name));
}

VtfParser VtfExtractor::open_parser(std::istream& stream) {
  return parse_header(stream);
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

Textures<VtfTexture> VtfExtractor::extract(VtfParser parser,
                                           std::optional<ImageDynamicRange> dynamic_range) const {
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

SharedBytes read_file(const std::filesystem::path& file) {
  std::error_code status_error;
  // Refused with the system's own words, as opening a directory on Windows would be.
  if (std::filesystem::is_directory(file, status_error)) {
    throw_os_error("Cannot open " + quoted_form(path_to_utf8(file)), EISDIR);
  }
  return std::make_shared<const Bytes>(read_input_file(file));
}

// Only a broken header rule is a parser error; data ending early is reported as it is.
template <class Source>
VtfParser parse_header(Source&& source) {
  try {
    return VtfParser(std::forward<Source>(source));
  } catch (const FormatError& error) {
    std::throw_with_nested(ValueError(std::string("Parser error: ") + error.what()));
  }
}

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

Textures<VtfTexture> high_res_textures(const VtfParser& parser,
                                       std::optional<ImageDynamicRange> dynamic_range) {
  const VtfHighResImage* image = find_high_res_image(parser);
  if (image == nullptr) return {};
  return Textures<VtfTexture>(
      std::make_shared<const HighResTextures>(*image, parser.header(), dynamic_range));
}

Textures<VtfTexture> thumbnail_textures(const VtfParser& parser) {
  const VtfImage* image = find_low_res_image(parser);
  if (image == nullptr) return {};
  VtfTexture texture;
  texture.width = static_cast<std::int64_t>(image->logical_width);
  texture.height = static_cast<std::int64_t>(image->logical_height);
  // A thumbnail is always plain 8-bit data, whatever the file name says.
  texture.dynamic_range = ImageDynamicRange::ldr;
  texture.image = *image;
  return std::vector<VtfTexture>{std::move(texture)};
}

HighResTextures::HighResTextures(VtfHighResImage image, const VtfHeader& header,
                                 std::optional<ImageDynamicRange> dynamic_range)
    : image_(std::move(image)),
      num_mipmaps_(header.v7_0.num_mipmaps),
      num_frames_(header.v7_0.num_frames),
      num_faces_(header.logical.num_faces),
      // The header's count for every level, although smaller levels store fewer slices.
      num_slices_(header.logical.num_slices),
      dynamic_range_(dynamic_range) {
  starts_.reserve(image_.image_mipmaps.size() + 1);
  starts_.push_back(0);
  for (const VtfImageMipmap& mipmap : image_.image_mipmaps) {
    starts_.push_back(starts_.back() + static_cast<std::size_t>(mipmap.image_count()));
  }
}

HighResTextures::Position HighResTextures::locate(std::size_t position) const {
  // The last level that starts at or before the position; empty levels start where the next does.
  const auto level =
      std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin() - 1;
  const VtfImageMipmap& mipmap = image_.image_mipmaps[static_cast<std::size_t>(level)];
  const std::uint64_t within = position - starts_[static_cast<std::size_t>(level)];
  const std::uint64_t slices = mipmap.num_slices;
  const std::uint64_t faces = mipmap.num_faces;
  return {&mipmap, static_cast<std::uint32_t>(within / slices / faces),
          static_cast<std::uint32_t>(within / slices % faces),
          static_cast<std::uint32_t>(within % slices)};
}

Texture HighResTextures::texture(std::size_t position) const {
  const Position at = locate(position);
  Texture texture;
  texture.width = at.mipmap->width;
  texture.height = at.mipmap->height;
  texture.mipmap = TextureIndex{at.mipmap->mipmap_index, num_mipmaps_};
  texture.frame = TextureIndex{at.frame, num_frames_};
  texture.face = TextureIndex{at.face, num_faces_};
  texture.slice = TextureIndex{at.slice, num_slices_};
  return texture;
}

VtfTexture HighResTextures::operator[](std::size_t position) const {
  const Position at = locate(position);
  VtfTexture texture;
  static_cast<Texture&>(texture) = this->texture(position);
  texture.dynamic_range = dynamic_range_;
  texture.image = at.mipmap->image(at.frame, at.face, at.slice);
  return texture;
}

}  // namespace
}  // namespace quarl
