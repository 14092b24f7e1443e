/*
 * Turns the bytes of a VTF file into a checked header, a body, and images that are ranges of those
 * same bytes. Building a parser reads the header at once, because the body's offset and all image
 * sizes come from it; the body is left to a callable. Below 7.3 that callable reads the thumbnail
 * and then the high-resolution image; from 7.3 on it returns dictionary entries. Each entry shares
 * the reader and asks it for its image, which the reader reads on first request and then keeps.
 */
#include "quarl/vtf/parser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "quarl/core/errors.hpp"

namespace quarl {

/// The file's bytes, the header and the entry images read so far, shared by the parser and its
/// resource entries. Every read checks the bytes left, so header counts never size memory.
class VtfReader {
 public:
  // Reads the header too, so a constructed reader has one that passed its checks; a bad header
  // throws from here.
  explicit VtfReader(SharedBytes file);

  const VtfHeader& header() const noexcept { return header_; }

  // `self` must be the shared pointer that owns this reader, since the resource entries keep it to
  // read their images later.
  VtfBody read_body(const std::shared_ptr<VtfReader>& self);
  // The reference points into a std::map, whose elements stay in place when others are added, so
  // it holds as long as the reader lives.
  const std::optional<VtfHighResImage>& entry_high_res_image(const VtfResource& entry);
  const std::optional<VtfImage>& entry_low_res_image(const VtfResource& entry);

 private:
  VtfHeader read_header();
  std::optional<VtfImage> read_low_res_image(std::uint64_t pos, const std::string& where);
  VtfHighResImage read_high_res_image(std::uint64_t pos, const std::string& where);
  void check_high_res_fits(std::uint64_t pos, const std::string& where);
  template <class Describe>
  VtfImage read_image(std::uint64_t pos, std::uint32_t width, std::uint32_t height,
                      VtfImageFormat format, std::uint64_t byte_length, const Describe& describe);

  // A position at or past the end gives 0; a bare subtraction would wrap to a huge count and let
  // every length check pass.
  std::uint64_t available(std::uint64_t pos) const noexcept { return pos < end_ ? end_ - pos : 0; }
  template <class Describe>
  void read_exact(std::uint64_t pos, std::uint8_t* out, std::uint64_t length,
                  const Describe& describe);

  SharedBytes file_;
  std::uint64_t end_ = 0;
  VtfHeader header_;
  // Images of entries, by entry index, once read. Only entries that hold an image get here.
  std::map<std::uint32_t, std::optional<VtfHighResImage>> entry_high_res_images_;
  // An empty optional is stored as well, which records that the entry was asked for and the header
  // describes no thumbnail.
  std::map<std::uint32_t, std::optional<VtfImage>> entry_low_res_images_;
};

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {0x56, 0x54, 0x46, 0x00};
// The fields add up to 63 bytes for 7.0 and 7.1, 65 for 7.2, and 80 from 7.3 on.
constexpr std::uint64_t kHeaderBytesRead = 80;  // the most any version's header takes
// Three tag bytes, one flags byte and a four-byte offset or value.
constexpr std::uint64_t kResourceEntryBytes = 8;

constexpr std::array<std::pair<VtfResourceTag, std::string_view>, 7> kResourceTagNames = {{
    {VtfResourceTag::low_res_image, "low_res_image"},
    {VtfResourceTag::particle_sheet, "particle_sheet"},
    {VtfResourceTag::high_res_image, "high_res_image"},
    {VtfResourceTag::crc, "crc"},
    {VtfResourceTag::key_values_data, "key_values_data"},
    {VtfResourceTag::lod_control, "lod_control"},
    {VtfResourceTag::extended_flags, "extended_flags"},
}};

// Where one stored image of the high-resolution image lies in storage order.
struct ImagePosition {
  // Counts from the smallest level, which is stored first.
  std::uint32_t mipmap;
  std::uint64_t frame;
  std::uint64_t face;
  std::uint64_t slice;
};

// The size of one mipmap level and of its stored images.
struct LevelGeometry {
  // How far the full-size sides are shifted right for this level; 0 for the last and largest one.
  std::uint32_t bit_shift;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t num_slices;
  std::uint64_t images;  // frames x faces x slices
};

[[noreturn]] void throw_end_of_data(const std::string& what, std::uint64_t pos,
                                    std::uint64_t wanted, std::uint64_t available);
SharedBytes read_stream(std::istream& stream);
std::uint32_t shifted_or_one(std::uint32_t value, std::uint32_t bit_shift) noexcept;
LevelGeometry level_geometry(const VtfHeader& header, std::uint32_t mipmap_index);
std::string describe_high_res(const ImagePosition& at, const std::string& where);
std::string where_in_entry(std::uint32_t entry_index);
std::uint64_t sized_byte_length(VtfImageFormat format, std::uint32_t width, std::uint32_t height,
                                const std::string& what, std::uint64_t pos);
std::uint32_t face_count(const VtfHeader& header) noexcept;
std::string bytes_literal(std::span<const std::uint8_t> bytes);
void check_at_least(std::uint64_t value, std::uint64_t minimum, const char* src_path,
                    std::uint64_t pos);
void check_at_most(std::uint64_t value, std::uint64_t maximum, const char* src_path,
                   std::uint64_t pos);

// Fields of the header in file order. The header is read in one piece (it may be shorter than
// what this version needs); each field checks that it was there.
class HeaderCursor {
 public:
  // The span owns nothing, so the buffer behind it must outlive the cursor.
  explicit HeaderCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Taken before a field is read, this gives the offset that a failed check of the field reports.
  std::uint64_t pos() const noexcept { return pos_; }

