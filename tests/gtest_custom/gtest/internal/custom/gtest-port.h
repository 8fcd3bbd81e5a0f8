// GoogleTest's own customization header, put ahead of the stock one. The toolchain's "-win32"
// flavour has no std::mutex or std::condition_variable, which GoogleTest's Notification (used
// by its internal thread class) is built on; this one is a Win32 manual-reset event, so the
// rest of GoogleTest stays thread-safe on its Win32 mutex and thread-local storage.
#ifndef QUORVAN_GTEST_CUSTOM_PORT_H
#define QUORVAN_GTEST_CUSTOM_PORT_H

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

// Lets threads wait until the controlling thread notifies them, once.
class Notification {
public:
    Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() {
        if (event_) CloseHandle(event_);
    }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif
