// For tests that link the front end into their process and start the monitor in several cases.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "shared_state.h"

// Lets the next case start the monitor as a fresh process would. The thread of an earlier case
// reads the monitor settings until it ends (its library does not exist, so it ends at once), and
// the settings may be written again only after that.
inline ::testing::AssertionResult ForgetEndedMonitor() {
    if (SharedState.MonitorThread == nullptr) {
        return ::testing::AssertionSuccess();
    }
    if (WaitForSingleObject(SharedState.MonitorThread, 60000) != WAIT_OBJECT_0) {
        return ::testing::AssertionFailure() << "the monitor thread of an earlier case is still running";
    }
    CloseHandle(SharedState.MonitorThread);
    SharedState.MonitorThread = nullptr;
    return ::testing::AssertionSuccess();
}