  template <std::size_t N>
  std::array<std::uint8_t, N> bytes(const char* field) {
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), take(field, N), N);
    return out;
  }

  template <class T>
  T number(const char* field) {
    const std::uint8_t* at = take(field, sizeof(T));
    std::uint64_t value = 0;
    // Puts the lowest byte first whatever the byte order of the machine: bytes 07 00 00 00 give 7.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{at[i]} << (8 * i);
    return static_cast<T>(value);
  }

  float f32(const char* field) { return std::bit_cast<float>(number<std::uint32_t>(field)); }

  // Any number is accepted here. A format without a size fails later, when the length of an image
  // is needed.
  VtfImageFormat format(const char* field) {
    return static_cast<VtfImageFormat>(number<std::uint32_t>(field));
  }

 private:
  // All field reads go through here. The length is checked before the position moves, so the
  // returned pointer covers `length` bytes, and the error names the field and its offset.
  const std::uint8_t* take(const char* field, std::uint64_t length) {
    const std::uint64_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    if (left < length) throw_end_of_data(std::string("header field ") + field, pos_, length, left);
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += length;
    return at;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace

// The callable captures a copy of the shared pointer and not `this`, so it does not depend on
// where the parser object lives. It copies `reader_`, which therefore has to be initialised before
// `body_`.
VtfParser::VtfParser(SharedBytes file)
    : reader_(std::make_shared<VtfReader>(std::move(file))),
      body_([reader = reader_] { return reader->read_body(reader); }) {}

VtfParser::VtfParser(std::istream& stream) : VtfParser(read_stream(stream)) {}

const VtfHeader& VtfParser::header() const noexcept {
  return reader_->header();
}

// A null pointer is treated as an empty file, which then fails at the magic field as data ending
// early. The end must be set before the header is read, because the reads check against it.
VtfReader::VtfReader(SharedBytes file) : file_(std::move(file)) {
  if (!file_) file_ = std::make_shared<const Bytes>();
  end_ = file_->size();
  header_ = read_header();
}

VtfHeader VtfReader::read_header() {
  std::array<std::uint8_t, kHeaderBytesRead> buffer{};
  // A file shorter than 80 bytes is no error yet: a 7.0 file may be complete with 63, and the
  // cursor fails only at a field that is really missing.
  const std::uint64_t length = std::min<std::uint64_t>(kHeaderBytesRead, end_);
  read_exact(0, buffer.data(), length, [] { return std::string("header"); });
  HeaderCursor cursor(std::span(buffer.data(), length));

  VtfHeader header;
  VtfHeaderBase& base = header.base;
  base.magic = cursor.bytes<4>("magic");
  if (base.magic != kMagic) {
    throw FormatError("/types/header_base/seq/0", 0, bytes_literal(kMagic),
                      bytes_literal(base.magic));
  }
  std::uint64_t at = cursor.pos();
  base.version.major = cursor.number<std::uint32_t>("major");
  // The two bounds together admit major version 7 alone.
  check_at_least(base.version.major, 7, "/types/version/seq/0", at);
  check_at_most(base.version.major, 7, "/types/version/seq/0", at);
  at = cursor.pos();
  base.version.minor = cursor.number<std::uint32_t>("minor");
  // Limiting the minor version to 5 means the branches below need to handle 0 to 5 only.
  check_at_most(base.version.minor, 5, "/types/version/seq/1", at);
  // Stored without a check; read_body works out the body's offset from it and rejects a negative
  // result.
  base.header_size = cursor.number<std::uint32_t>("header_size");

  VtfHeaderV70& v70 = header.v7_0;
  at = cursor.pos();
  v70.width = cursor.number<std::uint16_t>("width");
  check_at_least(v70.width, 1, "/types/header_v7_0/seq/0", at);
  at = cursor.pos();
  v70.height = cursor.number<std::uint16_t>("height");
  check_at_least(v70.height, 1, "/types/header_v7_0/seq/1", at);
  v70.flags = cursor.number<std::uint32_t>("flags");
  v70.num_frames = cursor.number<std::uint16_t>("num_frames");
  v70.first_frame = cursor.number<std::uint16_t>("first_frame");
  v70.reserved0 = cursor.bytes<4>("reserved0");
  for (float& component : v70.reflectivity) component = cursor.f32("reflectivity");
  v70.reserved1 = cursor.bytes<4>("reserved1");
  v70.bumpmap_scale = cursor.f32("bumpmap_scale");
  v70.high_res_image_format = cursor.format("high_res_image_format");
  v70.num_mipmaps = cursor.number<std::uint8_t>("num_mipmaps");
  v70.low_res_image_format = cursor.format("low_res_image_format");
  v70.low_res_image_width = cursor.number<std::uint8_t>("low_res_image_width");
  v70.low_res_image_height = cursor.number<std::uint8_t>("low_res_image_height");

  const std::uint32_t minor = base.version.minor;
  // Versions 7.0 and 7.1 end before this field, so the optional stays empty and the logical slice
  // count becomes 1.
  if (minor >= 2) {
    at = cursor.pos();
    header.v7_2.emplace();
    header.v7_2->num_slices = cursor.number<std::uint16_t>("num_slices");
    check_at_least(header.v7_2->num_slices, 1, "/types/header_v7_2/seq/0", at);
  }
  if (minor >= 3) {
    VtfHeaderV73& v73 = header.v7_3.emplace();
    // These three bytes take the cursor from 65 to 68, where the entry count starts.
    v73.reserved2 = cursor.bytes<3>("reserved2");
    v73.num_resources = cursor.number<std::uint32_t>("num_resources");
    v73.reserved3 = cursor.bytes<8>("reserved3");
  }

  VtfHeaderLogical& logical = header.logical;
  // Must be set before face_count runs, which reads the envmap flag from here. The masks are bits
  // 12, 13 and 14.
  logical.flags = {(v70.flags & 0x1000) != 0, (v70.flags & 0x2000) != 0, (v70.flags & 0x4000) != 0};
  logical.num_faces = face_count(header);
  logical.num_slices = header.v7_2 ? header.v7_2->num_slices : 1;
  logical.num_resources = header.v7_3 ? header.v7_3->num_resources : 0;
  return header;
}

// The header size covers the dictionary, so the entries start that many bytes before its end: size
// 96 with 2 entries gives 96 - 16 = 80. Below 7.3 the entry count is 0 and the body starts at the
// header size itself. The sum is signed and 64 bits wide, so a count too large for the size shows
// as a negative offset and does not wrap.
VtfBody VtfReader::read_body(const std::shared_ptr<VtfReader>& self) {
  const std::int64_t offset = std::int64_t{header_.base.header_size} -
                              std::int64_t{kResourceEntryBytes} * header_.logical.num_resources;
  if (offset < 0) {
    throw ValueError("The body would start before the file, at offset " + std::to_string(offset) +
                     " (header size " + std::to_string(header_.base.header_size) + ", " +
                     std::to_string(header_.logical.num_resources) + " resource entries)");
  }
  const auto pos = static_cast<std::uint64_t>(offset);

  VtfBody body;
  if (header_.base.version.minor < 3) {
    body.low_res_image = read_low_res_image(pos, "");
    // The high-resolution image follows the thumbnail without a gap, so a 16 x 16 dxt1 thumbnail
    // moves it on by 128 bytes. Without a thumbnail it starts at the body's offset.
    const std::uint64_t high_res_pos =
        pos + (body.low_res_image ? body.low_res_image->image_data->size() : 0);
    if (header_.v7_0.high_res_image_format != VtfImageFormat::none) {
      body.high_res_image = read_high_res_image(high_res_pos, "");
    }
    return body;
  }

  // Check the whole dictionary first: an absurd entry count then fails before anything is kept.
  const std::uint32_t count = header_.logical.num_resources;
  const std::uint64_t length = kResourceEntryBytes * count;
  // Reports the first entry that is not whole: with 20 bytes left, entries 0 and 1 fit, and entry
  // 2 fails at 16 bytes in with 4 available.
  if (const std::uint64_t left = available(pos); left < length) {
    const std::uint64_t entry = left / kResourceEntryBytes;
    throw_end_of_data("resource entry " + std::to_string(entry), pos + entry * kResourceEntryBytes,
                      kResourceEntryBytes, left - entry * kResourceEntryBytes);
  }
  Bytes entries(length);
  read_exact(pos, entries.data(), length, [] { return std::string("resource entries"); });
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries.data() + i * kResourceEntryBytes;
    // The tag is stored with its highest byte first, while the offset below has its lowest byte
    // first. The byte between them holds the entry's flags.
    const auto tag = static_cast<VtfResourceTag>(std::uint32_t{entry[0]} << 16 |
                                                 std::uint32_t{entry[1]} << 8 | entry[2]);
    const std::uint32_t ofs = std::uint32_t{entry[4]} | std::uint32_t{entry[5]} << 8 |
                              std::uint32_t{entry[6]} << 16 | std::uint32_t{entry[7]} << 24;
    // Each entry shares ownership of the reader, so it can still read its image after the parser
    // is gone. The index is its key in the reader's maps.
    body.resources.push_back(VtfResource(tag, entry[3], ofs, self, i));
  }
  return body;
}

