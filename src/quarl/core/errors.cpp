/*
 * Turns exceptions into stable kind names, single lines and full reports. failure_line() joins the
 * results of failure_kind() and failure_message(), and failure_report() applies it to each link of
 * a nested chain. Types are found by dynamic_cast or by rethrowing an exception_ptr, since a
 * pointer's type can only be examined by catching it.
 */
#include "quarl/core/errors.hpp"

#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "quarl/core/quoted.hpp"
#include "quarl/filesystem/utf8_path.hpp"

namespace quarl {

// The base class is initialised before the members, so the message is built while the strings are
// still intact and only then are they moved.
FormatError::FormatError(std::string src_path, std::uint64_t pos, std::string expected,
                         std::string actual)
    : Error(src_path + ": at pos " + std::to_string(pos) + ": expected " + expected + ", got " +
            actual),
      src_path_(std::move(src_path)),
      pos_(pos),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

// The tests run from specific to general. Error and system_error both derive from runtime_error,
// and invalid_argument derives from logic_error, so testing logic_error earlier would report
// "LogicError" for it. Whatever matches nothing ends as "RuntimeError".
std::string failure_kind(const std::exception& error) {
  if (const auto* quarl_error = dynamic_cast<const Error*>(&error)) {
    // Copied because the view may point into the exception itself, as it does for RemoteError.
    return std::string(quarl_error->kind());
  }
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error) ||
      dynamic_cast<const std::system_error*>(&error)) {
    return "OSError";
  }
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  if (dynamic_cast<const std::invalid_argument*>(&error) ||
      dynamic_cast<const std::out_of_range*>(&error)) {
    return "ValueError";
  }
  if (dynamic_cast<const std::logic_error*>(&error)) return "LogicError";
  return "RuntimeError";
}

std::string failure_line(const std::exception& error) {
  std::string line = failure_kind(error);
  const std::string message = failure_message(error);
  if (!message.empty()) {
    line += ": ";
    line += message;
  }
  return line;
}

std::string failure_message(const std::exception& error) {
  // The library puts its paths into its text raw: a name could carry terminal escapes or a line
  // break into a message. Rebuilt from the error code, with each path quoted.
  if (const auto* file_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    std::string message = file_error->code().message();
    // A file system error carries up to two paths; unused ones are empty and skipped.
    for (const auto* path : {&file_error->path1(), &file_error->path2()}) {
      if (!path->empty()) message += " " + quoted_form(path_to_utf8(*path));
    }
    return message;
  }
  return error.what();
}

namespace {

// Unwinds std::nested_exception links, outermost first.
std::vector<std::exception_ptr> failure_chain(const std::exception_ptr& error) {
  std::vector<std::exception_ptr> chain;
  std::exception_ptr current = error;
  while (current) {
    chain.push_back(current);
    // Stays null when the exception has no nested part, or a nested part that captured nothing,
    // and that ends the loop.
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const std::nested_exception& nested) {
      next = nested.nested_ptr();
    } catch (...) {
    }
    current = next;
  }
  return chain;
}

std::string line_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return failure_line(e);
  } catch (...) {
    // Reached by thrown values outside std::exception, such as an int.
    return "UnknownError";
  }
}

bool is_remote(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RemoteError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string failure_report(const std::exception_ptr& error) {
  if (!error) return "UnknownError\n";
  // An outermost RemoteError gives a single line and its chain is not unwound. One nested deeper
  // is listed like any other cause.
  if (is_remote(error)) return line_of(error) + "\n";
  const auto chain = failure_chain(error);
  std::string report;
  // Innermost cause first, as a reader follows how the failure came about.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // The separator goes between entries only. A ValueError nested in an OSError prints the
    // ValueError line, the separator, then the OSError line.
    if (it != chain.rbegin()) {
      report += "\nThe above failure was the direct cause of the following failure:\n\n";
    }
    report += line_of(*it);
    report += '\n';
  }
  return report;
}

// Uses the number it is given and does not read errno, so the allocations made while building the
// message cannot change which error is reported.
void throw_os_error(std::string_view what, int error_number) {
  std::string message(what);
  message += ": ";
  message += std::strerror(error_number);
  throw OSError(message);
}

}  // namespace quarl
