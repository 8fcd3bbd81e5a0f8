// The control's two signing dialogs as a user meets them: the CSP chooser and the PIN dialog,
// found by their captions and answered with real input.
#pragma once

#include <windows.h>

#include <string>

namespace dialoguser {

const wchar_t kChooserCaption[] = L"CSP\u9009\u62E9";          // CSP选择
const wchar_t kPinCaption[] = L"\u7528\u6237PIN";               // 用户PIN
const wchar_t kEmptyPinCaption[] = L"\u63D0\u793A\u4FE1\u606F";  // 提示信息 (empty-PIN message box)
constexpr int kProviderListId = 201;
constexpr int kPinFieldId = 202;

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

}  // namespace dialoguser
