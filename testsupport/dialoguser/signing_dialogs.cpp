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

std::wstring NamedOrigin(HWND dialog) {
    const std::wstring requesterLabel = L"\u8BF7\u6C42\u7F51\u7AD9\uFF1A";  // 请求网站：
    const std::wstring consentBefore = L"\u5141\u8BB8 ";                      // 允许
    const std::wstring consentAfter = L" \u7BA1\u7406\u672C\u673A\u7684\u8BC1\u4E66\u548C\u5BC6\u94A5\u5417\uFF1F";
    if (HWND line = GetDlgItem(dialog, kRequesterLineId)) {
        const std::wstring text = WindowText(line);
        return text.compare(0, requesterLabel.size(), requesterLabel) == 0 ? text.substr(requesterLabel.size())
                                                                             : std::wstring();
    }
    if (HWND question = GetDlgItem(dialog, kConsentTextId)) {
        const std::wstring text = WindowText(question);
        if (text.size() > consentBefore.size() + consentAfter.size() &&
            text.compare(0, consentBefore.size(), consentBefore) == 0 &&
            text.compare(text.size() - consentAfter.size(), consentAfter.size(), consentAfter) == 0)
            return text.substr(consentBefore.size(), text.size() - consentBefore.size() - consentAfter.size());
    }
    return std::wstring();
}

bool AnswerConsent(HWND consentDialog, bool allow) {
    if (!WaitForeground(consentDialog, 5000)) return false;
    ClickCentre(GetDlgItem(consentDialog, allow ? IDOK : IDCANCEL));
    return WaitGone(consentDialog, 5000);
}

}  // namespace dialoguser
