// The task of one input file, and the worker program that runs such tasks in a new copy of the
// executable: what a task and the run's options look like on the wire.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarl/cli/params.hpp"
#include "quarl/core/pipeline/receipt.hpp"
#include "quarl/driver/claims.hpp"
#include "quarl/driver/setup.hpp"
#include "quarl/filesystem/input_paths.hpp"
#include "quarl/filesystem/output_directories.hpp"
#include "quarl/task_runner/controller_link.hpp"
#include "quarl/task_runner/worker_program.hpp"

namespace quarl {

/// What the tasks of a run share: the pipeline, the input files and where their outputs go.
/// Every input is known before the first file is converted, so a run of a hundred thousand files
/// holds them all at once: they stay in the compact input paths, and a task is an index into them.
struct TaskContext {
  const VtfPipeline* pipeline = nullptr;
  InputPaths input_paths;
  OutputDirectories output_directories;
  std::optional<std::filesystem::path> output_file;
};

/// One unit of work per input file: 16 bytes, so that the task list does not show beside the
/// rest of the process. Its destination is worked out when it runs.
class Task {
 public:
  Task(const TaskContext* context, std::size_t index) : context_(context), index_(index) {}

  /// Converts the input file into its destination, claiming each output file through `link`
  /// before it is written or read back.
  Receipt operator()(ControllerLink& link) const;

  std::filesystem::path input_file() const;
  /// The plain text form: the input path.
  std::string str() const;
  /// The form every message shows.
  std::string repr() const;

  /// What travels to a worker started as a new copy: the input and the destination, as UTF-8.
  friend std::string to_wire(const Task& task);

 private:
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
