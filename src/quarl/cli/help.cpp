#include "quarl/cli/help.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "quarl/cli/slice.hpp"
#include "quarl/core/regex.hpp"
#include "quarl/terminal/style.hpp"

namespace quarl {
namespace {

// Terminals narrower than this still get a page that wraps in the terminal rather than one whose
// help column shrinks to a few letters; wider ones get lines that stay easy to read.
constexpr std::size_t kMinimumWidth = 50;
constexpr std::size_t kMaximumWidth = 100;

constexpr std::size_t kIndent = 2;           // of the description and of every option row
constexpr std::size_t kGroupedIndent = 2;    // of an option's names under its group title
constexpr std::size_t kNamesColumnMax = 30;  // a longer names column puts its help below
constexpr std::size_t kColumnSpacing = 2;
constexpr std::size_t kMinimumHelpWidth = 10;

constexpr TextStyle kProgStyle{.fg = 127, .bold = true};
constexpr TextStyle kArgsStyle{.bold = true};
constexpr TextStyle kHeadingStyle{.underline = true};
constexpr TextStyle kGroupTitleStyle{.fg = 172, .bold = true};
constexpr TextStyle kAnnotationStyle{.dim = true};

std::vector<std::string_view> split(std::string_view text, std::string_view separator);
std::vector<std::string> wrap(std::string_view text, std::size_t width);
std::size_t last_line_width(std::string_view text);
std::string option_names(const Param& param);
std::string shown_default(const ParamDefault& value);
std::string trim_line_ends(const std::string& page);

}  // namespace

std::size_t help_width(std::optional<std::size_t> columns) {
  return columns ? std::clamp(*columns, kMinimumWidth, kMaximumWidth) : kDefaultHelpWidth;
}

std::string_view shown_metavar(const Param& param) {
  if (!param.metavar.empty()) return param.metavar;
  switch (param.kind) {
    case ParamKind::integer:
    case ParamKind::non_negative_integer:
    case ParamKind::positive_integer:
      return "INTEGER";
    case ParamKind::floating:
    case ParamKind::positive_float:
      return "FLOAT";
    case ParamKind::dynamic_range:
      return "[ldr|hdr]";
    case ParamKind::slice:
      return kSliceMetavar;
    default:
      return "TEXT";
  }
}

std::optional<HelpRecord> OptionGroup::get_help_record() const {
  if (title_.empty()) return std::nullopt;
  // The whole title, its leading line break and indent included, so the styles wrap the row.
  return HelpRecord{style(title_, kGroupTitleStyle), ""};
}

std::optional<HelpRecord> GroupedOption::get_help_record() const {
  if (param_.kind == ParamKind::paths) return std::nullopt;
  std::string names = std::string(kGroupedIndent, ' ') + option_names(param_);
  if (takes_value(param_.kind)) names += " " + std::string(shown_metavar(param_));

  std::vector<std::string> annotations;
  if (param_.show_default && param_.default_value) {
    annotations.push_back("default: " + shown_default(*param_.default_value));
  }
  if (param_.kind == ParamKind::positive_integer) {
    annotations.push_back(param_.maximum ? "1<=x<=" + std::to_string(*param_.maximum) : "x>=1");
  }
  std::string help(param_.help);
  for (std::size_t i = 0; i < annotations.size(); ++i) {
    help += (i == 0 ? "  [" : "; ") + annotations[i];
  }
  if (!annotations.empty()) help += ']';

  help = dim_pattern().replace_all(
      help, [](std::string_view annotation) { return style(annotation, kAnnotationStyle); });
  return HelpRecord{std::move(names), std::move(help)};
}

const Regex& GroupedOption::dim_pattern() {
  static const Regex pattern(R"((?<=\s)\[[^\[\]\s]+\])", {});
  return pattern;
}

HelpFormatter::HelpFormatter(std::string_view prog, std::string_view args,
                             std::string_view description, std::span<const Param> params,
                             std::size_t width)
    : prog_(prog), args_(args), description_(description), params_(params), width_(width) {}

std::string HelpFormatter::make_help(const CLI::App*, std::string, CLI::AppFormatMode) const {
  std::string page = write_usage(prog_, args_);
  for (const std::string_view paragraph : split(description_, "\n\n")) {
    page += '\n' + write_paragraph(paragraph);
  }
  page += '\n' + write_heading("Options");

  std::vector<HelpRecord> rows;
  std::optional<std::string_view> group;
  for (const Param& param : params_) {
    if (param.kind == ParamKind::paths) continue;
    if (param.group != group) {
      group = param.group;
      if (auto title = OptionGroup(param.group).get_help_record())
        rows.push_back(std::move(*title));
    }
    if (auto row = GroupedOption(param).get_help_record()) rows.push_back(std::move(*row));
  }
  page += write_definitions(rows);
  return trim_line_ends(page);
}

std::string HelpFormatter::make_usage(const CLI::App*, std::string) const {
  return write_usage(prog_, args_);
}

std::string HelpFormatter::write_usage(std::string_view prog, std::string_view args,
                                       std::string_view prefix) const {
  return std::string(prefix) + style(prog, kProgStyle) + " " + style(args, kArgsStyle) + "\n";
}

std::string HelpFormatter::write_heading(std::string_view heading) const {
  return style(heading, kHeadingStyle) + ":\n";
}

std::string HelpFormatter::write_paragraph(std::string_view paragraph) const {
  const std::string indent(kIndent, ' ');
  std::string out;
  for (const std::string_view line : split(paragraph, "\n")) {
    const std::size_t text_width = width_ > kIndent ? width_ - kIndent : 0;
    for (const std::string& filled : wrap(line, std::max(text_width, kMinimumHelpWidth))) {
      out += indent + filled + '\n';
    }
  }
  return out;
}

// Two columns: names, then help filled to the page width. Names wider than the column put their
// help on the next line, aligned with the others.
std::string HelpFormatter::write_definitions(std::span<const HelpRecord> rows) const {
  // On a narrow page the names take at most half of it, so the help column stays usable.
  const std::size_t names_column_max = std::min(
      kNamesColumnMax, (std::max(width_, kIndent + kColumnSpacing) - kIndent - kColumnSpacing) / 2);
  std::size_t names_column = 0;
  for (const HelpRecord& row : rows) {
    names_column = std::max(names_column, std::min(last_line_width(row.names), names_column_max));
  }
  const std::size_t help_column = kIndent + names_column + kColumnSpacing;
  const std::size_t help_width =
      std::max(width_ > help_column ? width_ - help_column : 0, kMinimumHelpWidth);
  const std::string help_indent(help_column, ' ');

  std::string out;
  for (const HelpRecord& row : rows) {
    out += std::string(kIndent, ' ') + row.names;
    const std::vector<std::string> lines = wrap(row.help, help_width);
    if (lines.empty()) {
      out += '\n';
      continue;
    }
    const std::size_t names_width = last_line_width(row.names);
    if (names_width <= names_column) {
      out += std::string(names_column - names_width + kColumnSpacing, ' ');
    } else {
      out += '\n' + help_indent;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) out += '\n' + help_indent;
      out += lines[i];
    }
    out += '\n';
  }
  return out;
}

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t found = text.find(separator);
    pieces.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return pieces;
    text.remove_prefix(found + separator.size());
  }
}

