// IO: every writer and verifier of output files, with its default write and readback options.
#pragma once

#include <memory>

#include "quarl/core/image/io/options.hpp"

namespace quarl {

class IO {
 public:
  /// Stores clones of the given defaults, keeping their classes.
  explicit IO(const IOWriteOptions& write_defaults = IOWriteOptions{},
              const IOReadbackOptions& readback_defaults = IOReadbackOptions{});
  virtual ~IO() = default;
  IO(const IO&) = delete;
  IO& operator=(const IO&) = delete;

  /// Once-per-process preparation; IO itself has no work of its own.
  static void initialize() {}

  /// A fresh clone of the stored defaults on every call.
  std::unique_ptr<IOWriteOptions> write_defaults() const;
  std::unique_ptr<IOReadbackOptions> readback_defaults() const;

 protected:
  /// Only the IO itself changes its stored defaults, once, during its construction.
  IOWriteOptions& stored_write_defaults() { return *write_defaults_; }

 private:
  std::unique_ptr<IOWriteOptions> write_defaults_;
  std::unique_ptr<IOReadbackOptions> readback_defaults_;
};

}  // namespace quarl
