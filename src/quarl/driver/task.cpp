/*
 * Runs one conversion, either in a process that holds the whole input list or in a worker that
 * gets the work as bytes. In the first case Task::operator() looks its index up in the shared
 * TaskContext and calls the pipeline. In the second, to_wire writes the input and its resolved
 * destination, and run_sent_task reads them and calls a pipeline rebuilt from the bytes of
 * options_to_wire. The bytes carry no field names, so a writer and its reader must handle the same
 * fields in the same order and widths. Both routes claim outputs through destination(), and
 * output_claims_answerer supplies the controller's replies.
 */
#include "quarl/driver/task.hpp"

#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/errors.hpp"
#include "quarl/core/overloaded.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/temporary_files.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vpk/names.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The worker program of a conversion, for workers started as new copies of the executable.
constexpr std::string_view kConversionProgram = "convert";

// What a task sent to a worker converts: an input file, or an entry of an archive.
constexpr std::uint8_t kSentFile = 0;
constexpr std::uint8_t kSentEntry = 1;
// Declared here because Task::operator() calls it well before its definition near the end.
PipelineRoutes::Destination destination(std::optional<fs::path> output_file,
                                        std::optional<fs::path> output_directory,
                                        ControllerLink& link);

// The options travel as one entry per parameter of the command, in the table's order: a
// presence byte, then the value. The input paths stay behind: tasks carry what they need.
void write_value(ByteWriter& writer, bool value) {
  writer.u8(value ? 1 : 0);
}
// The sign survives the trip through the unsigned type: -1 travels as 0xffffffffffffffff and the
// reader's cast turns it back into -1.
void write_value(ByteWriter& writer, std::int64_t value) {
  writer.u64(static_cast<std::uint64_t>(value));
}
// Sends the bit pattern rather than decimal text, so the worker gets exactly the same value,
// without rounding.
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
// Must be declared before the optional template, whose call for an IndexSlice would not find it
// otherwise; the definition has to follow the template because it writes three optionals itself.
void write_value(ByteWriter& writer, const IndexSlice& value);
template <class T>
void write_value(ByteWriter& writer, const std::optional<T>& value) {
  writer.u8(value ? 1 : 0);
  if (value) write_value(writer, *value);
}
// A slice with start -1 and neither stop nor step takes 11 bytes: 1 + 8 for the start, then one
// zero byte for each absent part.
void write_value(ByteWriter& writer, const IndexSlice& value) {
  write_value(writer, value.start);
  write_value(writer, value.stop);
  write_value(writer, value.step);
}

// Overloads cannot differ by return type alone, so this empty type selects the read_value to call.
// Being declared in this namespace, it also lets the optional template find the IndexSlice
// overload that comes after it.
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
  // Checked before the cast, so that a byte above the hdr enumerator never becomes an
  // ImageDynamicRange.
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
  // Separate statements keep the reads in the order in which write_value wrote the three parts.
  IndexSlice value;
  value.start = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  value.stop = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  value.step = read_value(reader, field, Tag<std::optional<std::int64_t>>{});
  return value;
}

// False for a parameter without a field (std::monostate) and for one held as a list of paths.
// Writer and reader both test it, so they skip the same table rows and stay in step.
template <class Field>
constexpr bool kTravels = !std::same_as<Field, std::monostate> &&
                          !std::same_as<Field, std::vector<fs::path> MainArguments::*>;

}  // namespace

Receipt Task::operator()(ControllerLink& link) const {
  const TaskContext& context = *context_;
  const auto texture = this->texture();
  if (!texture) {
    // An input file is handed over as a path, whereas an archive entry below is read here first
    // and handed over as bytes plus its path inside the archive.
    const InputPathEntry entry = context.input_paths[index_];
    if (context.output_file) {
      return (*context.pipeline)(entry.path, destination(*context.output_file, std::nullopt, link));
    }
    return (*context.pipeline)(
        entry.path,
        destination(std::nullopt, context.output_directories(entry.path, entry.base_directory),
                    link));
  }
  const ArchiveInputs& archives = context.archives;
  VpkEntry entry = archives.entry(*texture);
  std::vector<std::uint8_t> bytes = context.entry_readers.read(archives.archive(*texture), entry);
  // A given output file takes precedence; the output directory is worked out only without one.
  PipelineRoutes::Destination where =
      context.output_file ? destination(*context.output_file, std::nullopt, link)
                          : destination(std::nullopt, archives.output_directory(*texture), link);
  return (*context.pipeline)(std::move(bytes), path_from_utf8(entry.path), where);
}

