// The control's two signing dialogs as a user meets them: the CSP chooser and the PIN dialog,
// found by their captions and answered with real input; and the native-messaging host's
// question before a web site manages certificates and keys.
#pragma once

#include <windows.h>

#include <string>

namespace dialoguser {

const wchar_t kChooserCaption[] = L"CSP\u9009\u62E9";          // CSP选择
const wchar_t kPinCaption[] = L"\u7528\u6237PIN";               // 用户PIN
const wchar_t kEmptyPinCaption[] = L"\u63D0\u793A\u4FE1\u606F";  // 提示信息 (empty-PIN message box)
const wchar_t kConsentCaption[] = L"\u8BC1\u4E66\u7BA1\u7406\u6388\u6743";  // 证书管理授权
constexpr int kProviderListId = 201;
constexpr int kPinFieldId = 202;
constexpr int kRequesterLineId = 203;  // the host's line naming the web origin
constexpr int kConsentTextId = 301;

// The index of the item whose text is name (system code page), or -1.
int FindProviderItem(HWND chooser, const std::string& name);
// Clicks the provider's item; true once "确定" is enabled.
bool ClickProvider(HWND chooser, const std::string& name);
// ClickProvider, then "确定"; true once the dialog has closed.
bool ChooseProvider(HWND chooser, const std::string& name);
// Clicks into the PIN field and types the PIN; true when the field had the focus.
bool TypePin(HWND pinDialog, const std::wstring& pin);
// TypePin, then Enter; true once the dialog has closed.
bool EnterPin(HWND pinDialog, const std::wstring& pin);

// The web origin a dialog of the native-messaging host names: the requester line of the CSP
// chooser and the PIN dialog ("请求网站：" and the origin), or the consent question
// ("允许 " origin " 管理本机的证书和密钥吗？"); empty when the dialog names none (the plug-in's).
std::wstring NamedOrigin(HWND dialog);
// Clicks "允许" (allow) or "拒绝" in the consent dialog; true once it has closed.
bool AnswerConsent(HWND consentDialog, bool allow);

}  // namespace dialoguser
