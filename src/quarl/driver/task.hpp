// The task of one input file, and the worker program that runs such tasks in a new copy of the
// executable: what a task and the run's options look like on the wire.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarl/cli/params.hpp"
#include "quarl/core/byte_codec.hpp"
#include "quarl/core/pipeline/receipt.hpp"
#include "quarl/driver/archive_inputs.hpp"
#include "quarl/driver/claims.hpp"
#include "quarl/driver/setup.hpp"
#include "quarl/filesystem/input_paths.hpp"
#include "quarl/filesystem/output_directories.hpp"
#include "quarl/task_runner/controller_link.hpp"
#include "quarl/task_runner/worker_program.hpp"
#include "quarl/vpk/entry_readers.hpp"

namespace quarl {

/// What the tasks of a run share: the pipeline, the input files, the textures of the input
/// archives and where their outputs go. Every input is known before the first file is converted,
/// so a run of a hundred thousand files holds them all at once: they stay in the compact input
/// paths and archive trees, and a task is an index into them.
struct TaskContext {
  const VtfPipeline* pipeline = nullptr;
  InputPaths input_paths;
  OutputDirectories output_directories;
  std::optional<std::filesystem::path> output_file;
  ArchiveInputs archives{std::nullopt};
  /// How this process reads archive entries; each worker has its own (a forked worker its copy).
  mutable VpkEntryReaders entry_readers{};
};

/// The input of a task as it travels to a worker started as a new copy: an input file, or an
/// archive with the entry's place in it.
struct TaskInput {
  /// The input file, or the archive file.
  std::filesystem::path file;
  /// The entry, for an archive texture.
  std::optional<VpkEntry> entry;

  /// The plain text form: the input path, or "ARCHIVE:dir/name.vtf" for an archive entry.
  std::string str() const;
  /// The input's bytes: the entry read through `readers`, or the file's contents.
  std::vector<std::uint8_t> entry_bytes(VpkEntryReaders& readers) const;
};
void write_task_input(ByteWriter& writer, const TaskInput& input);
/// The input that `write_task_input` wrote; a ValueError for malformed bytes.
TaskInput read_task_input(ByteReader& reader);

/// One unit of work per input file or archive texture: 16 bytes, so that the task list does not
/// show beside the rest of the process. The input files come first, then the archive textures.
/// Its destination is worked out when it runs.
class Task {
 public:
  Task(const TaskContext* context, std::size_t index) : context_(context), index_(index) {}

  /// Converts the input file or archive entry into its destination, claiming each output file
  /// through `link` before it is written or read back.
  Receipt operator()(ControllerLink& link) const;

  /// The input's file name, as the progress display shows it.
  std::string name() const;
  /// The plain text form: the input path, or "ARCHIVE:dir/name.vtf" for an archive entry.
  std::string str() const;
  /// The form every message shows.
  std::string repr() const;

  /// The input, as it travels to a worker.
  TaskInput input() const;

  /// What travels to a worker started as a new copy: the input (a path, or an archive with the
  /// entry's place in it) and the destination, paths as UTF-8.
  friend std::string to_wire(const Task& task);

 private:
  /// The position among the archive textures, absent for an input file.
  std::optional<std::size_t> texture() const;

  const TaskContext* context_;
  std::size_t index_;
};

/// The run's options as they travel to a worker started as a new copy: every parameter of the
/// command but the input paths.
std::string options_to_wire(const MainArguments& options);
/// The options that `options_to_wire` wrote; a ValueError for malformed bytes.
MainArguments options_from_wire(std::string_view bytes);

/// How the controller answers a task's claim of an output file: nothing when granted, else the
/// quoted form of the input that holds the output.
QuestionAnswerer output_claims_answerer(OutputClaims& claims, std::span<const Task> tasks);

/// The worker program of a conversion with these options: a worker started as a new copy builds
/// the same pipeline from them and then converts the tasks it is sent.
WorkerProgramCall conversion_worker_program(const MainArguments& options);

}  // namespace quarl
