// Worker programs: what a worker started as a new copy of the executable runs. Such a worker has
// none of the controlling process's memory, so the controller names a registered program and
// sends it a setup once; the program builds from it what its tasks need and then runs tasks that
// arrive by value.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "quarl/task_runner/controller_link.hpp"

namespace quarl {

/// Runs one task sent by value in a worker: the task's bytes in, its encoded result out; the link
/// asks the controller while the task runs. Ordinary failures (std::exception) cross back as
/// their kind and message.
using WorkerTaskRoutine = std::function<std::string(std::string_view task, ControllerLink& link)>;

/// Builds, once per worker, the routine that runs its tasks from the controller's setup bytes.
/// Runs after interrupts are ignored, so it is where the runner's worker initializer belongs.
using WorkerProgram = std::function<WorkerTaskRoutine(std::string_view setup)>;

/// What a ParallelRunner needs to start workers as new copies of the executable: the name a
/// program was registered under and the setup every worker is sent when it starts.
struct WorkerProgramCall {
  std::string program;
  std::string setup;
};

/// Registers a program under `name` for the lifetime of the process; meant for a static object
/// in the file that defines the program, so that it is known before `TaskRunner::initialize()`
/// runs. Raises RuntimeError for a name registered twice.
class WorkerProgramRegistration {
 public:
  WorkerProgramRegistration(std::string name, WorkerProgram program);
};

/// The program registered under `name`, or nullptr.
const WorkerProgram* find_worker_program(std::string_view name);

}  // namespace quarl
