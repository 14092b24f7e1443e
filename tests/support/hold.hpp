// Holds a run at one moment for a test. The run's processes stop at a hold point (QUARL_TEST_HOLD
// in the program, or a test task calling `hold_on_test_channel`), say so on a channel that this
// object made and that they inherited, and wait until the test lets them go. The test's waits are
// blocking waits whose limit only bounds a failing run: passing never depends on timing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarl/core/test_hold.hpp"

namespace quarl::testing_support {

/// A hold made by a test for the processes it starts; destroying it lets every one of them go.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  /// The channel, for `hold_on_test_channel` in a process that inherited it.
  const std::string& channel() const { return channel_; }

  /// The environment entry that makes a run hold at `place`.
  std::string environment(std::string_view place) const {
    return std::string(kTestHoldVariable) + "=" + std::string(place) + ":" + channel_;
  }

  /// Once the processes to hold are started: lets go of this process's copy of their end of the
  /// channel, so that a run that ends without arriving is seen at once (POSIX; on Windows it is
  /// seen at the limit).
  void started();

  /// Waits until `count` processes in all have arrived; false when the run ended first, or after
  /// `limit`.
  bool wait_for_arrivals(int count, std::chrono::seconds limit);

  /// Lets every held process go on, and every later one through: for good.
  void release();

  /// How many processes have arrived so far, as far as this object has waited for them.
  int arrived() const { return arrived_; }

 private:
  std::string channel_;
  int arrived_ = 0;
#ifdef _WIN32
  HANDLE arrivals_ = nullptr;
  HANDLE release_ = nullptr;
  HANDLE self_ = nullptr;
#else
  static constexpr int kLowestInheritedNumber = 10;
  int ours_ = -1;
  int theirs_ = -1;
#endif
};

#ifdef _WIN32

inline Hold::Hold() {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  arrivals_ = ::CreateSemaphoreW(&inherited, 0, 0x7fffffff, nullptr);
  release_ = ::CreateEventW(&inherited, TRUE, FALSE, nullptr);
  if (arrivals_ == nullptr || release_ == nullptr ||
      !::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(),
                         &self_, SYNCHRONIZE, TRUE, 0)) {
    throw std::runtime_error("cannot make a hold: Windows error " +
                             std::to_string(::GetLastError()));
  }
  const auto number = [](HANDLE handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  };
  channel_ = number(arrivals_) + ":" + number(release_) + ":" + number(self_);
}

inline Hold::~Hold() {
  release();
  for (HANDLE handle : {arrivals_, release_, self_}) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
}

inline void Hold::started() {}

inline bool Hold::wait_for_arrivals(int count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (arrived_ < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::WaitForSingleObject(arrivals_, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
      return false;
    }
    ++arrived_;
  }
  return true;
}

inline void Hold::release() {
  if (release_ != nullptr) ::SetEvent(release_);
}

#else

inline Hold::Hold() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    throw std::runtime_error("cannot make a hold: socketpair failed");
  }
  // Ours stays ours across exec; theirs is inherited by the processes the test starts, at a
  // number above those that a new copy of the executable gets its connection on (3 and 4).
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ours_ = ends[0];
  theirs_ = ::fcntl(ends[1], F_DUPFD, kLowestInheritedNumber);
  ::close(ends[1]);
  if (theirs_ < 0) throw std::runtime_error("cannot make a hold: no descriptor");
  channel_ = std::to_string(theirs_);
}

inline Hold::~Hold() {
  release();
  ::close(ours_);
  started();
}

inline void Hold::started() {
  if (theirs_ >= 0) ::close(theirs_);
  theirs_ = -1;
}

inline bool Hold::wait_for_arrivals(int count, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (arrived_ < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{ours_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char bytes[64];
    const ssize_t got = ::read(ours_, bytes, sizeof bytes);
    // The end of the stream: every process that held the other end has ended.
    if (got <= 0) return false;
    arrived_ += static_cast<int>(got);
  }
  return true;
}

inline void Hold::release() {
  // On the socket itself, not this descriptor: forked copies of ours cannot keep it open.
  ::shutdown(ours_, SHUT_WR);
}

#endif

}  // namespace quarl::testing_support
