/*
 * Builds the question around the origin, converted from UTF-8 to wide text, shows the dialog
 * modally, and answers true only when it ends with IDOK, which OnOk gives.
 */
#include "consent.h"

#include "textconv.h"

namespace {

// "允许 " and " 管理本机的证书和密钥吗？"
const wchar_t kBefore[] = L"\u5141\u8BB8 ";
const wchar_t kAfter[] = L" \u7BA1\u7406\u672C\u673A\u7684\u8BC1\u4E66\u548C\u5BC6\u94A5\u5417\uFF1F";

}  // namespace

void CConsentDlg::OnInitDialog() {
    SetDlgItemTextW(m_hWnd, IDC_CONSENT_TEXT, (kBefore + Utf8ToWide(m_origin.data(), m_origin.size()) + kAfter).c_str());
    Place();
    Raise();
}

void CConsentDlg::OnOk() {
    EndDialog(m_hWnd, IDOK);
}

bool AskConsent(const std::string& origin) {
    CConsentDlg dialog(origin);
    return dialog.DoModal(nullptr) == IDOK;
}
