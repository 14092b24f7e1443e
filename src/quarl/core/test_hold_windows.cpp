// Windows test holds: the channel names three inherited handles. An arrival is a count on the
// test's semaphore; the release is the test's event, set for good, or the end of the test
// process.
#ifdef _WIN32
#include <windows.h>

#include "quarl/core/test_hold_platform.hpp"

namespace quarl::test_hold_platform {

std::size_t handle_count() noexcept {
  return 3;
}

void arrive_and_wait(std::span<const std::intptr_t> handles) {
  const auto handle = [&](std::size_t position) {
    return reinterpret_cast<HANDLE>(handles[position]);
  };
  ::ReleaseSemaphore(handle(0), 1, nullptr);
  const HANDLE releases[] = {handle(1), handle(2)};
  ::WaitForMultipleObjects(2, releases, FALSE, INFINITE);
}

}  // namespace quarl::test_hold_platform
#endif