VtfResource::VtfResource(VtfResourceTag tag, std::uint8_t flags, std::uint32_t ofs_resource,
                         std::shared_ptr<VtfReader> reader, std::uint32_t entry_index)
    : tag(tag),
      flags(flags),
      ofs_resource(ofs_resource),
      reader_(std::move(reader)),
      entry_index_(entry_index) {}

const std::optional<VtfHighResImage>& VtfResource::high_res_image() const {
  return reader_->entry_high_res_image(*this);
}

const std::optional<VtfImage>& VtfResource::low_res_image() const {
  return reader_->entry_low_res_image(*this);
}

// Returns the empty static for an entry with another tag or a header without a high-resolution
// format, since a reference needs something lasting to refer to. When reading throws, nothing is
// stored, so the next request tries again and fails the same way.
const std::optional<VtfHighResImage>& VtfReader::entry_high_res_image(const VtfResource& entry) {
  static const std::optional<VtfHighResImage> kAbsent;
  if (entry.tag != VtfResourceTag::high_res_image ||
      header_.v7_0.high_res_image_format == VtfImageFormat::none) {
    return kAbsent;
  }
  const auto found = entry_high_res_images_.find(entry.entry_index_);
  if (found != entry_high_res_images_.end()) return found->second;
  // The entry's offset counts from the start of the file, not from the body.
  auto image = read_high_res_image(entry.ofs_resource, where_in_entry(entry.entry_index_));
  return entry_high_res_images_.emplace(entry.entry_index_, std::move(image)).first->second;
}

