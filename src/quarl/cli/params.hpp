// The parameters of the command `quarl`, in help-page order: one table that feeds the parser's
// declarations, the help page, and the defaults that `main` applies to omitted arguments.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quarl {

/// How a parameter's value is read and checked; decides the parser declaration.
/// Kinds that take a value are all but `flag`, `paired_flag` and `info`.
enum class ParamKind : std::uint8_t {
  paths,               // the positional: one or more paths that exist (file or directory)
  flag,                // no value; true when given
  paired_flag,         // an on form and an off form, the last one given wins
  integer,             // any whole number
  positive_integer,    // a whole number of at least 1
  floating,            // any floating-point number
  text,                // any text
  dynamic_range,       // "ldr" or "hdr" in any letter case, delivered in lower case
  slice,               // an index or a slice (see parse_slice)
  existing_directory,  // a path that names an existing directory
  non_directory,       // a path that is not a directory; it need not exist
  info,                // --help, --version, --credits: acted on before everything else
};

/// A declared default value; texts are of type str.
using ParamDefault = std::variant<bool, std::int64_t, double, std::string_view>;

/// One row of the command's parameter table.
/// `names` lists the option names as shown, comma-separated (a positional's display name);
/// `off_names` is the off form of a paired flag; `dest` is empty for the informational options.
struct Param {
  std::string_view dest{};
  std::string_view names{};
  std::string_view off_names{};
  std::string_view group{};
  ParamKind kind{};
  std::optional<ParamDefault> default_value{};
  std::string_view metavar{};
  std::string_view help{};
  bool show_default = false;
};

/// The positional argument and the 27 options of `quarl`, in help-page order.
std::span<const Param> command_params();

/// The types a declared default can have: bool, int, float and str.
template <class T>
concept ParamType = std::same_as<T, bool> || std::same_as<T, std::int64_t> ||
    std::same_as<T, double> || std::same_as<T, std::string>;

/// The declared default of the first parameter whose destination is `name`. A flag without a
/// declared default defaults to false. Raises ValueError "No such parameter: {name}" or, when
/// the default is not a T, "type(default) = {type} param_type = {type}".
template <ParamType T>
T get_param_default(std::span<const Param> params, std::string_view name);

/// `value` when present, else the declared default (see get_param_default).
template <ParamType T>
T apply_param_default(std::span<const Param> params, std::string_view name,
                      std::optional<T> value) {
  return value ? std::move(*value) : get_param_default<T>(params, name);
}

/// Whether the parameter takes a value (an option with an argument, or the positional).
bool takes_value(ParamKind kind) noexcept;

}  // namespace quarl
