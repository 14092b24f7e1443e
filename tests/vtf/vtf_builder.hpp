// VtfBuilder: writes synthetic VTF files of versions 7.0 to 7.5 for tests, fuzz seeds and
// benchmarks. Every header field can be set, including values the reader must reject, and the
// stored images are generated from their position so a misplaced read shows in the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quarl/core/image/image.hpp"
#include "quarl/vtf/image_format.hpp"

namespace quarl::test {

/// Which stored image a payload belongs to: the thumbnail, or a position of the high-res image.
/// `variant` tells apart the images of a second high-resolution resource entry.
struct VtfImageKey {
  bool thumbnail = false;
  std::uint32_t mipmap = 0;
  std::uint32_t frame = 0;
  std::uint32_t face = 0;
  std::uint32_t slice = 0;
  std::uint32_t variant = 0;
};

/// Deterministic bytes of one stored image: a hash of the key and the byte index, so that any two
/// images (and any two offsets within one) almost surely differ.
inline Bytes pattern_bytes(const VtfImageKey& key, std::uint64_t length) {
  std::uint32_t base = (key.thumbnail ? 0x5bd1e995u : 0u) ^ (key.mipmap * 0x85ebca6bu) ^
                       (key.frame * 0xc2b2ae35u) ^ (key.face * 0x27d4eb2fu) ^
                       (key.slice * 0x165667b1u) ^ (key.variant * 0x9e3779b1u);
  Bytes bytes(length);
  for (std::uint64_t i = 0; i < length; ++i) {
    std::uint32_t h = base + static_cast<std::uint32_t>(i) * 0x9e3779b9u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    bytes[i] = static_cast<std::uint8_t>(h);
  }
  return bytes;
}

/// One entry of the resource dictionary (versions 7.3 and later).
/// `value` is the 4 bytes stored in the entry: for an image entry, absent places the image after
/// the dictionary and points at it, while a given value is written as the offset and nothing is
/// placed. `data` replaces the image an image entry places, or gives data to any other tag.
struct VtfBuilderResource {
  std::uint32_t tag = 0;  // 24-bit, written big-endian
  std::uint8_t flags = 0;
  std::optional<std::uint32_t> value;
  std::optional<Bytes> data;
  std::uint32_t variant = 0;  // payload variant of a generated high-resolution image

  /// A thumbnail entry: placed by the builder, or pointing at `offset`.
  static VtfBuilderResource low_res(std::optional<std::uint32_t> offset = std::nullopt) {
    VtfBuilderResource entry;
    entry.tag = kLowResImage;
    entry.value = offset;
    return entry;
  }
  /// A high-resolution entry: placed by the builder (payload `variant`), or pointing at `offset`.
  static VtfBuilderResource high_res(std::optional<std::uint32_t> offset = std::nullopt,
                                     std::uint32_t variant = 0) {
    VtfBuilderResource entry;
    entry.tag = kHighResImage;
    entry.value = offset;
    entry.variant = variant;
    return entry;
  }
  /// An entry of any tag holding `value` itself.
  static VtfBuilderResource other(std::uint32_t tag, std::uint32_t value, std::uint8_t flags = 0) {
    VtfBuilderResource entry;
    entry.tag = tag;
    entry.flags = flags;
    entry.value = value;
    return entry;
  }
  /// An entry of any tag whose data the builder places after the dictionary.
  static VtfBuilderResource with_data(std::uint32_t tag, Bytes data) {
    VtfBuilderResource entry;
    entry.tag = tag;
    entry.data = std::move(data);
    return entry;
  }

  static constexpr std::uint32_t kLowResImage = 0x010000;
  static constexpr std::uint32_t kHighResImage = 0x300000;
  static constexpr std::uint32_t kCrc = 0x435243;
  static constexpr std::uint32_t kKeyValuesData = 0x4B5644;
  static constexpr std::uint32_t kLodControl = 0x4C4F44;
  static constexpr std::uint32_t kExtendedFlags = 0x54534F;
};

/// Where the builder put things, for tests that cut or patch a file at a meaningful place.
struct VtfBuilt {
  Bytes bytes;
  std::optional<std::uint64_t> thumbnail_offset;
  std::optional<std::uint64_t> high_res_offset;  // of the first high-resolution image placed
  std::uint64_t high_res_length = 0;             // of one generated high-resolution image
};

/// A synthetic VTF file. Defaults give a valid 7.2 file of one 16 x 16 rgba8888 image without a
/// thumbnail. Counts that would need huge payloads (hostile headers) need `high_res_data`.
struct VtfBuilder {
  std::array<std::uint8_t, 4> magic = {'V', 'T', 'F', 0};
  std::uint32_t major = 7;
  std::uint32_t minor = 2;
  std::optional<std::uint32_t> header_size;  // default: 64 (7.0, 7.1), 80 (7.2), 80 + 8n (7.3+)

