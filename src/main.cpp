// The quarl executable: prepares the task runners, then hands the arguments to the command.
#include "quarl/cli/command.hpp"
#include "quarl/task_runner/task_runner.hpp"

int main(int argc, char** argv) {
  quarl::TaskRunner::initialize();
  return quarl::run_command(argc, argv);
}
