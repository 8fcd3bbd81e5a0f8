// How a test scripts the fake PKCS#11 module (fakep11.cpp) loaded into its process, and reads
// back what the module was asked: through the process's environment variables.
#pragma once

#include <windows.h>

#include <string>

namespace fakep11 {

inline std::string Env(const char* name) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// C_WaitForSlotEvent calls so far: the monitor's polls.
inline unsigned long Waits() {
    return std::stoul("0" + Env("FAKEP11_WAITS"));
}

// Sets the mode and the events to come, and starts a new log and count.
inline void Script(const char* mode, const char* events) {
    SetEnvironmentVariableA("FAKEP11_MODE", mode);
    SetEnvironmentVariableA("FAKEP11_EVENTS", events);
    SetEnvironmentVariableA("FAKEP11_LOG", nullptr);
    SetEnvironmentVariableA("FAKEP11_WAITS", nullptr);
}

}  // namespace fakep11