std::string Task::name() const {
  if (const auto texture = this->texture()) {
    const std::string path = context_->archives.entry_path(*texture);
    // For "materials/wall.vtf" the slash is at 9, so the name starts at 10. Without a slash rfind
    // returns npos, and adding 1 wraps it to 0, which keeps the whole path.
    return path.substr(path.rfind('/') + 1);
  }
  return path_to_utf8(path_from_utf8(str()).filename());
}

std::string Task::str() const {
  if (const auto texture = this->texture()) {
    return vpk_entry_display_name(context_->archives.archive(*texture),
                                  context_->archives.entry_path(*texture));
  }
  return context_->input_paths.path_text(index_);
}

std::string Task::repr() const {
  return quoted_form(str());
}

// Input files take the first indices. With 3 of them, index 2 is a file and gives nothing, while
// index 3 is archive texture 0 and index 5 is texture 2.
std::optional<std::size_t> Task::texture() const {
  const std::size_t files = context_->input_paths.size();
  if (index_ < files) return std::nullopt;
  return index_ - files;
}

std::string to_wire(const Task& task) {
  const TaskContext& context = *task.context_;
  ByteWriter writer;
  write_task_input(writer, task.input());
  // The destination is resolved on this side, so the worker needs neither the input list nor the
  // output directory rules. The byte tells run_sent_task whether the path after it is a file (1)
  // or a directory (0).
  writer.u8(context.output_file ? 1 : 0);
  if (context.output_file) {
    writer.text(path_to_utf8(*context.output_file));
  } else if (const auto texture = task.texture()) {
    writer.text(path_to_utf8(context.archives.output_directory(*texture)));
  } else {
    const InputPathEntry entry = context.input_paths[task.index_];
    writer.text(path_to_utf8(context.output_directories(entry.path, entry.base_directory)));
  }
  return std::move(writer).bytes();
}

TaskInput Task::input() const {
  if (const auto texture = this->texture()) {
    return {context_->archives.archive(*texture), context_->archives.entry(*texture)};
  }
  return {context_->input_paths[index_].path, std::nullopt};
}

std::string TaskInput::str() const {
  if (entry) return vpk_entry_display_name(file, entry->path);
  return path_to_utf8(file);
}

std::vector<std::uint8_t> TaskInput::entry_bytes(VpkEntryReaders& readers) const {
  return readers.read(file, *entry);
}

void write_task_input(ByteWriter& writer, const TaskInput& input) {
  writer.u8(input.entry ? kSentEntry : kSentFile);
  writer.text(path_to_utf8(input.file));
  if (!input.entry) return;
  const VpkEntry& entry = *input.entry;
  writer.text(entry.path);
  writer.u32(entry.crc);
  writer.text({reinterpret_cast<const char*>(entry.preload.data()), entry.preload.size()});
  // The part number is written even when absent, as 0, so the layout stays the same; the flag byte
  // is what tells part 0 from no part.
  writer.u8(entry.part ? 1 : 0);
  writer.u32(entry.part.value_or(0));
  writer.u64(entry.offset);
  writer.u32(entry.length);
}

TaskInput read_task_input(ByteReader& reader) {
  const std::uint8_t kind = reader.u8("input kind");
  // Tested before the rest is read, since the kind decides whether entry fields follow the path.
  if (kind != kSentFile && kind != kSentEntry) {
    reader.fail("input kind", "unknown input kind " + std::to_string(kind));
  }
  TaskInput input{path_from_utf8(reader.text("input file")), std::nullopt};
  if (kind == kSentFile) return input;
  VpkEntry& entry = input.entry.emplace();
  entry.path = std::string(reader.text("entry path"));
  entry.crc = reader.u32("entry CRC-32");
  const std::string_view preload = reader.text("entry preload bytes");
  entry.preload.assign(preload.begin(), preload.end());
  const bool in_part = reader.u8("entry part kind") != 0;
  const std::uint32_t part = reader.u32("entry part");
  // The number travels in 32 bits but is stored in 16, where 65536 would wrap to part 0.
  if (part > 0xffff) reader.fail("entry part", "part " + std::to_string(part) + " beyond 16 bits");
  if (in_part) entry.part = static_cast<std::uint16_t>(part);
  entry.offset = reader.u64("entry offset");
  entry.length = reader.u32("entry length");
  return input;
}

