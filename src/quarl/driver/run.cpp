#include "quarl/driver/main.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>

#include "quarl/cli/messages.hpp"
#include "quarl/cli/params.hpp"
#include "quarl/terminal/style.hpp"
#include "quarl/core/byte_codec.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/image/io/image_io.hpp"
#include "quarl/core/image/io/raw_io.hpp"
#include "quarl/core/image/modifier/hdr_to_ldr_modifier.hpp"
#include "quarl/core/pipeline/pipeline.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/core/texture/filter/index_filter.hpp"
#include "quarl/core/texture/filter/resolution.hpp"
#include "quarl/filesystem/input_paths.hpp"
#include "quarl/filesystem/output_directories.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/terminal/progress.hpp"
#include "quarl/task_runner/task_runner.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/namer.hpp"
#include "quarl/vtf/decoder.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFormatSkip = "skip";
// The worker program of a conversion, for workers started as new copies of the executable.
constexpr std::string_view kConversionProgram = "convert";

using VtfPipeline = Pipeline<VtfTexture>;

// The IO members of the pipeline and the routine every worker runs before its first task.
struct PipelineIO {
  std::optional<ImageIOMapping> image_io_write;
  std::optional<ImageIOMapping> image_io_readback;
  std::shared_ptr<const RawIO> raw_io_write;
  std::shared_ptr<const RawIO> raw_io_readback;
};

// What the tasks of a run share: the pipeline, the input files and where their outputs go.
// Every input is known before the first file is converted, so a run of a hundred thousand files
// holds them all at once: they stay in the compact input paths, and a task is an index into them.
struct TaskContext {
  const VtfPipeline* pipeline = nullptr;
  InputPaths input_paths;
  OutputDirectories output_directories;
  std::optional<fs::path> output_file;
};

// One unit of work per input file: 16 bytes, so that the task list does not show beside the
// rest of the process. Its destination is worked out when it runs.
class Task {
 public:
  Task(const TaskContext* context, std::size_t index) : context_(context), index_(index) {}

  Receipt operator()() const {
    const InputPathEntry entry = context_->input_paths[index_];
    if (context_->output_file) {
      return (*context_->pipeline)(entry.path, {*context_->output_file, std::nullopt});
    }
    return (*context_->pipeline)(
        entry.path, {std::nullopt, context_->output_directories(entry.path, entry.base_directory)});
  }

  fs::path input_file() const { return path_from_utf8(str()); }

  /// What travels to a worker started as a new copy: the input and the destination, as UTF-8.
  friend std::string to_wire(const Task& task) {
    const InputPathEntry entry = task.context_->input_paths[task.index_];
    const TaskContext& context = *task.context_;
    ByteWriter writer;
    writer.text(path_to_utf8(entry.path));
    writer.u8(context.output_file ? 1 : 0);
    writer.text(path_to_utf8(context.output_file
                                 ? *context.output_file
                                 : context.output_directories(entry.path, entry.base_directory)));
    return std::move(writer).bytes();
  }
  /// The plain text form: the input path.
  std::string str() const { return context_->input_paths.path_text(index_); }
  /// The form every message shows.
  std::string repr() const { return quoted_form(str()); }

 private:
  const TaskContext* context_;
  std::size_t index_;
};

// Runs a task that came over the wire in a worker started as a new copy.
Receipt run_sent_task(std::string_view bytes, const VtfPipeline& pipeline) {
  ByteReader reader(bytes, "conversion task");
  const fs::path input = path_from_utf8(reader.text("input file"));
  const bool to_file = reader.u8("destination kind") != 0;
  fs::path destination = path_from_utf8(reader.text("destination"));
  reader.expect_end();
  if (to_file) return pipeline(input, {std::move(destination), std::nullopt});
  return pipeline(input, {std::nullopt, std::move(destination)});
}

// Format names for which the compression-control warning was printed; lives as long as the
// process so that each distinct name is warned about once.
std::vector<std::string>& unhandled_compression_formats() {
  static std::vector<std::string> formats;
  return formats;
}

std::vector<std::string> split_formats(const std::string& formats) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto bar = formats.find('|', start);
    pieces.push_back(formats.substr(start, bar - start));
    if (bar == std::string::npos) return pieces;
    start = bar + 1;
  }
}