// Only the tag is tested here; read_low_res_image decides from the header whether there is a
// thumbnail at all.
const std::optional<VtfImage>& VtfReader::entry_low_res_image(const VtfResource& entry) {
  static const std::optional<VtfImage> kAbsent;
  if (entry.tag != VtfResourceTag::low_res_image) return kAbsent;
  const auto found = entry_low_res_images_.find(entry.entry_index_);
  if (found != entry_low_res_images_.end()) return found->second;
  auto image = read_low_res_image(entry.ofs_resource, where_in_entry(entry.entry_index_));
  return entry_low_res_images_.emplace(entry.entry_index_, std::move(image)).first->second;
}

std::optional<VtfImage> VtfReader::read_low_res_image(std::uint64_t pos, const std::string& where) {
  const VtfHeaderV70& v70 = header_.v7_0;
  if (v70.low_res_image_format == VtfImageFormat::none || v70.low_res_image_width == 0 ||
      v70.low_res_image_height == 0) {
    return std::nullopt;
  }
  const std::string what = "low-resolution image" + where;
  // Comes before the check of the bytes left, so a format without a size gives a ValueError even
  // when the data has also ended.
  const std::uint64_t length = sized_byte_length(v70.low_res_image_format, v70.low_res_image_width,
                                                 v70.low_res_image_height, what, pos);
  if (const std::uint64_t left = available(pos); left < length) {
    throw_end_of_data(what, pos, length, left);
  }
  return read_image(pos, v70.low_res_image_width, v70.low_res_image_height,
                    v70.low_res_image_format, length, [&] { return what; });
}

