// Memory running out inside the plug-in. The front end is linked into this process, whose
// operator new fails on demand: armed for one call, the Nth allocation that the plug-in makes
// on the test's thread throws std::bad_alloc (new (std::nothrow) gives null instead). Every
// method, the instance's life and CSP signing with its two dialogs are swept over N: each call
// must give a defined answer (the failure value, or what it answers with enough memory), never
// let an exception out, and leave no allocation behind.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cspsign.h"
#include "dialog_user.h"
#include "dialogs.h"
#include "monitor_state.h"
#include "nphost.h"
#include "plugin_module.h"
#include "shared_state.h"
#include "signing_dialogs.h"

namespace {

// Which allocations count: those of the armed thread outside the test browser's own code.
struct AllocationPlan {
    bool armed = false;
    DWORD thread = 0;
    long count = 0;   // counted allocations since armed
    long failAt = 0;  // the counted allocation that fails (1-based); 0: none
};
AllocationPlan g_plan;
// Blocks of counted allocations not yet freed, whenever they are freed.
volatile LONG g_countedLive = 0;

// Every block carries a header that says whether it was counted.
constexpr size_t kHeader = 16;
constexpr unsigned kCounted = 0x51C0FFEE;
constexpr unsigned kOther = 0x0DDBA11;

void* Allocate(size_t size, bool mayThrow) {
    const bool counted = g_plan.armed && GetCurrentThreadId() == g_plan.thread && !nphost::InBrowserCode();
    if (counted && ++g_plan.count == g_plan.failAt) {
        if (mayThrow) throw std::bad_alloc();
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        if (mayThrow) throw std::bad_alloc();
        return nullptr;
    }
    *reinterpret_cast<unsigned*>(block) = counted ? kCounted : kOther;
    if (counted) InterlockedIncrement(&g_countedLive);
    return block + kHeader;
}

void Release(void* p) {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    if (*reinterpret_cast<unsigned*>(block) == kCounted) InterlockedDecrement(&g_countedLive);
    std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size, true); }
void* operator new[](size_t size) { return Allocate(size, true); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

// Arms the plan for one call on this thread: allocation failAt fails (0: none does).
class Armed {
public:
    explicit Armed(long failAt) {
        g_plan.count = 0;
        g_plan.failAt = failAt;
        g_plan.thread = GetCurrentThreadId();
        g_plan.armed = true;
    }
    ~Armed() { g_plan.armed = false; }
    long count() const { return g_plan.count; }
};

// What the plug-in keeps between calls, given back so that the counted blocks can be compared:
// the monitor's and the front end's shared texts and the remembered CSP.
void ForgetProcessState() {
    ASSERT_TRUE(ForgetEndedMonitor());
    std::string().swap(SharedState.CallbackFunctionName);
    std::string().swap(SharedState.TokenLibraryName);
    std::string().swap(SharedState.LastErrorString);
    CoreClearSigningCache();
    std::string().swap(SigningCache.cspName);
}

std::string ThisProgramUtf8() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return nphost::ToUtf8(path);
}

using nphost::Arg;

struct MethodCase {
    const char* name;
    std::vector<Arg> args;
    bool textRow;  // answers a string on success (else an Int32)
};

