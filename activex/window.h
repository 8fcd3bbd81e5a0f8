// The control's own window: a child of the container's window from in-place activation to
// deactivation, where the control paints and where the key monitor posts WM_UKEY_EVENT.
#pragma once

#include <windows.h>

class CSign;

class CSignWindow {
public:
    // WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, and no extended style.
    static constexpr DWORD kStyle = 0x56000000;

    explicit CSignWindow(CSign& control) : m_control(control) {}
    // A window that is still there is cut off from the control first, then destroyed.
    ~CSignWindow();
    CSignWindow(const CSignWindow&) = delete;
    CSignWindow& operator=(const CSignWindow&) = delete;

    HWND Handle() const { return m_hwnd; }
    // Creates the window at pos (parent's client coordinates); false when it cannot.
    bool Create(HWND parent, const RECT& pos);
    void Destroy();

    // When the DLL is unloaded: its window class goes with it.
    static void UnregisterWindowClass();

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnPaint(HWND hwnd, HDC given);

    CSign& m_control;
    HWND m_hwnd = nullptr;
};
