#include "message_box.h"

#include "dialog_user.h"

namespace dialoguser {
namespace {

const int kMessageTextId = 0xFFFF;

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

BOOL CALLBACK ReadControl(HWND control, LPARAM context) {
    auto* view = reinterpret_cast<MessageBoxView*>(context);
    if (!IsWindowVisible(control)) return TRUE;
    const std::wstring kind = ClassOf(control);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        view->buttons.push_back(GetDlgCtrlID(control));
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
        DWORD_PTR icon = 0;
        if (SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_NORMAL, 2000, &icon) && icon) view->icon = true;
    }
    return TRUE;
}

}  // namespace

bool ReadMessageBox(HWND box, MessageBoxView* view) {
    if (!IsWindow(box) || ClassOf(box) != L"#32770") return false;
    HWND text = GetDlgItem(box, kMessageTextId);
    if (!text) return false;
    *view = MessageBoxView();
    view->caption = WindowText(box);
    view->text = WindowText(text);
    view->owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, ReadControl, reinterpret_cast<LPARAM>(view));
    return true;
}

bool PressButton(HWND dialog, int id, DWORD timeoutMs) {
    HWND button = GetDlgItem(dialog, id);
    if (!button || !PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button)))
        return false;
    return WaitGone(dialog, timeoutMs);
}

}  // namespace dialoguser
