// Plays the user at the display for tests and the demo: finds a dialog by its caption and works
// it with real input through the window system (mouse and keyboard events), the way a person
// would. Works on windows of this process or of another one: list view items are read through
// memory lent to the process that owns the list.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dialoguser {

// A visible top-level window with this caption (of that thread only, when threadId is not 0),
// or null. The captions are read without sending messages, so the caller never waits for the
// thread that owns a window.
HWND FindVisibleWindow(const std::wstring& caption, DWORD threadId = 0);
// The same, waited for up to timeoutMs.
HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs);
// The first visible top-level window that the process shows, whatever its caption, or null.
HWND FindVisibleWindowOfProcess(DWORD processId);
// True once the window no longer exists (waited for up to timeoutMs).
bool WaitGone(HWND window, DWORD timeoutMs);
// Waits until window is the foreground window, asking for it when it is not yet.
bool WaitForeground(HWND window, DWORD timeoutMs);
// Waits until control has the keyboard focus of its thread.
bool WaitFocus(HWND control, DWORD timeoutMs);

// Mouse: moves to the screen point and clicks the left button (with Ctrl held when asked).
void ClickAt(POINT screen, bool withCtrl = false);
// Clicks the middle of a window (a button, an edit field).
void ClickCentre(HWND window);
// Keyboard: one press and release of a virtual key, and text typed character by character.
void PressKey(WORD virtualKey);
void TypeText(const std::wstring& text);
// The screen point of the dialog's close box, found by asking the window where HTCLOSE is.
bool CloseBoxPoint(HWND window, POINT* screen);

// List views (report mode), read through memory in the owning process.
int ListItemCount(HWND list);
bool ListItemRect(HWND list, int index, RECT* screen);
std::string ListItemText(HWND list, int index);  // bytes in the owner's code page
bool ListItemSelected(HWND list, int index);
// Clicks the item's text, scrolled into view first (with Ctrl held when asked); false when the
// item has no rectangle.
bool ClickListItem(HWND list, int index, bool withCtrl = false);
// Puts an item at the end of the list (a provider name the machine cannot register).
bool ListAppendItem(HWND list, const std::string& text);
// A point of the list's client area below its last item; false when the items fill it.
bool ListEmptyPoint(HWND list, POINT* screen);

// The caption of a window as UTF-16.
std::wstring WindowText(HWND window);
// What the display shows of a window (its whole window rectangle): pixels 0x00RRGGBB, the top
// row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool CaptureWindow(HWND window, Picture* picture);
// Saves what the display shows of the window as a PNG file; false when it cannot, or when the
// picture is blank (fewer than three colours: nothing was drawn).
bool SaveScreenshot(HWND window, const std::wstring& pngPath);

}  // namespace dialoguser
