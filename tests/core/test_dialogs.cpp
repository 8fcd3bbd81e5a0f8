// The CSP chooser and the PIN dialog: their templates as the plug-in DLL carries them, and their
// behaviour driven as a user drives it. The dialog runs modally on the test's thread while a
// second thread plays the user with real mouse and keyboard input through the window system.
#include "dialogs.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_user.h"
#include "providers.h"
#include "signing_dialogs.h"
#include "threads.h"

namespace {

using namespace dialoguser;

// What the user thread saw go wrong; asserted on the test's thread once the dialog is over.
struct Checks {
    // Each entry is the description of one failed expectation, kept in the order the user thread
    // met them. The test's thread turns every entry into a gtest failure after the user thread has
    // been joined.
    std::vector<std::string> failures;
    // Records what only when condition is false and never stops the caller, so act keeps driving
    // the dialog and the later steps that close it still run.
    void Expect(bool condition, const std::string& what) {
        if (!condition) failures.push_back(what);
    }
};

// Runs the dialog on this thread while act works it from another. A dialog that act leaves
// open is cancelled (with its message box), so that a failing test cannot hang.
INT_PTR RunWithUser(const wchar_t* caption, const std::function<INT_PTR()>& run,
                    const std::function<void(HWND, Checks&)>& act, Checks& checks) {
    // The user thread is started before run() so it is already polling when the modal dialog
    // appears. Its by-reference captures of caption, act and checks stay valid because Join below
    // happens before this function returns.
    testsupport::Thread user([&] {
        // Waits up to 15 seconds for a window with this caption. On a null result act is skipped
        // entirely, and the dialog is left to whatever run() does.
        HWND dialog = WaitForWindow(caption, 15000);
        if (!dialog) {
            checks.Expect(false, "the dialog did not appear");
            return;
        }
        // Shown without a requester, as the plug-in and the control show them: no origin line.
        checks.Expect(GetDlgItem(dialog, kRequesterLineId) == nullptr, "the dialog names a requester");
        // act may end the dialog itself, for example by pressing OK, Escape or the close box, or
        // leave it open for the fallback below.
        act(dialog, checks);
        // After act, the dialog has 3 seconds to disappear. Otherwise an open empty-PIN message
        // box is answered first and the dialog is then sent IDCANCEL, so run() returns instead of
        // blocking the test forever.
        if (!WaitGone(dialog, 3000)) {
            checks.Expect(false, "the dialog was left open");
            if (HWND box = FindVisibleWindow(kEmptyPinCaption)) PostMessageW(box, WM_COMMAND, IDOK, 0);
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    // run() blocks on this thread in the dialog's modal loop until the dialog ends. It returns the
    // dialog's result code, which is IDOK or IDCANCEL in these tests.
    const INT_PTR code = run();
    // Joined before returning, so every entry the user thread added to checks is visible to the
    // caller.
    user.Join();
    return code;
}

// The cancel tests expect name to keep its previous value unless the result is IDOK. owner
// defaults to none, the case the placement test calls "no owner".
INT_PTR RunChooser(const std::function<void(HWND, Checks&)>& act, Checks& checks, std::string& name,
                   HWND owner = nullptr) {
    return RunWithUser(
        kChooserCaption, [&] { return ShowCspChooser(owner, name); }, act, checks);
}

// Same as RunChooser for the PIN dialog, which writes into pin. The cancel tests expect pin to
// keep its previous value unless the result is IDOK.
INT_PTR RunPin(const std::function<void(HWND, Checks&)>& act, Checks& checks, SecureText<128>& pin,
               HWND owner = nullptr) {
    return RunWithUser(
        kPinCaption, [&] { return ShowPinDialog(owner, pin); }, act, checks);
}

// Expands to a bare for statement, so it is used as a statement on its own. Each collected failure
// becomes a non-fatal failure of the current test.
#define EXPECT_NO_USER_FAILURES(checks)                                   \
    for (const std::string& failure : (checks).failures) ADD_FAILURE() << failure

// A Unix path of the build tree (UTF-8) as Wine shows it, on drive Z:.
std::wstring WindowsPath(const std::string& unix) {
    // UTF-8 never yields more UTF-16 units than it has bytes, so unix.size() + 1 slots always hold
    // the conversion. The string is then cut to the count returned. Example: "/tmp/b/x.dll"
    // becomes Z:\tmp\b\x.dll.
    std::wstring wide(unix.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, unix.c_str(), static_cast<int>(unix.size()), &wide[0],
                                    static_cast<int>(wide.size())));
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return L"Z:" + wide;
}

// EnumChildWindows callback. context points at the (text, found) pair. It always returns TRUE, so
// enumeration continues past a match and only the flag records it.
BOOL CALLBACK MatchChildText(HWND child, LPARAM context) {
    auto* wanted = reinterpret_cast<std::pair<const wchar_t*, bool>*>(context);
    if (WindowText(child) == wanted->first) wanted->second = true;
    return TRUE;
}

// Whether one of the window's controls shows this text (a message box's text is a static).
bool HasChildWithText(HWND window, const wchar_t* text) {
    // The flag starts false and is set by MatchChildText when any descendant's text equals text
    // exactly.
    std::pair<const wchar_t*, bool> wanted(text, false);
    EnumChildWindows(window, MatchChildText, reinterpret_cast<LPARAM>(&wanted));
    return wanted.second;
}

HWND List(HWND chooser) { return GetDlgItem(chooser, kProviderListId); }
// IsWindowEnabled returns a BOOL, so it is compared with FALSE rather than used as a bool
// directly.
bool OkEnabled(HWND dialog) { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE; }

// withCtrl holds Ctrl during the click to extend a multiple selection. A false return from
// ClickListItem is recorded as the item having no rectangle.
void ClickItem(HWND chooser, int index, Checks& checks, bool withCtrl = false) {
    checks.Expect(ClickListItem(List(chooser), index, withCtrl), "item " + std::to_string(index) + " has no rectangle");
}

// A real mouse click at the button's centre, so a disabled OK ignores it, as it would for a user.
void PressOk(HWND dialog) { ClickCentre(GetDlgItem(dialog, IDOK)); }

// ---- templates ----

// Reads a DLGTEMPLATEEX and its items from the resource bytes.
class TemplateReader {
public:
    // p_ moves forward on every read even past end_. Reads beyond end_ yield zero, and ok() tells
    // afterwards whether the whole walk stayed inside the resource.
    TemplateReader(const BYTE* p, size_t size) : p_(p), end_(p + size) {}
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return static_cast<short>(Take<WORD>()); }
    BYTE Byte() { return Take<BYTE>(); }
    // A string or an ordinal (0xFFFF then the number, written "#N").
    std::wstring SzOrOrd() {
        // Peek gives 0 when fewer than two bytes remain, so at the end the string path is taken.
        // Sz then reads zeros and stops at once.
        if (Peek() == 0xFFFF) {
            Word();
            // Example: the words FFFF 0080 give "#128", the form the expected item classes use.
            return L"#" + std::to_wstring(Word());
        }
        return Sz();
    }
    std::wstring Sz() {
        std::wstring s;
        // Reads UTF-16 units up to and including the terminating zero. The zero itself is consumed
        // but not kept.
        for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
        return s;
    }
    // Alignment is measured from the start of the resource, not from the absolute address.
    // Example: offset 78 becomes 80, and offset 80 stays.
    void AlignDword(const BYTE* base) {
        while ((p_ - base) % 4) ++p_;
    }
    // Uses <=, so a walk that ends exactly at the resource's last byte still counts as in range.
    bool ok() const { return p_ <= end_; }

private:
    WORD Peek() const { return p_ + 2 <= end_ ? *reinterpret_cast<const WORD*>(p_) : 0; }
    template <typename T>
    T Take() {
        // Zero-initialised so an out-of-range read returns 0. memcpy copies from the possibly
        // unaligned resource bytes without a typed load.
        T value{};
        if (p_ + sizeof(T) <= end_) std::memcpy(&value, p_, sizeof(T));
        // Advanced even when nothing was copied, so a short resource leaves p_ beyond end_ and
        // ok() turns false.
        p_ += sizeof(T);
        return value;
    }
    const BYTE* p_;
    const BYTE* end_;
};

// One control as the template must hold it. id is a DWORD because extended items carry 32-bit ids,
// and the label rows below use 0xFFFFFFFF. cls and text hold either a string or "#N" for an
// ordinal.
struct ItemExpected {
    DWORD id;
    std::wstring cls;
    std::wstring text;
    DWORD style;
    short x, y, cx, cy;
};

// The dialog header's expected id, caption and size. The size is in dialog units, not pixels.
struct TemplateExpected {
    WORD id;
    std::wstring caption;
    short cx, cy;
    std::vector<ItemExpected> items;
};

TEST(DialogTemplates, TheDllCarriesBothTemplatesInChineseWithTheirExactLayout) {
    // Loaded as a data file, so only the resources are mapped and none of the DLL's code runs. The
    // build path is turned into the Z: form first.
    HMODULE dll = LoadLibraryExW(WindowsPath(QUORVAN_PLUGIN_DLL).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll, nullptr);
    // Only this language is looked up. A template stored under another language makes
    // FindResourceExW return null, and the ASSERT below fails.
    const WORD chinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    const TemplateExpected templates[] = {
        {106, L"CSP\u9009\u62E9", 217, 114,
         {{1, L"#128", L"\u786E\u5B9A", 0x50010001, 160, 12, 50, 16},
          {2, L"#128", L"\u53D6\u6D88", 0x50010000, 160, 31, 50, 16},
          {201, L"SYSLISTVIEW32", L"", 0x50810801, 7, 14, 147, 83}}},
        {105, L"\u7528\u6237PIN", 191, 78,
         {{1, L"#128", L"\u786E\u5B9A", 0x50010001, 134, 7, 50, 16},
          {2, L"#128", L"\u53D6\u6D88", 0x50010000, 134, 38, 50, 16},
          {0xFFFFFFFF, L"#130", L"\u8BF7\u8F93\u5165\u7528\u6237PIN\u7801!", 0x50020000, 11, 15, 93, 8},
          {0xFFFFFFFF, L"#130", L"PIN\u7801:", 0x50020000, 11, 43, 25, 8},
          {202, L"#129", L"", 0x508100A0, 52, 40, 78, 14}}},
    };
    for (const TemplateExpected& t : templates) {
        SCOPED_TRACE(t.id);
        // Resource type 5 is RT_DIALOG, spelled as an integer resource. The id comes from the
        // table above: 106 for the chooser and 105 for the PIN dialog.
        HRSRC found = FindResourceExW(dll, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(t.id), chinese);
        ASSERT_NE(found, nullptr);
        const BYTE* base = static_cast<const BYTE*>(LockResource(LoadResource(dll, found)));
        TemplateReader r(base, SizeofResource(dll, found));
        // The header fields are read strictly in template order. Every read advances the reader,
        // so skipping one would shift every later comparison.
        EXPECT_EQ(r.Word(), 1);       // dlgVer
        EXPECT_EQ(r.Word(), 0xFFFF);  // extended template
        r.Dword();                    // help id
        EXPECT_EQ(r.Dword(), 0u);     // extended style
        EXPECT_EQ(r.Dword(), 0x80C800C0u);
        // The item count is kept here but checked only after the whole header, just before the
        // item walk.
        const WORD count = r.Word();
        EXPECT_EQ(r.Short(), 0);
        EXPECT_EQ(r.Short(), 0);
        EXPECT_EQ(r.Short(), t.cx);
        EXPECT_EQ(r.Short(), t.cy);
        // "" means the field was a single zero word, as opposed to "#N" for an ordinal or a
        // non-empty name.
        EXPECT_EQ(r.SzOrOrd(), L"");  // no menu
        EXPECT_EQ(r.SzOrOrd(), L"");  // the dialog class
        EXPECT_EQ(r.Sz(), t.caption);
        EXPECT_EQ(r.Word(), 9);    // points
        EXPECT_EQ(r.Word(), 400);  // weight
        EXPECT_EQ(r.Byte(), 0);    // not italic
        EXPECT_EQ(r.Byte(), 134);  // GB2312_CHARSET
        EXPECT_EQ(r.Sz(), L"\u5B8B\u4F53");
        // An ASSERT, so the item loop never runs against a template whose item count differs from
        // the table.
        ASSERT_EQ(count, t.items.size());
        for (const ItemExpected& e : t.items) {
            SCOPED_TRACE(e.id);
            // Each item starts on a DWORD boundary counted from base, so padding left after the
            // previous item's strings is skipped here.
            r.AlignDword(base);
            r.Dword();  // help id
            EXPECT_EQ(r.Dword(), 0u);
            EXPECT_EQ(r.Dword(), e.style);
            EXPECT_EQ(r.Short(), e.x);
            EXPECT_EQ(r.Short(), e.y);
            EXPECT_EQ(r.Short(), e.cx);
            EXPECT_EQ(r.Short(), e.cy);
            EXPECT_EQ(r.Dword(), e.id);
            EXPECT_EQ(r.SzOrOrd(), e.cls);
            EXPECT_EQ(r.SzOrOrd(), e.text);
            // Each item's trailing word must be 0, meaning it carries no creation data. A non-zero
            // value would also misplace the next item.
            EXPECT_EQ(r.Word(), 0);  // no creation data
        }
        // Passes only if no read in the whole walk went past SizeofResource.
        EXPECT_TRUE(r.ok());
    }
    FreeLibrary(dll);
}

// ---- the CSP chooser ----

TEST(CspChooser, ListsEveryProviderInEnumerationOrder) {
    // The chooser must list these names in exactly this order, one item each. The machine must
    // have at least three providers.
    const std::vector<std::string> providers = EnumerateProviders();
    ASSERT_GE(providers.size(), 3u);
    Checks checks;
    std::string name;
    std::vector<std::string> listed;
    RunChooser(
        [&](HWND chooser, Checks&) {
            HWND list = List(chooser);
            // Texts are gathered on the user thread and compared on the test's thread after the
            // chooser has closed.
            for (int i = 0; i < ListItemCount(list); ++i) listed.push_back(ListItemText(list, i));
            // Escape is real keyboard input and goes to the foreground window, so the chooser is
            // brought forward first.
            WaitForeground(chooser, 5000);
            PressKey(VK_ESCAPE);
        },
        checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(listed, providers);
}

TEST(CspChooser, OkFollowsMouseClicksOnlyAndReturnsTheClickedProvider) {
    // Three providers leave an empty area below the items to click on.
    PrivateMachineKey machine;
    // The test works on its own machine key, so the chooser lists only the three entries added
    // below: index 0 is A, 1 is B and 2 is C.
    ASSERT_TRUE(machine.ok());
    ProviderEntries entries(machine.key());
    for (const char* provider : {"Test CSP A", "Test CSP B", "Test CSP C"}) ASSERT_TRUE(entries.Add(provider));
    Checks checks;
    // "untouched" shows that the final value came from the OK click and not from an earlier step.
    std::string name = "untouched";
    const INT_PTR code = RunChooser(
        [&](HWND chooser, Checks& c) {
            HWND list = List(chooser);
            c.Expect(!OkEnabled(chooser), "OK enabled when the chooser opened");
            c.Expect(WaitForeground(chooser, 5000), "the chooser never came to the foreground");

            ClickItem(chooser, 1, c);
            c.Expect(ListItemSelected(list, 1), "a click did not select item 1");
            c.Expect(OkEnabled(chooser), "OK still disabled after a click on an item");

            POINT empty;
            // ListEmptyPoint finds a point inside the list below its last item. That needs the
            // list to be taller than three items.
            c.Expect(ListEmptyPoint(list, &empty), "no empty area below the items");
            ClickAt(empty);
            // A click on empty space must clear the selection and disable OK again.
            c.Expect(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0, "a click on the empty area kept a selection");
            c.Expect(!OkEnabled(chooser), "OK enabled after a click on the empty area");

            // Keyboard selection alone leaves OK as it was (the click gave the list the focus),
            // and Enter then does nothing.
            PressKey(VK_DOWN);
            PressKey(VK_DOWN);
            // With focus in the list and nothing selected, two Down presses leave exactly one item
            // selected.
            c.Expect(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1, "the arrow keys selected nothing");
            c.Expect(!OkEnabled(chooser), "OK enabled by the arrow keys");
            PressKey(VK_RETURN);
            // Gives the dialog 300 ms to act on Enter before checking that it is still open.
            Sleep(300);
            c.Expect(IsWindow(chooser) != FALSE, "Enter closed the chooser with OK disabled");

            // Index 2 is "Test CSP C", the name the test expects back.
            ClickItem(chooser, 2, c);
            c.Expect(OkEnabled(chooser), "OK disabled after clicking item 2");
            PressOk(chooser);
        },
        checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(name, "Test CSP C");
}

TEST(CspChooser, SeveralSelectedItemsGiveTheLowestIndex) {
    // Needs at least four providers so that index 3 exists. Item 3 is clicked first, then
    // Ctrl+click adds item 1, and the result must still be providers[1], the lower index.
    const std::vector<std::string> providers = EnumerateProviders();
    ASSERT_GE(providers.size(), 4u);
    Checks checks;
    std::string name;
    const INT_PTR code = RunChooser(
        [&](HWND chooser, Checks& c) {
            c.Expect(WaitForeground(chooser, 5000), "not in the foreground");
            ClickItem(chooser, 3, c);
            ClickItem(chooser, 1, c, /*withCtrl=*/true);
            c.Expect(SendMessageW(List(chooser), LVM_GETSELECTEDCOUNT, 0, 0) == 2, "Ctrl+click did not add item 1");
            PressKey(VK_RETURN);  // the default button, now enabled
        },
        checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(name, providers[1]);
}

TEST(CspChooser, ANameLongerThan511CharactersIsCut) {
    // A provider's registry key name cannot hold 600 characters, so the item is put into the
    // list directly, as the enumeration would have put it.
    std::string longName(600, 'x');
    // The letters cycle a to z, so the first character cut, index 511, is 'a' + 511 % 26 = 'r'.
    for (size_t i = 0; i < longName.size(); ++i) longName[i] = static_cast<char>('a' + i % 26);
    Checks checks;
    std::string name;
    const INT_PTR code = RunChooser(
        [&](HWND chooser, Checks& c) {
            HWND list = List(chooser);
            // The item is inserted into the live list from the user thread, after the chooser has
            // filled it.
            c.Expect(ListAppendItem(list, longName), "the long item could not be added");
            // The appended item is last, at index count - 1.
            ClickItem(chooser, ListItemCount(list) - 1, c);
            PressOk(chooser);
        },
        checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(name, longName.substr(0, 511));
}

TEST(CspChooser, WithNoProviderOnlyCancelEndsIt) {
    PrivateMachineKey machine;  // a provider registry with nothing in it
    ASSERT_TRUE(machine.ok());
    Checks checks;
    std::string name;
    const INT_PTR code = RunChooser(
        [&](HWND chooser, Checks& c) {
            HWND list = List(chooser);
            c.Expect(ListItemCount(list) == 0, "providers listed from an empty registry");
            POINT empty;
            // The click on the empty area gives the list the focus without selecting anything,
            // since there is nothing to select.
            c.Expect(ListEmptyPoint(list, &empty), "no empty area");
            ClickAt(empty);
            c.Expect(!OkEnabled(chooser), "OK enabled with an empty list");
            PressKey(VK_RETURN);
            Sleep(300);
            // Enter must not close the chooser while OK is disabled. Only Escape ends it, with
            // IDCANCEL.
            c.Expect(IsWindow(chooser) != FALSE, "Enter closed the empty chooser");
            PressKey(VK_ESCAPE);
        },
        checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDCANCEL);
}

TEST(CspChooser, ProviderNamesInTheSystemCodePageArePickedUnchanged) {
    PrivateMachineKey machine;
    ASSERT_TRUE(machine.ok());
    ProviderEntries entries(machine.key());
    const std::string chinese = "\xB2\xE2\xCA\xD4 CSP v1.0";  // 测试 CSP v1.0 in GBK
    ASSERT_TRUE(entries.Add("Plain CSP"));
    // The name is stored as raw code-page bytes, and the chooser must hand back the same bytes,
    // not a converted form.
    ASSERT_TRUE(entries.Add(chinese));
    Checks checks;
    std::string name;
    // ChooseProvider finds the item by this name, selects it and confirms. A false return means it
    // could not do so.
    const INT_PTR code = RunChooser([&](HWND chooser, Checks& c) { c.Expect(ChooseProvider(chooser, chinese), "not chosen"); },
                                    checks, name);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(name, chinese);
}

// ---- placement ----

// A visible top-level window of this thread at the given place, made the active window.
class OwnerWindow {
public:
    OwnerWindow(int x, int y, int width, int height, int show = SW_SHOWNORMAL) {
        // A window of the predefined STATIC class, so no window class has to be registered.
        hwnd_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        ShowWindow(hwnd_, show);
        // A minimised owner is not activated. Every other owner, the hidden one included, is made
        // active.
        if (show != SW_MINIMIZE) SetActiveWindow(hwnd_);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Destroyed when the unique_ptr in the placement test is reset for the next case, so each case
    // starts with only its own owner.
    ~OwnerWindow() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

private:
    HWND hwnd_;
};

RECT WorkArea() {
    RECT work;
    // The work area is the desktop less the taskbar, and it is what the tests clamp and centre
    // against.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// Integer halves. Example: left 100 and right 801 give 450.
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

TEST(DialogPlacement, OverTheOwnerOrTheWorkAreaAndAlwaysInsideIt) {
    const RECT work = WorkArea();
    enum class Expect { OwnerCentre, WorkCentre, RightEdge, BottomLeftEdges };
    struct Case {
        const char* what;
        int x, y, width, height, show;
        bool withOwner;
        Expect expect;
    } cases[] = {
        {"visible owner", 100, 120, 700, 500, SW_SHOWNORMAL, true, Expect::OwnerCentre},
        {"no owner", 0, 0, 0, 0, SW_SHOWNORMAL, false, Expect::WorkCentre},
        {"minimised owner", 100, 120, 700, 500, SW_MINIMIZE, true, Expect::WorkCentre},
        {"hidden owner", 100, 120, 700, 500, SW_HIDE, true, Expect::WorkCentre},
        {"owner beyond the right edge", work.right - 60, 200, 120, 100, SW_SHOWNORMAL, true, Expect::RightEdge},
        {"owner beyond the bottom left corner", work.left - 80, work.bottom - 40, 120, 100, SW_SHOWNORMAL, true,
         Expect::BottomLeftEdges},
    };
    // Each case is checked for both dialogs against the same owner: pass 0 is the chooser and pass
    // 1 the PIN dialog. The right-edge owner is placed 60 px past work.right, and the bottom-left
    // owner hangs 80 px off the left and 40 px below the bottom.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<OwnerWindow> owner;
        if (k.withOwner) owner = std::make_unique<OwnerWindow>(k.x, k.y, k.width, k.height, k.show);
        RECT ownerRect = {};
        if (owner) GetWindowRect(owner->hwnd(), &ownerRect);
        for (int which = 0; which < 2; ++which) {
            Checks checks;
            RECT placed = {};
            // Reads the rectangle as soon as the dialog appears, then cancels it, so no user input
            // can move it first.
            auto look = [&](HWND dialog, Checks&) {
                GetWindowRect(dialog, &placed);
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            };
            std::string name;
            SecureText<128> pin;
            HWND ownerHwnd = owner ? owner->hwnd() : nullptr;
            if (which == 0)
                RunChooser(look, checks, name, ownerHwnd);
            else
                RunPin(look, checks, pin, ownerHwnd);
            EXPECT_NO_USER_FAILURES(checks);
            const POINT centre = Centre(placed);
            switch (k.expect) {
            case Expect::OwnerCentre:
                // A tolerance of 2 px allows for rounding when halving odd widths and heights.
                EXPECT_NEAR(centre.x, Centre(ownerRect).x, 2);
                EXPECT_NEAR(centre.y, Centre(ownerRect).y, 2);
                break;
            case Expect::WorkCentre:
                EXPECT_NEAR(centre.x, Centre(work).x, 2);
                EXPECT_NEAR(centre.y, Centre(work).y, 2);
                break;
            case Expect::RightEdge:
                // The horizontal centre cannot be matched here, so the dialog must sit flush with
                // the right edge while still centred on the owner vertically.
                EXPECT_EQ(placed.right, work.right);
                EXPECT_NEAR(centre.y, Centre(ownerRect).y, 2);
                break;
            case Expect::BottomLeftEdges:
                EXPECT_EQ(placed.left, work.left);
                EXPECT_EQ(placed.bottom, work.bottom);
                break;
            }
        }
    }
}

// ---- the PIN dialog ----

TEST(PinDialog, AnEmptyPinShowsTheMessageAndKeepsTheDialog) {
    Checks checks;
    SecureText<128> pin;
    const INT_PTR code = RunPin(
        [&](HWND dialog, Checks& c) {
            // OK pressed with the field still empty.
            PressOk(dialog);
            HWND box = WaitForWindow(kEmptyPinCaption, 5000);
            c.Expect(box != nullptr, "no message box for the empty PIN");
            if (!box) return;
            // The message box must be owned by the PIN dialog, not by the desktop.
            c.Expect(GetWindow(box, GW_OWNER) == dialog, "the message box is not owned by the dialog");
            // The text of the box is in its static control; it must read 请输入PIN码!
            c.Expect(HasChildWithText(box, L"\u8BF7\u8F93\u5165PIN\u7801!"), "the message box does not say 请输入PIN码!");
            WaitForeground(box, 3000);
            PressKey(VK_RETURN);
            c.Expect(WaitGone(box, 5000), "the message box did not close");
            c.Expect(IsWindow(dialog) != FALSE, "the PIN dialog closed with an empty PIN");
            // After the box is gone, the same dialog must still accept a PIN and end with IDOK.
            c.Expect(EnterPin(dialog, L"2468"), "the PIN could not be entered");
        },
        checks, pin);
    EXPECT_NO_USER_FAILURES(checks);
    EXPECT_EQ(code, IDOK);
    EXPECT_STREQ(pin.c_str(), "2468");
}

TEST(PinDialog, ReturnsExactlyWhatWasTypedUpTo127Characters) {
    std::wstring longPin;
    // 130 digits cycling 0 to 9. 127 are kept, the last being '0' + 126 % 10 = '6'.
    for (int i = 0; i < 130; ++i) longPin += static_cast<wchar_t>(L'0' + i % 10);
    struct Case {
        std::wstring typed;
        std::string expected;
    } cases[] = {
        {L"1234", "1234"},
        {L" a B!", " a B!"},
        {L"\u5BC6\u7801", "\xC3\xDC\xC2\xEB"},  // 密码, in GBK
        {longPin, std::string(longPin.begin(), longPin.begin() + 127)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        Checks checks;
        SecureText<128> pin;
        const INT_PTR code = RunPin(
            [&](HWND dialog, Checks& c) { c.Expect(EnterPin(dialog, k.typed), "the PIN could not be entered"); },
            checks, pin);
        EXPECT_NO_USER_FAILURES(checks);
        EXPECT_EQ(code, IDOK);
        EXPECT_EQ(std::string(pin.c_str()), k.expected);
    }
}

// ---- both dialogs ----

TEST(SigningDialogs, CancelEscapeAndTheCloseBoxEndEitherWithCancel) {
    // Three ways to end a dialog, run on both dialogs for six runs in all. Each run starts with
    // name and pin set to "kept", and both must still say "kept" afterwards.
    struct Way {
        const char* what;
        std::function<void(HWND, bool chooser, Checks&)> act;
    } ways[] = {
        {"取消 after an answer", [](HWND dialog, bool chooser, Checks& c) {
             // A selection or typed text first, to show that 取消 discards an answer already given.
             if (chooser) {
                 ClickItem(dialog, 0, c);
             } else {
                 // TypePin only types into the field, leaving the dialog open for the 取消 click.
                 c.Expect(TypePin(dialog, L"1234"), "the field did not take the focus");
             }
             ClickCentre(GetDlgItem(dialog, IDCANCEL));
         }},
        {"Escape", [](HWND dialog, bool, Checks& c) {
             c.Expect(WaitForeground(dialog, 5000), "not in the foreground");
             PressKey(VK_ESCAPE);
         }},
        {"close box", [](HWND dialog, bool, Checks& c) {
             POINT box;
             // CloseBoxPoint finds the title bar's close button, which is then clicked with the
             // real mouse.
             c.Expect(CloseBoxPoint(dialog, &box), "no close box found");
             ClickAt(box);
         }},
    };
    for (bool chooser : {true, false}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(chooser ? "CSP chooser, " : "PIN dialog, ") + way.what);
            Checks checks;
            // Binds chooser so the three-argument way fits the two-argument act that RunWithUser
            // expects.
            auto act = [&](HWND dialog, Checks& c) { way.act(dialog, chooser, c); };
            std::string name = "kept";
            SecureText<128> pin;
            pin.Assign("kept");
            // Only one of name and pin is handed to a dialog. The other is checked too, but
            // nothing could change it.
            EXPECT_EQ(chooser ? RunChooser(act, checks, name) : RunPin(act, checks, pin), IDCANCEL);
            EXPECT_NO_USER_FAILURES(checks);
            EXPECT_EQ(name, "kept");
            EXPECT_STREQ(pin.c_str(), "kept");
        }
    }
}

TEST(PinDialog, APinIsWipedWhenItIsReplacedOrCleared) {
    SecureText<128> pin;
    // The 20-character value is replaced by "99". The checks then read the raw buffer behind
    // c_str().
    pin.Assign("12345678901234567890");
    pin.Assign("99");
    const char* storage = pin.c_str();
    // The 18 bytes after "99" must be zero, not left over from the old value.
    EXPECT_EQ(std::string(storage, 20), std::string("99") + std::string(18, '\0'));
    pin.Clear();
    // Clear must zero all capacity() bytes of the same buffer that the earlier pointer still
    // addresses.
    EXPECT_EQ(std::string(storage, SecureText<128>::capacity()), std::string(128, '\0'));
}

// ---- screenshots ----

TEST(DialogScreenshots, BothDialogsAreSavedFromTheDisplay) {
    // The folder is given as a Unix path, and the test fails at once if it is not set.
    const char* folder = getenv("QUORVAN_SCREENSHOTS");
    ASSERT_NE(folder, nullptr);
    struct Shot {
        const wchar_t* file;
        bool chooser;
    } shots[] = {{L"csp_chooser.png", true}, {L"pin_dialog.png", false}};
    for (const Shot& s : shots) {
        const std::wstring path = WindowsPath(folder) + L"\\" + s.file;
        // Deleted first, so the existence check below only passes if this run wrote the file.
        DeleteFileW(path.c_str());
        Checks checks;
        auto act = [&](HWND dialog, Checks& c) {
            if (s.chooser) {
                ClickItem(dialog, 1, c);
            } else {
                c.Expect(TypePin(dialog, L"1234"), "the PIN could not be typed");
            }
            // Gives the click or typed text 300 ms to be drawn before the display is captured.
            Sleep(300);
            c.Expect(SaveScreenshot(dialog, path), "the screenshot was not saved");
            PressKey(VK_ESCAPE);
        };
        std::string name;
        SecureText<128> pin;
        if (s.chooser)
            RunChooser(act, checks, name);
        else
            RunPin(act, checks, pin);
        EXPECT_NO_USER_FAILURES(checks);
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

}  // namespace
