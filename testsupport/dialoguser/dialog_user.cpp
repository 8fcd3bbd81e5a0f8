#include "dialog_user.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "gdiplus_flat.h"

// The three GDI+ flat-API calls that save a bitmap as PNG (MinGW's GDI+ headers pull in the
// whole C++ wrapper).
extern "C" {
int WINAPI GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, void** image);
int WINAPI GdipSaveImageToFile(void* image, const WCHAR* file, const CLSID* encoder, const void* parameters);
int WINAPI GdipDisposeImage(void* image);
}

namespace dialoguser {
namespace {

// A block of memory in the process that owns a window, for messages whose lParam points at a
// structure: the window writes into its own address space. For a window of this process it is
// ordinary memory. Both processes must be of the same architecture.
class RemoteBlock {
public:
    RemoteBlock(HWND owner, size_t size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(owner, &pid);
        process_ = pid == GetCurrentProcessId()
                       ? GetCurrentProcess()
                       : OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) {
            address_ = static_cast<BYTE*>(
                VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        }
    }
    ~RemoteBlock() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_ && process_ != GetCurrentProcess()) CloseHandle(process_);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    bool ok() const { return address_ != nullptr; }
    BYTE* at(size_t offset) const { return address_ + offset; }
    bool Write(size_t offset, const void* data, size_t size) {
        SIZE_T done = 0;
        return WriteProcessMemory(process_, at(offset), data, size, &done) && done == size;
    }
    bool Read(size_t offset, void* data, size_t size) {
        SIZE_T done = 0;
        return ReadProcessMemory(process_, at(offset), data, size, &done) && done == size;
    }

private:
    HANDLE process_ = nullptr;
    BYTE* address_ = nullptr;
};

void SendInputs(std::vector<INPUT>& inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    Sleep(30);
}

INPUT KeyInput(WORD virtualKey, WORD unicode, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtualKey;
    in.ki.wScan = unicode;
    in.ki.dwFlags = (unicode ? KEYEVENTF_UNICODE : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

INPUT MouseInput(DWORD flags, POINT screen) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    in.mi.dx = MulDiv(screen.x, 65535, width > 1 ? width - 1 : 1);
    in.mi.dy = MulDiv(screen.y, 65535, height > 1 ? height - 1 : 1);
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    return in;
}

// A button event where the pointer is.
INPUT ButtonInput(DWORD flags) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    return in;
}

// The item's rectangle in the list's client coordinates.
bool ItemClientRect(HWND list, int index, RECT* rect) {
    RemoteBlock block(list, sizeof(RECT));
    RECT query = {LVIR_BOUNDS, 0, 0, 0};
    if (!block.ok() || !block.Write(0, &query, sizeof(query))) return false;
    if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(block.at(0))))
        return false;
    return block.Read(0, rect, sizeof(*rect));
}

}  // namespace

