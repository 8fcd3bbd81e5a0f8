#include "signing_dialogs.h"

#include "dialog_user.h"

namespace dialoguser {

int FindProviderItem(HWND chooser, const std::string& name) {
    HWND list = GetDlgItem(chooser, kProviderListId);
    const int count = ListItemCount(list);
    for (int i = 0; i < count; ++i) {
        if (ListItemText(list, i) == name) return i;
    }
    return -1;
}

bool ClickProvider(HWND chooser, const std::string& name) {
    const int index = FindProviderItem(chooser, name);
    if (index < 0 || !WaitForeground(chooser, 5000) ||
        !ClickListItem(GetDlgItem(chooser, kProviderListId), index))
        return false;
    HWND ok = GetDlgItem(chooser, IDOK);
    for (int i = 0; i < 100 && !IsWindowEnabled(ok); ++i) Sleep(20);
    return IsWindowEnabled(ok) != FALSE;
}

bool ChooseProvider(HWND chooser, const std::string& name) {
    if (!ClickProvider(chooser, name)) return false;
    ClickCentre(GetDlgItem(chooser, IDOK));
    return WaitGone(chooser, 5000);
}

bool TypePin(HWND pinDialog, const std::wstring& pin) {
    HWND field = GetDlgItem(pinDialog, kPinFieldId);
    if (!WaitForeground(pinDialog, 5000)) return false;
    ClickCentre(field);
    if (!WaitFocus(field, 5000)) return false;
    TypeText(pin);
    return true;
}

bool EnterPin(HWND pinDialog, const std::wstring& pin) {
    if (!TypePin(pinDialog, pin)) return false;
    PressKey(VK_RETURN);
    return WaitGone(pinDialog, 5000);
}

}  // namespace dialoguser