VtfHighResImage VtfReader::read_high_res_image(std::uint64_t pos, const std::string& where) {
  // Must run first: the loop below multiplies and slices without checks of its own.
  check_high_res_fits(pos, where);
  // Everything is known to be there now; each level is one range of the file's bytes.
  const VtfImageFormat format = header_.v7_0.high_res_image_format;
  VtfHighResImage image;
  for (std::uint32_t m = 0; m < header_.v7_0.num_mipmaps; ++m) {
    const LevelGeometry level = level_geometry(header_, m);
    // A level is added even when it holds no images, so the position in the list equals the mipmap
    // index.
    VtfImageMipmap& mipmap = image.image_mipmaps.emplace_back();
    mipmap.mipmap_index = m;
    mipmap.bit_shift = level.bit_shift;
    mipmap.width = level.width;
    mipmap.height = level.height;
    mipmap.num_slices = level.num_slices;
    mipmap.image_format = format;
    mipmap.num_frames = header_.v7_0.num_frames;
    mipmap.num_faces = header_.logical.num_faces;
    // Faces and slices are at least 1, so this happens when the header gives zero frames. The
    // level keeps its geometry but gets no bytes.
    if (level.images == 0) continue;
    mipmap.image_length = image_byte_length(format, level.width, level.height);
    const std::uint64_t length = level.images * mipmap.image_length;
    // Covers all frames, faces and slices of the level in one range; VtfImageMipmap::image later
    // cuts out single images.
    mipmap.images = file_.slice(static_cast<std::size_t>(pos), static_cast<std::size_t>(length));
    pos += length;
  }
  return image;
}

// Walks the levels arithmetically and fails, before anything is allocated, at the first stored
// image that the data cannot hold, naming it as reading image by image would.
void VtfReader::check_high_res_fits(std::uint64_t pos, const std::string& where) {
  const VtfImageFormat format = header_.v7_0.high_res_image_format;
  const std::uint64_t left = available(pos);
  std::uint64_t used = 0;
  for (std::uint32_t m = 0; m < header_.v7_0.num_mipmaps; ++m) {
    const LevelGeometry level = level_geometry(header_, m);
    if (level.images == 0) continue;
    // Described as the level's first image, because a format without a size already fails there.
    const std::uint64_t length = sized_byte_length(
        format, level.width, level.height, describe_high_res({m, 0, 0, 0}, where), pos + used);
    // `used` grows only after a level fits, so it never exceeds `left` and the subtraction cannot
    // wrap. `length` is at least 1, as sides are at least 1 and the smallest format takes a byte
    // per pixel or a whole block.
    const bool fits = level.images <= (left - used) / length;  // also rules out overflow
    if (fits) {
      used += level.images * length;
      continue;
    }
    // The number of whole images that still fit is also the index of the first one that does not.
    const std::uint64_t image = (left - used) / length;
    const std::uint64_t per_frame = std::uint64_t{header_.logical.num_faces} * level.num_slices;
    // Splits the index with slices running fastest, then faces, then frames. With 6 faces and 2
    // slices a frame has 12 images, so image 15 is frame 1, face 1, slice 1.
    const ImagePosition at{m, image / per_frame, image % per_frame / level.num_slices,
                           image % level.num_slices};
    const std::uint64_t image_pos = pos + used + image * length;
    throw_end_of_data(describe_high_res(at, where), image_pos, length, available(image_pos));
  }
}