// A file name for the progress display: control characters neutralised, bold on a terminal.
std::string bold_on_terminal(const std::string& name) {
  return posix_tty_style(terminal_safe_text(name), stderr, TextStyle{.bold = true});
}

void print_message(const std::string& message) {
  echo(message, EchoOptions{.err = true});
}

// Every file brings buffers of texture size (its bytes, the decoded pixels, the writer's copy)
// that live for that file only. The allocator would map and unmap each of them, so every page
// of every buffer would be faulted in anew, which costs more than decoding it. Kept in the heap
// instead, the pages are reused from file to file; the peak is still what the largest texture
// of the run needs.
void keep_buffers_in_the_heap() {
#ifdef __GLIBC__
  constexpr int kLargestHeapBlock = 512 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  ::mallopt(M_TRIM_THRESHOLD, kLargestHeapBlock);
#endif
}

std::vector<std::unique_ptr<const TextureFilter>> get_filters(
    bool mipmaps, std::optional<std::int64_t> min_resolution,
    std::optional<std::int64_t> max_resolution, bool closest_resolution,
    const std::optional<IndexSlice>& frames, const std::optional<IndexSlice>& faces,
    const std::optional<IndexSlice>& slices) {
  std::vector<std::unique_ptr<const TextureFilter>> filters;
  if (frames) filters.push_back(std::make_unique<FrameFilter>(*frames));
  if (faces) filters.push_back(std::make_unique<FaceFilter>(*faces));
  if (slices) filters.push_back(std::make_unique<SliceFilter>(*slices));
  if (min_resolution || max_resolution) {
    filters.push_back(
        std::make_unique<ResolutionFilter>(min_resolution, max_resolution, closest_resolution));
  }
  if (!mipmaps) {
    // Only the highest mipmap level that the filters before left.
    filters.push_back(std::make_unique<MipmapFilter>(IndexSlice{-1, std::nullopt, std::nullopt},
                                                     MipmapFilter::Last::filtered));
  }
  return filters;
}

std::shared_ptr<const ImageIO> create_image_io(const std::string& output_format,
                                               const ImageIOWriteOptions& write_defaults,
                                               bool warn) {
  if (output_format == kFormatSkip) return nullptr;
  auto io = std::make_shared<const ImageIO>(output_format, write_defaults);
  if (warn && write_defaults.compress) {
    const ImageIOWriteOptions honoured(*io->write_defaults());
    auto& warned = unhandled_compression_formats();
    if (!honoured.compress &&
        std::find(warned.begin(), warned.end(), output_format) == warned.end()) {
      print_message(compression_control_warning(output_format));
      warned.push_back(output_format);
    }
  }
  return io;
}

std::pair<PipelineIO, std::function<void()>> create_io(std::optional<bool> write, bool readback,
                                                       bool raw, const std::string& ldr_format,
                                                       const std::string& hdr_format,
                                                       std::optional<bool> compress,
                                                       std::int64_t fps, bool in_controller) {
  FileIOWriteOptions base_defaults;
  base_defaults.overwrite = write.value_or(false);
  PipelineIO pipeline_io;

  if (raw) {
    RawIOWriteOptions raw_defaults;
    raw_defaults.merge(base_defaults);
    auto raw_io = std::make_shared<const RawIO>(raw_defaults);
    if (write != false) pipeline_io.raw_io_write = raw_io;
    if (readback) pipeline_io.raw_io_readback = raw_io;
    return {std::move(pipeline_io), nullptr};
  }

  const auto ldr = split_formats(ldr_format);
  const auto hdr = split_formats(hdr_format);
  std::vector<std::string> initialized;
  for (const auto* pieces : {&ldr, &hdr}) {
    for (const auto& piece : *pieces) {
      if (piece != kFormatSkip) initialized.push_back(piece);
    }
  }
  std::function<void()> initializer = [initialized] { ImageIO::initialize(initialized); };
  // Here in the controlling process; a worker started as a new copy runs it here as well, since
  // the image IO it builds next needs it.
  initializer();

  ImageIOWriteOptions image_defaults;
  image_defaults.merge(base_defaults);
  image_defaults.fps = fps;
  image_defaults.compress = compress;

  const auto multi = [](const std::vector<std::string>& pieces) {
    return pieces.size() > 1 ? pieces[1] : pieces[0];
  };
  const std::tuple<Quantity, ImageDynamicRange, std::string> slots[] = {
      {Quantity::single, ImageDynamicRange::ldr, ldr[0]},
      {Quantity::single, ImageDynamicRange::hdr, hdr[0]},
      {Quantity::multi, ImageDynamicRange::ldr, multi(ldr)},
      {Quantity::multi, ImageDynamicRange::hdr, multi(hdr)},
  };
  ImageIOMapping mapping;
  for (const auto& [quantity, range, format] : slots) {
    if (auto io = create_image_io(format, image_defaults, in_controller)) {
      mapping[{quantity, range}] = io;
    }
  }
  if (write != false) pipeline_io.image_io_write = mapping;
  if (readback) pipeline_io.image_io_readback = mapping;
  return {std::move(pipeline_io), std::move(initializer)};
}