namespace {

struct WindowSearch {
    const std::wstring* caption;  // null: any caption
    DWORD threadId;
    DWORD processId;
    HWND found;
};

// FindWindow may ask a window of another thread of this process for its text with a message,
// and so wait for that thread; InternalGetWindowText reads it directly.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD processId = 0;
    const DWORD threadId = GetWindowThreadProcessId(window, &processId);
    if (search->threadId != 0 && threadId != search->threadId) return TRUE;
    if (search->processId != 0 && processId != search->processId) return TRUE;
    if (search->caption) {
        wchar_t text[256] = {};
        InternalGetWindowText(window, text, 256);
        if (*search->caption != text) return TRUE;
    }
    if (!IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

HWND FindVisibleWindow(const std::wstring& caption, DWORD threadId) {
    WindowSearch search = {&caption, threadId, 0, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindVisibleWindowOfProcess(DWORD processId) {
    WindowSearch search = {nullptr, 0, processId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWindow(const std::wstring& caption, DWORD timeoutMs) {
    for (DWORD waited = 0;; waited += 20) {
        if (HWND window = FindVisibleWindow(caption)) return window;
        if (waited >= timeoutMs) return nullptr;
        Sleep(20);
    }
}

bool WaitGone(HWND window, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
        if (!IsWindow(window)) return true;
        Sleep(20);
    }
    return !IsWindow(window);
}

bool WaitForeground(HWND window, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
        if (GetForegroundWindow() == window) return true;
        if (waited % 500 == 0) SetForegroundWindow(window);
        Sleep(20);
    }
    return GetForegroundWindow() == window;
}

bool WaitFocus(HWND control, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        if (GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info) && info.hwndFocus == control)
            return true;
        Sleep(20);
    }
    return false;
}

// Returns once the thread of the window under the point has read its pending input: a sent
// message is handled only between the events that thread has already taken from its queue.
static void SettleAt(POINT screen) {
    Sleep(30);
    if (HWND target = WindowFromPoint(screen)) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    }
    Sleep(30);
}

void ClickAt(POINT screen, bool withCtrl) {
    // One event at a time, with a pause after each, so that the window has read each one (and
    // the key held down with it) before the next arrives.
    auto send = [](INPUT in) {
        std::vector<INPUT> one = {in};
        SendInputs(one);
    };
    // The pointer moves first and the button events carry no position. Under Wine an
    // absolute move warps the X pointer, and the X motion that comes back resets the modifier
    // keys to what the X server holds, which would drop a Ctrl sent before that motion is
    // read. So the window's thread has read the motion before Ctrl goes down, and Ctrl is
    // pressed again should it still have been dropped.
    send(MouseInput(MOUSEEVENTF_MOVE, screen));
    SettleAt(screen);
    if (withCtrl) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            send(KeyInput(VK_CONTROL, 0, false));
            SettleAt(screen);
            if (GetAsyncKeyState(VK_CONTROL) & 0x8000) break;
        }
    }
    send(ButtonInput(MOUSEEVENTF_LEFTDOWN));
    send(ButtonInput(MOUSEEVENTF_LEFTUP));
    if (withCtrl) send(KeyInput(VK_CONTROL, 0, true));
    // A click a moment later would be a double click.
    Sleep(GetDoubleClickTime() + 50);
}

void ClickCentre(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    ClickAt(POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
}

void PressKey(WORD virtualKey) {
    std::vector<INPUT> inputs = {KeyInput(virtualKey, 0, false), KeyInput(virtualKey, 0, true)};
    SendInputs(inputs);
}

void TypeText(const std::wstring& text) {
    for (wchar_t c : text) {
        std::vector<INPUT> inputs = {KeyInput(0, c, false), KeyInput(0, c, true)};
        SendInputs(inputs);
    }
}

bool CloseBoxPoint(HWND window, POINT* screen) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) return false;
    const int captionBottom = rect.top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME) * 2 + 4;
    for (int y = rect.top + 1; y < captionBottom; y += 2) {
        for (int x = rect.right - 2; x > rect.right - 120 && x > rect.left; x -= 2) {
            if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
                // Step into the box a little, away from its edge.
                screen->x = x - 4;
                screen->y = y + 4;
                return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(screen->x, screen->y)) == HTCLOSE;
            }
        }
    }
    return false;
}

int ListItemCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

bool ListItemRect(HWND list, int index, RECT* screen) {
    SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
    RECT item;
    RECT client;
    if (!ItemClientRect(list, index, &item) || !GetClientRect(list, &client)) return false;
    // The column is wider than the list: keep to the part that shows.
    IntersectRect(&item, &item, &client);
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&item), 2);
    *screen = item;
    return !IsRectEmpty(&item);
}

std::string ListItemText(HWND list, int index) {
    const size_t capacity = 2048;
    RemoteBlock block(list, sizeof(LVITEMA) + capacity);
    if (!block.ok()) return std::string();
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = reinterpret_cast<char*>(block.at(sizeof(LVITEMA)));
    item.cchTextMax = static_cast<int>(capacity);
    if (!block.Write(0, &item, sizeof(item))) return std::string();
    SendMessageW(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(block.at(0)));
    std::vector<char> text(capacity);
    if (!block.Read(sizeof(LVITEMA), text.data(), capacity)) return std::string();
    return std::string(text.data(), strnlen(text.data(), capacity));
}

