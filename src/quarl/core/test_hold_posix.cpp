// POSIX test holds: the channel is one end of a socket pair whose other end the test keeps. An
// arrival is a byte sent to the test; the release is the test shutting its end (or ending), which
// every waiting process reads as the end of the stream.
#ifndef _WIN32
#include <sys/socket.h>

#include <cerrno>

#include "quarl/core/test_hold_platform.hpp"

namespace quarl::test_hold_platform {

std::size_t handle_count() noexcept {
  return 1;
}

void arrive_and_wait(std::span<const std::intptr_t> handles) {
  const int channel = static_cast<int>(handles[0]);
  // A test that no longer listens is no reason to end this process with SIGPIPE.
  const char arrived = 'a';
  ::send(channel, &arrived, 1, MSG_NOSIGNAL);
  for (;;) {
    char byte = 0;
    const ssize_t count = ::recv(channel, &byte, 1, 0);
    // The end of the stream is the release; a channel that fails holds nothing.
    if (count == 0 || (count < 0 && errno != EINTR)) return;
  }
}

}  // namespace quarl::test_hold_platform
#endif
