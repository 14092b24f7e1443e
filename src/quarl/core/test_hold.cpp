/*
 * Parses the hold request from the environment and blocks at the named place. test_hold_point
 * compares its place with the request, which is read once per process, and hands the channel text
 * to hold_on_test_channel; that turns it into handles and passes them to the platform code to wait
 * on.
 */
#include "quarl/core/test_hold.hpp"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quarl/core/errors.hpp"
#include "quarl/core/test_hold_platform.hpp"

namespace quarl {
namespace {

// What QUARL_TEST_HOLD asks for: the place to hold at and the channel to hold on.
struct RequestedHold {
  std::string place;
  std::string channel;
};

[[noreturn]] void malformed(std::string_view text) {
  throw RuntimeError(std::string("Malformed ") + kTestHoldVariable + ": " + std::string(text));
}

// Only the first colon splits, because the channel may contain colons itself: "rename:12:16:20"
// gives place "rename" and channel "12:16:20". An empty value counts as unset, while a missing
// colon or an empty place is malformed.
std::optional<RequestedHold> requested_hold() {
  const char* value = std::getenv(kTestHoldVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string_view text(value);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) malformed(text);
  return RequestedHold{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::vector<std::intptr_t> channel_handles(std::string_view channel) {
  std::vector<std::intptr_t> handles;
  for (std::string_view rest = channel;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view number = rest.substr(0, colon);
    long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end check refuses trailing characters such as "7x"; an empty piece, as after the last
    // colon in "7:", fails with an error code.
    if (error != std::errc() || end != number.data() + number.size()) malformed(channel);
    handles.push_back(static_cast<std::intptr_t>(value));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (handles.size() != test_hold_platform::handle_count()) malformed(channel);
  return handles;
}

}  // namespace

void test_hold_point(std::string_view place) {
  // Read once: the environment does not change during a run, and a pass after the release costs
  // no lookup.
  static const std::optional<RequestedHold> requested = requested_hold();
  static std::atomic<bool> released{false};
  // The flag is set only after the wait returns, so another thread arriving during the hold waits
  // on the channel too instead of slipping past.
  if (!requested || requested->place != place || released.load()) return;
  hold_on_test_channel(requested->channel);
  released.store(true);
}

void hold_on_test_channel(std::string_view channel) {
  test_hold_platform::arrive_and_wait(channel_handles(channel));
}

}  // namespace quarl
