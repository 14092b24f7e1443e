// The test-only hold that tests catch a run with: a process that arrives waits until the test
// releases the channel, and passes straight through from then on.
#include "quarl/core/test_hold.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quarl/core/errors.hpp"
#include "support/hold.hpp"

namespace quarl {
namespace {

using namespace std::chrono_literals;
using testing_support::Hold;

TEST(TestHold, AnArrivalWaitsForTheReleaseAndLaterOnesPassStraightThrough) {
  Hold hold;
  std::atomic<bool> through{false};
  std::thread arrival([&] {
    hold_on_test_channel(hold.channel());
    through = true;
  });
  ASSERT_TRUE(hold.wait_for_arrivals(1, 60s));
  EXPECT_FALSE(through);
  hold.release();
  arrival.join();
  EXPECT_TRUE(through);

  hold_on_test_channel(hold.channel());
  EXPECT_TRUE(hold.wait_for_arrivals(2, 60s));
}

TEST(TestHold, AChannelThatNamesNoHandlesIsRefused) {
  for (const char* channel : {"", "a", "12x", "1::2"}) {
    EXPECT_THROW(hold_on_test_channel(channel), RuntimeError) << channel;
  }
}

}  // namespace
}  // namespace quarl
