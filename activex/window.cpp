#include "window.h"

#include <olectl.h>

#include "drawing.h"
#include "module.h"
#include "sign.h"
#include "ukey_monitor.h"

namespace {

// A class of this module's own (hInstance), so a copy of the DLL loaded under another name
// registers one of its own.
const wchar_t kClassName[] = L"QuorvanSignWindow";

// The reflected notifications that the control answers as the ordinary messages' default.
bool IsReflected(UINT message) {
    switch (message) {
    case OCM_COMMAND:
    case OCM_NOTIFY:
    case OCM_PARENTNOTIFY:
    case OCM_DRAWITEM:
    case OCM_MEASUREITEM:
    case OCM_COMPAREITEM:
    case OCM_DELETEITEM:
    case OCM_VKEYTOITEM:
    case OCM_CHARTOITEM:
    case OCM_HSCROLL:
    case OCM_VSCROLL:
    case OCM_CTLCOLORBTN:
    case OCM_CTLCOLORDLG:
    case OCM_CTLCOLOREDIT:
    case OCM_CTLCOLORLISTBOX:
    case OCM_CTLCOLORMSGBOX:
    case OCM_CTLCOLORSCROLLBAR:
    case OCM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

CSignWindow::~CSignWindow() {
    if (m_hwnd != nullptr) {
        HWND hwnd = m_hwnd;
        m_hwnd = nullptr;
        // The control is going away: the messages of the destruction reach it no more.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
}

bool CSignWindow::Create(HWND parent, const RECT& pos) {
    if (m_hwnd != nullptr) {
        return true;
    }
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;  // the picture is centred: redraw it whole
    windowClass.lpfnWndProc = &CSignWindow::Procedure;
    windowClass.hInstance = QuorvanModule.Instance();
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    // Registered on first use, by whichever apartment comes first; it stays until the DLL unloads.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    return CreateWindowExW(0, kClassName, nullptr, kStyle, pos.left, pos.top, pos.right - pos.left,
                           pos.bottom - pos.top, parent, nullptr, QuorvanModule.Instance(), this) != nullptr;
}

void CSignWindow::Destroy() {
    if (m_hwnd != nullptr) {
        DestroyWindow(m_hwnd);  // WM_NCDESTROY forgets the handle
        m_hwnd = nullptr;
    }
}

void CSignWindow::UnregisterWindowClass() {
    UnregisterClassW(kClassName, QuorvanModule.Instance());
}

LRESULT CALLBACK CSignWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_NCCREATE) {
            auto* created = static_cast<CSignWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            created->m_hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        }
        auto* window = reinterpret_cast<CSignWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (window == nullptr) {
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        // A handler may call out to the container or to event sinks, and they may release the
        // control, and this window with it: the control lives until the handler has returned.
        CSign& control = window->m_control;
        SignAddRef(control);
        const LRESULT result = window->OnMessage(hwnd, message, wParam, lParam);
        SignRelease(control);
        return result;
    } catch (...) {
        return 0;
    }
}

LRESULT CSignWindow::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_UKEY_EVENT:
        // wParam is the monitor's PullOut (1 pulled out, 0 present), a 32-bit signed value.
        m_control.Events().FireCallBackEvent(static_cast<LONG>(static_cast<DWORD>(wParam)));
        return 0;
    case WM_PAINT:
        return OnPaint(hwnd, reinterpret_cast<HDC>(wParam));
    case WM_SETFOCUS:
        m_control.InPlace().OnFocus(true);
        break;
    case WM_KILLFOCUS:
        m_control.InPlace().OnFocus(false);
        break;
    case WM_MOUSEACTIVATE:
        m_control.InPlace().OnMouseActivate();
        break;
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        break;
    default:
        if (IsReflected(message)) {
            return DefWindowProcW(hwnd, message - OCM__BASE, wParam, lParam);
        }
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CSignWindow::OnPaint(HWND hwnd, HDC given) {
    PAINTSTRUCT paint;
    HDC dc = given != nullptr ? given : BeginPaint(hwnd, &paint);
    if (dc == nullptr) {
        return 0;
    }
    RECT client = {};
    GetClientRect(hwnd, &client);
    const RECTL bounds = {client.left, client.top, client.right, client.bottom};
    SignDraw(dc, bounds);
    if (given == nullptr) {
        EndPaint(hwnd, &paint);
    }
    return 0;
}
