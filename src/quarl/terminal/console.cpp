/*
 * Answers from environment variables alone; a dumb terminal implies plain text, but not the
 * reverse.
 */
#include "quarl/terminal/console.hpp"

#include <cstdlib>
#include <string_view>

namespace quarl {

bool plain_text_requested() {
  const char* no_color = std::getenv("NO_COLOR");
  return (no_color != nullptr && *no_color != '\0') || dumb_terminal();
}

bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  // An unset TERM is not dumb.
  return term != nullptr && std::string_view(term) == "dumb";
}

}  // namespace quarl
