// The VPK reader against its floors, in the same run: opening a game-sized archive (50000
// entries) against reading its tree's bytes, with what the opened archive holds per entry; and
// reading 2000 entries out of the parts against reading the same bytes as 2000 loose files.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarl/vpk/archive.hpp"
#include "quarl/vpk/entry_reader.hpp"
#include "quarl/vpk/file.hpp"
#include "vpk/vpk_builder.hpp"

namespace quarl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTreeEntries = 50000;
constexpr std::size_t kReadEntries = 2000;
constexpr std::size_t kEntrySize = 16 * 1024;
constexpr std::uint16_t kParts = 4;

// The archives and loose files, written once per process into a directory removed at its end.
class BenchFiles {
 public:
  BenchFiles() : directory_(fs::temp_directory_path() / "quarl-vpk-bench") {
    fs::remove_all(directory_);
    fs::create_directories(directory_ / "loose");
    write_large_tree();
    write_read_set();
  }
  ~BenchFiles() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  fs::path large_tree() const { return directory_ / "tree_dir.vpk"; }
  std::uint64_t large_tree_bytes() const { return tree_bytes_; }
  fs::path read_set() const { return directory_ / "read_dir.vpk"; }
  const std::vector<fs::path>& loose_files() const { return loose_; }

 private:
  // Names like a game's: a few hundred directories of a hundred or so textures each.
  void write_large_tree() {
    test::VpkBuilder builder;
    for (std::size_t i = 0; i < kTreeEntries; ++i) {
      test::VpkBuilderEntry entry;
      entry.directory = "materials/models/props_" + std::to_string(i / 120) + "/set_" +
                        std::to_string(i / 30 % 4);
      entry.name = "texture_detail_" + std::to_string(i);
      entry.extension = i % 3 == 0 ? "vmt" : "vtf";
      entry.part = static_cast<std::uint16_t>(i % kParts);
      builder.entries.push_back(std::move(entry));
    }
    const test::VpkBuilt built = builder.build();
    tree_bytes_ = built.tree_end - built.tree_offset;
    test::VpkBuilder::write_files(large_tree(), built);
  }

  void write_read_set() {
    test::VpkBuilder builder;
    for (std::size_t i = 0; i < kReadEntries; ++i) {
      test::VpkBuilderEntry entry;
      entry.directory = "materials/bench";
      entry.name = "texture_" + std::to_string(i);
      entry.data = test::pattern_bytes({.frame = static_cast<std::uint32_t>(i)}, kEntrySize);
      entry.part = static_cast<std::uint16_t>(i % kParts);
      loose_.push_back(directory_ / "loose" / (entry.name + ".vtf"));
      test::VtfBuilder::write_file(loose_.back(), entry.data);
      builder.entries.push_back(std::move(entry));
    }
    builder.write(read_set());
  }

  fs::path directory_;
  std::uint64_t tree_bytes_ = 0;
  std::vector<fs::path> loose_;
};

const BenchFiles& files() {
  static const BenchFiles instance;
  return instance;
}

void BM_VpkOpen(benchmark::State& state) {
  const fs::path path = files().large_tree();
  std::size_t held = 0;
  std::size_t heap = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    const VpkArchive archive(path);
    heap = mallinfo2().uordblks - before;
    held = archive.held_bytes();
    benchmark::DoNotOptimize(archive.size());
  }
  const auto per_entry = [](std::size_t bytes) {
    return benchmark::Counter(static_cast<double>(bytes) / kTreeEntries);
  };
  state.counters["held_per_entry"] = per_entry(held);
  state.counters["heap_per_entry"] = per_entry(heap);
  state.counters["tree_per_entry"] = per_entry(files().large_tree_bytes());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTreeEntries));
}
BENCHMARK(BM_VpkOpen)->Unit(benchmark::kMillisecond);

// The floor of opening: the header and the tree's bytes read, nothing walked.
void BM_VpkOpenFloor(benchmark::State& state) {
  const fs::path path = files().large_tree();
  for (auto _ : state) {
    const VpkFile file(path);
    std::vector<std::uint8_t> bytes;
    file.append(0, 12 + files().large_tree_bytes(), bytes, "the tree");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTreeEntries));
}
BENCHMARK(BM_VpkOpenFloor)->Unit(benchmark::kMillisecond);

// A worker's share of an archive: every texture in archive order through one reader, with the
// CRC-32 checked.
void BM_VpkReadEntries(benchmark::State& state) {
  const VpkArchive archive(files().read_set());
  std::vector<VpkEntry> entries;
  for (const std::size_t index : archive.vtf_entries()) entries.push_back(archive.entry(index));
  for (auto _ : state) {
    VpkEntryReader reader(archive.path());
    for (const VpkEntry& entry : entries) benchmark::DoNotOptimize(reader.read(entry).data());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kReadEntries * kEntrySize));
}
BENCHMARK(BM_VpkReadEntries)->Unit(benchmark::kMillisecond);

// The same bytes as loose files, each opened, read and closed.
void BM_VpkReadLooseFiles(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& path : files().loose_files()) {
      const VpkFile file(path);
      std::vector<std::uint8_t> bytes;
      file.append(0, file.size(), bytes, "the file");
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kReadEntries * kEntrySize));
}
BENCHMARK(BM_VpkReadLooseFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarl
