#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "quarl/driver/main.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "quarl/cli/hints.hpp"
#include "quarl/cli/messages.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/driver/info_task.hpp"
#include "quarl/driver/setup.hpp"
#include "quarl/driver/task.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/task_runner/task_runner.hpp"
#include "quarl/terminal/console.hpp"
#include "quarl/terminal/progress.hpp"
#include "quarl/terminal/style.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

struct ProcessResult {
  int status = 0;
  bool any_io_ready = false;
  bool any_io_done = false;
  RunTotals totals;
  /// The quoted forms of the files that failed, in the order they failed.
  std::vector<std::string> failed;
};

// Failed files listed again below the summary, so that they do not scroll away unseen.
constexpr std::size_t kFailedFilesListed = 20;

int collect_inputs(TaskContext& context, const MainArguments& options, bool show_progress);
void report_archive_failures(const ArchiveInputs& archives);
std::vector<Task> make_tasks(const TaskContext& context);
template <class TaskT>
std::unique_ptr<TaskRunnerFor<TaskT>> choose_runner(const MainArguments& options,
                                                    std::size_t task_count,
                                                    std::function<void()> initializer,
                                                    WorkerProgramCall program,
                                                    QuestionAnswerer answerer = {});
int run_info(const MainArguments& options);
ProcessResult process_tasks(const TaskRunnerFor<Task>& runner, std::span<const Task> tasks,
                            const MainArguments& options);
void print_summary(const ProcessResult& result);
void print_message(const std::string& message);
std::string last_line(const std::string& report);

}  // namespace

int run_main(const MainArguments& arguments) {
  if (arguments.output_file && arguments.output_directory) {
    throw ValueError("Output file and directory is mutually exclusive");
  }
  const MainArguments options = with_declared_defaults(arguments);
  if (*options.info) return run_info(options);
  const bool show_progress = !*options.no_progress;

  install_temporary_file_cleanup();
  keep_buffers_in_the_heap();
  const Conversion conversion = build_conversion(options, true);
  TaskContext context{.pipeline = conversion.pipeline.get(),
                      .input_paths = InputPaths({}),
                      .output_directories = OutputDirectories(options.output_directory),
                      .output_file = options.output_file};
  const int search_status = collect_inputs(context, options, show_progress);
  report_archive_failures(context.archives);
  const auto tasks = make_tasks(context);
  OutputClaims claims;
  const auto runner = choose_runner<Task>(options, tasks.size(), conversion.initializer,
                                          conversion_worker_program(options),
                                          output_claims_answerer(claims, tasks));

  auto result = process_tasks(*runner, tasks, options);
  result.status = std::max(result.status, search_status);
  // Archives that could not be read failed before the run began; the summary counts them.
  for (const ArchiveInputs::Failure& failed : context.archives.failures()) {
    result.status = 1;
    ++result.totals.failed;
    result.failed.push_back(quoted_form(path_to_utf8(failed.archive)));
  }
  if (!options.write && !*options.readback && !tasks.empty() && result.status == 0 &&
      result.any_io_ready && !result.any_io_done) {
    print_message(no_file_written_warning());
  }
  if (show_progress && (!tasks.empty() || result.totals.failed > 0)) print_summary(result);
  return result.status;
}

void main(const MainArguments& arguments) {
  int status;
  try {
    status = run_main(arguments);
  } catch (...) {
    // A failure while the run is being built: its report, then status 1.
    const std::string report = failure_report(std::current_exception());
    echo(report, EchoOptions{.nl = false, .err = true});
    if (const auto hint = hint_for_failure(last_line(report), with_declared_defaults(arguments))) {
      print_message(hint_message(*hint));
    }
    status = 1;
  }
  std::fflush(nullptr);
  std::exit(status);
}

