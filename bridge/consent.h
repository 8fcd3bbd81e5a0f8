// The question the host asks before a web site first adds, changes or deletes keys or
// certificates: "允许 <origin> 管理本机的证书和密钥吗？", answered "允许" or "拒绝".
#pragma once

#include <string>

#include "dialogs.h"
#include "host_ids.h"

class CConsentDlg : public CModalDialog {
public:
    explicit CConsentDlg(const std::string& origin) : CModalDialog(IDD_CONSENT), m_origin(origin) {}

protected:
    void OnInitDialog() override;
    void OnOk() override;

private:
    std::string m_origin;  // UTF-8
};

// Shows the question for origin on this thread; true only when the user chose "允许" (Enter,
// Escape and the close box refuse).
bool AskConsent(const std::string& origin);
