// ImportP12Cert, UpdateCert and DelContainer as a page calls them: the test browser loads
// npQuorvan.dll and hands over the script's UTF-8 texts. CSP and container names arrive at the
// operations as those UTF-8 bytes; the password arrives in the system code page (GBK). A page
// then signs with the imported key through SignData, answering the CSP chooser and the PIN
// dialog as a user would, and OpenSSL checks the signature against the PKCS#12's certificate.
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64.h"
#include "dialog_user.h"
#include "keystore_support.h"
#include "nphost.h"
#include "signing_dialogs.h"
#include "threads.h"

#ifndef QUORVAN_PLUGIN_DLL
#error QUORVAN_PLUGIN_DLL names the plug-in under test
#endif

namespace {

using namespace keystoretest;

const char kContainerUtf8[] = "\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84\xE5\xAF\x86\xE9\x92\xA5";  // 张三的密钥
const char kChinesePassword[] = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAF\x86\xE7\xA0\x81\xEF\xBC\x9A\xE7\xAD\xBE\xE5\x90\x8D";

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Token("init --pin 1234"), 0);
        ASSERT_EQ(Token("preauth --pin 1234"), 0);  // the token's own prompt stays away
        ASSERT_TRUE(browser.Load(nphost::WindowsPath(nphost::FromUtf8(QUORVAN_PLUGIN_DLL))));
        ASSERT_EQ(browser.Initialize(), NPERR_NO_ERROR);
        NPError e = -1;
        instance = browser.NewInstance(&e);
        ASSERT_EQ(e, NPERR_NO_ERROR);
        ASSERT_EQ(instance->SetWindow(), NPERR_NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(Token("init --pin 1234"), 0); }

    // Calls a method whose result is an integer; -1 when the call failed or gave no integer.
    int CallInt(const std::string& method, const std::vector<std::string>& texts) {
        std::vector<nphost::Arg> args;
        for (const std::string& t : texts) args.push_back(nphost::Arg::String(t));
        nphost::Invocation c = instance->Invoke(method, args);
        const int value = c.ok && c.IsInt() ? c.result.value.intValue : -1;
        browser.Release(c);
        return value;
    }
    nphost::Browser browser;
    nphost::Instance* instance = nullptr;
};

