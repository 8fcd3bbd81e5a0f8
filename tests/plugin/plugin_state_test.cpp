// The front end linked into the test process, so that the monitor's recorded settings and the
// list conversion can be seen directly.
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "gdiplus_flat.h"
#include "monitor_state.h"
#include "nphost.h"
#include "plugin_module.h"
#include "script_object.h"
#include "shared_state.h"
#include "ukey_monitor.h"

// GDI+ as the front end reaches it: these two definitions come before the import library at
// link time, record what the plug-in asks and pass it on to GDI+ itself.
namespace gdiplus_calls {
int starts = 0;
int shutdowns = 0;
bool failNextStart = false;
QuorvanGdiplusStartupInput lastInput = {};
const void* lastOutput = nullptr;
ULONG_PTR startedToken = 0;
ULONG_PTR shutToken = 0;

template <typename Function>
Function Real(const char* name) {
    static const HMODULE gdiplus = LoadLibraryW(L"gdiplus.dll");
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(gdiplus, name)));
}
}  // namespace gdiplus_calls

extern "C" int WINAPI GdiplusStartup(ULONG_PTR* token, const QuorvanGdiplusStartupInput* input, void* output) {
    using namespace gdiplus_calls;
    ++starts;
    lastInput = *input;
    lastOutput = output;
    if (failNextStart) {
        failNextStart = false;
        return 1;  // GenericError
    }
    const int status = Real<decltype(&GdiplusStartup)>("GdiplusStartup")(token, input, output);
    startedToken = *token;
    return status;
}

extern "C" void WINAPI GdiplusShutdown(ULONG_PTR token) {
    using namespace gdiplus_calls;
    ++shutdowns;
    shutToken = token;
    Real<decltype(&GdiplusShutdown)>("GdiplusShutdown")(token);
}

namespace {

// GDI+ runs from NP_Initialize to NP_Shutdown: one start, one shut-down with its token.
TEST(PluginModule, GdiplusStartsOnceAndShutsDownWhatStarted) {
    using namespace gdiplus_calls;
    nphost::Browser browser;
    browser.UseEntryPoints(NP_GetEntryPoints, NP_Initialize, NP_Shutdown, NP_GetMIMEDescription);
    starts = shutdowns = 0;

    // Refused tables start nothing.
    EXPECT_EQ(browser.initializeEntry()(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    browser.funcs().version = (1 << 8) | 27;
    EXPECT_EQ(browser.Initialize(), NPERR_INCOMPATIBLE_VERSION_ERROR);
    browser.funcs().version = 27;
    EXPECT_EQ(starts, 0);

    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    ASSERT_EQ(starts, 1);
    EXPECT_EQ(lastInput.GdiplusVersion, 1u);
    EXPECT_EQ(lastInput.DebugEventCallback, nullptr);
    EXPECT_FALSE(lastInput.SuppressBackgroundThread);
    EXPECT_FALSE(lastInput.SuppressExternalCodecs);
    EXPECT_EQ(lastOutput, nullptr);
    EXPECT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    EXPECT_EQ(starts, 1) << "a second NP_Initialize starts GDI+ a second time";

    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(shutToken, startedToken);
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(shutdowns, 1) << "shut down twice";

    // Loaded again: a start and a shut-down of its own.
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(shutdowns, 2);
    EXPECT_EQ(shutToken, startedToken);

    // A start that fails does not stop the plug-in, and nothing is shut down for it.
    failNextStart = true;
    EXPECT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(shutdowns, 2);
}

class InProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every case starts as a process that has not started the monitor yet.
        ASSERT_TRUE(ForgetEndedMonitor());
        browser.UseEntryPoints(NP_GetEntryPoints, NP_Initialize, NP_Shutdown, NP_GetMIMEDescription);
        ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
        a = browser.NewInstance();
        b = browser.NewInstance();
        ASSERT_EQ(a->SetWindow(), NPERR_NO_ERROR);
        ASSERT_EQ(b->SetWindow(), NPERR_NO_ERROR);
    }
    nphost::Browser browser;
    nphost::Instance* a = nullptr;
    nphost::Instance* b = nullptr;
};

TEST_F(InProcessTest, MethodTableOrder) {
    const char* expected[] = {"Base64Encode", "Base64Decode", "HashData", "HashFile", "SignData",
                              "SignFile", "P7SignData", "GetCert", "GetCertList", "GetCSPList",
                              "ImportP12Cert", "UpdateCert", "DelCert", "DelContainer", "CreatePKCS10",
                              "AcceptPKCS7", "InstallPKCS7", "StartUKeyMonitoring", "Clear"};
    ASSERT_EQ(MethodCount(), 19u);
    for (size_t i = 0; i < 19; ++i) EXPECT_STREQ(MethodName(i), expected[i]);
}

TEST_F(InProcessTest, OnlyTheStartingInstanceCallsBack) {
    nphost::Invocation c = a->Invoke("StartUKeyMonitoring",
                                     {nphost::Arg::String("onA"), nphost::Arg::Int(250), nphost::Arg::String("k.dll")});
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(SharedState.MonitorWindow, a->hwnd());
    EXPECT_EQ(SharedState.MonitorDelay, 250);
    EXPECT_EQ(SharedState.TokenLibraryName, "k.dll");
    EXPECT_EQ(SharedState.CallbackFunctionName, "onA");
    // The monitor posts to the window it was given.
    PostMessageW(SharedState.MonitorWindow, WM_UKEY_EVENT, 1, 0);
    browser.Pump();
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0].npp, a->npp());
    EXPECT_EQ(browser.urls[0].url, "javascript:onA(1)");

    // A second start from the other instance changes nothing; events still go to a.
    c = b->Invoke("StartUKeyMonitoring", {nphost::Arg::String("onB"), nphost::Arg::Int(9), nphost::Arg::String("")});
    ASSERT_TRUE(c.ok && c.IsInt());
    EXPECT_EQ(SharedState.MonitorWindow, a->hwnd());
    EXPECT_EQ(SharedState.TokenLibraryName, "k.dll");
    EXPECT_EQ(SharedState.CallbackFunctionName, "onA");
}

