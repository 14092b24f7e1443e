#include "quarl/main.hpp"

#include <cstdlib>

#include "quarl/core/errors.hpp"

namespace quarl {

// Replaced by the driver; fails loudly so nothing pretends to convert.
int run_main(const MainArguments&) { throw NotImplementedError("The conversion driver is not built yet"); }

void main(const MainArguments& arguments) { std::exit(run_main(arguments)); }

}  // namespace quarl
