#include "quarl/command.hpp"

#include <cstdio>

#include "quarl/version.hpp"

namespace quarl {

// Placeholder wiring until the option table lands.
int run_command(int, char**) {
  std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
  return 0;
}

}  // namespace quarl
