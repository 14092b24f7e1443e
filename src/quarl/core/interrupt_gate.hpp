// A gate between an interrupt handler that runs on a thread of its own (as Windows runs console
// handlers) and the steps it must see either finished or never begun, such as creating a file it
// will remove or starting a worker it will end.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace quarl {

class InterruptGate {
 public:
  /// One step, for its whole length. Once the gate is closed, a step does not begin: it waits for
  /// the end of the process, which the handler that closed the gate brings.
  class Passage {
   public:
    explicit Passage(InterruptGate& gate) noexcept : gate_(gate) {
      gate_.under_way_.fetch_add(1);
      if (gate_.closed_.load()) {
        gate_.under_way_.fetch_sub(1);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
    }
    ~Passage() { gate_.under_way_.fetch_sub(1); }
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

   private:
    InterruptGate& gate_;
  };

  /// For the handler: no step begins from now on; returns once the steps under way have ended,
  /// or after `bound`, so that a stuck one cannot keep the process alive.
  void close(std::chrono::milliseconds bound) noexcept {
    closed_.store(true);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (under_way_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<int> under_way_{0};
};

}  // namespace quarl