template <class Describe>
VtfImage VtfReader::read_image(std::uint64_t pos, std::uint32_t width, std::uint32_t height,
                               VtfImageFormat format, std::uint64_t byte_length,
                               const Describe& describe) {
  // `describe` is called only on failure, so a successful read does not pay for building the
  // message.
  if (const std::uint64_t left = available(pos); left < byte_length) {
    throw_end_of_data(describe(), pos, byte_length, left);
  }
  return VtfImage{
      width, height, format,
      file_.slice(static_cast<std::size_t>(pos), static_cast<std::size_t>(byte_length))};
}

template <class Describe>
void VtfReader::read_exact(std::uint64_t pos, std::uint8_t* out, std::uint64_t length,
                           const Describe& describe) {
  // Nothing wanted means success at any position, and memcpy is not handed the data pointer of an
  // empty file.
  if (length == 0) return;
  if (const std::uint64_t left = available(pos); left < length) {
    throw_end_of_data(describe(), pos, length, left);
  }
  std::memcpy(out, file_->data() + pos, static_cast<std::size_t>(length));
}

// Reverses the split made when a missing image is named: frame 1, face 1, slice 1 with 6 faces and
// 2 slices gives (1 * 6 + 1) * 2 + 1 = 15. The indices are not checked here, so each must be below
// its count; a face equal to num_faces would already mean the next frame.
VtfImage VtfImageMipmap::image(std::uint32_t frame, std::uint32_t face, std::uint32_t slice) const {
  const std::uint64_t index = (std::uint64_t{frame} * num_faces + face) * num_slices + slice;
  return VtfImage{width, height, image_format,
                  images.slice(static_cast<std::size_t>(index * image_length),
                               static_cast<std::size_t>(image_length))};
}

bool is_member(VtfResourceTag tag) noexcept {
  return std::ranges::any_of(kResourceTagNames,
                             [tag](const auto& entry) { return entry.first == tag; });
}

