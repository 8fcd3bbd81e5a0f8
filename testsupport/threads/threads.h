// Threads and a lock for the tests and the stand-ins, on the Win32 API. The toolchain's "-win32"
// flavour, which keeps the deliverables loadable on Windows XP, has no std::thread or std::mutex.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace testsupport {

// A critical section, for a global or a member; Hold keeps it entered for a scope.
class Lock {
public:
    Lock() { InitializeCriticalSection(&section_); }
    ~Lock() { DeleteCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    friend class Hold;
    CRITICAL_SECTION section_;
};

class Hold {
public:
    explicit Hold(Lock& lock) : lock_(lock) { EnterCriticalSection(&lock_.section_); }
    ~Hold() { LeaveCriticalSection(&lock_.section_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Lock& lock_;
};

// Runs body on a thread of its own from construction on. Join waits until the body has
// returned; the destructor joins a thread that nobody joined. A thread that cannot be started
// throws, as std::thread does; an exception that leaves the body ends the process with its
// message (std::thread would call std::terminate without one).
class Thread {
public:
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
        if (!handle_) throw std::runtime_error("CreateThread failed: error " + std::to_string(GetLastError()));
    }
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Join() {
        if (!handle_) return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI Run(LPVOID self) {
        try {
            static_cast<Thread*>(self)->body_();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "exception left a test thread: %s\n", e.what());
            std::abort();
        } catch (...) {
            std::fprintf(stderr, "exception left a test thread\n");
            std::abort();
        }
        return 0;
    }

    std::function<void()> body_;
    HANDLE handle_ = nullptr;
};

}  // namespace testsupport
