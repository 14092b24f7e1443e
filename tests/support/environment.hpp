// Environment variables set for one scope of a test, as a user's shell sets them for a program
// (POSIX only: the tests that use it drive terminals).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quarl::testing_support {

// Sets an environment variable for one scope, as a user's shell would for the whole program.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quarl::testing_support
