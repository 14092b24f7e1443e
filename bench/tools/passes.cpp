// The floors of a whole run, each pass built from the same stages as the program's default run
// (largest mipmap level only, frames grouped into animations):
//
//   quarl_passes decode [--hdr] DIR...
//       reads, parses and decodes every selected texture and writes nothing; prints the texture
//       count, the decoded bytes and the largest texture's bytes
//   quarl_passes encode OUT_DIR DIR... --writer NAME:LDR:HDR[:FLAG,...]...
//       for each file, decodes its textures (untimed), then times only the write step of each
//       writer into OUT_DIR/NAME; prints per writer the seconds spent writing (wall clock) and the
//       files written. LDR and HDR are format texts as -f and -F take them; FLAGs are
//       "no-animate" (as --no-animate) and "hdr" (as --dynamic-range hdr)
//
// --hdr decodes bgra8888 data as HDR, as the program's --dynamic-range hdr does.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/pipeline/pipeline.hpp"
#include "quarl/core/texture/filter/index_filter.hpp"
#include "quarl/vtf/decoder.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/namer.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One output file: its decoded images and its stem.
struct Item {
  std::vector<AnyImage> sequence;
  std::string output_stem;
};

struct PassOptions {
  bool hdr = false;
  bool animate = true;
  std::vector<std::string> positional;
  std::vector<std::string> writers;
};

// The default run's stages: every texture of the file, then its largest remaining level.
class Stages {
 public:
  explicit Stages(const PassOptions& options)
      : filter_(IndexSlice{-1, std::nullopt, std::nullopt}, MipmapFilter::Last::filtered),
        decoder_(options.hdr ? std::optional(ImageDynamicRange::hdr) : std::nullopt, 16.0),
        namer_(false, !options.animate) {}

  std::vector<Item> items(const fs::path& file) const {
    const auto textures = extractor_(file);
    const std::string stem = file.stem().native();
    std::vector<Item> items;
    for (const std::size_t position : filter_.select(textures)) {
      const VtfTexture texture = textures[position];
      items.push_back({{decoder_(texture)}, namer_(texture, stem)});
    }
    return items;
  }

 private:
  VtfExtractor extractor_{false};
  MipmapFilter filter_;
  VtfDecoder decoder_;
  Vtf2TgaLikeNamer namer_;
};