// Arguments that no certificate, provider or container of the test prefix matches, so that the
// rows that change keys or stores change nothing.
std::vector<MethodCase> MethodCases() {
    const Arg noCsp = Arg::String("No Such CSP Anywhere");
    const Arg noContainer = Arg::String("no-such-container-anywhere");
    const Arg noIssuer = Arg::String("No Such Issuer Anywhere");
    const Arg noHolder = Arg::String("No Such Holder Anywhere");
    return {
        {"Base64Encode", {Arg::String("hello, world")}, true},
        {"Base64Decode", {Arg::String("aGVsbG8sIHdvcmxk")}, true},
        {"HashData", {Arg::String("abc"), Arg::Int(1)}, true},
        {"HashFile", {Arg::String(ThisProgramUtf8()), Arg::Int(0)}, true},
        {"SignData", {Arg::String("abc"), Arg::Int(1)}, true},
        {"SignFile", {Arg::String(ThisProgramUtf8()), Arg::Int(1)}, true},
        {"P7SignData", {noHolder, Arg::String("data")}, true},
        {"GetCert", {noIssuer, noHolder}, true},
        {"GetCertList", {noIssuer}, true},
        {"GetCSPList", {}, true},
        {"ImportP12Cert", {noCsp, noContainer, Arg::String("bm90IGEgcGtjczEy"), Arg::String("secret")}, false},
        {"UpdateCert", {noCsp, noContainer, Arg::String("bm90IGEgY2VydGlmaWNhdGU=")}, false},
        {"DelCert", {noIssuer, noHolder}, false},
        {"DelContainer", {noCsp, noContainer}, false},
        {"CreatePKCS10",
         {Arg::String("CN"), Arg::String("Beijing"), Arg::String("Haidian"), Arg::String("Example"),
          Arg::String("Unit"), Arg::String("holder@example.com"), noHolder, noCsp, noContainer, Arg::Int(1024)},
         true},
        {"AcceptPKCS7", {Arg::String("bm90IGEgcGtjczc=")}, false},
        {"InstallPKCS7", {Arg::String("bm90IGEgcGtjczc=")}, false},
        // Names longer than a string keeps inline, so that storing them allocates.
        {"StartUKeyMonitoring",
         {Arg::String("onKeyEventOfThePage"), Arg::Int(10), Arg::String("Z:\\no\\such\\pkcs11-library.dll")},
         false},
        {"Clear", {}, false},
        {"NoSuchMethodAnywhere", {Arg::String("x")}, false},
    };
}

struct Answer {
    bool ok = false;
    NPVariantType type = NPVariantType_Void;
    std::string text;
    int32_t integer = 0;
    bool exceptionLeft = false;
};

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetProcessState();
        browser.UseEntryPoints(NP_GetEntryPoints, NP_Initialize, NP_Shutdown, NP_GetMIMEDescription);
        ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    }
    void TearDown() override { ForgetProcessState(); }

    // The signing rows find a CSP and a PIN remembered, so that no dialog opens; the software
    // provider refuses the PIN, and the call fails after the steps that allocate.
    static void Prepare(const MethodCase& m) {
        if (std::strncmp(m.name, "Sign", 4) == 0) {
            SigningCache.cspName = "Microsoft Base Cryptographic Provider v1.0";
            SigningCache.pin.Assign("1234");
        }
    }

    Answer Call(NPObject* object, const MethodCase& m, long failAt, long* counted) {
        const NPIdentifier id = browser.funcs().getstringidentifier(m.name);
        std::vector<NPVariant> args = nphost::Variants(m.args);
        Prepare(m);
        NPVariant result;
        result.type = NPVariantType_Void;
        Answer a;
        {
            Armed armed(failAt);
            try {
                a.ok = object->_class->invoke(object, id, args.data(), static_cast<uint32_t>(args.size()), &result);
            } catch (...) {
                a.exceptionLeft = true;
            }
            *counted = armed.count();
        }
        a.type = result.type;
        if (result.type == NPVariantType_String) {
            a.text.assign(result.value.stringValue.UTF8Characters, result.value.stringValue.UTF8Length);
        } else if (result.type == NPVariantType_Int32) {
            a.integer = result.value.intValue;
        }
        browser.funcs().releasevariantvalue(&result);
        return a;
    }

    nphost::Browser browser;
};