std::string name(VtfResourceTag tag) {
  for (const auto& [member, text] : kResourceTagNames) {
    if (member == tag) return std::string(text);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const auto value = static_cast<std::uint32_t>(tag);
  std::string text = "0x";
  // Writes six digits, the 24 bits a stored tag has, so an unknown tag 0x123 becomes 0x000123.
  for (int shift = 20; shift >= 0; shift -= 4) text += kHex[(value >> shift) & 0xF];
  return text;
}

namespace {

// The whole stream from its start, which is the file's offset 0.
SharedBytes read_stream(std::istream& stream) {
  // A stream left at its end by earlier use still has its state bits set, and seeking could fail
  // because of them.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  // tellg gives -1 on failure, so a pipe or another stream that cannot seek stops here, before the
  // size is used to allocate.
  if (!stream || end < 0) throw RuntimeError("A VTF file can only be read from a seekable stream");
  stream.seekg(0);
  auto bytes = std::make_shared<Bytes>(static_cast<std::size_t>(end));
  stream.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(end));
  // Keeps only what really arrived; if that is less than the measured size, the parser reports the
  // missing data as it would for a short file.
  bytes->resize(static_cast<std::size_t>(stream.gcount()));
  // Drops the end and failure bits of a short read, so the caller gets back a usable stream.
  stream.clear();
  return bytes;
}

[[noreturn]] void throw_end_of_data(const std::string& what, std::uint64_t pos,
                                    std::uint64_t wanted, std::uint64_t available) {
  throw EndOfDataError("End of data while reading " + what + " at offset " + std::to_string(pos) +
                       ": wanted " + std::to_string(wanted) + " bytes, " +
                       std::to_string(available) + " available");
}

// Shifting a 16-bit value by its width or more must give 0, which C++ shifts do not promise.
std::uint32_t shifted_or_one(std::uint32_t value, std::uint32_t bit_shift) noexcept {
  // No side goes below 1: 16 shifted by 5 gives 0 and counts as 1. The shift can reach 254,
  // because the mipmap count is a single byte.
  const std::uint32_t shifted = bit_shift >= 16 ? 0 : value >> bit_shift;
  return shifted == 0 ? 1 : shifted;
}

LevelGeometry level_geometry(const VtfHeader& header, std::uint32_t mipmap_index) {
  // With 10 mipmaps, index 0 has shift 9 and turns a width of 512 into 1, while index 9 has shift
  // 0 and keeps 512. The index must be below the mipmap count, or the unsigned subtraction wraps.
  const std::uint32_t bit_shift = header.v7_0.num_mipmaps - mipmap_index - 1;
  // The depth shrinks with the level like width and height, but frames and faces stay the same in
  // all levels.
  const std::uint32_t num_slices = shifted_or_one(header.logical.num_slices, bit_shift);
  return {bit_shift, shifted_or_one(header.v7_0.width, bit_shift),
          shifted_or_one(header.v7_0.height, bit_shift), num_slices,
          std::uint64_t{header.v7_0.num_frames} * header.logical.num_faces * num_slices};
}

std::string where_in_entry(std::uint32_t entry_index) {
  return " of resource entry " + std::to_string(entry_index);
}

std::string describe_high_res(const ImagePosition& at, const std::string& where) {
  return "high-resolution image (mipmap " + std::to_string(at.mipmap) + ", frame " +
         std::to_string(at.frame) + ", face " + std::to_string(at.face) + ", slice " +
         std::to_string(at.slice) + ")" + where;
}

// A format without a size cannot be stepped over, so reading stops at its first image.
std::uint64_t sized_byte_length(VtfImageFormat format, std::uint32_t width, std::uint32_t height,
                                const std::string& what, std::uint64_t pos) {
  // Checked here although image_byte_length would refuse the format too, so that the message can
  // name the image and its offset.
  if (!bits_per_pixel(format)) {
    throw ValueError("Cannot read " + what + " at offset " + std::to_string(pos) +
                     ": image format " + name(format) + " has no size");
  }
  return image_byte_length(format, width, height);
}

// Needs the flags, version and first frame in place, so it is called after those fields are
// filled. A header without the envmap flag has one face whatever its first frame says.
std::uint32_t face_count(const VtfHeader& header) noexcept {
  if (!header.logical.flags.envmap) return 1;
  const std::uint32_t minor = header.base.version.minor;
  // For these two versions the first frame has no say; for 1 to 4 it decides between six and seven
  // faces.
  if (minor == 0 || minor == 5) return 6;
  // Both 255 and 65535 mark a cube map without the sphere map: the common community writers
  // store six faces with first_frame 65535.
  const std::uint16_t first_frame = header.v7_0.first_frame;
  return first_frame == 255 || first_frame == 0xFFFF ? 6 : 7;
}

// Shows bytes the way a reader recognises the magic: b'VTF\x00'.
std::string bytes_literal(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "b'";
  for (const std::uint8_t byte : bytes) {
    // A quote or backslash gets a backslash before it, so it cannot be taken for the end of the
    // literal or the start of an escape.
    if (byte == '\\' || byte == '\'') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      // Other bytes take two hexadecimal digits, so 0x0A becomes \x0a.
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text + "'";
}

void check_at_least(std::uint64_t value, std::uint64_t minimum, const char* src_path,
                    std::uint64_t pos) {
  // The limit itself passes, so a minimum of 1 rejects just 0.
  if (value < minimum) {
    throw FormatError(src_path, pos, "at least " + std::to_string(minimum), std::to_string(value));
  }
}

void check_at_most(std::uint64_t value, std::uint64_t maximum, const char* src_path,
                   std::uint64_t pos) {
  if (value > maximum) {
    throw FormatError(src_path, pos, "at most " + std::to_string(maximum), std::to_string(value));
  }
}

}  // namespace
}  // namespace quarl
