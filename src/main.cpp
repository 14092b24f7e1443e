// The quarl executable: prepares the task runners, then hands the arguments to the command.
#include "quarl/command.hpp"

int main(int argc, char** argv) { return quarl::run_command(argc, argv); }