namespace {

// A file name for the progress display: control characters neutralised, bold on a terminal.
std::string bold_on_terminal(const std::string& name) {
  return posix_tty_style(terminal_safe_text(name), stderr, TextStyle{.bold = true});
}

void print_message(const std::string& message) {
  echo(message, EchoOptions{.err = true});
}

// Replaces the directories among the inputs by the textures found in them. A directory that could
// not be listed fails like a file: an error naming it, and status 1; the search goes on with the
// others. One in which no texture was found is warned about, since a mistyped or wrong folder
// looks just like that. The exit status so far.
int resolve_directories(InputPaths& input_paths, bool show_progress) {
  struct Searched {
    fs::path::string_type prefix;  // the directory's path with a separator at its end
    std::string repr;
    bool found = false;
  };
  std::vector<Searched> directories;
  for (const InputPathEntry& entry : input_paths) {
    std::error_code ignored;
    if (!fs::is_directory(entry.path, ignored)) continue;
    fs::path::string_type prefix = (entry.path / "").native();
    directories.push_back({std::move(prefix), quoted_form(path_to_utf8(entry.path)), false});
  }
  std::size_t reported = 0;
  {
    std::optional<ProgressDisplay> display;
    if (show_progress) display.emplace(std::nullopt, false);
    DirectorySearch search = input_paths.search_in_directories("*.[vV][tT][fF]", true);
    const auto report_failures = [&] {
      for (; reported < search.failures().size(); ++reported) {
        const DirectoryFailure& failure = search.failures()[reported];
        const auto held = display ? display->hold() : ProgressDisplay::Hold{};
        print_message(
            file_error_message(quoted_form(path_to_utf8(failure.directory)),
                               "OSError: Cannot list the directory: " + failure.reason + "\n"));
        // Its error says enough: no warning that nothing was found in it as well.
        const fs::path::string_type failed = (failure.directory / "").native();
        for (Searched& directory : directories) {
          if (directory.prefix == failed) directory.found = true;
        }
      }
    };
    std::size_t without_textures = directories.size();
    for (const fs::path& found : search) {
      report_failures();
      for (Searched& directory : directories) {
        if (without_textures == 0) break;
        if (!directory.found && found.native().starts_with(directory.prefix)) {
          directory.found = true;
          --without_textures;
        }
      }
      if (display) {
        display->bar().set_text(bold_on_terminal(path_to_utf8(found.filename())));
        display->bar()();
      }
    }
    report_failures();
  }
  input_paths.remove_directories();
  for (const Searched& directory : directories) {
    if (!directory.found) print_message(no_texture_found_warning(directory.repr));
  }
  return reported == 0 ? 0 : 1;
}

// The inputs of every task: the files given and found, then the textures of the archives given.
// The search's own records and the listing of the archives go before the run starts, and so does
// the memory they held, which worker processes would otherwise start with. The exit status so
// far.
int collect_inputs(TaskContext& context, const MainArguments& options, bool show_progress) {
  std::vector<fs::path> paths = options.paths;
  const std::vector<fs::path> archives = ArchiveInputs::take_archives(paths);
  context.input_paths = InputPaths(paths);
  int status = 0;
  if (context.input_paths.has_directories()) {
    status = resolve_directories(context.input_paths, show_progress);
  }
  context.input_paths.release_index();
  context.archives = ArchiveInputs(
      options.output_directory,
      options.output_file ? ArchiveInputs::Outputs::one_file : ArchiveInputs::Outputs::per_texture);
  for (const fs::path& archive : archives) context.archives.add(archive);
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
  return status;
}

// An archive that cannot be read fails by itself, before the conversion starts; its textures are
// not tasks, and the run ends with status 1.
void report_archive_failures(const ArchiveInputs& archives) {
  for (const ArchiveInputs::Failure& failed : archives.failures()) {
    print_message(file_error_message(quoted_form(path_to_utf8(failed.archive)),
                                     failure_report(failed.failure)));
  }
}

// The input files first, then the archive textures in the order that reads them forward.
std::vector<Task> make_tasks(const TaskContext& context) {
  const std::size_t count = context.input_paths.size() + context.archives.size();
  std::vector<Task> tasks;
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tasks.emplace_back(&context, i);
  return tasks;
}

// Workers when asked for more than one, or by default for more than one task; otherwise the
// tasks run in this process.
template <class TaskT>
std::unique_ptr<TaskRunnerFor<TaskT>> choose_runner(const MainArguments& options,
                                                    std::size_t task_count,
                                                    std::function<void()> initializer,
                                                    WorkerProgramCall program,
                                                    QuestionAnswerer answerer) {
  const auto& workers = options.num_workers;
  // The command line refuses more; a library call is told before anything narrows the number.
  if (workers && *workers > kMaxWorkers) {
    throw ValueError("num_workers must be at most " + std::to_string(kMaxWorkers) + ", got " +
                     std::to_string(*workers));
  }
  if ((!workers && task_count > 1) || (workers && *workers > 1)) {
    return std::make_unique<ParallelRunner<TaskT>>(
        workers ? std::optional<int>(static_cast<int>(*workers)) : std::nullopt,
        std::move(initializer), std::move(program), std::move(answerer));
  }
  return std::make_unique<SequentialRunner<TaskT>>(std::move(answerer));
}

// The header of every input instead of a conversion. The texts go to standard output in the
// order of the inputs, whatever order the workers finish in; errors go where they always do.
int run_info(const MainArguments& options) {
  TaskContext context{nullptr, InputPaths({}), OutputDirectories(std::nullopt), std::nullopt};
  // No progress display: it would share the terminal with the info on standard output.
  const int search_status = collect_inputs(context, options, false);
  report_archive_failures(context.archives);
  std::vector<InfoTask> tasks;
  const std::size_t count = context.input_paths.size() + context.archives.size();
  tasks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tasks.emplace_back(&context, i, *options.json);
  const auto runner =
      choose_runner<InfoTask>(options, tasks.size(), nullptr, info_worker_program(*options.json));
  int status = 0;
  std::map<std::size_t, std::string> finished_early;
  std::size_t next = 0;
  auto pairs = (*runner)(tasks);
  while (auto pair = pairs->next()) {
    const auto index = static_cast<std::size_t>(pair->task - tasks.data());
    if (pair->result) {
      finished_early.emplace(index, std::move(pair->result->text));
    } else {
      status = 1;
      print_message(file_error_message(pair->task->repr(), failure_report(pair->failure)));
      finished_early.emplace(index, std::string());
    }
    for (auto first = finished_early.begin(); first != finished_early.end() && first->first == next;
         first = finished_early.begin()) {
      echo(first->second, EchoOptions{.nl = false});
      finished_early.erase(first);
      ++next;
    }
  }
  std::fflush(stdout);
  if (!context.archives.failures().empty()) status = 1;
  return std::max(status, search_status);
}

ProcessResult process_tasks(const TaskRunnerFor<Task>& runner, std::span<const Task> tasks,
                            const MainArguments& options) {
  const auto started = std::chrono::steady_clock::now();
  ProcessResult result;
  std::optional<ProgressDisplay> display;
  if (!*options.no_progress) display.emplace(tasks.size(), true);
  bool overwrite_warning_shown = false;
  std::set<std::string> hints_shown;
  auto pairs = runner(tasks);
  while (auto pair = pairs->next()) {
    const Task& task = *pair->task;
    if (pair->result) {
      const Receipt& receipt = *pair->result;
      result.any_io_ready |= receipt.io_ready;
      result.any_io_done |= receipt.io_done;
      const bool written_twice =
          std::any_of(receipt.output_written.begin(), receipt.output_written.end(),
                      [](const auto& entry) { return entry.second > 1; });
      if (written_twice && !overwrite_warning_shown) {
        const auto held = display ? display->hold() : ProgressDisplay::Hold{};
        print_message(overwrite_warning(task.repr()));
        overwrite_warning_shown = true;
      }
      ++result.totals.converted;
      for (const auto& [path, count] : receipt.output_written)
        result.totals.images_written += count;
      result.totals.left_alone += receipt.outputs_left_alone;
      if (receipt.no_image) {
        const auto held = display ? display->hold() : ProgressDisplay::Hold{};
        print_message(no_image_warning(task.repr()));
      }
      if (display) {
        display->bar()(!receipt.io_done);
        display->bar().set_text(bold_on_terminal(task.name()));
      }
    } else {
      result.status = 1;
      ++result.totals.failed;
      result.failed.push_back(task.repr());
      const std::string report = failure_report(pair->failure);
      const auto held = display ? display->hold() : ProgressDisplay::Hold{};
      if (display) display->bar().failed();
      print_message(file_error_message(task.repr(), report));
      // Each hint once a run: the same failure in a thousand files needs it once.
      const auto hint = hint_for_failure(last_line(report), options);
      if (hint && hints_shown.insert(*hint).second) print_message(hint_message(*hint));
    }
  }
  display.reset();  // its last line comes before the summary
  result.totals.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

void print_summary(const ProcessResult& result) {
  print_message(run_summary(result.totals));
  if (!result.failed.empty() && is_interactive_terminal(::fileno(stderr))) {
    print_message(failed_files_list(result.failed, kFailedFilesListed));
  }
}

// The last line of a failure report, "Kind: message", which says what failed.
std::string last_line(const std::string& report) {
  std::string_view text = report;
  while (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t start = text.rfind('\n');
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

}  // namespace
}  // namespace quarl
