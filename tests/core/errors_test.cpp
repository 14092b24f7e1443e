/*
 * Checks the texts by which failures and names are shown. failure_report() turns an exception_ptr
 * into lines, working from the innermost cause outwards, and failure_kind() supplies the name that
 * stands before a message. quoted_form() writes a text as a quoted literal, with escapes for what
 * cannot be shown directly.
 */
#include "quarl/core/errors.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quarl/core/quoted.hpp"

namespace quarl {
namespace {

TEST(FailureReport, ChainShowsCauseFirstAndEndsWithKindAndMessage) {
  std::exception_ptr error;
  try {
    try {
      throw FormatError("/types/header_base/seq/0", 0, "b'VTF\\x00'", "b'ABCD'");
    } catch (const FormatError& e) {
      // throw_with_nested stores the exception being handled inside the new one, so it must run
      // within this catch block for the report to have a cause to show.
      std::throw_with_nested(ValueError(std::string("Parser error: ") + e.what()));
    }
  } catch (...) {
    error = std::current_exception();
  }
  const std::string report = failure_report(error);
  // The outer message repeats the text of the inner one, so both searches include the kind name to
  // tell the two lines apart.
  const auto format_at = report.find("FormatError: /types/header_base/seq/0: at pos 0");
  const auto value_at = report.find("ValueError: Parser error: /types/header_base/seq/0");
  ASSERT_NE(format_at, std::string::npos) << report;
  ASSERT_NE(value_at, std::string::npos) << report;
  EXPECT_LT(format_at, value_at);
  EXPECT_TRUE(report.ends_with("expected b'VTF\\x00', got b'ABCD'\n")) << report;
}

TEST(FailureReport, RemoteFailureIsItsLastLineOnly) {
  const auto error = std::make_exception_ptr(RemoteError("NotImplementedError", "Unsupported"));
  EXPECT_EQ(failure_report(error), "NotImplementedError: Unsupported\n");
  // With an empty message the colon is left out as well.
  EXPECT_EQ(failure_report(std::make_exception_ptr(RemoteError("RuntimeError", ""))),
            "RuntimeError\n");
}

TEST(FailureKind, NamesAreStable) {
  EXPECT_EQ(failure_kind(ValueError("x")), "ValueError");
  EXPECT_EQ(failure_kind(RuntimeError("x")), "RuntimeError");
  EXPECT_EQ(failure_kind(NotImplementedError("x")), "NotImplementedError");
  EXPECT_EQ(failure_kind(TypeError("x")), "TypeError");
  EXPECT_EQ(failure_kind(EndOfDataError("x")), "EndOfDataError");
  EXPECT_EQ(failure_kind(FormatError("/p", 1, "a", "b")), "FormatError");
  // An exception of the standard library gets a kind name too, here OSError.
  EXPECT_EQ(failure_kind(std::filesystem::filesystem_error(
                "x", std::make_error_code(std::errc::permission_denied))),
            "OSError");
}

struct QuotedCase {
  std::string text;
  std::string expected;
};

class QuotedTest : public testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTest, QuotesLikeAStringLiteral) {
  EXPECT_EQ(quoted_form(GetParam().text), GetParam().expected);
}

// Single quotes are the default. An apostrophe switches to double quotes, and a text with both
// kinds returns to single quotes with the apostrophe escaped. Printable UTF-8 such as c3 a9 stays
// as it is, while ff and fe, which are not valid UTF-8, are escaped byte by byte. The no-break
// space is escaped by code point, so c2 a0 becomes \xa0.
INSTANTIATE_TEST_SUITE_P(Texts, QuotedTest,
                         testing::Values(QuotedCase{"/tex/a.vtf", "'/tex/a.vtf'"},
                                         QuotedCase{"C:\\tex\\a.vtf", "'C:\\\\tex\\\\a.vtf'"},
                                         QuotedCase{"it's", "\"it's\""},
                                         QuotedCase{"it's \"x\"", "'it\\'s \"x\"'"},
                                         QuotedCase{"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
                                         QuotedCase{"bell\x07", "'bell\\x07'"},
                                         QuotedCase{"esc\x1b[31m", "'esc\\x1b[31m'"},
                                         QuotedCase{"caf\xc3\xa9", "'caf\xc3\xa9'"},
                                         QuotedCase{"bad\xff\xfe", "'bad\\xff\\xfe'"},
                                         QuotedCase{"nbsp\xc2\xa0", "'nbsp\\xa0'"},
                                         QuotedCase{"zwsp\xe2\x80\x8b", "'zwsp\\u200b'"},
                                         QuotedCase{"", "''"}));

}  // namespace
}  // namespace quarl
