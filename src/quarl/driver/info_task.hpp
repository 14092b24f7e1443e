// The task of `--info`: what one input file's header holds, as text for a person or as a line
// of JSON, and the worker program that runs such tasks in a new copy of the executable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "quarl/driver/task.hpp"

namespace quarl {

/// What an info task returns: the text to print for its file.
struct InfoText {
  std::string text;
};

inline std::string to_wire(const InfoText& info) {
  return info.text;
}
inline InfoText from_wire(std::string_view bytes, std::type_identity<InfoText>) {
  return InfoText{std::string(bytes)};
}

/// Reads the header of one input file or archive texture of the run, numbered as the run's
/// tasks are; `json` chooses the form of the text.
class InfoTask {
 public:
  InfoTask(const TaskContext* context, std::size_t index, bool json)
      : context_(context), task_(context, index), json_(json) {}

  InfoText operator()() const;

  /// The plain text form: the input path, or "ARCHIVE:dir/name.vtf" for an archive entry.
  std::string str() const { return task_.str(); }
  /// The form every message shows.
  std::string repr() const { return task_.repr(); }
  /// What travels to a worker started as a new copy: the text form and the input.
  friend std::string to_wire(const InfoTask& task);

 private:
  const TaskContext* context_;
  Task task_;
  bool json_;
};

/// The worker program of `--info` runs.
WorkerProgramCall info_worker_program(bool json);

}  // namespace quarl
