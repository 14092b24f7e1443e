#include "quarl/driver/task.hpp"

#include <bit>
#include <memory>
#include <string_view>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/overloaded.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The worker program of a conversion, for workers started as new copies of the executable.
constexpr std::string_view kConversionProgram = "convert";

Receipt run_sent_task(std::string_view bytes, const VtfPipeline& pipeline, ControllerLink& link);
PipelineRoutes::Destination destination(std::optional<fs::path> output_file,
                                        std::optional<fs::path> output_directory,
                                        ControllerLink& link);

// The options travel as one entry per parameter of the command, in the table's order: a
// presence byte, then the value. The input paths stay behind: tasks carry what they need.
void write_value(ByteWriter& writer, bool value) {
  writer.u8(value ? 1 : 0);
}
void write_value(ByteWriter& writer, std::int64_t value) {
  writer.u64(static_cast<std::uint64_t>(value));
}
void write_value(ByteWriter& writer, double value) {
  writer.u64(std::bit_cast<std::uint64_t>(value));
}
void write_value(ByteWriter& writer, const std::string& value) {
  writer.text(value);
}
void write_value(ByteWriter& writer, const fs::path& value) {
  writer.text(path_to_utf8(value));
}
void write_value(ByteWriter& writer, ImageDynamicRange value) {
  writer.u8(static_cast<std::uint8_t>(value));
}
void write_value(ByteWriter& writer, const IndexSlice& value);
template <class T>
void write_value(ByteWriter& writer, const std::optional<T>& value) {
  writer.u8(value ? 1 : 0);
  if (value) write_value(writer, *value);
}
void write_value(ByteWriter& writer, const IndexSlice& value) {
  write_value(writer, value.start);
  write_value(writer, value.stop);
  write_value(writer, value.step);
}

template <class T>
struct Tag {};

bool read_value(ByteReader& reader, std::string_view field, Tag<bool>) {
  return reader.u8(field) != 0;
}
std::int64_t read_value(ByteReader& reader, std::string_view field, Tag<std::int64_t>) {
  return static_cast<std::int64_t>(reader.u64(field));
}
double read_value(ByteReader& reader, std::string_view field, Tag<double>) {
  return std::bit_cast<double>(reader.u64(field));
}
std::string read_value(ByteReader& reader, std::string_view field, Tag<std::string>) {
  return std::string(reader.text(field));
}
fs::path read_value(ByteReader& reader, std::string_view field, Tag<fs::path>) {
  return path_from_utf8(reader.text(field));
}
ImageDynamicRange read_value(ByteReader& reader, std::string_view field, Tag<ImageDynamicRange>) {
  const std::uint8_t value = reader.u8(field);
  if (value > static_cast<std::uint8_t>(ImageDynamicRange::hdr)) {
    reader.fail(field, "unknown dynamic range " + std::to_string(value));
  }
  return static_cast<ImageDynamicRange>(value);
}
template <class T>
std::optional<T> read_value(ByteReader& reader, std::string_view field, Tag<std::optional<T>>) {
  if (reader.u8(field) == 0) return std::nullopt;
  return read_value(reader, field, Tag<T>{});
}
IndexSlice read_value(ByteReader& reader, std::string_view field, Tag<IndexSlice>) {
  IndexSlice value;
  value.start = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  value.stop = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  value.step = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  return value;
}

template <class Field>
constexpr bool kTravels = !std::same_as<Field, std::monostate> &&
                          !std::same_as<Field, std::vector<fs::path> MainArguments::*>;

}  // namespace

Receipt Task::operator()(ControllerLink& link) const {
  const InputPathEntry entry = context_->input_paths[index_];
  if (context_->output_file) {
    return (*context_->pipeline)(entry.path,
                                 destination(*context_->output_file, std::nullopt, link));
  }
  return (*context_->pipeline)(
      entry.path,
      destination(std::nullopt, context_->output_directories(entry.path, entry.base_directory),
                  link));
}

