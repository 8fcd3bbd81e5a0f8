/*
 * Starts the installer and polls it every 50 ms until it exits or the time limit passes, answering
 * each visible window on the way. A window read as a message box is recorded and acknowledged with
 * OK; anything else, or a box whose OK press fails, is recorded where applicable and sent
 * WM_CLOSE. IsDoneMessage and Describe judge and print the boxes collected.
 */
#include "installer_run.h"

#include "dialog_user.h"
#include "nphost.h"

InstallerRun RunInstaller(const std::string& program, DWORD timeoutMs) {
    InstallerRun run;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return run;
    run.started = true;
    const DWORD begin = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            run.ended = true;
            break;
        }
        // Unsigned subtraction keeps the elapsed time right even if the tick count wraps between
        // the two readings.
        if (GetTickCount() - begin > timeoutMs) {
            TerminateProcess(process.hProcess, STILL_ACTIVE);
            WaitForSingleObject(process.hProcess, 10000);
            break;
        }
        HWND window = dialoguser::FindVisibleWindowOfProcess(process.dwProcessId);
        if (!window) continue;
        dialoguser::MessageBoxView box;
        if (dialoguser::ReadMessageBox(window, &box)) {
            run.boxes.push_back(box);
            // Only a successful press skips the closing below; a box that would not take OK is
            // closed like any other window.
            if (dialoguser::PressButton(window, IDOK, 10000)) continue;
        } else {
            run.otherWindows.push_back(dialoguser::WindowText(window));
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
        dialoguser::WaitGone(window, 10000);
    }
    // After a forced end, ended stays false and exitCode keeps its STILL_ACTIVE default.
    if (run.ended) GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

bool IsDoneMessage(const dialoguser::MessageBoxView& box) {
    return box.text == L"Orvalen\u7B7E\u540D\u63A7\u4EF6\u5B89\u88C5\u6210\u529F\u3002" &&
           box.caption == L"\u63D0\u793A\u4FE1\u606F" && box.buttons == std::vector<int>{IDOK} && box.icon &&
           box.owner == nullptr;
}

std::string Describe(const dialoguser::MessageBoxView& box) {
    std::string buttons;
    // For example, buttons {IDOK} give " 1", so the text reads "buttons 1".
    for (int id : box.buttons) buttons += " " + std::to_string(id);
    return "message box \"" + nphost::ToUtf8(box.caption) + "\": \"" + nphost::ToUtf8(box.text) + "\", buttons" + buttons +
           (box.icon ? ", icon" : ", no icon") + (box.owner ? ", owned" : ", no owner");
}
