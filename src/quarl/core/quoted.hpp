// The quoted form of a text, used for every path and rejected value shown in a message.
#pragma once

#include <string>
#include <string_view>

namespace quarl {

/// The text as a quoted string literal: single quotes (double quotes when it holds a single quote
/// and no double quote), backslashes doubled, \t \n \r escaped, other non-printable characters as
/// \xNN, \uNNNN or \UNNNNNNNN, printable non-ASCII characters unchanged. Bytes that are not valid
/// UTF-8 are shown as \xNN, so control bytes never reach a terminal raw.
std::string quoted_form(std::string_view text);

}  // namespace quarl
