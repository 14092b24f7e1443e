// What a test hold does on each system: tell the test that this process arrived, then wait for
// the release, over the handles that the channel names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarl::test_hold_platform {

/// How many handles a channel names: a socket on POSIX; on Windows a semaphore counting
/// arrivals, an event that is the release, and the test process, whose end also releases.
std::size_t handle_count() noexcept;

/// Arrives and waits on the channel's handles.
void arrive_and_wait(std::span<const std::intptr_t> handles);

}  // namespace quarl::test_hold_platform
