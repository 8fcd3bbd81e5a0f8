/*
 * Runs the two modal dialogs that signing uses: a chooser listing the installed CSP names, and a
 * PIN entry box. DoModal starts a dialog from a template in this module and passes the object
 * itself. DialogProc stores that object in the window's user data at WM_INITDIALOG and routes each
 * later message to ProcessMessage, whose handlers the dialog classes supply. Each dialog keeps its
 * result in m_text, and ShowCspChooser and ShowPinDialog copy it to the caller only when the
 * dialog ends with IDOK. Place centres a dialog on its visible owner and keeps it inside the
 * monitor's work area.
 */
#include "dialogs.h"

#include <commctrl.h>

#include "csplist.h"

namespace {

// "名称", "请输入PIN码!", "提示信息" in GBK.
const char kNameColumn[] = "\xC3\xFB\xB3\xC6";
const char kEmptyPinText[] = "\xC7\xEB\xCA\xE4\xC8\xEB" "PIN\xC2\xEB!";
const char kEmptyPinCaption[] = "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2";

// The module that holds this code, and so the dialog templates: the plug-in DLL, or a test
// program that links the core.
HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    // Passing this function's own address with FROM_ADDRESS finds the module that contains the
    // code. UNCHANGED_REFCOUNT takes no reference, so nothing has to be freed; if the call fails,
    // module stays null.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// A WM_COMMAND counts only when it is a button click from that control; other notifications
// carrying the same id are ignored.
bool IsClick(WPARAM wParam, int id) { return LOWORD(wParam) == id && HIWORD(wParam) == BN_CLICKED; }

} // namespace

INT_PTR CModalDialog::DoModal(HWND owner)
{
    return DialogBoxParamA(ThisModule(), MAKEINTRESOURCEA(m_templateId), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CModalDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Before WM_INITDIALOG the user data is still zero, so self is null and the message is left
    // unhandled.
    auto* self = reinterpret_cast<CModalDialog*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<CModalDialog*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
    }
    // Messages before WM_INITDIALOG (WM_SETFONT) go to the dialog manager. No exception may
    // unwind through the dialog manager: a handler that throws (memory running out while the
    // list is filled or the choice is kept) ends the dialog as cancelled.
    try {
        return self != nullptr && self->ProcessMessage(message, wParam, lParam);
    } catch (...) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
}

BOOL CModalDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        return TRUE;  // the platform gives the initial focus
    case WM_NOTIFY:
        OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
        return FALSE;
    case WM_COMMAND:
        if (IsClick(wParam, IDOK)) {
            OnOk();
            return TRUE;
        }
        if (IsClick(wParam, IDCANCEL)) {
            EndDialog(m_hWnd, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void CModalDialog::Place()
{
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // When the monitor's information cannot be read, the primary work area from
    // SystemParametersInfo is used instead.
    if (!GetMonitorInfoA(MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &monitor.rcWork, 0);
    const RECT work = monitor.rcWork;

    RECT dialog;
    GetWindowRect(m_hWnd, &dialog);
    RECT centre = work;
    // A hidden or minimised owner has no useful rectangle, so the dialog then centres on the work
    // area.
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &centre);
    const int width = dialog.right - dialog.left;
    const int height = dialog.bottom - dialog.top;
    int x = (centre.left + centre.right) / 2 - width / 2;
    int y = (centre.top + centre.bottom) / 2 - height / 2;
    // Example: work area 0..1920, dialog width 400, owner centred at x 1800 gives x 1600. Its
    // right edge at 2000 passes 1920, so x becomes 1520.
    if (x < work.left)
        x = work.left;
    else if (x + width > work.right)
        x = work.right - width;
    if (y < work.top)
        y = work.top;
    else if (y + height > work.bottom)
        y = work.bottom - height;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CCSPDlg::OnNotify(const NMHDR& header)
{
    // Only a mouse click decides whether "确定" can be pressed; keyboard selection leaves it.
    if (header.idFrom != IDC_CSPLIST || header.code != static_cast<UINT>(NM_CLICK))
        return;
    // A start index of -1 searches from the first item; a result of -1 means no row is selected.
    const LRESULT selected = SendDlgItemMessageA(m_hWnd, IDC_CSPLIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                 LVNI_SELECTED);
    EnableWindow(GetDlgItem(m_hWnd, IDOK), selected != -1);
}

void CCSPDlg::OnInitDialog()
{
    Place();
    HWND list = GetDlgItem(m_hWnd, IDC_CSPLIST);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);

    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_CENTER;
    column.cx = 500;
    column.pszText = const_cast<char*>(kNameColumn);
    column.iSubItem = 0;
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    int inserted = 0;
    // Names are appended in enumeration order. A failed insert does not advance the index, so the
    // next name takes that place, and returning true lets the enumeration run to its end.
    ForEachProviderName([&](const char* name, size_t) {
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = inserted;
        item.pszText = const_cast<char*>(name);
        if (SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)) != -1)
            ++inserted;
        return true;
    });
    // OK stays disabled until a mouse click selects a row.
    EnableWindow(GetDlgItem(m_hWnd, IDOK), FALSE);
}

void CCSPDlg::OnOk()
{
    const LRESULT index = SendDlgItemMessageA(m_hWnd, IDC_CSPLIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                              LVNI_SELECTED);
    // Pressing OK with no selection does nothing and leaves the dialog open.
    if (index == -1)
        return;
    char name[512] = {};
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = name;
    item.cchTextMax = sizeof(name);
    SendDlgItemMessageA(m_hWnd, IDC_CSPLIST, LVM_GETITEMTEXTA, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(&item));
    // strnlen bounds the copy to 511 characters even if the returned text has no terminator within
    // the buffer.
    m_text.assign(name, strnlen(name, sizeof(name) - 1));
    EndDialog(m_hWnd, IDOK);
}

void CPinDlg::OnInitDialog()
{
    Place();
}

void CPinDlg::OnOk()
{
    char typed[128] = {};
    GetDlgItemTextA(m_hWnd, IDC_PIN, typed, sizeof(typed));
    m_text.Assign(typed);
    // The stack copy is wiped as soon as it is stored, so the typed PIN remains only in the
    // SecureText.
    SecureZeroMemory(typed, sizeof(typed));
    // An empty PIN keeps the dialog open after showing the message box.
    if (m_text.empty()) {
        MessageBoxA(m_hWnd, kEmptyPinText, kEmptyPinCaption, MB_ICONINFORMATION);
        return;
    }
    EndDialog(m_hWnd, IDOK);
}

INT_PTR ShowCspChooser(HWND owner, std::string& cspName)
{
    // The list view's window class must be registered before the template is instantiated.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    CCSPDlg dialog;
    const INT_PTR code = dialog.DoModal(owner);
    // Only OK hands the name over; any other result leaves cspName as it was.
    if (code == IDOK) {
        // Handing the name over allocates: a choice that cannot be kept counts as cancelled.
        try {
            cspName = dialog.m_text;
        } catch (...) {
            return IDCANCEL;
        }
    }
    return code;
}

INT_PTR ShowPinDialog(HWND owner, SecureText<128>& pin)
{
    CPinDlg dialog;
    const INT_PTR code = dialog.DoModal(owner);
    // The PIN reaches the caller's SecureText only on OK; otherwise pin is left untouched.
    if (code == IDOK)
        pin.Assign(dialog.m_text.c_str());
    return code;
}