void resolve_directories(InputPaths& input_paths, bool show_progress) {
  std::optional<ProgressDisplay> display;
  if (show_progress) display.emplace(std::nullopt, false);
  for (const fs::path& found : input_paths.search_in_directories("*.[vV][tT][fF]", true)) {
    if (display) {
      display->bar().set_text(bold_on_terminal(path_to_utf8(found.filename())));
      display->bar()();
    }
  }
  input_paths.remove_directories();
}

// The inputs of every task. The search's own records go before the run starts, and so does the
// memory they held, which worker processes would otherwise start with.
void collect_inputs(TaskContext& context, const MainArguments& arguments, bool show_progress) {
  context.input_paths = InputPaths(arguments.paths);
  if (context.input_paths.has_directories()) {
    resolve_directories(context.input_paths, show_progress);
  }
  context.input_paths.release_index();
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

std::vector<Task> make_tasks(const TaskContext& context) {
  std::vector<Task> tasks;
  tasks.reserve(context.input_paths.size());
  for (std::size_t i = 0; i < context.input_paths.size(); ++i) tasks.emplace_back(&context, i);
  return tasks;
}

struct ProcessResult {
  int status = 0;
  bool any_io_ready = false;
  bool any_io_done = false;
};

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

// What every process of a run builds from the options: the controlling process, and each worker
// started as a new copy of the executable, which gets the same options in its setup.
struct Conversion {
  std::unique_ptr<const VtfPipeline> pipeline;
  std::function<void()> initializer;
};

// Only the controlling process prints, so a worker builds without the warnings.
Conversion build_conversion(const MainArguments& arguments, bool controller) {
  const auto& params = command_params();
  const auto ldr_format =
      apply_param_default<std::string>(params, "ldr_format", arguments.ldr_format);
  const auto hdr_format =
      apply_param_default<std::string>(params, "hdr_format", arguments.hdr_format);
  const auto mipmaps = apply_param_default<bool>(params, "mipmaps", arguments.mipmaps);
  const auto closest_resolution =
      apply_param_default<bool>(params, "closest_resolution", arguments.closest_resolution);
  const auto animate = apply_param_default<bool>(params, "animate", arguments.animate);
  const auto fps = apply_param_default<std::int64_t>(params, "fps", arguments.fps);
  const auto separate_channels =
      apply_param_default<bool>(params, "separate_channels", arguments.separate_channels);
  const auto overbright_factor =
      apply_param_default<double>(params, "overbright_factor", arguments.overbright_factor);
  const auto hdr_to_ldr = apply_param_default<bool>(params, "hdr_to_ldr", arguments.hdr_to_ldr);
  const auto low_res_img = apply_param_default<bool>(params, "low_res_img", arguments.low_res_img);
  const auto raw = apply_param_default<bool>(params, "raw", arguments.raw);
  const auto readback = apply_param_default<bool>(params, "readback", arguments.readback);

  VtfPipeline::Stages stages;
  stages.input_extension_pattern.emplace("\\.vtf$", Regex::Flags{.caseless = true});
  stages.extractor = std::make_unique<VtfExtractor>(low_res_img);
  stages.filter = std::make_unique<TextureCombinedFilter>(
      get_filters(mipmaps, arguments.min_resolution, arguments.max_resolution, closest_resolution,
                  arguments.frames, arguments.faces, arguments.slices));
  stages.decoder = std::make_unique<VtfDecoder>(arguments.dynamic_range, overbright_factor);
  stages.namer = std::make_unique<Vtf2TgaLikeNamer>(mipmaps, !animate);

  PipelineRoutes::Settings settings;
  settings.animate = animate;
  settings.separate_channels = separate_channels;
  if (hdr_to_ldr) settings.modifiers.push_back(std::make_shared<HdrToLdrModifier>());
  auto [pipeline_io, initializer] = create_io(arguments.write, readback, raw, ldr_format,
                                              hdr_format, arguments.compress, fps, controller);
  if (pipeline_io.image_io_write) settings.image_io_write = *pipeline_io.image_io_write;
  if (pipeline_io.image_io_readback) settings.image_io_readback = *pipeline_io.image_io_readback;
  settings.raw_io_write = pipeline_io.raw_io_write;
  settings.raw_io_readback = pipeline_io.raw_io_readback;
  return {std::make_unique<const VtfPipeline>(std::move(stages), std::move(settings)),
          std::move(initializer)};
}

// The setup of a worker started as a new copy: the options its pipeline is built from. The input
// paths, destinations and the controller's own settings stay behind: tasks carry what they need.
template <class T, class Write>
void write_optional(ByteWriter& writer, const std::optional<T>& value, Write write) {
  writer.u8(value ? 1 : 0);
  if (value) write(*value);
}

template <class Read>
auto read_optional(ByteReader& reader, std::string_view field, Read read)
    -> std::optional<decltype(read())> {
  if (reader.u8(field) == 0) return std::nullopt;
  return read();
}

std::string conversion_setup(const MainArguments& arguments) {
  ByteWriter writer;
  const auto text = [&](const std::string& value) { writer.text(value); };
  const auto flag = [&](bool value) { writer.u8(value ? 1 : 0); };
  const auto integer = [&](std::int64_t value) { writer.u64(static_cast<std::uint64_t>(value)); };
  const auto slice = [&](const IndexSlice& value) {
    write_optional(writer, value.start, integer);
    write_optional(writer, value.stop, integer);
    write_optional(writer, value.step, integer);
  };
  write_optional(writer, arguments.ldr_format, text);
  write_optional(writer, arguments.hdr_format, text);
  write_optional(writer, arguments.dynamic_range,
                 [&](ImageDynamicRange value) { writer.u8(static_cast<std::uint8_t>(value)); });
  write_optional(writer, arguments.mipmaps, flag);
  write_optional(writer, arguments.min_resolution, integer);
  write_optional(writer, arguments.max_resolution, integer);
  write_optional(writer, arguments.closest_resolution, flag);
  write_optional(writer, arguments.frames, slice);
  write_optional(writer, arguments.faces, slice);
  write_optional(writer, arguments.slices, slice);
  write_optional(writer, arguments.animate, flag);
  write_optional(writer, arguments.fps, integer);
  write_optional(writer, arguments.separate_channels, flag);
  write_optional(writer, arguments.overbright_factor,
                 [&](double value) { writer.u64(std::bit_cast<std::uint64_t>(value)); });
  write_optional(writer, arguments.hdr_to_ldr, flag);
  write_optional(writer, arguments.low_res_img, flag);
  write_optional(writer, arguments.compress, flag);
  write_optional(writer, arguments.raw, flag);
  write_optional(writer, arguments.write, flag);
  write_optional(writer, arguments.readback, flag);
  return std::move(writer).bytes();
}

MainArguments conversion_arguments(std::string_view setup) {
  ByteReader reader(setup, "conversion setup");
  const auto text = [&] { return std::string(reader.text("format")); };
  const auto flag = [&] { return reader.u8("flag") != 0; };
  const auto integer = [&] { return static_cast<std::int64_t>(reader.u64("integer")); };
  const auto slice = [&] {
    IndexSlice value;
    value.start = read_optional(reader, "slice start", integer);
    value.stop = read_optional(reader, "slice stop", integer);
    value.step = read_optional(reader, "slice step", integer);
    return value;
  };
  MainArguments arguments;
  arguments.ldr_format = read_optional(reader, "ldr_format", text);
  arguments.hdr_format = read_optional(reader, "hdr_format", text);
  arguments.dynamic_range = read_optional(reader, "dynamic_range", [&] {
    const std::uint8_t value = reader.u8("dynamic_range");
    if (value > static_cast<std::uint8_t>(ImageDynamicRange::hdr)) {
      reader.fail("dynamic_range", "unknown dynamic range " + std::to_string(value));
    }
    return static_cast<ImageDynamicRange>(value);
  });
  arguments.mipmaps = read_optional(reader, "mipmaps", flag);
  arguments.min_resolution = read_optional(reader, "min_resolution", integer);
  arguments.max_resolution = read_optional(reader, "max_resolution", integer);
  arguments.closest_resolution = read_optional(reader, "closest_resolution", flag);
  arguments.frames = read_optional(reader, "frames", slice);
  arguments.faces = read_optional(reader, "faces", slice);
  arguments.slices = read_optional(reader, "slices", slice);
  arguments.animate = read_optional(reader, "animate", flag);
  arguments.fps = read_optional(reader, "fps", integer);
  arguments.separate_channels = read_optional(reader, "separate_channels", flag);
  arguments.overbright_factor = read_optional(
      reader, "overbright_factor", [&] { return std::bit_cast<double>(reader.u64("factor")); });
  arguments.hdr_to_ldr = read_optional(reader, "hdr_to_ldr", flag);
  arguments.low_res_img = read_optional(reader, "low_res_img", flag);
  arguments.compress = read_optional(reader, "compress", flag);
  arguments.raw = read_optional(reader, "raw", flag);
  arguments.write = read_optional(reader, "write", flag);
  arguments.readback = read_optional(reader, "readback", flag);
  reader.expect_end();
  return arguments;
}

// A worker started as a new copy builds the controller's pipeline from the setup, runs the same
// IO initializer, and then converts the files it is sent.
WorkerTaskRoutine start_conversion_worker(std::string_view setup) {
  install_temporary_file_cleanup();
  keep_buffers_in_the_heap();
  // Building runs the IO initializer, as a forked worker runs it when it starts.
  auto conversion =
      std::make_shared<Conversion>(build_conversion(conversion_arguments(setup), false));
  return [conversion](std::string_view bytes) {
    return to_wire(run_sent_task(bytes, *conversion->pipeline));
  };
}

const WorkerProgramRegistration conversion_program(std::string(kConversionProgram),
                                                   start_conversion_worker);

}  // namespace

