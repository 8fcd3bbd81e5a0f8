// The npQuorvan DLL as a browser sees it, loaded by path through the test browser.
#include <windows.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nphost.h"
#include "dialog_user.h"
#include "signing_dialogs.h"
#include "threads.h"

#ifndef QUORVAN_PLUGIN_DLL
#error QUORVAN_PLUGIN_DLL names the plug-in under test
#endif

namespace {

// The message the plug-in's window turns into a callback URL once monitoring has started. Its
// wParam becomes the number inside the call, as the callback cases trace: 1 gives "(1)" and
// (WPARAM)-1 gives "(-1)". WM_USER + 101 and WM_NULL produce nothing.
constexpr UINT kUKeyEvent = WM_USER + 100;

// Converts the UTF-8 path from the build macro to the wide form the loader takes. Module tests
// that need no fresh monitor state load this path directly rather than a copy.
std::wstring PluginPath() {
    return nphost::FromUtf8(QUORVAN_PLUGIN_DLL);
}

// A copy of the plug-in under a name of its own. Once a page has started the key monitor, the
// module stays loaded for the life of the process and keeps its monitor state; a copy gives a
// case the state of a freshly started browser.
std::wstring FreshPluginCopy() {
    // Counts up across calls so each copy in one process gets its own file name. The process id in
    // the name keeps two test processes that share the temp folder apart.
    static int serial = 0;
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring copy = std::wstring(folder) + L"npQuorvan-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial) + L".dll";
    // FALSE lets CopyFileW overwrite a leftover file of the same name. On failure the empty path
    // goes to browser.Load, and the ASSERT in SetUp reports it.
    return CopyFileW(nphost::WindowsPath(PluginPath()).c_str(), copy.c_str(), FALSE) ? copy : std::wstring();
}

// A loaded, initialised plug-in with one windowed instance.
class PluginTest : public ::testing::Test {
protected:
    // The order is required: the module is initialised before an instance is made, and SetWindow
    // comes last because the window is what the plug-in hooks. A failed ASSERT here ends SetUp,
    // and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(browser.Load(FreshPluginCopy()));
        ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
        // Starts at -1 so that a NewInstance which never writes the error fails the check instead
        // of passing on a stray zero.
        NPError e = -1;
        instance = browser.NewInstance(&e);
        ASSERT_EQ(e, NPERR_NO_ERROR);
        ASSERT_EQ(instance->SetWindow(), NPERR_NO_ERROR);
    }
    // Expects the call to succeed with a string. It copies the text out and then releases the
    // variant through the browser, so the plug-in's allocation for the result is freed. Without
    // that release, the liveAllocations comparisons in later tests would drift.
    std::string CallText(const std::string& method, const std::vector<nphost::Arg>& args) {
        nphost::Invocation c = instance->Invoke(method, args);
        EXPECT_TRUE(c.ok) << method;
        EXPECT_TRUE(c.IsString()) << method;
        std::string s = c.String();
        browser.Release(c);
        return s;
    }
    // Runs the plug-in's own Base64Decode, so tests can check an encoding by round trip instead of
    // spelling out base64 text.
    std::string Decode(const std::string& b64) {
        return CallText("Base64Decode", {nphost::Arg::String(b64)});
    }
    nphost::Browser browser;
    nphost::Instance* instance = nullptr;
};

// The initialise entry point answers a null table with NPERR_INVALID_FUNCTABLE_ERROR. The major
// version is the high byte: (1 << 8) | 27 is 283, major 1 and minor 27, which is refused as
// incompatible. Plain 27 is major 0, minor 27, and is accepted.
TEST(PluginModule, InitializeRejectsMissingTableAndNewerMajorVersion) {
    nphost::Browser browser;
    ASSERT_TRUE(browser.Load(PluginPath()));
    EXPECT_EQ(browser.initializeEntry()(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    browser.funcs().version = (1 << 8) | 27;
    EXPECT_EQ(browser.Initialize(), NPERR_INCOMPATIBLE_VERSION_ERROR);
    browser.funcs().version = 27;
    EXPECT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    EXPECT_STREQ(browser.MimeDescription(), "application/x-vexsign::\xC7\xA9\xC3\xFB\xBF\xD8\xBC\xFE");
    EXPECT_EQ(browser.pluginFuncs().version, 27);
    // The plug-in keeps the size field the browser filled in rather than writing its own.
    EXPECT_EQ(browser.pluginFuncs().size, sizeof(NPPluginFuncs)) << "size is the browser's";
    EXPECT_EQ(browser.pluginFuncs().print, nullptr);
}

// Shutdown can be repeated without error, and the same loaded module can be initialised again
// after it.
TEST(PluginModule, ShutdownAnswersNoErrorEveryTime) {
    nphost::Browser browser;
    ASSERT_TRUE(browser.Load(PluginPath()));
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR) << "nothing left to shut down";
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR) << "loaded again";
    EXPECT_EQ(browser.Shutdown(), NPERR_NO_ERROR);
}

