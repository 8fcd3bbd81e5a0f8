// dialoguser [--csp NAME] [--pin PIN] [--message-box CAPTION] [--shots DIR] [--timeout SECONDS]:
// answers the signing dialogs and message boxes of whatever process shows them, as a user at
// the display would.
// With --csp it waits for the CSP chooser and picks NAME; with --pin it waits for the PIN dialog
// and types PIN; with --message-box it waits for a message box with that caption, prints its
// text (UTF-8) on a line of its own and presses its OK button. With --shots it saves a PNG of
// each dialog (csp_chooser.png, pin_dialog.png, message_box.png) in DIR, filled in, just
// before it is accepted. Arguments are UTF-8 or the command line's own text.
// Exit codes: 0 every dialog asked for was answered, 1 a dialog did not come or could not be
// answered (the message says which), 64 usage error.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "dialog_user.h"
#include "message_box.h"
#include "signing_dialogs.h"

namespace {

std::string Narrow(const std::wstring& text, UINT codePage) {
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

int Usage() {
    std::fputs("usage: dialoguser [--csp NAME] [--pin PIN] [--message-box CAPTION] [--shots DIR] [--timeout SECONDS]\n",
               stderr);
    return 64;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return Usage();
    std::wstring csp, pin, shots, boxCaption;
    bool haveCsp = false, havePin = false, haveBox = false;
    DWORD timeoutMs = 60000;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::wstring value = argv[++i];
        if (option == L"--csp") {
            csp = value;
            haveCsp = true;
        } else if (option == L"--pin") {
            pin = value;
            havePin = true;
        } else if (option == L"--message-box") {
            boxCaption = value;
            haveBox = true;
        } else if (option == L"--shots") {
            shots = value;
        } else if (option == L"--timeout") {
            wchar_t* end = nullptr;
            const double seconds = std::wcstod(value.c_str(), &end);
            if (*end != L'\0' || seconds <= 0 || seconds > 3600) return Usage();
            timeoutMs = static_cast<DWORD>(seconds * 1000);
        } else {
            return Usage();
        }
    }
    if (!haveCsp && !havePin && !haveBox) return Usage();

    auto shoot = [&](HWND dialog, const wchar_t* name) {
        if (shots.empty()) return;
        Sleep(300);  // let it paint
        const std::wstring path = shots + L"\\" + name;
        if (!dialoguser::SaveScreenshot(dialog, path)) std::fprintf(stderr, "screenshot %ls not saved\n", name);
    };
    if (haveCsp) {
        HWND chooser = dialoguser::WaitForWindow(dialoguser::kChooserCaption, timeoutMs);
        if (!chooser) {
            std::fputs("the CSP chooser did not appear\n", stderr);
            return 1;
        }
        // The picture shows the provider chosen and "确定" enabled, just before it is pressed.
        if (!dialoguser::ClickProvider(chooser, Narrow(csp, CP_ACP))) {
            std::fprintf(stderr, "could not choose the CSP %ls\n", csp.c_str());
            return 1;
        }
        shoot(chooser, L"csp_chooser.png");
        dialoguser::ClickCentre(GetDlgItem(chooser, IDOK));
        if (!dialoguser::WaitGone(chooser, 5000)) {
            std::fputs("the CSP chooser did not close\n", stderr);
            return 1;
        }
    }
    if (havePin) {
        HWND dialog = dialoguser::WaitForWindow(dialoguser::kPinCaption, timeoutMs);
        if (!dialog) {
            std::fputs("the PIN dialog did not appear\n", stderr);
            return 1;
        }
        // The picture shows the masked PIN typed, just before Enter.
        if (!dialoguser::TypePin(dialog, pin)) {
            std::fputs("could not type the PIN\n", stderr);
            return 1;
        }
        shoot(dialog, L"pin_dialog.png");
        dialoguser::PressKey(VK_RETURN);
        if (!dialoguser::WaitGone(dialog, 5000)) {
            std::fputs("the PIN dialog did not close\n", stderr);
            return 1;
        }
    }
    if (haveBox) {
        HWND box = dialoguser::WaitForWindow(boxCaption, timeoutMs);
        dialoguser::MessageBoxView view;
        if (!box || !dialoguser::ReadMessageBox(box, &view)) {
            std::fprintf(stderr, "no message box %ls appeared\n", boxCaption.c_str());
            return 1;
        }
        const std::string text = Narrow(view.text, CP_UTF8);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        shoot(box, L"message_box.png");
        if (!dialoguser::PressButton(box, IDOK, 5000)) {
            std::fputs("the message box did not close on OK\n", stderr);
            return 1;
        }
    }
    LocalFree(argv);
    return 0;
}
