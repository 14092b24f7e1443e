/*
 * Collects a VTF header and its resource entries from a stream and renders them as indented text
 * or as one JSON object. The stream goes through the extractor's parser into a VtfInfo, which both
 * renderers take without touching the stream again. Both use the same helpers for the version, the
 * flag names and the thumbnail test, so the two forms agree on them. Whether the header has its
 * 7.3 part decides both the reading and the showing of resources.
 */
#include "quarl/vtf/info.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/image_format.hpp"

namespace quarl {
namespace {

// The flag bits as the format's documentation names them, bit 0 first.
constexpr std::array<std::string_view, 32> kFlagNames{"point_sample",
                                                      "trilinear",
                                                      "clamp_s",
                                                      "clamp_t",
                                                      "anisotropic",
                                                      "hint_dxt5",
                                                      "pwl_corrected",
                                                      "normal",
                                                      "no_mip",
                                                      "no_lod",
                                                      "all_mips",
                                                      "procedural",
                                                      "onebitalpha",
                                                      "eightbitalpha",
                                                      "envmap",
                                                      "render_target",
                                                      "depth_render_target",
                                                      "no_debug_override",
                                                      "single_copy",
                                                      "pre_srgb",
                                                      "premultiply_color_by_one_over_mip_level",
                                                      "normal_to_dudv",
                                                      "alpha_test_mip_generation",
                                                      "no_depth_buffer",
                                                      "nice_filtered",
                                                      "clamp_u",
                                                      "vertex_texture",
                                                      "ssbump",
                                                      "",
                                                      "border",
                                                      "",
                                                      ""};

// The resource entry flag that says the entry holds its value instead of pointing at data.
constexpr std::uint8_t kHoldsValue = 0x02;

// `digits` is a minimum, filled with zeros after the prefix: 16 gives 0x00000010 with 8 digits and
// 0x10 with 1.
std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
  return text;
}

// %g keeps six significant digits and drops trailing zeros, so 1.0 is shown as 1 and 0.25 as 0.25.
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string version_text(const VtfHeader& header) {
  return std::to_string(header.base.version.major) + "." +
         std::to_string(header.base.version.minor);
}

// Judges by the header fields alone, with the same three conditions the parser checks before it
// reads a thumbnail.
bool has_thumbnail(const VtfHeaderV70& v70) {
  return v70.low_res_image_format != VtfImageFormat::none && v70.low_res_image_width > 0 &&
         v70.low_res_image_height > 0;
}

}  // namespace

// Header errors come out of open_parser. From 7.3 on, asking for the body can fail as well, for
// instance when the dictionary is cut short.
VtfInfo read_vtf_info(std::istream& stream) {
  const VtfParser parser = VtfExtractor::open_parser(stream);
  VtfInfo info{parser.header(), {}};
  // Below 7.3 the body is the images themselves; only the resource dictionary is read here.
  if (info.header.v7_3) {
    for (const VtfResource& resource : parser.body().resources) {
      // Only the 0x02 bit is tested, so other flag bits of the entry do not affect how its number
      // is understood.
      info.resources.push_back(
          {name(resource.tag), (resource.flags & kHoldsValue) != 0, resource.ofs_resource});
    }
  }
  return info;
}

std::vector<std::string> vtf_flag_names(std::uint32_t flags) {
  std::vector<std::string> names;
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    // The one is unsigned and 32 bits wide, which keeps the shift by 31 well defined.
    const std::uint32_t mask = std::uint32_t{1} << bit;
    if ((flags & mask) == 0) continue;
    // An unnamed bit still gets an entry, so no set bit is lost: bit 28 appears as 0x10000000.
    names.emplace_back(kFlagNames[bit].empty() ? hex(mask, 8) : std::string(kFlagNames[bit]));
  }
  return names;
}

