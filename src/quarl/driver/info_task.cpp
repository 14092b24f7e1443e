#include "quarl/driver/info_task.hpp"

#include <memory>

#include "quarl/core/byte_codec.hpp"
#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"
#include "quarl/vtf/extractor.hpp"
#include "quarl/vtf/info.hpp"

namespace quarl {
namespace fs = std::filesystem;

namespace {

// The worker program of info runs, for workers started as new copies of the executable.
constexpr std::string_view kInfoProgram = "info";

InfoText describe(const fs::path& input, std::string_view text_form, bool json) {
  std::ifstream stream = VtfExtractor::open_for_reading(input);
  const VtfInfo info = read_vtf_info(stream);
  return {json ? vtf_info_json(text_form, info) + "\n"
               : vtf_info_text(quoted_form(text_form), info)};
}

}  // namespace

InfoText InfoTask::operator()() const {
  return describe(context_->input_paths[index_].path, str(), json_);
}

std::string InfoTask::str() const {
  return context_->input_paths.path_text(index_);
}

std::string InfoTask::repr() const {
  return quoted_form(str());
}

std::string to_wire(const InfoTask& task) {
  return task.str();
}

WorkerProgramCall info_worker_program(bool json) {
  return WorkerProgramCall{std::string(kInfoProgram), json ? "json" : "text"};
}

namespace {

WorkerTaskRoutine start_info_worker(std::string_view setup) {
  const bool json = setup == "json";
  return [json](std::string_view input, ControllerLink&) {
    return to_wire(describe(path_from_utf8(input), input, json));
  };
}

const WorkerProgramRegistration info_program(std::string(kInfoProgram), start_info_worker);

}  // namespace
}  // namespace quarl
