/*
 * Checks the parameter table while compiling and supplies its declared defaults at run time. The
 * static assertion ties each row's field type and default type to its kind, and the run-time code
 * relies on that. One function fills the absent values of a whole argument record; the other looks
 * up a single default by destination name and raises ValueError when it cannot deliver the
 * requested type. Both treat a plain flag without a declared default as false.
 */
#include "quarl/cli/params.hpp"

#include <string>
#include <type_traits>

#include "quarl/core/errors.hpp"

namespace quarl {
namespace {

using enum ParamKind;

// Whether a row's destination field and default fit its kind; checked for the whole table
// when this file is compiled, so a mismatch never reaches a run.
template <class Field>
constexpr bool field_is(const Param& param) {
  // The variant's active alternative is the member pointer's type, so this compares the field's
  // type without needing a MainArguments object.
  return std::holds_alternative<Field MainArguments::*>(param.field);
}

template <class Default>
constexpr bool default_is_none_or(const Param& param) {
  return !param.default_value || std::holds_alternative<Default>(*param.default_value);
}

constexpr bool fits_its_kind(const Param& param) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new kind; until it gets a case, its rows fail the check through the final return.
  switch (param.kind) {
    case paths:
      return field_is<std::vector<std::filesystem::path>>(param) && !param.default_value;
    case flag:
    case paired_flag:
      return field_is<std::optional<bool>>(param) && default_is_none_or<bool>(param);
    case integer:
    case non_negative_integer:
    case positive_integer:
      // An upper bound is accepted for positive_integer only; on any other integer kind it fails
      // the build.
      return field_is<std::optional<std::int64_t>>(param) &&
             default_is_none_or<std::int64_t>(param) &&
             (!param.maximum || param.kind == positive_integer);
    case floating:
    case positive_float:
      return field_is<std::optional<double>>(param) && default_is_none_or<double>(param) &&
             !param.maximum;
    case text:
      return field_is<std::optional<std::string>>(param) &&
             default_is_none_or<std::string_view>(param);
    case dynamic_range:
      return field_is<std::optional<ImageDynamicRange>>(param) && !param.default_value;
    case slice:
      return field_is<std::optional<IndexSlice>>(param) && !param.default_value;
    case directory:
    case non_directory:
      return field_is<std::optional<std::filesystem::path>>(param) && !param.default_value;
    case info:
      return std::holds_alternative<std::monostate>(param.field) && param.dest.empty();
  }
  return false;
}

constexpr bool table_is_consistent() {
  const auto params = command_params();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!fits_its_kind(params[i])) return false;
    // Each row is compared with the earlier ones, which covers every pair once. Informational rows
    // have an empty `dest` and the variant's index 0 (monostate), so they may repeat.
    for (std::size_t j = 0; j < i; ++j) {
      if (!params[i].dest.empty() && params[i].dest == params[j].dest) return false;
      if (params[i].field.index() != 0 && params[i].field == params[j].field) return false;
    }
  }
  return true;
}

static_assert(table_is_consistent(),
              "every option's field and default must fit its kind, once per destination");

// Whether a declared default of type Declared is a value of a field of type Value.
template <class Value, class Declared>
constexpr bool kDeclares = std::same_as<Value, Declared> ||
                           (std::same_as<Value, std::string> &&
                            std::same_as<Declared, std::string_view>);

template <class T>
constexpr std::string_view kTypeName = "";
template <>
constexpr std::string_view kTypeName<bool> = "bool";
template <>
constexpr std::string_view kTypeName<std::int64_t> = "int";
template <>
constexpr std::string_view kTypeName<double> = "float";
template <>
constexpr std::string_view kTypeName<std::string_view> = "str";
template <>
constexpr std::string_view kTypeName<std::string> = "str";

// Declared ahead because get_param_default calls it; the definition follows in the reopened
// unnamed namespace, which is the same one within this source file.
std::string_view type_name(const std::optional<ParamDefault>& value);

}  // namespace

MainArguments with_declared_defaults(MainArguments arguments) {
  for (const Param& param : command_params()) {
    std::optional<ParamDefault> value = param.default_value;
    // Only plain flags fall back to false. A paired flag without a default, such as `compress`,
    // stays absent, so "not given" remains distinct from its off form.
    if (!value && param.kind == flag) value = false;
    if (!value) continue;
    std::visit(
        [&](auto field) {
          using Field = decltype(field);
          if constexpr (!std::same_as<Field, std::monostate>) {
            auto& target = arguments.*field;
            using Target = std::decay_t<decltype(target)>;
            // `paths` is a plain vector without has_value, so it is skipped here at compile time.
            if constexpr (requires { target.has_value(); }) {
              // A value that was given wins, even 0 or false: an `fps` of 0 is kept, while an
              // absent one becomes 5.
              if (target) return;
              using Value = typename Target::value_type;
              std::visit(
                  [&](const auto& declared) {
                    // The visitor is compiled for every type a default can have, so pairs that do
                    // not match must be discarded at compile time. The match is exact apart from
                    // string_view to std::string; a bool never ends up in an integer field.
                    if constexpr (kDeclares<Value, std::decay_t<decltype(declared)>>) {
                      target = Value(declared);
                    }
                  },
                  *value);
            }
          }
        },
        param.field);
  }
  return arguments;
}

template <ParamType T>
T get_param_default(std::span<const Param> params, std::string_view name) {
  const Param* found = nullptr;
  for (const Param& param : params) {
    // Skipping empty destinations keeps an empty `name` from matching an informational row.
    if (!param.dest.empty() && param.dest == name) {
      found = &param;
      break;
    }
  }
  if (found == nullptr) throw ValueError("No such parameter: " + std::string(name));

  std::optional<ParamDefault> value = found->default_value;
  if (!value && found->kind == flag) value = false;

  using Stored = std::conditional_t<std::same_as<T, std::string>, std::string_view, T>;
  if (value) {
    // The span may be any table, not just the one checked above, so the stored type is tested at
    // run time. Asking for an integer under "raw" raises "type(default) = bool param_type = int";
    // asking for a bool under "compress" reports NoneType.
    if (const auto* stored = std::get_if<Stored>(&*value)) return T(*stored);
  }
  throw ValueError("type(default) = " + std::string(type_name(value)) +
                   " param_type = " + std::string(kTypeName<T>));
}

// The template's body is visible only here, so each type ParamType admits needs its instantiation,
// or callers elsewhere fail to link.
template bool get_param_default<bool>(std::span<const Param>, std::string_view);
template std::int64_t get_param_default<std::int64_t>(std::span<const Param>, std::string_view);
template double get_param_default<double>(std::span<const Param>, std::string_view);
template std::string get_param_default<std::string>(std::span<const Param>, std::string_view);

namespace {

std::string_view type_name(const std::optional<ParamDefault>& value) {
  if (!value) return "NoneType";
  return std::visit([](const auto& v) { return kTypeName<std::decay_t<decltype(v)>>; }, *value);
}

}  // namespace
}  // namespace quarl