// Words separated by blanks, filled into lines of at most `width` columns (style sequences take
// none). The blanks between two words on a line are kept as they are ("help  [default: 5]"); a
// word longer than a line gets a line of its own.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_width = 0;
  std::size_t i = text.find_first_not_of(' ');
  while (i != std::string_view::npos) {
    const std::size_t word_end = std::min(text.find(' ', i), text.size());
    const std::string_view word = text.substr(i, word_end - i);
    const std::size_t next = text.find_first_not_of(' ', word_end);
    const std::size_t blanks = next == std::string_view::npos ? 0 : next - word_end;
    const std::size_t word_width = display_width(word);
    if (line_width != 0 && line_width + word_width > width) {
      while (line.ends_with(' ')) line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
      line_width = 0;
    }
    line += word;
    line += std::string(blanks, ' ');
    line_width += word_width + blanks;
    i = next;
  }
  while (line.ends_with(' ')) line.pop_back();
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Columns of the text after its last line feed.
std::size_t last_line_width(std::string_view text) {
  const std::size_t feed = text.rfind('\n');
  return display_width(feed == std::string_view::npos ? text : text.substr(feed + 1));
}

// Short names first, as in "-m, --mipmaps"; a paired flag as "--animate / --no-animate".
std::string option_names(const Param& param) {
  std::vector<std::string_view> names = split(param.names, ",");
  std::stable_sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    return !a.starts_with("--") && b.starts_with("--");
  });
  std::string shown;
  for (const std::string_view name : names) {
    if (!shown.empty()) shown += ", ";
    shown += name;
  }
  if (!param.off_names.empty()) shown += " / " + std::string(param.off_names);
  return shown;
}

std::string shown_default(const ParamDefault& value) {
  struct Visitor {
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      std::array<char, 32> buffer{};
      const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
      std::string text(buffer.data(), result.ptr);
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return text;
    }
    std::string operator()(std::string_view v) const { return std::string(v); }
  };
  return std::visit(Visitor{}, value);
}

// No line ends in blanks, not even where only style sequences follow them (the indent in front of
// a group title that starts with a line break).
std::string trim_line_ends(const std::string& page) {
  static const Regex blanks_before_line_end(R"( +(?:\x1b\[[0-9;]*m)*\n)", {});
  return blanks_before_line_end.replace_all(page, [](std::string_view match) {
    return std::string(match.substr(match.find_first_not_of(' ')));
  });
}

}  // namespace
}  // namespace quarl
