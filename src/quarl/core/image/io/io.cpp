/*
 * Keeps private clones of the default options, so later changes to the caller's objects have no
 * effect here.
 */
#include "quarl/core/image/io/io.hpp"

namespace quarl {

namespace {

template <class T>
std::unique_ptr<T> clone_as(const T& options) {
  // The downcast relies on clone returning the same class as its source.
  return std::unique_ptr<T>(static_cast<T*>(options.clone().release()));
}

}  // namespace

IO::IO(const IOWriteOptions& write_defaults, const IOReadbackOptions& readback_defaults)
    : write_defaults_(clone_as(write_defaults)), readback_defaults_(clone_as(readback_defaults)) {}

std::unique_ptr<IOWriteOptions> IO::write_defaults() const {
  return clone_as(*write_defaults_);
}

std::unique_ptr<IOReadbackOptions> IO::readback_defaults() const {
  return clone_as(*readback_defaults_);
}

}  // namespace quarl