// The name is written as it comes, so quoting it and escaping line breaks in it is up to the
// caller.
std::string vtf_info_text(std::string_view quoted_name, const VtfInfo& info) {
  const VtfHeaderV70& v70 = info.header.v7_0;
  const VtfHeaderLogical& logical = info.header.logical;
  std::string text(quoted_name);
  text += '\n';
  const auto line = [&](std::string_view key, const std::string& value) {
    text += "  ";
    text += key;
    text += ": ";
    text += value;
    text += '\n';
  };
  line("version", version_text(info.header));
  std::string size = std::to_string(v70.width) + " x " + std::to_string(v70.height);
  // The third dimension appears only for a volume, such as 64 x 64 x 16; the slices line below is
  // written even for one slice.
  if (logical.num_slices > 1) size += " x " + std::to_string(logical.num_slices);
  line("size", size);
  line("format", name(v70.high_res_image_format));
  std::string flags;
  for (const std::string& flag : vtf_flag_names(v70.flags))
    flags += (flags.empty() ? "" : ", ") + flag;
  // Flags of 0x300 give "0x00000300 (no_mip, no_lod)"; with no bit set the brackets are left out.
  line("flags", hex(v70.flags, 8) + (flags.empty() ? "" : " (" + flags + ")"));
  line("mipmaps", std::to_string(v70.num_mipmaps));
  line("frames",
       std::to_string(v70.num_frames) + ", first frame " + std::to_string(v70.first_frame));
  // Faces and slices come from the logical header, because the face count is derived and the slice
  // count is stored only from 7.2 on.
  line("faces", std::to_string(logical.num_faces));
  line("slices", std::to_string(logical.num_slices));
  line("thumbnail", has_thumbnail(v70) ? std::to_string(v70.low_res_image_width) + " x " +
                                             std::to_string(v70.low_res_image_height) + " " +
                                             name(v70.low_res_image_format)
                                       : "none");
  line("reflectivity", number(v70.reflectivity[0]) + ", " + number(v70.reflectivity[1]) + ", " +
                           number(v70.reflectivity[2]));
  line("bump scale", number(v70.bumpmap_scale));
  // Tests the header and not the list, so a 7.3 file with an empty dictionary says "none" while an
  // older file has no such line.
  if (info.header.v7_3) {
    std::string resources;
    for (const VtfResourceInfo& resource : info.resources) {
      resources += resources.empty() ? "" : ", ";
      resources +=
          resource.tag + (resource.holds_value ? " = " : " at ") + hex(resource.offset_or_value, 1);
    }
    line("resources", resources.empty() ? "none" : resources);
  }
  return text;
}

// The ordered JSON type writes keys in the order they are assigned here, so moving an assignment
// changes the output.
std::string vtf_info_json(std::string_view name_text, const VtfInfo& info) {
  const VtfHeaderV70& v70 = info.header.v7_0;
  const VtfHeaderLogical& logical = info.header.logical;
  nlohmann::ordered_json object;
  object["path"] = name_text;
  object["version"] = version_text(info.header);
  object["width"] = v70.width;
  object["height"] = v70.height;
  object["depth"] = logical.num_slices;
  object["format"] = name(v70.high_res_image_format);
  object["flags"] = v70.flags;
  object["flag_names"] = vtf_flag_names(v70.flags);
  object["mipmaps"] = v70.num_mipmaps;
  object["frames"] = v70.num_frames;
  object["first_frame"] = v70.first_frame;
  object["faces"] = logical.num_faces;
  object["slices"] = logical.num_slices;
  // A missing thumbnail is written as null, so the key is present either way.
  if (has_thumbnail(v70)) {
    object["thumbnail"] = {{"width", v70.low_res_image_width},
                           {"height", v70.low_res_image_height},
                           {"format", name(v70.low_res_image_format)}};
  } else {
    object["thumbnail"] = nullptr;
  }
  // Floats are widened to double and written with enough digits to read back the same double, so
  // 0.1f shows more digits than in the text form. NaN and infinity are written as null.
  object["reflectivity"] = v70.reflectivity;
  object["bump_scale"] = v70.bumpmap_scale;
  if (info.header.v7_3) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    for (const VtfResourceInfo& resource : info.resources) {
      // The key itself tells the two meanings apart: "value" for an entry that holds its number,
      // "offset" for one that points at data.
      resources.push_back({{"tag", resource.tag},
                           {resource.holds_value ? "value" : "offset", resource.offset_or_value}});
    }
    object["resources"] = std::move(resources);
  }
  // Names that are not valid UTF-8 are shown with replacement characters, never refused.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quarl
