/*
 * Reads one VTF header into printable text, either in this process through InfoTask or in a worker
 * from the bytes that to_wire made. Both ways end in describe, so they format alike. The choice of
 * JSON travels in the worker program's setup string, not with each task.
 */
#include "quarl/driver/info_task.hpp"

#include <memory>
#include <string>
#include <vector>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/memory_stream.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/input_file.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/info.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The worker program of info runs, for workers started as new copies of the executable.
constexpr std::string_view kInfoProgram = "info";

InfoText describe(const TaskInput& input, std::string_view text_form, bool json,
                  VpkEntryReaders& readers) {
  // A file is read as a conversion reads it: regular files only, never a wait on a FIFO.
  const std::vector<std::uint8_t> bytes =
      input.entry ? input.entry_bytes(readers) : read_input_file(input.file);
  MemoryInputStream stream(bytes);
  const VtfInfo info = read_vtf_info(stream);
  // The JSON form takes the unquoted text form and gets its line end here, because run_info prints
  // the texts without adding one.
  return {json ? vtf_info_json(text_form, info) + "\n"
               : vtf_info_text(quoted_form(text_form), info)};
}

}  // namespace

InfoText InfoTask::operator()() const {
  return describe(task_.input(), str(), json_, context_->entry_readers);
}

std::string to_wire(const InfoTask& task) {
  ByteWriter writer;
  // The text form goes before the input, in the order start_info_worker reads them; a change here
  // needs the same change there.
  writer.text(task.str());
  write_task_input(writer, task.task_.input());
  return std::move(writer).bytes();
}

WorkerProgramCall info_worker_program(bool json) {
  return WorkerProgramCall{std::string(kInfoProgram), json ? "json" : "text"};
}

namespace {

WorkerTaskRoutine start_info_worker(std::string_view setup) {
  const bool json = setup == "json";
  // Made once per start and captured by the routine, so that successive tasks share the same entry
  // readers.
  auto readers = std::make_shared<VpkEntryReaders>();
  return [json, readers](std::string_view bytes, ControllerLink&) {
    ByteReader reader(bytes, "info task");
    const std::string text_form(reader.text("text form"));
    const TaskInput input = read_task_input(reader);
    reader.expect_end();
    return to_wire(describe(input, text_form, json, *readers));
  };
}

const WorkerProgramRegistration info_program(std::string(kInfoProgram), start_info_worker);

}  // namespace
}  // namespace quarl
