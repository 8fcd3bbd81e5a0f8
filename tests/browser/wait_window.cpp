// wait_window chooser|pin|consent SECONDS: exit 0 once one of the host's dialogs shows on the
// display, 1 when none did in time, 64 for a usage error. Lets a browser test act while a call
// waits in a dialog that nobody answers.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "dialog_user.h"
#include "signing_dialogs.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const wchar_t* caption = nullptr;
    if (std::strcmp(argv[1], "chooser") == 0) caption = dialoguser::kChooserCaption;
    if (std::strcmp(argv[1], "pin") == 0) caption = dialoguser::kPinCaption;
    if (std::strcmp(argv[1], "consent") == 0) caption = dialoguser::kConsentCaption;
    const int seconds = std::atoi(argv[2]);
    if (caption == nullptr || seconds <= 0) return 64;
    return dialoguser::WaitForWindow(caption, static_cast<DWORD>(seconds) * 1000) != nullptr ? 0 : 1;
}
