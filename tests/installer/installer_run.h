// Runs an installer program as a user starts it, and plays the user at what it shows: each
// window it opens is read as a message box and answered with OK (any other window is noted and
// closed), so that a run ends by itself. Outside installers that it starts are not its windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "message_box.h"

struct InstallerRun {
    bool started = false;
    bool ended = false;  // within the time limit; otherwise it was ended by force
    DWORD exitCode = STILL_ACTIVE;
    std::vector<dialoguser::MessageBoxView> boxes;  // in the order shown
    std::vector<std::wstring> otherWindows;         // captions of windows that were no message box
};

// Starts the program with no command line, in this process's environment (set variables
// before), and waits for it to end.
InstallerRun RunInstaller(const std::string& program, DWORD timeoutMs = 180000);

// The installer's final message, as every successful run must show it exactly once: text
// "Orvalen签名控件安装成功。", caption "提示信息", one OK button, an icon, no owner.
bool IsDoneMessage(const dialoguser::MessageBoxView& box);
// What a message box showed, for failure messages (UTF-8).
std::string Describe(const dialoguser::MessageBoxView& box);
