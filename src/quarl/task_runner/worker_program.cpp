/*
 * Keeps one process-wide map of named worker programs, filled by registration objects and read by
 * lookups.
 */
#include "quarl/task_runner/worker_program.hpp"

#include <map>
#include <utility>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

// Filled by static registrations before main runs, read-only afterwards.
std::map<std::string, WorkerProgram, std::less<>>& programs() {
  // Built on first use, so a static registration can run before this file's own statics are
  // initialized.
  static std::map<std::string, WorkerProgram, std::less<>> registered;
  return registered;
}

}  // namespace

WorkerProgramRegistration::WorkerProgramRegistration(std::string name, WorkerProgram program) {
  if (!programs().emplace(name, std::move(program)).second) {
    throw RuntimeError("Worker program " + name + " is registered twice");
  }
}

const WorkerProgram* find_worker_program(std::string_view name) {
  const auto found = programs().find(name);
  // Map nodes never move, so the pointer survives later registrations.
  return found == programs().end() ? nullptr : &found->second;
}

}  // namespace quarl
