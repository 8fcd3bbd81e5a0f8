// SignData and SignFile through the control with the software USB key, the CSP chooser and the
// PIN dialog answered with real input by a user thread, beside the plug-in loaded from the same
// DLL in the same process: both front ends sign alike and share the process's signing cache,
// which the control's Clear empties for both.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "control_client.h"
#include "dialog_user.h"
#include "nphost.h"
#include "signing_dialogs.h"
#include "threads.h"

using namespace axtest;

namespace {

// A user at the display for as long as the object lives: answers the chooser with the token's
// CSP (or cancels it) and the PIN dialog with the token's PIN, counting both.
class CUser {
public:
    explicit CUser(bool cancelChooser = false) : m_cancel(cancelChooser), m_thread([this] { Run(); }) {}
    ~CUser() { Finish(); }
    void Finish() {
        InterlockedExchange(&m_stop, 1);
        m_thread.Join();
    }
    LONG choosers = 0;
    LONG pins = 0;
    bool failed = false;

private:
    void Run() {
        while (InterlockedCompareExchange(&m_stop, 0, 0) == 0) {
            if (HWND chooser = dialoguser::FindVisibleWindow(dialoguser::kChooserCaption)) {
                ++choosers;
                if (m_cancel) {
                    PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
                } else if (!dialoguser::ChooseProvider(chooser, "Quorvan Soft Token CSP")) {
                    failed = true;
                }
                if (!dialoguser::WaitGone(chooser, 10000)) failed = true;
            }
            if (HWND pin = dialoguser::FindVisibleWindow(dialoguser::kPinCaption)) {
                ++pins;
                if (!dialoguser::EnterPin(pin, L"1234")) failed = true;
                if (!dialoguser::WaitGone(pin, 10000)) failed = true;
            }
            Sleep(20);
        }
    }
    bool m_cancel;
    volatile LONG m_stop = 0;
    testsupport::Thread m_thread;  // last: starts once everything it reads is set up
};

class ControlSignTest : public ::testing::Test {
protected:
    void SetUp() override {
        control = NewControl();
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(control->Clear(), S_OK) << "start with an empty signing cache";
    }
    void TearDown() override {
        if (control) control->Release();
    }
    std::wstring SignData(const wchar_t* text, LONG alg) {
        CBstrHolder data(text);
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = data.get();
        CBstrHolder result;
        EXPECT_EQ(control->SignData(v, alg, result.out()), S_OK);
        return result.text();
    }
    CComScope com;
    ISign* control = nullptr;
};

TEST_F(ControlSignTest, BothFrontEndsSignAlikeAndShareTheCache) {
    std::wstring signature;
    {
        CUser user;
        signature = SignData(L"abc", 1);
        user.Finish();
        EXPECT_EQ(user.choosers, 1);
        EXPECT_EQ(user.pins, 1);
        EXPECT_FALSE(user.failed);
    }
    ASSERT_GT(signature.size(), 100u) << "a 1024-bit signature in Base64";

    // The plug-in of the same DLL: the remembered CSP and PIN are the process's.
    nphost::Browser browser;
    ASSERT_TRUE(browser.Load(DllPath()));
    ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
    nphost::Instance* instance = browser.NewInstance();
    ASSERT_EQ(instance->SetWindow(), NPERR_NO_ERROR);
    {
        CUser user;
        nphost::Invocation c = instance->Invoke("SignData", {nphost::Arg::String("abc"), nphost::Arg::Int(1)});
        user.Finish();
        ASSERT_TRUE(c.ok && c.IsString());
        EXPECT_EQ(nphost::FromUtf8(c.String()), signature) << "PKCS#1 v1.5 signatures of one key are equal";
        browser.Release(c);
        EXPECT_EQ(user.choosers + user.pins, 0) << "nothing asked";
    }

    // SignFile of a file holding the same bytes gives the same signature, without asking.
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring file = std::wstring(folder) + L"quorvan-sign-abc.txt";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "abc", 3, &written, nullptr);
    CloseHandle(h);
    {
        CUser user;
        CBstrHolder name(file.c_str());
        CBstrHolder result;
        EXPECT_EQ(control->SignFile(name.get(), 1, result.out()), S_OK);
        user.Finish();
        EXPECT_EQ(result.text(), signature);
        EXPECT_EQ(user.choosers + user.pins, 0);
    }
    DeleteFileW(file.c_str());

    // The control's Clear empties the cache for the plug-in too: both dialogs come back.
    ASSERT_EQ(control->Clear(), S_OK);
    {
        CUser user;
        nphost::Invocation c = instance->Invoke("SignData", {nphost::Arg::String("abc"), nphost::Arg::Int(1)});
        user.Finish();
        ASSERT_TRUE(c.ok && c.IsString());
        EXPECT_EQ(nphost::FromUtf8(c.String()), signature);
        browser.Release(c);
        EXPECT_EQ(user.choosers, 1);
        EXPECT_EQ(user.pins, 1);
        EXPECT_FALSE(user.failed);
    }
    EXPECT_EQ(instance->Destroy(), NPERR_NO_ERROR);
}

TEST_F(ControlSignTest, CancelledChooserLeavesTheResultUnwritten) {
    CUser user(true);
    BSTR const sentinel = reinterpret_cast<BSTR>(static_cast<intptr_t>(0x5A5A));
    BSTR result = sentinel;
    CBstrHolder data(L"abc");
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = data.get();
    EXPECT_EQ(control->SignData(v, 0, &result), S_OK);
    EXPECT_EQ(result, sentinel);
    EXPECT_EQ(control->SignFile(data.get(), 1, &result), S_OK);
    EXPECT_EQ(result, sentinel);
    user.Finish();
    EXPECT_EQ(user.choosers, 2);
}

}  // namespace