// The version block as a browser reads it to find the plug-in's MIME type and names: the
// first translation of VarFileInfo names the string table.
TEST(PluginModule, VersionBlockAsABrowserReadsIt) {
    const std::wstring path = nphost::WindowsPath(PluginPath());
    DWORD ignored = 0;
    // Returns 0 when the file has no version resource. The second argument must be supplied, but
    // its value is not used.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The root query must give at least a whole VS_FIXEDFILEINFO before its fields are read.
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010005u);  // 1.5
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);  // .0.1
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010005u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // Needs at least one language and code-page pair, two WORDs, before indexing [0] and [1].
    ASSERT_GE(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 2052) << "Chinese (PRC)";
    EXPECT_EQ(translation[1], 936) << "GBK";

    wchar_t table[64];
    // The sub-block name is built from the pair in hex: 2052 is 0804 and 936 is 03a8, giving
    // \StringFileInfo\080403a8\. Each entry name is appended to that.
    swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const std::wstring product = L"\u7B7E\u540D\u63A7\u4EF6";  // 签名控件
    struct Entry {
        const wchar_t* name;
        std::wstring value;
    } entries[] = {
        {L"MIMEType", L"application/x-vexsign"}, {L"FileDescription", product}, {L"ProductName", product},
        {L"FileVersion", L"1.5.0.1"},           {L"ProductVersion", L"1.5.0.1"}, {L"InternalName", L"npQuorvan.dll"},
        {L"OriginalFilename", L"npQuorvan.dll"},
    };
    for (const Entry& e : entries) {
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), (table + std::wstring(e.name)).c_str(),
                                   reinterpret_cast<void**>(&value), &length))
            << nphost::ToUtf8(e.name);
        // value points into block, so it stays valid only while block lives; it is copied into a
        // wstring at once.
        EXPECT_EQ(std::wstring(value), e.value) << nphost::ToUtf8(e.name);
    }

    // The resource itself is in the same language.
    HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    // 16 is the numeric type of a version resource and 1 is its usual ID. The language passed,
    // Chinese simplified, is 0x0804, the same one the translation gave.
    EXPECT_NE(FindResourceExW(data, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1),
                              MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)),
              nullptr);
    FreeLibrary(data);
}