std::vector<fs::path> vtf_files(const std::vector<std::string>& roots) {
  std::vector<fs::path> files;
  for (const auto& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string extension = entry.path().extension().native();
      std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
      if (entry.is_regular_file() && extension == ".vtf") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Computes the pixels of every image; returns their byte count and the largest one's.
std::pair<std::size_t, std::size_t> evaluate(const std::vector<Item>& items) {
  std::size_t total = 0, largest = 0;
  for (const auto& item : items) {
    for (const auto& image : item.sequence) {
      const std::size_t bytes = image->data()().byte_size();
      total += bytes;
      largest = std::max(largest, bytes);
    }
  }
  return {total, largest};
}

int decode_pass(const PassOptions& options) {
  const Stages stages(options);
  std::size_t textures = 0, total = 0, largest = 0, failed = 0;
  for (const auto& file : vtf_files(options.positional)) {
    try {
      const auto items = stages.items(file);
      const auto [bytes, biggest] = evaluate(items);
      textures += items.size();
      total += bytes;
      largest = std::max(largest, biggest);
    } catch (const std::exception&) {
      ++failed;  // counted, as the program would report it and go on
    }
  }
  std::printf("textures %zu decoded_bytes %zu largest_bytes %zu failed %zu\n", textures, total,
              largest, failed);
  return 0;
}

ImageIOMapping mapping(const std::string& ldr, const std::string& hdr) {
  const auto split = [](const std::string& formats) {
    const auto bar = formats.find('|');
    if (bar == std::string::npos) return std::pair(formats, formats);
    return std::pair(formats.substr(0, bar), formats.substr(bar + 1));
  };
  const auto [ldr_single, ldr_multi] = split(ldr);
  const auto [hdr_single, hdr_multi] = split(hdr);
  ImageIO::initialize();
  ImageIOWriteOptions defaults;
  defaults.overwrite = true;
  defaults.fps = 5;
  ImageIOMapping result;
  const std::tuple<Quantity, ImageDynamicRange, std::string> slots[] = {
      {Quantity::single, ImageDynamicRange::ldr, ldr_single},
      {Quantity::single, ImageDynamicRange::hdr, hdr_single},
      {Quantity::multi, ImageDynamicRange::ldr, ldr_multi},
      {Quantity::multi, ImageDynamicRange::hdr, hdr_multi},
  };
  for (const auto& [quantity, range, format] : slots) {
    if (format != "skip")
      result[{quantity, range}] = std::make_shared<const ImageIO>(format, defaults);
  }
  return result;
}

// The frames of one stem as one item, in the order the stems first appear, as the program
// groups animations.
std::vector<Item> grouped(const std::vector<Item>& items) {
  std::vector<Item> result;
  std::map<std::string, std::size_t> position_of_stem;
  for (const Item& item : items) {
    const auto [found, inserted] = position_of_stem.try_emplace(item.output_stem, result.size());
    if (inserted) {
      result.push_back(item);
    } else {
      auto& sequence = result[found->second].sequence;
      sequence.insert(sequence.end(), item.sequence.begin(), item.sequence.end());
    }
  }
  return result;
}

// Writes each item with the writer its quantity and dynamic range choose, as the program's write
// step does; the number of files written.
std::size_t write_items(const std::vector<Item>& items, const ImageIOMapping& mapping,
                        const fs::path& directory) {
  std::size_t written = 0;
  for (const Item& item : items) {
    const Quantity quantity = item.sequence.size() > 1 ? Quantity::multi : Quantity::single;
    const auto found = mapping.find({quantity, item.sequence.front()->dynamic_range()});
    if (found == mapping.end()) continue;
    const ImageIO& io = *found->second;
    FileIOWriteOptions options;
    options.mkdir_parents = true;
    if (io.write_file(directory / (item.output_stem + "." + io.image_io_format()), item.sequence,
                      options)) {
      ++written;
    }
  }
  return written;
}

// One writer of the encode pass and the time it spent.
struct Writer {
  std::string name;
  PassOptions decoding;  // hdr and animate only
  ImageIOMapping mapping;
  Clock::duration writing{};
  std::size_t written = 0;
  std::size_t failed = 0;
};

Writer parse_writer(const std::string& spec) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const auto colon = spec.find(':', start);
    fields.push_back(spec.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 3) throw std::invalid_argument("writer spec NAME:LDR:HDR[:FLAGS]: " + spec);
  Writer writer;
  writer.name = fields[0];
  const std::string flags = fields.size() > 3 ? "," + fields[3] + "," : "";
  writer.decoding.hdr = flags.find(",hdr,") != std::string::npos;
  writer.decoding.animate = flags.find(",no-animate,") == std::string::npos;
  writer.mapping = mapping(fields[1], fields[2]);
  return writer;
}

int encode_pass(const PassOptions& options) {
  if (options.positional.size() < 2 || options.writers.empty()) return 2;
  const fs::path out = options.positional[0];
  std::vector<Writer> writers;
  for (const auto& spec : options.writers) writers.push_back(parse_writer(spec));
  const std::vector<std::string> roots(options.positional.begin() + 1, options.positional.end());
  const auto files = vtf_files(roots);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Writers that decode alike share the decoded images of the file.
    std::map<std::pair<bool, bool>, std::vector<Item>> decoded;
    for (Writer& writer : writers) {
      try {
        const auto key = std::pair(writer.decoding.hdr, writer.decoding.animate);
        auto found = decoded.find(key);
        if (found == decoded.end()) {
          auto items = Stages(writer.decoding).items(files[i]);
          if (writer.decoding.animate) items = grouped(items);
          found = decoded.emplace(key, std::move(items)).first;
          evaluate(found->second);
        }
        // A directory per hundred inputs, as the program rebuilds the tree it reads.
        const fs::path directory = out / writer.name / std::to_string(i / 100);
        fs::create_directories(directory);
        const auto start = Clock::now();
        const std::size_t written = write_items(found->second, writer.mapping, directory);
        writer.writing += Clock::now() - start;
        writer.written += written;
      } catch (const std::exception&) {
        ++writer.failed;
      }
    }
  }
  for (const Writer& writer : writers) {
    std::printf("writer %s encode_seconds %.6f files_written %zu failed %zu\n", writer.name.c_str(),
                std::chrono::duration<double>(writer.writing).count(), writer.written,
                writer.failed);
  }
  return 0;
}

}  // namespace
}  // namespace quarl

int main(int argc, char** argv) {
  // The program keeps texture-sized buffers in the heap (see run_main); the floors must too.
  ::mallopt(M_MMAP_THRESHOLD, 512 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s decode [--hdr] DIR... | encode OUT DIR... --writer NAME:LDR:HDR[:FLAGS]"
                 "...\n",
                 argv[0]);
    return 2;
  }
  quarl::PassOptions options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hdr") == 0) {
      options.hdr = true;
    } else if (std::strcmp(argv[i], "--writer") == 0 && i + 1 < argc) {
      options.writers.push_back(argv[++i]);
    } else {
      options.positional.push_back(argv[i]);
    }
  }
  const std::string mode = argv[1];
  if (mode == "decode") return quarl::decode_pass(options);
  if (mode == "encode") return quarl::encode_pass(options);
  return 2;
}