TEST_F(PageTest, PasswordsReachTheImportInTheSystemCodePage) {
    struct Case {
        const char* file;
        std::string password;  // as the page has it (UTF-8)
    } cases[] = {
        {"user", "secret"},
        {"pw200", LoadP12("pw200").password},
        {"chinese", kChinesePassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const P12 p = LoadP12(c.file);
        ASSERT_EQ(p.password, c.password);
        EXPECT_EQ(CallInt("ImportP12Cert", {kToken, c.file, Base64(p.pfx), c.password}), 1);
        EXPECT_TRUE(KeyIsCertificates(kToken, c.file, AT_KEYEXCHANGE, p.der));
        EXPECT_EQ(KeptCertificate(kToken, c.file), p.der);
    }
    EXPECT_EQ(CallInt("ImportP12Cert", {kToken, "wrong", Base64(LoadP12("chinese").pfx), "\xE4\xB8\xAD\xE6\x96\x87"}), 0);
    // Missing arguments read as empty texts. With no CSP name at all the platform's default
    // provider opens (and makes) its default container; that one is removed again.
    EXPECT_EQ(CallInt("ImportP12Cert", {kToken, "missing", Base64(LoadP12("user").pfx)}), 0);
    const bool hadDefault = Context(kPlatformCsp, nullptr).error == 0;
    EXPECT_EQ(CallInt("ImportP12Cert", {}), 0);
    HCRYPTPROV deleted = 0;
    if (!hadDefault) CryptAcquireContextA(&deleted, nullptr, kPlatformCsp, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

TEST_F(PageTest, ContainerNamesArriveAsUtf8Bytes) {
    const P12 user = LoadP12("user");
    const std::string gbk = Ansi(kContainerUtf8);
    ASSERT_NE(gbk, kContainerUtf8);
    EXPECT_EQ(CallInt("ImportP12Cert", {kToken, kContainerUtf8, Base64(user.pfx), user.password}), 1);
    EXPECT_TRUE(KeyIsCertificates(kToken, kContainerUtf8, AT_KEYEXCHANGE, user.der));
    EXPECT_EQ(Context(kToken, gbk.c_str()).error, static_cast<DWORD>(NTE_BAD_KEYSET));

    const std::vector<BYTE> other = LoadDer("other");
    EXPECT_EQ(CallInt("UpdateCert", {kToken, kContainerUtf8, Base64(other)}), 1);
    EXPECT_EQ(KeptCertificate(kToken, kContainerUtf8), other);
    EXPECT_EQ(CallInt("UpdateCert", {kToken, gbk, Base64(other)}), 0);  // made empty, no key

    EXPECT_EQ(CallInt("DelContainer", {kToken, gbk}), 1);  // the one UpdateCert just made
    EXPECT_EQ(CallInt("DelContainer", {kToken, kContainerUtf8}), 1);
    EXPECT_EQ(Context(kToken, kContainerUtf8).error, static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(CallInt("DelContainer", {kToken, kContainerUtf8}), 0);
}

// The token's CSP registered a second time, under the name that the platform makes of the UTF-8
// bytes of a Chinese name when it reads them in the system code page: only a name handed over
// as those bytes reaches it.
class CspAlias {
public:
    explicit CspAlias(const std::string& utf8Name) {
        const std::string base = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
        char image[MAX_PATH] = {};
        DWORD size = sizeof image - 1;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, (base + kToken).c_str(), "Image Path", RRF_RT_REG_SZ, nullptr, image,
                         &size) != ERROR_SUCCESS)
            return;
        // advapi32 reads an ANSI provider name in the system code page.
        const int n = MultiByteToWideChar(CP_ACP, 0, utf8Name.c_str(), -1, nullptr, 0);
        std::wstring wide(n > 0 ? n : 1, L'\0');
        MultiByteToWideChar(CP_ACP, 0, utf8Name.c_str(), -1, &wide[0], n);
        key_ = std::wstring(base.begin(), base.end()) + wide.c_str();
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        const DWORD type = PROV_RSA_FULL;
        registered_ = RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image),
                                     static_cast<DWORD>(strlen(image) + 1)) == ERROR_SUCCESS &&
                      RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                          ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~CspAlias() {
        if (!key_.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    bool registered() const { return registered_; }

private:
    std::wstring key_;
    bool registered_ = false;
};

TEST_F(PageTest, CspNamesArriveAsUtf8Bytes) {
    const std::string name = "\xE8\xBD\xAF\xE4\xBB\xB6\xE5\xAF\x86\xE9\x92\xA5 CSP";  // 软件密钥 CSP
    CspAlias alias(name);
    ASSERT_TRUE(alias.registered());
    const P12 user = LoadP12("user");
    EXPECT_EQ(CallInt("ImportP12Cert", {name, "via-alias", Base64(user.pfx), user.password}), 1);
    EXPECT_TRUE(KeyIsCertificates(kToken, "via-alias", AT_KEYEXCHANGE, user.der));
    EXPECT_EQ(CallInt("UpdateCert", {name, "via-alias", Base64(LoadDer("other"))}), 1);
    EXPECT_EQ(KeptCertificate(kToken, "via-alias"), LoadDer("other"));
    EXPECT_EQ(CallInt("DelContainer", {name, "via-alias"}), 1);
    EXPECT_EQ(Context(kToken, "via-alias").error, static_cast<DWORD>(NTE_BAD_KEYSET));
    // The same name in the system code page names no CSP.
    EXPECT_EQ(CallInt("ImportP12Cert", {Ansi(name), "via-alias", Base64(user.pfx), user.password}), 0);
}

// Plays the user at the display while a signing call runs: picks the token's CSP in the
// chooser and types its PIN. Every dialog that comes is answered, so a failing test cannot
// hang in a modal loop.
class User {
public:
    ~User() { Finish(); }
    void Finish() {
        InterlockedExchange(&stop_, 1);
        thread_.Join();
    }
    int choosers = 0, pins = 0;
    bool failed = false;

private:
    void Watch() {
        while (InterlockedCompareExchange(&stop_, 0, 0) == 0) {
            if (HWND chooser = dialoguser::FindVisibleWindow(dialoguser::kChooserCaption)) {
                ++choosers;
                failed = !dialoguser::ChooseProvider(chooser, kToken) || failed;
                Dismiss(chooser);
            }
            if (HWND pin = dialoguser::FindVisibleWindow(dialoguser::kPinCaption)) {
                ++pins;
                failed = !dialoguser::EnterPin(pin, L"1234") || failed;
                Dismiss(pin);
            }
            Sleep(20);
        }
    }
    static void Dismiss(HWND dialog) {
        if (!dialoguser::WaitGone(dialog, 10000)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
    volatile LONG stop_ = 0;
    testsupport::Thread thread_{[this] { Watch(); }};  // last: starts once the rest is set
};

TEST_F(PageTest, AnImportedKeySignsThroughSignData) {
    const P12 p = LoadP12("chinese");
    // Into the token's default container, whose exchange key CSP signing uses.
    ASSERT_EQ(CallInt("ImportP12Cert", {kToken, "", Base64(p.pfx), kChinesePassword}), 1);
    const std::string text = "\xE8\xBD\xAC\xE8\xB4\xA6 100.00 \xE5\x85\x83";  // 转账 100.00 元
    User user;
    nphost::Invocation c = instance->Invoke("SignData", {nphost::Arg::String(text), nphost::Arg::Int(1)});
    user.Finish();
    EXPECT_EQ(user.choosers, 1);
    EXPECT_EQ(user.pins, 1);
    EXPECT_FALSE(user.failed);
    ASSERT_TRUE(c.ok && c.IsString());
    const std::string base64 = c.String();
    browser.Release(c);
    std::vector<BYTE> signature(base64.size());
    size_t n = 0;
    ASSERT_TRUE(DecodeBase64(base64.data(), base64.size(), signature.data(), signature.size(), &n));
    signature.resize(n);
    EXPECT_EQ(n, 256u);
    // The page's text was signed in the system code page.
    EXPECT_TRUE(RecordSignature("page-signdata", "chinese", Ansi(text), signature));
}

}  // namespace
