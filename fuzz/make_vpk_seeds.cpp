// Writes small synthetic VPK archives of both versions into a directory, as seeds for the VPK
// fuzzer: data in the archive file and in parts 0 and 1, preload bytes, empty names and
// extensions.
#include <cstdio>
#include <filesystem>
#include <string>

#include "vpk/vpk_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  std::filesystem::create_directories(directory);
  quarl::test::VtfBuilder texture;
  texture.width = 4;
  texture.height = 4;
  int written = 0;
  for (std::uint32_t version = 1; version <= 2; ++version) {
    for (const bool in_parts : {false, true}) {
      quarl::test::VpkBuilder builder;
      builder.version = version;
      builder.other_md5_section_size = version == 2 ? 48 : 0;
      const auto add = [&](const char* extension, const char* directory_name, const char* name,
                           quarl::Bytes data, std::uint16_t preload_size, std::uint16_t part) {
        quarl::test::VpkBuilderEntry entry;
        entry.extension = extension;
        entry.directory = directory_name;
        entry.name = name;
        entry.data = std::move(data);
        entry.preload_size = preload_size;
        if (in_parts) entry.part = part;
        builder.entries.push_back(std::move(entry));
      };
      add("vtf", "materials/brick", "wall", texture.bytes(), 0, 0);
      add("VTF", "materials/brick", "wall_normal", texture.bytes(), 16, 1);
      add("vmt", "materials/brick", "wall", quarl::Bytes(20, 'x'), 0, 0);
      add("txt", " ", "readme", quarl::Bytes(8, 'r'), 8, 1);
      add(" ", "scripts", "noext", quarl::Bytes(3, 'n'), 0, 0);
      // In a seed the parts are not written: the fuzzer gives every part the archive's bytes.
      const quarl::test::VpkBuilt built = builder.build();
      quarl::test::VtfBuilder::write_file(directory / ("seed_v" + std::to_string(version) +
                                                       (in_parts ? "_parts" : "_own") + ".vpk"),
                                          built.archive);
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