TEST_F(AllocationFailure, EveryMethodAnswersItsFailureAndKeepsNothing) {
    nphost::Instance* instance = browser.NewInstance();
    ASSERT_EQ(instance->SetWindow(), NPERR_NO_ERROR);
    NPObject* object = instance->ScriptObject();
    ASSERT_NE(object, nullptr);
    long sweptCalls = 0;
    for (const MethodCase& m : MethodCases()) {
        SCOPED_TRACE(m.name);
        long counted = 0;
        Call(object, m, 0, &counted);  // first use: whatever the platform sets up once
        ForgetProcessState();

        const long liveBefore = g_countedLive;
        const long browserBefore = browser.liveAllocations();
        long allocations = 0;
        const Answer full = Call(object, m, 0, &allocations);
        ASSERT_FALSE(full.exceptionLeft);
        if (full.ok) {
            EXPECT_EQ(full.type, m.textRow ? NPVariantType_String : NPVariantType_Int32);
        }
        ForgetProcessState();
        EXPECT_EQ(g_countedLive, liveBefore) << "left allocated with enough memory";

        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) + " fails");
            const Answer a = Call(object, m, n, &counted);
            EXPECT_FALSE(a.exceptionLeft) << "an exception left invoke";
            EXPECT_GE(counted, n) << "the failing allocation was not reached";
            if (a.ok) {
                // Enough of the call survived to answer: then exactly as with enough memory.
                EXPECT_EQ(a.type, full.type);
                EXPECT_EQ(a.text, full.text);
                EXPECT_EQ(a.integer, full.integer);
            } else {
                EXPECT_EQ(a.type, NPVariantType_Void) << "a failed call leaves the result untouched";
            }
            if (std::strcmp(m.name, "StartUKeyMonitoring") == 0 && SharedState.MonitorThread != nullptr) {
                // Started only with every setting in place.
                EXPECT_EQ(SharedState.CallbackFunctionName, "onKeyEventOfThePage");
                EXPECT_EQ(SharedState.TokenLibraryName, "Z:\\no\\such\\pkcs11-library.dll");
            }
            ForgetProcessState();
            EXPECT_EQ(g_countedLive, liveBefore) << "plug-in memory left allocated";
            EXPECT_EQ(browser.liveAllocations(), browserBefore) << "browser memory left allocated";
            ++sweptCalls;
        }
    }
    // Text results, list conversions, monitor settings and wide certificate texts allocate: the
    // sweep must have failed a good number of them.
    EXPECT_GE(sweptCalls, 12);
}

// New, window, script object and destroy, with each of their allocations failing in turn.
TEST_F(AllocationFailure, InstanceLifeAnswersOutOfMemory) {
    NPPluginFuncs& f = browser.pluginFuncs();
    HWND hwnd = CreateWindowExW(0, nphost::Browser::windowClassName(), L"plugin", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    NPWindow window{};
    window.window = hwnd;
    window.width = 200;
    window.height = 100;
    window.type = NPWindowTypeWindow;
    char mime[] = "application/x-vexsign";
    long allocations = -1;
    for (long n = 0; n == 0 || n <= allocations; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const long liveBefore = g_countedLive;
        const long objectsBefore = browser.liveObjects();
        NPP_t npp{};
        NPError created, windowed, asked, destroyed;
        NPObject* object = nullptr;
        long counted = 0;
        {
            Armed armed(n);
            created = f.newp(mime, &npp, NP_EMBED, 0, nullptr, nullptr, nullptr);
            windowed = f.setwindow(&npp, &window);
            asked = f.getvalue(&npp, NPPVpluginScriptableNPObject, &object);
            if (asked == NPERR_NO_ERROR) browser.funcs().releaseobject(object);
            destroyed = f.destroy(&npp, nullptr);
            counted = armed.count();
        }
        if (n == 0) {
            allocations = counted;
            EXPECT_EQ(created, NPERR_NO_ERROR);
            EXPECT_EQ(asked, NPERR_NO_ERROR);
        }
        EXPECT_TRUE(created == NPERR_NO_ERROR || created == NPERR_OUT_OF_MEMORY_ERROR) << created;
        // Without instance data the window and the object are refused as the plug-in has none.
        EXPECT_EQ(windowed, created == NPERR_NO_ERROR ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR);
        if (created == NPERR_NO_ERROR) {
            EXPECT_TRUE(asked == NPERR_NO_ERROR || asked == NPERR_OUT_OF_MEMORY_ERROR) << asked;
        } else {
            EXPECT_EQ(asked, NPERR_GENERIC_ERROR);
        }
        EXPECT_EQ(destroyed, NPERR_NO_ERROR);
        EXPECT_EQ(npp.pdata, nullptr);
        EXPECT_EQ(g_countedLive, liveBefore);
        EXPECT_EQ(browser.liveObjects(), objectsBefore);
        // The window is given back as it was found.
        EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(nphost::Browser::hostWindowProc()));
    }
    EXPECT_EQ(allocations, 2) << "the instance and its script object";
    DestroyWindow(hwnd);
}

// ---- CSP signing with its dialogs ----

// Plays a user who picks the first provider and types a PIN, working the dialogs with window
// messages only (the dialogs of the test's thread, found by caption).
struct DialogUser {
    DWORD owner = 0;
    volatile LONG stop = 0;
    volatile LONG answered = 0;