  std::uint16_t width = 16;
  std::uint16_t height = 16;
  bool envmap = false;
  std::uint32_t extra_flags = 0;
  std::uint16_t num_frames = 1;
  std::uint16_t first_frame = 0;
  std::array<float, 3> reflectivity = {0.5f, 0.25f, 0.125f};
  float bumpmap_scale = 1.0f;
  VtfImageFormat format = VtfImageFormat::rgba8888;
  std::uint8_t num_mipmaps = 1;
  VtfImageFormat thumbnail_format = VtfImageFormat::none;
  std::uint8_t thumbnail_width = 0;
  std::uint8_t thumbnail_height = 0;
  std::uint16_t num_slices = 1;                // written from 7.2 on
  std::optional<std::uint32_t> num_resources;  // default: the number of entries written

  // Versions 7.3+: absent gives a thumbnail entry (when there is one) and a high-res entry.
  std::optional<std::vector<VtfBuilderResource>> resources;
  // Replace the generated payloads (e.g. with a short one for a hostile header).
  std::optional<Bytes> thumbnail_data;
  std::optional<Bytes> high_res_data;
  // Overrides the face count that the payload is generated for.
  std::optional<std::uint32_t> stored_faces;

  std::uint32_t faces() const {
    if (stored_faces) return *stored_faces;
    if (!envmap) return 1;
    if (minor == 0 || minor == 5) return 6;
    return first_frame == 255 || first_frame == 0xFFFF ? 6 : 7;
  }
  std::uint32_t slices() const { return minor >= 2 && num_slices > 0 ? num_slices : 1; }
  bool has_thumbnail() const {
    return thumbnail_format != VtfImageFormat::none && thumbnail_width > 0 && thumbnail_height > 0;
  }

  /// Size of mipmap level m (0 = smallest) as width, height and slices.
  std::array<std::uint32_t, 3> level_size(std::uint32_t m) const {
    const std::uint32_t shift = num_mipmaps - m - 1;
    auto halve = [shift](std::uint32_t value) -> std::uint32_t {
      const std::uint32_t shifted = shift >= 32 ? 0 : value >> shift;
      return shifted == 0 ? 1 : shifted;
    };
    return {halve(width), halve(height), halve(slices())};
  }

  /// The bytes that the image at this position holds in a generated payload.
  Bytes image(const VtfImageKey& key) const {
    if (key.thumbnail) {
      return pattern_bytes(key,
                           image_byte_length(thumbnail_format, thumbnail_width, thumbnail_height));
    }
    const auto [w, h, d] = level_size(key.mipmap);
    return pattern_bytes(key, image_byte_length(format, w, h));
  }

  Bytes thumbnail_payload() const {
    if (thumbnail_data) return *thumbnail_data;
    if (!has_thumbnail()) return {};
    return image({.thumbnail = true});
  }

  /// Every stored image in storage order: levels, frames, faces, slices.
  Bytes high_res_payload(std::uint32_t variant = 0) const {
    if (high_res_data) return *high_res_data;
    Bytes out;
    if (format == VtfImageFormat::none) return out;
    for (std::uint32_t m = 0; m < num_mipmaps; ++m) {
      const std::uint32_t level_slices = level_size(m)[2];
      for (std::uint32_t f = 0; f < num_frames; ++f) {
        for (std::uint32_t k = 0; k < faces(); ++k) {
          for (std::uint32_t z = 0; z < level_slices; ++z) {
            const Bytes bytes = image({false, m, f, k, z, variant});
            out.insert(out.end(), bytes.begin(), bytes.end());
          }
        }
      }
    }
    return out;
  }

  std::vector<VtfBuilderResource> entries() const {
    if (resources) return *resources;
    std::vector<VtfBuilderResource> list;
    if (has_thumbnail() || thumbnail_data) list.push_back(VtfBuilderResource::low_res());
    if (format != VtfImageFormat::none) list.push_back(VtfBuilderResource::high_res());
    return list;
  }

  std::uint32_t header_bytes() const { return minor >= 3 ? 80 : minor == 2 ? 65 : 63; }

