// Packs a tree of files into a VPK archive, for the whole-run benchmark that converts the same
// textures from the archive and as loose files.
//
//   quarl_pack_vpk DIR ARCHIVE_dir.vpk   every file below DIR at its relative path, in the order
//                                        of the sorted paths, the data in numbered parts of about
//                                        64 MiB beside the archive, as game archives store it
//
// The same tree always gives the same bytes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPartSize = std::size_t{64} << 20;

test::VpkBuilderEntry entry_of(const fs::path& file, const fs::path& root) {
  const std::string relative = fs::relative(file, root).generic_string();
  const std::size_t slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  test::VpkBuilderEntry entry;
  // A single space stands for the root directory and for no extension.
  entry.directory = slash == std::string::npos ? " " : relative.substr(0, slash);
  entry.name = dot == std::string::npos ? name : name.substr(0, dot);
  entry.extension = dot == std::string::npos ? " " : name.substr(dot + 1);
  std::ifstream in(file, std::ios::binary);
  entry.data.assign(std::istreambuf_iterator<char>(in), {});
  return entry;
}

int pack(const fs::path& root, const fs::path& archive) {
  std::vector<fs::path> files;
  for (const auto& found : fs::recursive_directory_iterator(root)) {
    if (found.is_regular_file()) files.push_back(found.path());
  }
  std::sort(files.begin(), files.end());
  test::VpkBuilder builder;
  builder.version = 2;
  std::uint16_t part = 0;
  std::size_t part_bytes = 0;
  for (const fs::path& file : files) {
    test::VpkBuilderEntry entry = entry_of(file, root);
    if (part_bytes > 0 && part_bytes + entry.data.size() > kPartSize) {
      ++part;
      part_bytes = 0;
    }
    entry.part = part;
    part_bytes += entry.data.size();
    builder.entries.push_back(std::move(entry));
  }
  builder.write(archive);
  std::printf("%zu entries in %u parts\n", files.size(), static_cast<unsigned>(part) + 1);
  return 0;
}

}  // namespace
}  // namespace quarl

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarl_pack_vpk DIR ARCHIVE_dir.vpk\n");
    return 2;
  }
  return quarl::pack(argv[1], argv[2]);
}
