// The help page of `quarl`, laid out by a formatter of our own around the command-line parser:
// usage line, description, and the parameter table's options under their group titles, styled
// for a terminal (`echo` removes the styling where the page does not go to one).
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarl/cli/params.hpp"

namespace quarl {

class Regex;

/// Width of a help page written anywhere but to a terminal (a pipe, a file, help2man).
inline constexpr std::size_t kDefaultHelpWidth = 80;

/// The width of a help page for a terminal of `columns` columns (absent: not a terminal): the
/// terminal's width, kept between a readable minimum and a comfortable maximum.
std::size_t help_width(std::optional<std::size_t> columns);

/// The metavar shown for a parameter's value: the table's, else the usual name of its type.
std::string_view shown_metavar(const Param& param);

/// One row of the option list: the names column and the help column, styles included.
/// Group titles are rows too, with an empty help column.
struct HelpRecord {
  std::string names;
  std::string help;
};

/// A titled group of options in the help page.
/// Its title row carries the title styled orange and bold, including any leading line break.
class OptionGroup {
 public:
  explicit OptionGroup(std::string_view title) : title_(title) {}

  /// The title row (title, empty help); none for an untitled group.
  std::optional<HelpRecord> get_help_record() const;

 private:
  std::string_view title_;
};

/// One option of a group as the help page shows it.
/// Names with the metavar, then the help text with its shown default and range; bracketed
/// annotations without a blank inside are dimmed.
class GroupedOption {
 public:
  explicit GroupedOption(const Param& param) : param_(param) {}

  /// The option row; none for the positional argument, which the usage line shows.
  std::optional<HelpRecord> get_help_record() const;

  /// "(?<=\s)\[[^\[\]\s]+\]" with ASCII classes: a bracketed word after a blank.
  static const Regex& dim_pattern();

 private:
  const Param& param_;
};

/// The parser's help formatter for `quarl`: the page is built from the parameter table, with the
/// program name and the argument synopsis styled in the usage line and the headings underlined.
/// Also gives the usage line printed above usage errors.
class HelpFormatter : public CLI::Formatter {
 public:
  /// `description`: the command's help text, paragraphs separated by an empty line; a single line
  /// feed inside a paragraph is a forced line break.
  HelpFormatter(std::string_view prog, std::string_view args, std::string_view description,
                std::span<const Param> params, std::size_t width = kDefaultHelpWidth);

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;

  /// The usage line: the prefix as it is, `prog` in purple and bold, `args` in bold.
  std::string write_usage(std::string_view prog, std::string_view args,
                          std::string_view prefix = "Usage: ") const;
  /// A heading line: its text underlined (the text only), then the colon.
  std::string write_heading(std::string_view heading) const;

 private:
  std::string write_paragraph(std::string_view paragraph) const;
  std::string write_definitions(std::span<const HelpRecord> rows) const;

  std::string prog_;
  std::string args_;
  std::string description_;
  std::span<const Param> params_;
  std::size_t width_;
};

}  // namespace quarl