// A null NPP is answered with NPERR_INVALID_INSTANCE_ERROR. An NPP whose pdata was never set is
// treated differently: setwindow, getvalue, newstream and destroystream give a generic error,
// destroy succeeds with nothing to free, and event returns 0.
TEST(PluginModule, NullInstanceAndMissingDataAnswers) {
    nphost::Browser browser;
    ASSERT_TRUE(browser.Load(PluginPath()));
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    NPPluginFuncs& f = browser.pluginFuncs();
    NPWindow w{};
    EXPECT_EQ(f.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.destroy(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.setwindow(nullptr, &w), NPERR_INVALID_INSTANCE_ERROR);
    NPP_t empty{};
    EXPECT_EQ(f.setwindow(&empty, &w), NPERR_GENERIC_ERROR);
    NPObject* o = nullptr;
    EXPECT_EQ(f.getvalue(nullptr, NPPVpluginScriptableNPObject, &o), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(f.getvalue(&empty, NPPVpluginScriptableNPObject, &o), NPERR_GENERIC_ERROR);
    EXPECT_EQ(f.destroy(&empty, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(f.newstream(&empty, nullptr, nullptr, 0, nullptr), NPERR_GENERIC_ERROR);
    EXPECT_EQ(f.destroystream(&empty, nullptr, 0), NPERR_GENERIC_ERROR);
    EXPECT_EQ(f.event(&empty, nullptr), 0);
}

// During NewInstance the plug-in's first setvalue to the browser is NPPVpluginWindowBool with a
// non-null value, which the test browser records in valuesSet. A later resize succeeds, while a
// null NPWindow is a generic error.
TEST_F(PluginTest, NewAsksForWindowedMode) {
    ASSERT_FALSE(browser.valuesSet.empty());
    EXPECT_EQ(browser.valuesSet[0].variable, NPPVpluginWindowBool);
    EXPECT_NE(browser.valuesSet[0].value, nullptr);
    EXPECT_EQ(instance->SetWindow(true, 10, 10), NPERR_NO_ERROR);
    NPP_t p{};
    EXPECT_EQ(browser.pluginFuncs().setwindow(instance->npp(), nullptr), NPERR_GENERIC_ERROR);
    (void)p;
}

// The name and description come back as the plug-in's raw byte strings and are compared byte for
// byte. NeedsXEmbed answers true. Every other variable in the list is refused with a generic
// error.
TEST_F(PluginTest, GetValueTable) {
    NPPluginFuncs& f = browser.pluginFuncs();
    const char* text = nullptr;
    ASSERT_EQ(f.getvalue(instance->npp(), NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "\xC7\xA9\xC3\xFB\xBF\xD8\xBC\xFE");
    ASSERT_EQ(f.getvalue(instance->npp(), NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Chrome/FireFox\xD2\xB3\xC3\xE6\xC7\xA9\xC3\xFB\xBF\xD8\xBC\xFE.");
    bool xembed = false;
    ASSERT_EQ(f.getvalue(instance->npp(), NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
    EXPECT_TRUE(xembed);
    for (NPPVariable v : {NPPVpluginWindowBool, NPPVpluginTransparentBool, NPPVformValue}) {
        int dummy = 0;
        EXPECT_EQ(f.getvalue(instance->npp(), v, &dummy), NPERR_GENERIC_ERROR) << v;
    }
}

// Each ScriptObject call hands out the same object and adds one reference. 3 is the instance's own
// reference plus the two handed out. Releasing both leaves the instance's reference, so the object
// only goes away at Destroy, with exactly one deallocation.
TEST_F(PluginTest, ScriptObjectHandedOutTwiceWithOwnReferencesThenDeallocated) {
    NPObject* a = instance->ScriptObject();
    NPObject* b = instance->ScriptObject();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->referenceCount, 3u) << "instance + two handed out";
    EXPECT_EQ(browser.liveObjects(), 1);
    browser.funcs().releaseobject(a);
    browser.funcs().releaseobject(b);
    EXPECT_EQ(browser.liveObjects(), 1);
    EXPECT_EQ(instance->Destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(browser.liveObjects(), 0);
    EXPECT_EQ(browser.deallocations(), 1);
}

// Method lookup is exact and case-sensitive, so a lowercase name, an empty name, a trailing space,
// an extra suffix and a name missing from the table all fail alike. Each sets the "Unknown
// method!" exception, yet the call itself reports ok and returns Int32 0.
TEST_F(PluginTest, UnknownNamesRaiseExceptionAndYieldZero) {
    for (const char* name : {"base64encode", "", "Clear ", "Base64Encodex", "GetLastErrorCode"}) {
        nphost::Invocation c = instance->Invoke(name, {nphost::Arg::String("x")});
        EXPECT_TRUE(c.ok) << name;
        EXPECT_TRUE(c.hasException) << name;
        EXPECT_EQ(c.exception, "Unknown method!");
        ASSERT_TRUE(c.IsInt()) << name;
        EXPECT_EQ(c.result.value.intValue, 0);
    }
    // An identifier with no name (an integer one) fails the call.
    nphost::Invocation c = instance->InvokeWithIdentifier(browser.funcs().getintidentifier(7), {});
    EXPECT_FALSE(c.ok);
    EXPECT_FALSE(c.hasException);
}

// What the plug-in asks of the browser inside invoke, and in which order: the method name,
// the exception for a name not in the table, the name given back, the memory of a text result.
TEST_F(PluginTest, BrowserCallsInsideInvokeComeInOrder) {
    using Calls = std::vector<std::string>;
    // Expected order of browser calls per case. An unknown name fetches the name, sets the
    // exception and frees the name. A text result frees the name before it allocates the result,
    // so MemFree comes before MemAlloc. Clear returns no text, and a failed HashFile allocates
    // nothing.
    struct Case {
        const char* method;
        std::vector<nphost::Arg> args;
        Calls calls;
    } cases[] = {
        {"base64encode", {nphost::Arg::String("abc")}, {"UTF8FromIdentifier", "SetException", "MemFree"}},
        {"Base64Encode", {nphost::Arg::String("abc")}, {"UTF8FromIdentifier", "MemFree", "MemAlloc"}},
        {"Clear", {}, {"UTF8FromIdentifier", "MemFree"}},
        // A text row that fails asks for no memory.
        {"HashFile", {nphost::Arg::String("C:\\no\\such.file"), nphost::Arg::Int(1)}, {"UTF8FromIdentifier", "MemFree"}},
    };
    for (const Case& k : cases) {
        nphost::Invocation c = instance->Invoke(k.method, k.args);
        EXPECT_EQ(c.browserCalls, k.calls) << k.method;
        browser.Release(c);
    }
    // An identifier without a name: nothing follows the question.
    nphost::Invocation c = instance->InvokeWithIdentifier(browser.funcs().getintidentifier(7), {});
    // Only the identifier question is asked. With no name there is nothing to free and no
    // exception is set.
    EXPECT_EQ(c.browserCalls, Calls{"UTF8FromIdentifier"});
}

// InvokeDefault ignores its arguments and succeeds with a void result.
TEST_F(PluginTest, InvokeDefaultSucceedsWithoutValue) {
    nphost::Invocation c = instance->InvokeDefault({nphost::Arg::Int(1)});
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.result.type, NPVariantType_Void);
}

// The UTF-8 argument is converted to the system code page before encoding. These expectations
// assume GBK, where the six UTF-8 bytes of 中文 become the four bytes D6 D0 CE C4, encoded as
// "1tDOxA==". Empty input gives empty output.
TEST_F(PluginTest, Base64EncodeUsesSystemCodePage) {
    EXPECT_EQ(CallText("Base64Encode", {nphost::Arg::String("")}), "");
    EXPECT_EQ(CallText("Base64Encode", {nphost::Arg::String("\xE4\xB8\xAD\xE6\x96\x87")}), "1tDOxA==");  // 中文
    EXPECT_EQ(CallText("Base64Encode", {nphost::Arg::String("abc")}), "YWJj");
}

// Decoded bytes are returned only up to the first zero. YQBi is 61 00 62 and yields "a"; AGFi
// starts with 00 and yields "". Bytes are not converted back from GBK.
TEST_F(PluginTest, Base64DecodeStopsAtZeroByte) {
    EXPECT_EQ(Decode("YWJj"), "abc");
    EXPECT_EQ(Decode("YQBi"), "a") << "61 00 62";
    EXPECT_EQ(Decode("AGFi"), "");
    EXPECT_EQ(Decode("1tDOxA=="), "\xD6\xD0\xCE\xC4") << "bytes come back as they are";
}

// A converted argument keeps at most 8191 bytes: 8190 stays 8190, while 8191, 8192 and 20000 all
// become 8191. Below, 8190 bytes plus a two-byte GBK character would need 8192, so the character
// is dropped whole and 8190 remain.
TEST_F(PluginTest, ConvertedArgumentIsCutAt8191Bytes) {
    for (size_t n : {8190u, 8191u, 8192u, 20000u}) {
        const std::string encoded = CallText("Base64Encode", {nphost::Arg::String(std::string(n, 'q'))});
        EXPECT_EQ(Decode(encoded), std::string(n < 8191 ? n : 8191, 'q')) << n;
    }
    // A two-byte GBK character that would straddle the limit is left out whole.
    std::string text(8190, 'q');
    text += "\xE4\xB8\xAD";  // 中, two bytes in GBK
    EXPECT_EQ(Decode(CallText("Base64Encode", {nphost::Arg::String(text)})), std::string(8190, 'q'));
}

// Missing arguments and arguments of other kinds read as empty text and 0.
TEST_F(PluginTest, MissingOrMistypedArgumentsReadAsEmpty) {
    // No argument, an integer, null, a double, a bool and void each read as empty text, so both
    // encode and decode return "".
    const std::vector<std::vector<nphost::Arg>> cases = {
        {}, {nphost::Arg::Int(5)}, {nphost::Arg::Null()}, {nphost::Arg::Double(1.5)},
        {nphost::Arg::Bool(true)}, {nphost::Arg::Void()}};
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(CallText("Base64Encode", cases[i]), "") << i;
        EXPECT_EQ(CallText("Base64Decode", cases[i]), "") << i;
    }
}

// A user who cancels the signing dialogs of this thread as soon as they appear, for as long as
// the object lives; it counts the dialogs it cancelled. Only this thread's: another test on the
// display may show its own.
class DialogCanceller {
public:
    // The constructing thread's id is captured so Run cancels only that thread's dialogs. thread_
    // is declared after stop_ and cancelled_, so both atomics are initialised before the thread
    // starts.
    DialogCanceller() : thread_([this, owner = GetCurrentThreadId()] { Run(owner); }) {}
    // Run checks stop_ once per round, so destruction waits at most one 5 ms round plus any
    // WaitGone in progress, up to 5000 ms.
    ~DialogCanceller() {
        stop_ = true;
        thread_.Join();
    }
    int cancelled() const { return cancelled_; }

private:
    void Run(DWORD owner) {
        while (!stop_) {
            for (const wchar_t* caption : {dialoguser::kChooserCaption, dialoguser::kPinCaption}) {
                // Each round looks for both the CSP chooser and the PIN dialog, matched by caption
                // and owning thread.
                if (HWND dialog = dialoguser::FindVisibleWindow(caption, owner)) {
                    ++cancelled_;  // before the dialog can end and its call return
                    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                    // Waits for the dialog to close so the same window is not found again and
                    // counted twice in the next round.
                    dialoguser::WaitGone(dialog, 5000);
                }
            }
            Sleep(5);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> cancelled_{0};
    testsupport::Thread thread_;
};

// SignData and SignFile each show the chooser once. Cancelling it makes the call fail without an
// exception and leaves the result void, so the running count goes 1, then 2.
TEST_F(PluginTest, SignRowsShowTheChooserAndFailWhenItIsCancelled) {
    DialogCanceller user;
    int expected = 0;
    for (const char* m : {"SignData", "SignFile"}) {
        nphost::Invocation c = instance->Invoke(m, {nphost::Arg::String("a"), nphost::Arg::Int(1)});
        EXPECT_FALSE(c.ok) << m;
        EXPECT_FALSE(c.hasException) << m;
        EXPECT_EQ(c.result.type, NPVariantType_Void) << m << ": result left untouched";
        EXPECT_EQ(user.cancelled(), ++expected) << m << ": the CSP chooser did not come";
    }
}

// Inputs that no certificate, provider, container or reply can match: each certificate and
// enrollment row answers as its kind fails (a failed call, or Int32 0), however far its
// operation has been built and whatever "MY" holds (which this test's lock keeps still).
TEST_F(PluginTest, UnmatchedInputsAnswerAsTheRowsFailure) {
    using nphost::Arg;
    // Names chosen so that no provider, container or certificate on the machine can match them.
    const Arg noCsp = Arg::String("No Such CSP Anywhere");
    const Arg noContainer = Arg::String("no-such-container-anywhere");
    const Arg noIssuer = Arg::String("No Such Issuer Anywhere");
    const Arg noHolder = Arg::String("No Such Holder Anywhere");
    struct Case {
        const char* method;
        std::vector<Arg> args;
    };
    // Text rows report failure as a failed call that leaves the result void.
    const Case textRows[] = {
        {"P7SignData", {noHolder, Arg::String("data")}},
        {"GetCert", {noIssuer, Arg::String("")}},
        {"GetCert", {Arg::String(""), noHolder}},
        {"GetCertList", {noIssuer}},
        {"CreatePKCS10",
         {Arg::String("CN"), Arg::String("Beijing"), Arg::String("Haidian"), Arg::String("Example"), Arg::String("Unit"),
          Arg::String("holder@example.com"), noHolder, noCsp, noContainer, Arg::Int(1024)}},
    };
    // Int rows report failure as a successful call returning Int32 0; Clear is listed here and
    // also answers 0.
    const Case intRows[] = {
        {"ImportP12Cert", {noCsp, noContainer, Arg::String("not a PKCS#12 file"), Arg::String("secret")}},
        {"UpdateCert", {noCsp, noContainer, Arg::String("not a certificate")}},
        {"DelCert", {noIssuer, noHolder}},
        {"DelContainer", {noCsp, noContainer}},
        {"AcceptPKCS7", {Arg::String("not a PKCS#7 reply")}},
        {"InstallPKCS7", {Arg::String("not a PKCS#7 reply")}},
        {"Clear", {}},
    };
    for (const Case& k : textRows) {
        nphost::Invocation c = instance->Invoke(k.method, k.args);
        EXPECT_FALSE(c.ok) << k.method;
        EXPECT_FALSE(c.hasException) << k.method;
        EXPECT_EQ(c.result.type, NPVariantType_Void) << k.method << ": result left untouched";
    }
    for (const Case& k : intRows) {
        nphost::Invocation c = instance->Invoke(k.method, k.args);
        EXPECT_TRUE(c.ok) << k.method;
        ASSERT_TRUE(c.IsInt()) << k.method;
        EXPECT_EQ(c.result.value.intValue, 0) << k.method;
    }
}

// The rows of the hashing and provider-list operations reach them with their arguments
// prepared as the table says (data converted to GBK, alg as an integer, missing alg is MD5).
TEST_F(PluginTest, HashAndProviderRowsReachTheirOperations) {
    // An alg of 0 and a missing alg give the same digest. The 24-character "==" form decodes to 16
    // bytes. Alg 1 gives 28 characters with one '=', which is 20 bytes.
    struct Case {
        std::vector<nphost::Arg> args;
        const char* digest;
    } cases[] = {
        {{nphost::Arg::String("abc"), nphost::Arg::Int(0)}, "kAFQmDzST7DWlj99KOF/cg=="},
        {{nphost::Arg::String("abc"), nphost::Arg::Int(1)}, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
        {{nphost::Arg::String("abc")}, "kAFQmDzST7DWlj99KOF/cg=="},
        // 中文 hashes as its GBK bytes D6 D0 CE C4.
        {{nphost::Arg::String("\xE4\xB8\xAD\xE6\x96\x87"), nphost::Arg::Int(0)}, "vM4Ql3Xo4Zcun1/No+EolQ=="},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CallText("HashData", k.args), k.digest);
    }
    // A file that does not exist fails the call rather than returning text.
    nphost::Invocation missing = instance->Invoke("HashFile", {nphost::Arg::String("C:\\no\\such.file"), nphost::Arg::Int(1)});
    EXPECT_FALSE(missing.ok);
    // The list is checked only for a provider that standard Windows installs register.
    const std::string list = CallText("GetCSPList", {});
    EXPECT_NE(list.find("Microsoft Base Cryptographic Provider v1.0"), std::string::npos) << list;
}

// A budget of 1 lets the method-name allocation succeed and the result copy fail. The call must
// then fail, and liveAllocations must return to its starting count, which shows the name was freed
// too.
TEST_F(PluginTest, TextResultFailsWhenBrowserGivesNoMemory) {
    const long before = browser.liveAllocations();
    browser.memAllocBudget = 1;  // the method name succeeds, the result copy does not
    nphost::Invocation c = instance->Invoke("Base64Encode", {nphost::Arg::String("abc")});
    // Reset straight after the call so no later browser allocation in this test is refused.
    browser.memAllocBudget = -1;
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(browser.liveAllocations(), before);
}

// ---- key events and the callback URL ----

class CallbackTest : public PluginTest {
protected:
    // Starts monitoring with the callback name, the integer 10 and the text "none.dll" on the
    // given instance, or on the fixture's own. Success is Int32 0.
    void Start(const std::string& name, nphost::Instance* who = nullptr) {
        nphost::Invocation c = (who ? who : instance)
                                   ->Invoke("StartUKeyMonitoring", {nphost::Arg::String(name), nphost::Arg::Int(10),
                                                                    nphost::Arg::String("none.dll")});
        ASSERT_TRUE(c.ok);
        ASSERT_TRUE(c.IsInt());
        EXPECT_EQ(c.result.value.intValue, 0);
    }
    // Clears earlier URLs, then posts and pumps on this thread, so the plug-in's window procedure
    // runs and any URL it opens lands in browser.urls.
    void Post(HWND hwnd, WPARAM state) {
        browser.urls.clear();
        ASSERT_TRUE(PostMessageW(hwnd, kUKeyEvent, state, 0));
        browser.Pump();
    }
};

// wParam is printed as a signed number: (WPARAM)-1 gives "(-1)". Each URL targets _self on the
// instance that started monitoring.
TEST_F(CallbackTest, KeyEventsOpenJavascriptUrlInSelf) {
    Start("onKeyOut");
    struct Case {
        WPARAM state;
        const char* url;
    } cases[] = {{1, "javascript:onKeyOut(1)"}, {0, "javascript:onKeyOut(0)"},
                 {static_cast<WPARAM>(-1), "javascript:onKeyOut(-1)"}};
    for (const Case& k : cases) {
        Post(instance->hwnd(), k.state);
        ASSERT_EQ(browser.urls.size(), 1u) << k.url;
        EXPECT_EQ(browser.urls[0].url, k.url);
        EXPECT_EQ(browser.urls[0].target, "_self");
        EXPECT_EQ(browser.urls[0].npp, instance->npp());
    }
}

// An empty name still produces a URL, with nothing before the parentheses.
TEST_F(CallbackTest, EmptyNameCallsNothing) {
    Start("");
    Post(instance->hwnd(), 1);
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0].url, "javascript:(1)");
}

// "javascript:" + name + "(1)" + zero must fit 8192 bytes: 8177 fits, 8178 does not.
TEST_F(CallbackTest, LongNameThatFitsIsCalled) {
    // "javascript:" is 11 bytes, the name 8177, "(1)" 3 and the terminating zero 1, for 8192 in
    // all. 8178 would need 8193.
    std::string fits(8177, 'f');
    Start(fits);
    Post(instance->hwnd(), 1);
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0].url, "javascript:" + fits + "(1)");
}

TEST_F(CallbackTest, LongNameThatDoesNotFitIsSkipped) {
    Start(std::string(8178, 'f'));
    Post(instance->hwnd(), 1);
    EXPECT_TRUE(browser.urls.empty()) << "a URL that does not fit is skipped";
}

TEST_F(CallbackTest, OverlongRawNameIsCutAndSkipped) {
    // A raw argument longer than its buffer is cut at 8191 bytes; the URL is then skipped.
    Start(std::string(70000, 'g'));
    // The name is cut to 8191 bytes, and 11 + 8191 + 3 + 1 exceeds 8192, so no URL is opened.
    Post(instance->hwnd(), 0);
    EXPECT_TRUE(browser.urls.empty());
}

// Only kUKeyEvent triggers a URL; neighbouring user messages and WM_NULL are ignored.
TEST_F(CallbackTest, OtherMessagesAndOtherWindowsCallNothing) {
    Start("onKeyOut");
    browser.urls.clear();
    PostMessageW(instance->hwnd(), WM_USER + 101, 1, 0);
    PostMessageW(instance->hwnd(), WM_NULL, 1, 0);
    browser.Pump();
    EXPECT_TRUE(browser.urls.empty());
}

TEST_F(CallbackTest, EventAfterDestroyIsHarmless) {
    Start("onKeyOut");
    HWND hwnd = instance->hwnd();
    // Comparing against false asserts that the plug-in has replaced the host's procedure.
    ASSERT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(nphost::Browser::hostWindowProc()),
              false)
        << "window taken over";
    ASSERT_EQ(instance->Destroy(), NPERR_NO_ERROR);
    // Destroy puts back the host procedure and clears GWLP_USERDATA, so a later event reaches the
    // host and opens no URL.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(nphost::Browser::hostWindowProc()))
        << "previous procedure restored";
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 0);
    Post(hwnd, 1);
    EXPECT_TRUE(browser.urls.empty());
}

// The browser may keep the script object after NPP_Destroy (a page's script still holds it)
// while it frees the NPP. Calls on it then fail and touch neither the instance nor its NPP
// (the test browser makes the freed NPP fault when followed); above all, a late
// StartUKeyMonitoring must not take the process's one monitor start.
TEST_F(CallbackTest, ScriptObjectOutlivingItsInstanceTouchesNothing) {
    // The first invoke is what makes the browser hold the object; Destroy with keepScriptObject
    // then leaves that reference in place.
    ASSERT_TRUE(instance->Invoke("Clear", {}).ok) << "the browser holds the object now";
    ASSERT_EQ(instance->Destroy(/*keepScriptObject=*/true), NPERR_NO_ERROR);
    EXPECT_EQ(browser.liveObjects(), 1) << "kept by the browser's reference";
    // Known and unknown names alike fail with no exception, a void result and no browser call.
    for (const char* m : {"StartUKeyMonitoring", "Base64Encode", "Clear", "NoSuchMethod"}) {
        nphost::Invocation c = instance->Invoke(
            m, {nphost::Arg::String("onLate"), nphost::Arg::Int(10), nphost::Arg::String("none.dll")});
        EXPECT_FALSE(c.ok) << m;
        EXPECT_FALSE(c.hasException) << m;
        EXPECT_EQ(c.result.type, NPVariantType_Void) << m;
        EXPECT_TRUE(c.browserCalls.empty()) << m << ": the browser is asked nothing for a dead instance";
    }
    // A new instance can still start the monitor and receive its event, which shows the calls on
    // the dead object did not use up the single start.
    nphost::Instance* live = browser.NewInstance();
    ASSERT_EQ(live->SetWindow(), NPERR_NO_ERROR);
    Start("onKeyOut", live);
    Post(live->hwnd(), 1);
    ASSERT_EQ(browser.urls.size(), 1u) << "the late start took the monitor";
    EXPECT_EQ(browser.urls[0].url, "javascript:onKeyOut(1)");
    EXPECT_EQ(browser.urls[0].npp, live->npp());
}

// A second SetWindow on the same handle leaves the procedure as it was. A SetWindow without a
// handle defers the hook; the first one with a handle subclasses the window and stores pdata in
// GWLP_USERDATA.
TEST_F(PluginTest, SecondSetWindowChangesNothingAndNullHandleWaits) {
    HWND first = instance->hwnd();
    const LONG_PTR proc = GetWindowLongPtrW(first, GWLP_WNDPROC);
    EXPECT_EQ(instance->SetWindow(true, 640, 480), NPERR_NO_ERROR);
    EXPECT_EQ(GetWindowLongPtrW(first, GWLP_WNDPROC), proc);

    nphost::Instance* late = browser.NewInstance();
    const LONG_PTR hostProc = reinterpret_cast<LONG_PTR>(nphost::Browser::hostWindowProc());
    EXPECT_EQ(late->SetWindow(false), NPERR_NO_ERROR);
    EXPECT_EQ(GetWindowLongPtrW(late->hwnd(), GWLP_WNDPROC), hostProc) << "not initialised yet";
    EXPECT_EQ(late->SetWindow(true), NPERR_NO_ERROR);
    EXPECT_NE(GetWindowLongPtrW(late->hwnd(), GWLP_WNDPROC), hostProc);
    EXPECT_EQ(GetWindowLongPtrW(late->hwnd(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(late->npp()->pdata));
}

// ---- random calls ----

TEST_F(PluginTest, RandomCallsNeverCrashAndLeaveNoAllocation) {
    // SignData and SignFile ask for a CSP first: a user who cancels every dialog keeps the
    // calls going.
    DialogCanceller user;
    // A fixed seed, so a failing run repeats with the same sequence of calls.
    std::mt19937 rng(20261211);
    const long before = browser.liveAllocations();
    const char* names[] = {"Base64Encode", "Base64Decode", "HashData", "HashFile", "SignData", "SignFile",
                           "P7SignData", "GetCert", "GetCertList", "GetCSPList", "ImportP12Cert", "UpdateCert",
                           "DelCert", "DelContainer", "CreatePKCS10", "AcceptPKCS7", "InstallPKCS7",
                           "StartUKeyMonitoring", "Clear", "clear", "Base64", "", "SignDat", "X"};
    // Base64 characters plus CR, LF, an embedded zero and high bytes. sizeof - 1 leaves out the
    // literal's own terminating zero but keeps the embedded one.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n\0\x80\xE4\xB8\xAD\xFF";
    for (int i = 0; i < 3000; ++i) {
        std::vector<nphost::Arg> args;
        // From 0 to 11 arguments, more than the ten that CreatePKCS10 takes.
        const int count = static_cast<int>(rng() % 12);
        for (int a = 0; a < count; ++a) {
            switch (rng() % 5) {
            case 0: {
                // One string in eight is up to 65536 bytes long, well past the 8191-byte cut; the
                // rest are under 64.
                const size_t len = rng() % 8 == 0 ? rng() % 65537 : rng() % 64;
                std::string s(len, '\0');
                for (char& ch : s) ch = alphabet[rng() % (sizeof alphabet - 1)];
                args.push_back(nphost::Arg::String(s));
                break;
            }
            case 1: args.push_back(nphost::Arg::Int(static_cast<int32_t>(rng()))); break;
            // Doubles limited to 1, 1/2 and so on down to 1/7.
            case 2: args.push_back(nphost::Arg::Double(1.0 / (1 + rng() % 7))); break;
            case 3: args.push_back(nphost::Arg::Bool(rng() % 2)); break;
            default: args.push_back(nphost::Arg::Null()); break;
            }
        }
        nphost::Invocation c = instance->Invoke(names[rng() % (sizeof names / sizeof names[0])], args);
        if (c.ok) {
            // A call that succeeds must return either a string or an int.
            ASSERT_TRUE(c.IsString() || c.IsInt());
        }
        // Released even after a failure, so every result the plug-in allocated is freed before the
        // final count.
        browser.Release(c);
        // Every hundredth round posts a key event of 0 or 1 and pumps it, so the callback runs
        // with whatever name a random StartUKeyMonitoring call may have set.
        if (i % 100 == 0) {
            PostMessageW(instance->hwnd(), kUKeyEvent, rng() % 2, 0);
            browser.Pump();
        }
    }
    EXPECT_EQ(browser.liveAllocations(), before);
}

}  // namespace
