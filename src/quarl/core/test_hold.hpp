// Test-only hold points: how a test catches a run at one particular moment (every worker holding
// a finished output that is not yet in place, say) without racing it. Not a feature for users.
//
// The test sets QUARL_TEST_HOLD=<place>:<channel> in the run's environment. Each process of the
// run that comes to the hold point of that place tells the test so on the channel, then waits
// until the test releases the channel. The release is for good: every later pass goes straight
// through. The channel is made by the test and inherited by the run (handles, named by number);
// when the test ends, its end of the channel goes with it and lets every process go. Without the
// variable a hold point does nothing.
#pragma once

#include <string_view>

namespace quarl {

/// The environment variable through which a test asks a run to hold.
inline constexpr const char* kTestHoldVariable = "QUARL_TEST_HOLD";

/// The place of the hold point just before a finished temporary file is renamed into place.
inline constexpr std::string_view kTestHoldBeforeRename = "rename";

/// A hold point at `place`: holds this process the first time it comes here when
/// QUARL_TEST_HOLD names `place`, and returns at once otherwise. Raises RuntimeError when the
/// variable is malformed.
void test_hold_point(std::string_view place);

/// Tells the test on `channel` that this process arrived, then waits until the test releases the
/// channel (at once when it already has). Tests hold their own tasks with it directly.
void hold_on_test_channel(std::string_view channel);

}  // namespace quarl
