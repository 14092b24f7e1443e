// The reader of VTF files, versions 7.0 to 7.5: the header of each version, the resource dictionary
// of 7.3 and later, the thumbnail and the stored images of the high-resolution image.
// Each part is read once, at its first request; a hostile header can only make reads fail.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarl/functional/deferred.hpp"
#include "quarl/vtf/image_format.hpp"
#include "quarl/vtf/texture.hpp"

namespace quarl {

/// The format version of a VTF file: major 7, minor 0 to 5.
/// Only the minor version changes the layout and the face count.
struct VtfVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

/// The first 16 header bytes, present in every version.
/// `header_size` locates the body.
struct VtfHeaderBase {
  std::array<std::uint8_t, 4> magic{};
  VtfVersion version;
  std::uint32_t header_size = 0;
};

/// The header fields of version 7.0, present in every version.
/// The counts are taken as stored: they guide reads but are never trusted for sizes.
struct VtfHeaderV70 {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t flags = 0;
  std::uint16_t num_frames = 0;
  std::uint16_t first_frame = 0;
  std::array<std::uint8_t, 4> reserved0{};
  std::array<float, 3> reflectivity{};
  std::array<std::uint8_t, 4> reserved1{};
  float bumpmap_scale = 0;
  VtfImageFormat high_res_image_format = VtfImageFormat::none;
  std::uint8_t num_mipmaps = 0;
  VtfImageFormat low_res_image_format = VtfImageFormat::none;
  std::uint8_t low_res_image_width = 0;
  std::uint8_t low_res_image_height = 0;
};

/// The header field added by version 7.2.
/// A volume texture's depth; at least 1.
struct VtfHeaderV72 {
  std::uint16_t num_slices = 0;
};

/// The header fields added by version 7.3.
/// `num_resources` entries of 8 bytes make up the body.
struct VtfHeaderV73 {
  std::array<std::uint8_t, 3> reserved2{};
  std::uint32_t num_resources = 0;
  std::array<std::uint8_t, 8> reserved3{};
};

/// The flag bits that the reader names.
/// Only `envmap` changes the reading (it makes a cube map).
struct VtfHeaderFlags {
  bool onebitalpha = false;
  bool eightbitalpha = false;
  bool envmap = false;
};

/// Values derived from the stored header fields, occupying no bytes.
/// These, not the raw fields, decide the body's layout.
struct VtfHeaderLogical {
  VtfHeaderFlags flags;
  std::uint32_t num_faces = 1;
  std::uint32_t num_slices = 1;
  std::uint32_t num_resources = 0;
};

/// The whole header: the parts of the file's version and the logical values.
/// `v7_2` is present from minor version 2 on, `v7_3` from minor version 3 on.
struct VtfHeader {
  VtfHeaderBase base;
  VtfHeaderV70 v7_0;
  std::optional<VtfHeaderV72> v7_2;
  std::optional<VtfHeaderV73> v7_3;
  VtfHeaderLogical logical;
};

/// The kind of a resource entry, a 24-bit number. Numbers that are not listed are kept as they are.
/// Only the offsets of the two image kinds are ever followed.
enum class VtfResourceTag : std::uint32_t {
  low_res_image = 0x010000,
  particle_sheet = 0x100000,
  high_res_image = 0x300000,
  crc = 0x435243,
  key_values_data = 0x4B5644,
  lod_control = 0x4C4F44,
  extended_flags = 0x54534F,
};

/// Whether the number names a listed tag.
bool is_member(VtfResourceTag tag) noexcept;
/// The tag's lower-case name ("crc"); for a number that is not listed, its number in hexadecimal.
std::string name(VtfResourceTag tag);

/// One mipmap level: its position in storage order, its size and its stored images.
/// `mipmap_index` 0 is the smallest level; `bit_shift` is how far the full size was halved. Its
/// num_frames x num_faces x num_slices images follow one another in `images`, frames outermost,
/// each `image_length` bytes; they are ranges of the file's bytes, made when asked for.
struct VtfImageMipmap {
  std::uint32_t mipmap_index = 0;
  std::uint32_t bit_shift = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t num_slices = 1;
  VtfImageFormat image_format = VtfImageFormat::none;
  std::uint32_t num_frames = 0;
  std::uint32_t num_faces = 0;
  std::uint64_t image_length = 0;
  SharedBytes images;

  /// How many images the level stores.
  std::uint64_t image_count() const noexcept {
    return std::uint64_t{num_frames} * num_faces * num_slices;
  }
  /// The stored image at this frame, face and slice (each below its count).
  VtfImage image(std::uint32_t frame, std::uint32_t face, std::uint32_t slice) const;
};

/// The high-resolution image: every mipmap level, smallest first, as stored.
/// Reading it checks that every stored image is there; the images share the file's bytes.
struct VtfHighResImage {
  std::vector<VtfImageMipmap> image_mipmaps;
};

// The parser's reading state (stream, header, images read so far); private to the parser.
class VtfReader;

/// One 8-byte entry of the resource dictionary (versions 7.3 and later).
/// Its images are read from `ofs_resource` at their first request and then kept.
class VtfResource {
 public:
  VtfResourceTag tag{};
  std::uint8_t flags = 0;
  std::uint32_t ofs_resource = 0;

  /// Present only for a `high_res_image` entry when the header's format is not `none`.
  const std::optional<VtfHighResImage>& high_res_image() const;
  /// Present only for a `low_res_image` entry when the header describes a thumbnail.
  const std::optional<VtfImage>& low_res_image() const;

 private:
  friend class VtfReader;
  VtfResource(VtfResourceTag tag, std::uint8_t flags, std::uint32_t ofs_resource,
              std::shared_ptr<VtfReader> reader, std::uint32_t entry_index);

  // Shared: the entries read the stream after the body was read. Entries are kept small, since a
  // hostile file can hold millions of them.
  std::shared_ptr<VtfReader> reader_;
  std::uint32_t entry_index_ = 0;
};

/// What follows the header: below 7.3 the thumbnail and the high-resolution image, each when
/// present; from 7.3 on the resource entries, which point at the images.
struct VtfBody {
  std::optional<VtfImage> low_res_image;
  std::optional<VtfHighResImage> high_res_image;
  std::vector<VtfResource> resources;
};

/// A parsed VTF file over the file's bytes. Construction reads and checks the header: a broken rule
/// is a FormatError, data ending early an EndOfDataError. The body and each entry's images are read
/// at their first request and kept. Stored images are ranges of the file's bytes, which they keep
/// alive: nothing is copied per image, however many a file holds.
class VtfParser {
 public:
  explicit VtfParser(SharedBytes file);
  /// Reads the whole stream first, from its start; its positions are the file's offsets.
  explicit VtfParser(std::istream& stream);

  const VtfHeader& header() const noexcept;
  /// Reads the body on the first request. Fails (and can be requested again) when its offset is
  /// negative, when data ends early, or below 7.3 when an image's format has no size.
  const VtfBody& body() const { return body_(); }

 private:
  std::shared_ptr<VtfReader> reader_;
  Deferred<VtfBody> body_;
};

}  // namespace quarl
