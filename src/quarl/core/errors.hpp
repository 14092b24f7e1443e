// The failure kinds of quarl and the text report of a failure.
// Every error that a stage raises derives from `Error`; its `kind()` is a stable name that appears
// in the last line of every failure report ("Kind: message") and crosses process boundaries.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarl {

/// Base of all quarl errors: a message plus a stable kind name.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string_view kind() const noexcept = 0;
};

#define QUARL_DECLARE_ERROR(Name)                                     \
  class Name : public Error {                                         \
   public:                                                            \
    using Error::Error;                                               \
    std::string_view kind() const noexcept override { return #Name; } \
  }

/// Bad settings, inconsistent inputs, readback differences.
QUARL_DECLARE_ERROR(ValueError);
/// Misuse, such as a missing process initialisation.
QUARL_DECLARE_ERROR(RuntimeError);
/// Unsupported pixel formats.
QUARL_DECLARE_ERROR(NotImplementedError);
/// Unexpected construction settings.
QUARL_DECLARE_ERROR(TypeError);
/// A file system or operating system call failed.
QUARL_DECLARE_ERROR(OSError);

/// Data ended before a field or an image was complete; says what was read at which offset.
QUARL_DECLARE_ERROR(EndOfDataError);

#undef QUARL_DECLARE_ERROR

/// A parsed value broke a rule of the file layout. Carries the rule's source path, the stream
/// position, what was expected and what was read.
class FormatError : public Error {
 public:
  FormatError(std::string src_path, std::uint64_t pos, std::string expected, std::string actual);
  std::string_view kind() const noexcept override { return "FormatError"; }
  const std::string& src_path() const noexcept { return src_path_; }
  std::uint64_t pos() const noexcept { return pos_; }
  const std::string& expected() const noexcept { return expected_; }
  const std::string& actual() const noexcept { return actual_; }

 private:
  std::string src_path_;
  std::uint64_t pos_;
  std::string expected_;
  std::string actual_;
};

/// A failure that came back from another process: only its kind and message survived.
class RemoteError : public Error {
 public:
  RemoteError(std::string kind, const std::string& message)
      : Error(message), kind_(std::move(kind)) {}
  std::string_view kind() const noexcept override { return kind_; }

 private:
  std::string kind_;
};

/// Stable kind name of any exception (quarl errors, file system errors, std errors).
std::string failure_kind(const std::exception& error);

/// "Kind: message", or the kind alone when the message is empty.
std::string failure_line(const std::exception& error);

/// The message of a failure as quarl shows it: its text, except that file system errors are
/// rebuilt from their error code and their paths in quoted form.
std::string failure_message(const std::exception& error);

/// The full report of a failure: the chain of nested causes, innermost first, each on its own
/// line(s), ending with the `failure_line` of the outermost failure. Every line ends with "\n".
std::string failure_report(const std::exception_ptr& error);

/// Raises an OSError naming `what` and the current `errno`.
[[noreturn]] void throw_os_error(std::string_view what, int error_number);

}  // namespace quarl