int run_main(const MainArguments& arguments) {
  if (arguments.output_file && arguments.output_directory) {
    throw ValueError("Output file and directory is mutually exclusive");
  }
  const auto& params = command_params();
  const auto readback = apply_param_default<bool>(params, "readback", arguments.readback);
  const auto no_progress = apply_param_default<bool>(params, "no_progress", arguments.no_progress);

  install_temporary_file_cleanup();
  keep_buffers_in_the_heap();
  const Conversion conversion = build_conversion(arguments, true);
  TaskContext context{conversion.pipeline.get(), InputPaths({}),
                      OutputDirectories(arguments.output_directory), arguments.output_file};
  collect_inputs(context, arguments, !no_progress);
  const auto tasks = make_tasks(context);

  std::unique_ptr<TaskRunnerFor<Task>> runner;
  const auto& workers = arguments.num_workers;
  if ((!workers && tasks.size() > 1) || (workers && *workers > 1)) {
    runner = std::make_unique<ParallelRunner<Task>>(
        workers ? std::optional<int>(static_cast<int>(*workers)) : std::nullopt,
        conversion.initializer,
        WorkerProgramCall{std::string(kConversionProgram), conversion_setup(arguments)});
  } else {
    runner = std::make_unique<SequentialRunner<Task>>();
  }

  const auto result = process_tasks(*runner, tasks, !no_progress);
  if (!arguments.write && !readback && !tasks.empty() && result.status == 0 &&
      result.any_io_ready && !result.any_io_done) {
    print_message(no_file_written_warning());
  }
  return result.status;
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

}  // namespace quarl
