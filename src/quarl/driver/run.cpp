#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "quarl/driver/main.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "quarl/cli/messages.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/driver/setup.hpp"
#include "quarl/driver/task.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/task_runner/task_runner.hpp"
#include "quarl/terminal/progress.hpp"
#include "quarl/terminal/style.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

struct ProcessResult {
  int status = 0;
  bool any_io_ready = false;
  bool any_io_done = false;
};

int collect_inputs(TaskContext& context, const MainArguments& options, bool show_progress);
std::vector<Task> make_tasks(const TaskContext& context);
std::unique_ptr<TaskRunnerFor<Task>> choose_runner(const MainArguments& options,
                                                   std::size_t task_count,
                                                   const Conversion& conversion);
ProcessResult process_tasks(const TaskRunnerFor<Task>& runner, std::span<const Task> tasks,
                            bool show_progress);
void print_message(const std::string& message);

}  // namespace

int run_main(const MainArguments& arguments) {
  if (arguments.output_file && arguments.output_directory) {
    throw ValueError("Output file and directory is mutually exclusive");
  }
  const MainArguments options = with_declared_defaults(arguments);
  const bool show_progress = !*options.no_progress;

  install_temporary_file_cleanup();
  keep_buffers_in_the_heap();
  const Conversion conversion = build_conversion(options, true);
  TaskContext context{conversion.pipeline.get(), InputPaths({}),
                      OutputDirectories(options.output_directory), options.output_file};
  const int search_status = collect_inputs(context, options, show_progress);
  const auto tasks = make_tasks(context);
  const auto runner = choose_runner(options, tasks.size(), conversion);

  const auto result = process_tasks(*runner, tasks, show_progress);
  const int status = std::max(search_status, result.status);
  if (!options.write && !*options.readback && !tasks.empty() && status == 0 &&
      result.any_io_ready && !result.any_io_done) {
    print_message(no_file_written_warning());
  }
  return status;
}

void main(const MainArguments& arguments) {
  int status;
  try {
    status = run_main(arguments);
  } catch (...) {
    // A failure while the run is being built: its report, then status 1.
    echo(failure_report(std::current_exception()), EchoOptions{.nl = false, .err = true});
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

// A directory that could not be listed fails like a file: an error naming it, and status 1;
// the search goes on with the others. The exit status so far.
int resolve_directories(InputPaths& input_paths, bool show_progress) {
  std::optional<ProgressDisplay> display;
  if (show_progress) display.emplace(std::nullopt, false);
  DirectorySearch search = input_paths.search_in_directories("*.[vV][tT][fF]", true);
  std::size_t reported = 0;
  const auto report_failures = [&] {
    for (; reported < search.failures().size(); ++reported) {
      const DirectoryFailure& failure = search.failures()[reported];
      const auto held = display ? display->hold() : ProgressDisplay::Hold{};
      print_message(
          file_error_message(quoted_form(path_to_utf8(failure.directory)),
                             "OSError: Cannot list the directory: " + failure.reason + "\n"));
    }
  };
  for (const fs::path& found : search) {
    report_failures();
    if (display) {
      display->bar().set_text(bold_on_terminal(path_to_utf8(found.filename())));
      display->bar()();
    }
  }
  report_failures();
  input_paths.remove_directories();
  return reported == 0 ? 0 : 1;
}

// The inputs of every task. The search's own records go before the run starts, and so does the
// memory they held, which worker processes would otherwise start with. The exit status so far.
int collect_inputs(TaskContext& context, const MainArguments& options, bool show_progress) {
  context.input_paths = InputPaths(options.paths);
  int status = 0;
  if (context.input_paths.has_directories()) {
    status = resolve_directories(context.input_paths, show_progress);
  }
  context.input_paths.release_index();
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
  return status;
}

std::vector<Task> make_tasks(const TaskContext& context) {
  std::vector<Task> tasks;
  tasks.reserve(context.input_paths.size());
  for (std::size_t i = 0; i < context.input_paths.size(); ++i) tasks.emplace_back(&context, i);
  return tasks;
}

// Workers when asked for more than one, or by default for more than one task; otherwise the
// tasks run in this process.
std::unique_ptr<TaskRunnerFor<Task>> choose_runner(const MainArguments& options,
                                                   std::size_t task_count,
                                                   const Conversion& conversion) {
  const auto& workers = options.num_workers;
  // The command line refuses more; a library call is told before anything narrows the number.
  if (workers && *workers > kMaxWorkers) {
    throw ValueError("num_workers must be at most " + std::to_string(kMaxWorkers) + ", got " +
                     std::to_string(*workers));
  }
  if ((!workers && task_count > 1) || (workers && *workers > 1)) {
    return std::make_unique<ParallelRunner<Task>>(
        workers ? std::optional<int>(static_cast<int>(*workers)) : std::nullopt,
        conversion.initializer, conversion_worker_program(options));
  }
  return std::make_unique<SequentialRunner<Task>>();
}

ProcessResult process_tasks(const TaskRunnerFor<Task>& runner, std::span<const Task> tasks,
                            bool show_progress) {
  ProcessResult result;
  std::optional<ProgressDisplay> display;
  if (show_progress) display.emplace(tasks.size(), true);
  bool overwrite_warning_shown = false;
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
      if (receipt.no_image) {
        const auto held = display ? display->hold() : ProgressDisplay::Hold{};
        print_message(no_image_warning(task.repr()));
      }
      if (display) {
        display->bar()(!receipt.io_done);
        display->bar().set_text(bold_on_terminal(path_to_utf8(task.input_file().filename())));
      }
    } else {
      result.status = 1;
      const auto held = display ? display->hold() : ProgressDisplay::Hold{};
      print_message(file_error_message(task.repr(), failure_report(pair->failure)));
    }
  }
  return result;
}

}  // namespace
}  // namespace quarl