bool ListItemSelected(HWND list, int index) {
    return SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_SELECTED) & LVIS_SELECTED;
}

bool ClickListItem(HWND list, int index, bool withCtrl) {
    RECT item;
    if (!ListItemRect(list, index, &item)) return false;
    ClickAt(POINT{item.left + 20, (item.top + item.bottom) / 2}, withCtrl);
    return true;
}

bool ListAppendItem(HWND list, const std::string& text) {
    RemoteBlock block(list, sizeof(LVITEMA) + text.size() + 1);
    if (!block.ok()) return false;
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = ListItemCount(list);
    item.pszText = reinterpret_cast<char*>(block.at(sizeof(LVITEMA)));
    return block.Write(0, &item, sizeof(item)) && block.Write(sizeof(LVITEMA), text.c_str(), text.size() + 1) &&
           SendMessageW(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(block.at(0))) != -1;
}

bool ListEmptyPoint(HWND list, POINT* screen) {
    RECT client;
    GetClientRect(list, &client);
    const int count = ListItemCount(list);
    int top = client.top;
    if (count > 0) {
        SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(count - 1), FALSE);
        RECT last;
        if (!ItemClientRect(list, count - 1, &last)) return false;
        top = last.bottom;
    } else {
        // Below the column header.
        HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
        RECT headerRect = {};
        if (header) GetClientRect(header, &headerRect);
        top = headerRect.bottom;
    }
    if (client.bottom - top < 8) return false;
    POINT p = {client.left + 20, (top + client.bottom) / 2};
    ClientToScreen(list, &p);
    *screen = p;
    return true;
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    InternalGetWindowText(window, text, 512);
    return text;
}

namespace {

// What the display shows of the window, copied from the screen into a bitmap of the screen's
// format; null when it cannot be copied.
HBITMAP GrabWindow(HWND window, int* width, int* height) {
    RECT rect;
    if (!GetWindowRect(window, &rect)) return nullptr;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    if (*width <= 0 || *height <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, *width, *height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, *width, *height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

bool ReadPixels(HBITMAP bitmap, int width, int height, std::vector<DWORD>* pixels) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    pixels->assign(static_cast<size_t>(width) * height, 0);
    HDC screen = GetDC(nullptr);
    const bool read = GetDIBits(screen, bitmap, 0, height, pixels->data(), &info, DIB_RGB_COLORS) == height;
    ReleaseDC(nullptr, screen);
    for (DWORD& pixel : *pixels) pixel &= 0xFFFFFF;
    return read;
}

}  // namespace

bool CaptureWindow(HWND window, Picture* picture) {
    HBITMAP bitmap = GrabWindow(window, &picture->width, &picture->height);
    if (!bitmap) return false;
    const bool read = ReadPixels(bitmap, picture->width, picture->height, &picture->pixels);
    DeleteObject(bitmap);
    return read;
}

bool SaveScreenshot(HWND window, const std::wstring& pngPath) {
    int width = 0, height = 0;
    HBITMAP bitmap = GrabWindow(window, &width, &height);
    if (!bitmap) return false;
    std::vector<DWORD> pixels;
    std::vector<DWORD> colours;
    if (ReadPixels(bitmap, width, height, &pixels)) {
        for (size_t i = 0; i < pixels.size() && colours.size() < 3; ++i) {
            if (std::find(colours.begin(), colours.end(), pixels[i]) == colours.end()) colours.push_back(pixels[i]);
        }
    }

    bool saved = false;
    ULONG_PTR token = 0;
    QuorvanGdiplusStartupInput input = {1, nullptr, FALSE, FALSE};
    if (colours.size() >= 3 && GdiplusStartup(&token, &input, nullptr) == 0) {
        // image/png
        const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
        void* image = nullptr;
        if (GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == 0) {
            saved = GdipSaveImageToFile(image, pngPath.c_str(), &png, nullptr) == 0;
            GdipDisposeImage(image);
        }
        GdiplusShutdown(token);
    }
    DeleteObject(bitmap);
    return saved;
}

}  // namespace dialoguser
