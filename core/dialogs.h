// The two modal dialogs of CSP signing: CCSPDlg ("CSP选择") lists the installed CSPs and
// returns the one chosen; CPinDlg ("用户PIN") returns the PIN typed into a masked field. Both
// run from templates of the module that holds this code, on the calling thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "dialog_ids.h"
#include "secure_text.h"

// A modal dialog run from a template of this module's resources. The base dispatches the
// messages both dialogs handle: WM_INITDIALOG, WM_NOTIFY, and the clicks on IDOK and IDCANCEL
// (which Enter, Escape and the close box reach through the dialog manager); IDCANCEL ends the
// dialog with IDCANCEL. Every other message gets the dialog manager's default handling.
class CModalDialog {
public:
    explicit CModalDialog(WORD templateId) : m_templateId(templateId) {}
    virtual ~CModalDialog() = default;
    CModalDialog(const CModalDialog&) = delete;
    CModalDialog& operator=(const CModalDialog&) = delete;

    // The end code: IDOK or IDCANCEL, or another value when the dialog could not be created.
    INT_PTR DoModal(HWND owner);

protected:
    virtual void OnInitDialog() = 0;
    virtual void OnOk() = 0;
    virtual void OnNotify(const NMHDR&) {}
    // Centres the dialog over a visible, not minimised owner, otherwise on the work area, and
    // keeps it inside the work area. Moves it only.
    void Place();

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam);
    WORD m_templateId;
};

class CCSPDlg : public CModalDialog {
public:
    CCSPDlg() : CModalDialog(IDD_CSPDLG) {}
    std::string m_text;  // the chosen provider name, once accepted

protected:
    void OnInitDialog() override;
    void OnOk() override;
    void OnNotify(const NMHDR& header) override;
};

class CPinDlg : public CModalDialog {
public:
    CPinDlg() : CModalDialog(IDD_PINDLG) {}
    SecureText<128> m_text;  // the typed PIN, once accepted

protected:
    void OnInitDialog() override;
    void OnOk() override;
};

// Each runs its dialog with owner (may be null) and returns the end code; the name or PIN is
// written only when that code is IDOK. Neither throws: a dialog that runs out of memory ends
// as cancelled.
INT_PTR ShowCspChooser(HWND owner, std::string& cspName);
INT_PTR ShowPinDialog(HWND owner, SecureText<128>& pin);