  VtfBuilt build() const {
    VtfBuilt built;
    Bytes& out = built.bytes;
    const std::vector<VtfBuilderResource> list =
        minor >= 3 ? entries() : std::vector<VtfBuilderResource>{};
    const std::uint32_t count = num_resources.value_or(static_cast<std::uint32_t>(list.size()));
    const std::uint32_t size =
        header_size.value_or(minor >= 3   ? 80 + 8 * static_cast<std::uint32_t>(list.size())
                             : minor == 2 ? 80
                                          : 64);

    out.insert(out.end(), magic.begin(), magic.end());
    put32(out, major);
    put32(out, minor);
    put32(out, size);
    put16(out, width);
    put16(out, height);
    put32(out, extra_flags | (envmap ? 0x4000u : 0u));
    put16(out, num_frames);
    put16(out, first_frame);
    put32(out, 0);
    for (const float component : reflectivity) putf(out, component);
    put32(out, 0);
    putf(out, bumpmap_scale);
    put32(out, static_cast<std::uint32_t>(format));
    out.push_back(num_mipmaps);
    put32(out, static_cast<std::uint32_t>(thumbnail_format));
    out.push_back(thumbnail_width);
    out.push_back(thumbnail_height);
    if (minor >= 2) put16(out, num_slices);
    if (minor >= 3) {
      out.insert(out.end(), 3, 0);
      put32(out, count);
      out.insert(out.end(), 8, 0);
    }

    const std::int64_t body = std::int64_t{size} - std::int64_t{8} * count;
    if (body < 0) return built;  // a hostile header: there is nowhere to put a body
    if (static_cast<std::uint64_t>(body) < out.size()) {
      const bool empty_body =
          minor >= 3 ? list.empty() : thumbnail_payload().empty() && high_res_payload().empty();
      if (empty_body) return built;
      throw std::invalid_argument("VtfBuilder: the body would overlap the header");
    }
    out.resize(static_cast<std::size_t>(body));

    if (minor < 3) {
      const Bytes thumbnail = thumbnail_payload();
      if (!thumbnail.empty()) built.thumbnail_offset = out.size();
      out.insert(out.end(), thumbnail.begin(), thumbnail.end());
      const Bytes high_res = high_res_payload();
      if (format != VtfImageFormat::none) built.high_res_offset = out.size();
      built.high_res_length = high_res.size();
      out.insert(out.end(), high_res.begin(), high_res.end());
      return built;
    }

    const std::size_t dictionary = out.size();
    out.resize(dictionary + 8 * list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const VtfBuilderResource& entry = list[i];
      std::uint32_t value = entry.value.value_or(0);
      const bool is_image = entry.tag == VtfBuilderResource::kLowResImage ||
                            entry.tag == VtfBuilderResource::kHighResImage;
      if (!entry.value && (is_image || entry.data)) {
        Bytes data;
        if (entry.data) {
          data = *entry.data;
        } else if (entry.tag == VtfBuilderResource::kLowResImage) {
          data = thumbnail_payload();
        } else {
          data = high_res_payload(entry.variant);
        }
        value = static_cast<std::uint32_t>(out.size());
        if (entry.tag == VtfBuilderResource::kLowResImage && !built.thumbnail_offset) {
          built.thumbnail_offset = value;
        }
        if (entry.tag == VtfBuilderResource::kHighResImage && !built.high_res_offset) {
          built.high_res_offset = value;
          built.high_res_length = data.size();
        }
        out.insert(out.end(), data.begin(), data.end());
      }
      std::uint8_t* at = out.data() + dictionary + 8 * i;
      at[0] = static_cast<std::uint8_t>(entry.tag >> 16);
      at[1] = static_cast<std::uint8_t>(entry.tag >> 8);
      at[2] = static_cast<std::uint8_t>(entry.tag);
      at[3] = entry.flags;
      for (int b = 0; b < 4; ++b) at[4 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    return built;
  }

  Bytes bytes() const { return build().bytes; }

  void write(const std::filesystem::path& path) const { write_file(path, bytes()); }

  static void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
  }

  static void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  static void put32(Bytes& out, std::uint32_t value) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  static void putf(Bytes& out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put32(out, bits);
  }
};

/// The first `length` bytes: a file cut short.
inline Bytes truncated(Bytes bytes, std::uint64_t length) {
  if (length < bytes.size()) bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

/// The bytes with a little-endian value written over them at `offset` (`width` 1, 2 or 4).
inline Bytes patched(Bytes bytes, std::uint64_t offset, std::uint32_t value, int width = 4) {
  if (offset + width > bytes.size()) bytes.resize(static_cast<std::size_t>(offset + width));
  for (int b = 0; b < width; ++b) bytes[offset + b] = static_cast<std::uint8_t>(value >> (8 * b));
  return bytes;
}

}  // namespace quarl::test