TEST_F(InProcessTest, MissingMonitoringArgumentsAreEmptyAndZero) {
    // Empty callback and library, delay 0; an empty library stays empty.
    nphost::Invocation c = b->Invoke("StartUKeyMonitoring", {});
    ASSERT_TRUE(c.ok);
    EXPECT_NE(SharedState.MonitorThread, nullptr);
    EXPECT_EQ(SharedState.TokenLibraryName, "");
    EXPECT_EQ(SharedState.MonitorDelay, 0);
    EXPECT_EQ(SharedState.CallbackFunctionName, "");
}

TEST_F(InProcessTest, ClearResetsErrorStateOnly) {
    a->Invoke("StartUKeyMonitoring", {nphost::Arg::String("cb"), nphost::Arg::Int(5), nphost::Arg::String("m.dll")});
    SharedState.LastErrorCode = 7;
    SharedState.LastErrorString = "x";
    nphost::Invocation c = a->Invoke("Clear", {});
    ASSERT_TRUE(c.ok && c.IsInt());
    EXPECT_EQ(SharedState.LastErrorCode, 0);
    EXPECT_EQ(SharedState.LastErrorString, "");
    EXPECT_EQ(SharedState.CallbackFunctionName, "cb");
    EXPECT_EQ(SharedState.MonitorDelay, 5);
    EXPECT_EQ(SharedState.TokenLibraryName, "m.dll");
}

TEST_F(InProcessTest, StartBeforeWindowGivesMonitorNoWindow) {
    nphost::Instance* c = browser.NewInstance();
    c->Invoke("StartUKeyMonitoring", {nphost::Arg::String("cb"), nphost::Arg::Int(1), nphost::Arg::String("")});
    EXPECT_EQ(SharedState.MonitorWindow, nullptr);
}

TEST(ListResult, ConvertsToUtf8AndCutsAt8191Bytes) {
    struct Case {
        std::string ansi;
        std::string utf8;
    } cases[] = {{"", ""}, {"CN=a", "CN=a"}, {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"}};
    for (const Case& k : cases) {
        CallResult r;
        r.text = new char[k.ansi.size() + 1];
        std::memcpy(r.text, k.ansi.c_str(), k.ansi.size() + 1);
        r.textLength = k.ansi.size();
        ListResultToUtf8(r);
        ASSERT_TRUE(r.success);
        ASSERT_NE(r.text, nullptr);
        EXPECT_EQ(std::string(r.text, r.textLength), k.utf8);
        delete[] r.text;
    }
    // 3000 GBK characters are 9000 UTF-8 bytes: cut to whole characters within 8191 bytes.
    std::string ansi;
    for (int i = 0; i < 3000; ++i) ansi += "\xD6\xD0";
    CallResult r;
    r.text = new char[ansi.size() + 1];
    std::memcpy(r.text, ansi.c_str(), ansi.size() + 1);
    r.textLength = ansi.size();
    ListResultToUtf8(r);
    EXPECT_EQ(r.textLength, 8190u);
    EXPECT_EQ(r.text[r.textLength], '\0');
    delete[] r.text;
}

}  // namespace
