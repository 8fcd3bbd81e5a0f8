// Message boxes as a user meets them: read (caption, text, buttons, icon, owner) and answered
// with one of their buttons. The button is pressed through the dialog itself, not with the
// mouse or the keyboard, so nothing else on the display is disturbed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dialoguser {

struct MessageBoxView {
    std::wstring caption;
    std::wstring text;
    std::vector<int> buttons;  // identifiers of the visible buttons (IDOK, IDCANCEL, ...), in order
    bool icon = false;         // an icon is shown beside the text
    HWND owner = nullptr;
};

// Reads a message box: a dialog (class #32770) whose text is the static control 0xFFFF. false
// when the window is not one.
bool ReadMessageBox(HWND box, MessageBoxView* view);
// Presses the dialog's button as a click on it would (BN_CLICKED); true once the dialog has
// closed within timeoutMs.
bool PressButton(HWND dialog, int id, DWORD timeoutMs);

}  // namespace dialoguser