    static DWORD WINAPI Run(LPVOID parameter) {
        auto* self = static_cast<DialogUser*>(parameter);
        while (!self->stop) {
            if (HWND chooser = dialoguser::FindVisibleWindow(dialoguser::kChooserCaption, self->owner)) {
                LVITEMA item = {};
                item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                item.state = LVIS_SELECTED | LVIS_FOCUSED;
                SendDlgItemMessageA(chooser, dialoguser::kProviderListId, LVM_SETITEMSTATE, 0,
                                    reinterpret_cast<LPARAM>(&item));
                InterlockedIncrement(&self->answered);  // before the dialog can end and its call return
                PostMessageA(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(chooser, IDOK)));
                dialoguser::WaitGone(chooser, 10000);
            } else if (HWND pin = dialoguser::FindVisibleWindow(dialoguser::kPinCaption, self->owner)) {
                SetDlgItemTextA(pin, dialoguser::kPinFieldId, "1234");
                InterlockedIncrement(&self->answered);
                PostMessageA(pin, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(pin, IDOK)));
                dialoguser::WaitGone(pin, 10000);
            }
            Sleep(5);
        }
        return 0;
    }
};

class AllocationFailureSigning : public ::testing::Test {
protected:
    void SetUp() override {
        ForgetProcessState();
        user.owner = GetCurrentThreadId();
        thread = CreateThread(nullptr, 0, DialogUser::Run, &user, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override {
        user.stop = 1;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        ForgetProcessState();
    }
    DialogUser user;
    HANDLE thread = nullptr;
};

// The dialog procedure is a boundary: the chooser keeps the chosen name in a string, and a
// failing copy must end the dialog as cancelled rather than unwind through the dialog manager.
TEST_F(AllocationFailureSigning, ChooserEndsCancelledWhenItCannotKeepTheChoice) {
    long allocations = -1;
    std::string chosen;
    for (long n = 0; n == 0 || n <= allocations; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const long liveBefore = g_countedLive;
        std::string name = "untouched";
        INT_PTR code = 0;
        bool exceptionLeft = false;
        long counted = 0;
        {
            Armed armed(n);
            try {
                code = ShowCspChooser(nullptr, name);
            } catch (...) {
                exceptionLeft = true;
            }
            counted = armed.count();
        }
        EXPECT_FALSE(exceptionLeft);
        if (n == 0) {
            allocations = counted;
            ASSERT_EQ(code, IDOK);
            chosen = name;
            EXPECT_FALSE(chosen.empty());
        } else {
            EXPECT_EQ(code, IDCANCEL);
            EXPECT_EQ(name, "untouched");
            EXPECT_GE(counted, n);
        }
        std::string().swap(name);
        EXPECT_EQ(g_countedLive, liveBefore);
    }
    // The dialog keeps the name, and hands it over.
    EXPECT_GE(allocations, 2);
}

// CSP signing is an operation: the chosen name goes into the signing cache, which allocates.
TEST_F(AllocationFailureSigning, CspSigningFailsCleanlyAtEveryAllocation) {
    const unsigned char data[] = "text to sign";
    long allocations = -1;
    for (long n = 0; n == 0 || n <= allocations; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const long liveBefore = g_countedLive;
        const LONG answeredBefore = user.answered;
        char* text = nullptr;
        int length = -1;
        bool ok = true;
        bool exceptionLeft = false;
        long counted = 0;
        {
            Armed armed(n);
            try {
                ok = CoreSignData(data, sizeof data - 1, 1, &text, &length);
            } catch (...) {
                exceptionLeft = true;
            }
            counted = armed.count();
        }
        if (n == 0) {
            allocations = counted;
            // Both dialogs were answered; the software provider then refuses the PIN.
            EXPECT_EQ(user.answered - answeredBefore, 2);
        }
        EXPECT_FALSE(exceptionLeft);
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, -1);
        EXPECT_GE(counted, n);
        ForgetProcessState();
        EXPECT_EQ(g_countedLive, liveBefore);
    }
    // The chooser keeps its choice, hands it over, and the cache keeps it.
    EXPECT_GE(allocations, 3);
}

}  // namespace