fs::path Task::input_file() const {
  return path_from_utf8(str());
}

std::string Task::str() const {
  return context_->input_paths.path_text(index_);
}

std::string Task::repr() const {
  return quoted_form(str());
}

std::string to_wire(const Task& task) {
  const TaskContext& context = *task.context_;
  const InputPathEntry entry = context.input_paths[task.index_];
  ByteWriter writer;
  writer.text(path_to_utf8(entry.path));
  writer.u8(context.output_file ? 1 : 0);
  writer.text(path_to_utf8(context.output_file
                               ? *context.output_file
                               : context.output_directories(entry.path, entry.base_directory)));
  return std::move(writer).bytes();
}

std::string options_to_wire(const MainArguments& options) {
  ByteWriter writer;
  for (const Param& param : command_params()) {
    std::visit(
        [&](auto field) {
          if constexpr (kTravels<decltype(field)>) write_value(writer, options.*field);
        },
        param.field);
  }
  return std::move(writer).bytes();
}

MainArguments options_from_wire(std::string_view bytes) {
  ByteReader reader(bytes, "conversion setup");
  MainArguments options;
  for (const Param& param : command_params()) {
    std::visit(
        [&](auto field) {
          if constexpr (kTravels<decltype(field)>) {
            using Value = std::decay_t<decltype(options.*field)>;
            options.*field = read_value(reader, param.dest, Tag<Value>{});
          }
        },
        param.field);
  }
  reader.expect_end();
  return options;
}

QuestionAnswerer output_claims_answerer(OutputClaims& claims, std::span<const Task> tasks) {
  return [&claims, tasks](std::size_t task_index, std::string_view key) -> std::string {
    const auto holder = claims.claim(key, task_index);
    return holder ? tasks[*holder].repr() : std::string();
  };
}

WorkerProgramCall conversion_worker_program(const MainArguments& options) {
  return WorkerProgramCall{std::string(kConversionProgram), options_to_wire(options)};
}

namespace {

// Runs a task that came over the wire in a worker started as a new copy.
Receipt run_sent_task(std::string_view bytes, const VtfPipeline& pipeline, ControllerLink& link) {
  ByteReader reader(bytes, "conversion task");
  const fs::path input = path_from_utf8(reader.text("input file"));
  const bool to_file = reader.u8("destination kind") != 0;
  fs::path output = path_from_utf8(reader.text("destination"));
  reader.expect_end();
  if (to_file) return pipeline(input, destination(std::move(output), std::nullopt, link));
  return pipeline(input, destination(std::nullopt, std::move(output), link));
}

// Where a task's outputs go, each claimed from the run's controller before it is used.
PipelineRoutes::Destination destination(std::optional<fs::path> output_file,
                                        std::optional<fs::path> output_directory,
                                        ControllerLink& link) {
  return {std::move(output_file), std::move(output_directory), [&link](const fs::path& output) {
            const std::string holder = link.ask(output_claim_key(output));
            if (!holder.empty()) throw ValueError(claimed_output_message(output, holder));
          }};
}

// A worker started as a new copy builds the controller's pipeline from the options, runs the
// same IO initializer, and then converts the files it is sent.
WorkerTaskRoutine start_conversion_worker(std::string_view setup) {
  install_temporary_file_cleanup();
  keep_buffers_in_the_heap();
  // Building runs the IO initializer, as a forked worker runs it when it starts.
  auto conversion = std::make_shared<Conversion>(
      build_conversion(with_declared_defaults(options_from_wire(setup)), false));
  return [conversion](std::string_view bytes, ControllerLink& link) {
    return to_wire(run_sent_task(bytes, *conversion->pipeline, link));
  };
}

const WorkerProgramRegistration conversion_program(std::string(kConversionProgram),
                                                   start_conversion_worker);

}  // namespace
}  // namespace quarl