std::string options_to_wire(const MainArguments& options) {
  ByteWriter writer;
  for (const Param& param : command_params()) {
    std::visit(
        [&](auto field) {
          // The test must be made at compile time: the visitor is instantiated for every
          // alternative of the field, and `options.*field` does not compile for std::monostate.
          if constexpr (kTravels<decltype(field)>) write_value(writer, options.*field);
        },
        param.field);
  }
  return std::move(writer).bytes();
}

MainArguments options_from_wire(std::string_view bytes) {
  ByteReader reader(bytes, "conversion setup");
  // Parameters that do not travel keep the value they have here.
  MainArguments options;
  for (const Param& param : command_params()) {
    std::visit(
        [&](auto field) {
          if constexpr (kTravels<decltype(field)>) {
            using Value = std::decay_t<decltype(options.*field)>;
            // The member's own type picks the reader, and the parameter's name serves as the field
            // name in error messages.
            options.*field = read_value(reader, param.dest, Tag<Value>{});
          }
        },
        param.field);
  }
  // Leftover bytes mean that the two sides disagree about the parameters, even if each value could
  // be read.
  reader.expect_end();
  return options;
}

QuestionAnswerer output_claims_answerer(OutputClaims& claims, std::span<const Task> tasks) {
  // Holds a reference to the claims and a view of the task list, so both must outlive the
  // answerer. Claims are recorded by task index, so the list must also keep its order.
  return [&claims, tasks](std::size_t task_index, std::string_view key) -> std::string {
    const auto holder = claims.claim(key, task_index);
    return holder ? tasks[*holder].repr() : std::string();
  };
}

WorkerProgramCall conversion_worker_program(const MainArguments& options) {
  return WorkerProgramCall{std::string(kConversionProgram), options_to_wire(options)};
}

namespace {

// What a worker started as a new copy keeps from task to task.
struct ConversionWorker {
  Conversion conversion;
  VpkEntryReaders entry_readers;
};

// Runs a task that came over the wire in a worker started as a new copy.
Receipt run_sent_task(std::string_view bytes, ConversionWorker& worker, ControllerLink& link) {
  ByteReader reader(bytes, "conversion task");
  const TaskInput input = read_task_input(reader);
  const bool to_file = reader.u8("destination kind") != 0;
  fs::path output = path_from_utf8(reader.text("destination"));
  // The whole message is checked before the conversion starts, so a malformed one produces no
  // output.
  reader.expect_end();
  const PipelineRoutes::Destination where =
      to_file ? destination(std::move(output), std::nullopt, link)
              : destination(std::nullopt, std::move(output), link);
  const VtfPipeline& pipeline = *worker.conversion.pipeline;
  // A plain file is left for the pipeline to open; only an archive entry is read through the
  // worker's readers, which persist between tasks.
  if (!input.entry) return pipeline(input.file, where);
  return pipeline(input.entry_bytes(worker.entry_readers), path_from_utf8(input.entry->path),
                  where);
}

// Where a task's outputs go, each claimed from the run's controller before it is used.
PipelineRoutes::Destination destination(std::optional<fs::path> output_file,
                                        std::optional<fs::path> output_directory,
                                        ControllerLink& link) {
  // The callback keeps a reference to the link, so the destination must not outlive it. An empty
  // answer grants the claim; any other names the input that holds the output, and the throw stops
  // this task from using it.
  return {std::move(output_file), std::move(output_directory), [&link](const fs::path& output) {
            const std::string holder = link.ask(output_claim_key(output));
            if (!holder.empty()) throw ValueError(claimed_output_message(output, holder));
          }};
}

// A worker started as a new copy builds the controller's pipeline from the options, runs the
// same IO initializer, and then converts the files it is sent.
WorkerTaskRoutine start_conversion_worker(std::string_view setup) {
  install_temporary_file_cleanup();
  // Set before the pipeline is built and the first file's buffers are allocated.
  keep_buffers_in_the_heap();
  // Building runs the IO initializer, as a forked worker runs it when it starts.
  auto worker = std::make_shared<ConversionWorker>(ConversionWorker{
      build_conversion(with_declared_defaults(options_from_wire(setup)), false), {}});
  // A ConversionWorker owns its pipeline through a unique_ptr and cannot be copied. Sharing it
  // keeps the routine copyable, and the pipeline and readers live as long as the routine does.
  return [worker](std::string_view bytes, ControllerLink& link) {
    return to_wire(run_sent_task(bytes, *worker, link));
  };
}

// Ties the name that conversion_worker_program puts in its call to the function that starts such a
// worker; both use the same constant, so they cannot drift apart.
const WorkerProgramRegistration conversion_program(std::string(kConversionProgram),
                                                   start_conversion_worker);

}  // namespace
}  // namespace quarl
