// The host's dialogs with a user at the display: SignData with the software USB key, the CSP
// chooser and the PIN dialog naming the calling site, one signing cache per site, and the
// consent question before a site first manages certificates and keys. Every dialog is
// answered with real input by a user thread (dialoguser).
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_user.h"
#include "host_process.h"
#include "nphost.h"
#include "protocol.h"
#include "signing_dialogs.h"

namespace {

using namespace dialoguser;
using bridgetest::HostProcess;
using bridgetest::Request;

const char kTokenCsp[] = "Quorvan Soft Token CSP";

// How the user answers each dialog should it come.
enum class Act { Answer, Cancel, Allow, Refuse, PressEnter };

struct Answers {
    Act consent = Act::Refuse;
    Act chooser = Act::Answer;
    Act pin = Act::Answer;
};

// One dialog as the user met it: which, and the origin it named.
struct Met {
    std::string dialog;
    std::wstring origin;
    bool operator==(const Met& other) const { return dialog == other.dialog && origin == other.origin; }
};

std::ostream& operator<<(std::ostream& out, const Met& m) {
    std::string origin;
    for (wchar_t c : m.origin) origin += c < 128 ? static_cast<char>(c) : '?';
    return out << m.dialog << "(" << origin << ")";
}

// Watches for the host's dialogs while one call runs and answers each as told.
class User {
public:
    explicit User(Answers answers) : answers_(answers) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD id = 0;
        thread_ = CreateThread(nullptr, 0, Run, this, 0, &id);
    }
    ~User() { Finish(); }
    // Stops watching; the dialogs met, in order.
    std::vector<Met> Finish() {
        if (thread_ != nullptr) {
            SetEvent(stop_);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            CloseHandle(stop_);
            thread_ = nullptr;
        }
        return met_;
    }
    std::vector<std::string> failures;

private:
    static DWORD WINAPI Run(LPVOID self) {
        static_cast<User*>(self)->Watch();
        return 0;
    }
    void Watch() {
        while (WaitForSingleObject(stop_, 20) == WAIT_TIMEOUT) {
            if (HWND d = FindVisibleWindow(kConsentCaption)) {
                Meet(d, "consent");
                if (answers_.consent == Act::PressEnter) {
                    if (WaitForeground(d, 5000)) PressKey(VK_RETURN);
                } else if (!AnswerConsent(d, answers_.consent == Act::Allow)) {
                    failures.push_back("could not answer the consent question");
                }
                Gone(d);
            }
            if (HWND d = FindVisibleWindow(kChooserCaption)) {
                Meet(d, "chooser");
                if (answers_.chooser == Act::Cancel) {
                    if (WaitForeground(d, 5000)) PressKey(VK_ESCAPE);
                } else if (!ChooseProvider(d, kTokenCsp)) {
                    failures.push_back("could not choose the CSP");
                }
                Gone(d);
            }
            if (HWND d = FindVisibleWindow(kPinCaption)) {
                Meet(d, "pin");
                if (!EnterPin(d, L"1234")) failures.push_back("could not enter the PIN");
                Gone(d);
            }
        }
    }
    void Meet(HWND dialog, const char* which) {
        Sleep(200);  // let it paint before it is read
        met_.push_back({which, NamedOrigin(dialog)});
        // The first of each kind is kept as a picture for whoever reviews the dialogs.
        static std::vector<std::string> shot;
        const char* folder = std::getenv("QUORVAN_SCREENSHOTS");
        if (folder != nullptr && std::find(shot.begin(), shot.end(), which) == shot.end()) {
            shot.push_back(which);
            SaveScreenshot(dialog, nphost::WindowsPath(nphost::FromUtf8(folder)) + L"\\host_" +
                                       nphost::FromUtf8(which) + L".png");
        }
    }
    void Gone(HWND dialog) {
        if (!WaitGone(dialog, 5000)) {
            failures.push_back("a dialog stayed open");
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    }
    Answers answers_;
    std::vector<Met> met_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
};

struct Call {
    json::Value reply;
    std::vector<Met> met;
    const json::Value* result() const { return reply.Find("result"); }
    std::string error() const {
        const json::Value* e = reply.Find("error");
        return e != nullptr && e->Find("code") != nullptr ? e->Find("code")->text : "";
    }
};

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class HostDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.StartAsChrome()); }
    Call Run(const std::string& origin, const std::string& method, const std::string& argsJson,
             Answers answers = Answers()) {
        const std::string id = "d" + std::to_string(++serial_);
        User user(answers);
        Call c;
        EXPECT_TRUE(host.Call(Request(id, origin, method, argsJson), id, &c.reply, 120000)) << method;
        c.met = user.Finish();
        for (const std::string& f : user.failures) ADD_FAILURE() << f;
        return c;
    }
    HostProcess host;
    int serial_ = 0;
};

// The token's exchange key, imported into a verifying context of the platform's own provider.
bool VerifiesWithTokenKey(const std::string& data, const std::string& base64) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return false;
    std::vector<BYTE> signature(size);
    CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, signature.data(), &size, nullptr, nullptr);
    HCRYPTPROV token = 0, verifier = 0;
    HCRYPTKEY user = 0, key = 0;
    HCRYPTHASH hash = 0;
    std::vector<BYTE> blob;
    bool ok = CryptAcquireContextA(&token, nullptr, kTokenCsp, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
              CryptGetUserKey(token, AT_KEYEXCHANGE, &user) &&
              CryptExportKey(user, 0, PUBLICKEYBLOB, 0, nullptr, &size);
    if (ok) {
        blob.resize(size);
        ok = CryptExportKey(user, 0, PUBLICKEYBLOB, 0, blob.data(), &size) &&
             CryptAcquireContextA(&verifier, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
             CryptImportKey(verifier, blob.data(), size, 0, 0, &key) &&
             CryptCreateHash(verifier, CALG_SHA1, 0, 0, &hash) &&
             CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0) &&
             CryptVerifySignatureA(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0);
    }
    if (hash) CryptDestroyHash(hash);
    if (key) CryptDestroyKey(key);
    if (user) CryptDestroyKey(user);
    if (verifier) CryptReleaseContext(verifier, 0);
    if (token) CryptReleaseContext(token, 0);
    return ok;
}

const char kSiteA[] = "https://a.bank.example";
const char kSiteB[] = "https://b.tax.example:8443";

TEST_F(HostDialogsTest, EachSiteSignsWithItsOwnCacheAndTheDialogsNameIt) {
    const std::string data = "pay 100 to Alice";
    const std::string args = "[\"pay 100 to Alice\", 1]";
    const std::vector<Met> askedA = {{"chooser", Wide(kSiteA)}, {"pin", Wide(kSiteA)}};
    const std::vector<Met> askedB = {{"chooser", Wide(kSiteB)}, {"pin", Wide(kSiteB)}};

    Call first = Run(kSiteA, "SignData", args);
    EXPECT_EQ(first.met, askedA);
    ASSERT_NE(first.result(), nullptr) << first.error();
    EXPECT_TRUE(VerifiesWithTokenKey(data, first.result()->text));

    Call again = Run(kSiteA, "SignData", args);
    EXPECT_TRUE(again.met.empty()) << "site A's PIN is remembered for site A";
    ASSERT_NE(again.result(), nullptr);
    EXPECT_TRUE(VerifiesWithTokenKey(data, again.result()->text));

    Call other = Run(kSiteB, "SignData", args);
    EXPECT_EQ(other.met, askedB) << "site A's PIN never signs for site B";
    ASSERT_NE(other.result(), nullptr);
    EXPECT_TRUE(VerifiesWithTokenKey(data, other.result()->text));

    // Clear empties the caller's cache only.
    Call clear = Run(kSiteA, "Clear", "[]");
    ASSERT_NE(clear.result(), nullptr);
    EXPECT_EQ(clear.result()->int32, 0);
    EXPECT_TRUE(Run(kSiteB, "SignData", args).met.empty());
    EXPECT_EQ(Run(kSiteA, "SignData", args).met, askedA);
    // An origin differing only in case is the same site.
    EXPECT_TRUE(Run("HTTPS://A.Bank.Example", "SignData", args).met.empty());
}

TEST_F(HostDialogsTest, CancelledChooserFailsTheCallAndAsksAgainNextTime) {
    Answers cancel;
    cancel.chooser = Act::Cancel;
    const std::vector<Met> chooserOnly = {{"chooser", L"http://localhost:8080"}};
    for (int i = 0; i < 2; ++i) {
        Call c = Run("http://localhost:8080", "SignData", "[\"x\", 0]", cancel);
        EXPECT_EQ(c.met, chooserOnly);
        EXPECT_EQ(c.error(), bridge::kFailed);
    }
}

// The methods that change keys or certificates, each with arguments that match nothing on the
// machine: once allowed, the operations really run, and must find nothing to change.
struct KeyMethod {
    const char* name;
    const char* args;
};
const KeyMethod kKeyMethods[] = {
    {"ImportP12Cert", "[\"No Such CSP\", \"quorvan-test\", \"\", \"\"]"},
    {"UpdateCert", "[\"No Such CSP\", \"quorvan-test\", \"\"]"},
    {"DelCert", "[\"No Such Issuer (bridge test)\", \"No Such Holder (bridge test)\"]"},
    {"DelContainer", "[\"No Such CSP\", \"quorvan-test\"]"},
    {"CreatePKCS10", "[\"CN\", \"\", \"\", \"\", \"\", \"\", \"bridge test\", \"No Such CSP\", \"quorvan-test\", 1024]"},
    {"AcceptPKCS7", "[\"\"]"},
    {"InstallPKCS7", "[\"\"]"},
};

// Each of the methods that change keys or certificates asks a site once per run; the answer,
// either way, holds for every such method of that site. Methods that change nothing never ask
// (the protocol test would stall on the question).
TEST_F(HostDialogsTest, SitesAreAskedOnceBeforeManagingCertificatesAndKeys) {
    Answers allow;
    allow.consent = Act::Allow;
    Call allowed = Run(kSiteA, "DelContainer", kKeyMethods[3].args, allow);
    EXPECT_EQ(allowed.met, (std::vector<Met>{{"consent", Wide(kSiteA)}}));
    EXPECT_EQ(allowed.error(), "") << "the operation ran and answered";
    for (const KeyMethod& m : kKeyMethods) {
        Call c = Run(kSiteA, m.name, m.args);
        EXPECT_TRUE(c.met.empty()) << m.name;
        EXPECT_NE(c.error(), bridge::kDenied) << m.name;
    }

    Call refused = Run(kSiteB, "DelCert", kKeyMethods[2].args);
    EXPECT_EQ(refused.met, (std::vector<Met>{{"consent", Wide(kSiteB)}}));
    EXPECT_EQ(refused.error(), bridge::kDenied);
    for (const KeyMethod& m : kKeyMethods) {
        Call c = Run(kSiteB, m.name, m.args);
        EXPECT_TRUE(c.met.empty()) << m.name;
        EXPECT_EQ(c.error(), bridge::kDenied) << m.name;
    }

    // Enter presses the default button, which refuses.
    Answers enter;
    enter.consent = Act::PressEnter;
    Call entered = Run("http://127.0.0.1:5000", "InstallPKCS7", "[\"\"]", enter);
    EXPECT_EQ(entered.met, (std::vector<Met>{{"consent", L"http://127.0.0.1:5000"}}));
    EXPECT_EQ(entered.error(), bridge::kDenied);

    // Every such method asks a site that has not been asked yet.
    for (const KeyMethod& m : kKeyMethods) {
        std::string site = std::string("https://") + m.name + ".example";
        for (char& ch : site) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        Call c = Run(site, m.name, m.args);
        EXPECT_EQ(c.met, (std::vector<Met>{{"consent", Wide(site)}})) << m.name;
        EXPECT_EQ(c.error(), bridge::kDenied) << m.name;
    }
}

// When the browser closes the connection while a dialog is open, the dialog goes away and the
// host ends.
TEST_F(HostDialogsTest, ClosingTheConnectionCancelsTheOpenDialog) {
    ASSERT_TRUE(host.Send(Request("sign", kSiteA, "SignData", "[\"x\", 1]")));
    HWND chooser = WaitForWindow(kChooserCaption, 60000);
    ASSERT_NE(chooser, nullptr);
    host.CloseInput();
    EXPECT_TRUE(WaitGone(chooser, 30000));
    EXPECT_EQ(host.Wait(), 0u);
}

// The dialoguser program, as scripts and browser tests use it against the host: it answers the
// consent question and both signing dialogs when they name the expected origin, and refuses to
// touch a dialog that names another.
DWORD RunDialoguser(const std::wstring& args) {
    std::wstring commandLine = L"\"" + nphost::WindowsPath(nphost::FromUtf8(QUORVAN_DIALOGUSER_EXE)) + L"\" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 1000;
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, 180000);
    DWORD code = 1001;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return code;
}

TEST_F(HostDialogsTest, DialoguserChecksTheOriginTheDialogsName) {
    ASSERT_TRUE(host.Send(Request("p", "https://c.example", "ImportP12Cert", kKeyMethods[0].args)));
    EXPECT_EQ(RunDialoguser(L"--consent allow --origin https://c.example --timeout 60"), 0u);
    json::Value reply;
    ASSERT_TRUE(host.ReadJson(&reply));
    EXPECT_EQ(reply.Find("error"), nullptr) << "allowed, so the operation answered";

    ASSERT_TRUE(host.Send(Request("s", "https://c.example", "SignData", "[\"x\", 1]")));
    EXPECT_EQ(RunDialoguser(L"--csp \"Quorvan Soft Token CSP\" --pin 1234 --origin https://c.example --timeout 60"), 0u);
    ASSERT_TRUE(host.ReadJson(&reply));
    ASSERT_NE(reply.Find("result"), nullptr);
    EXPECT_TRUE(VerifiesWithTokenKey("x", reply.Find("result")->text));

    ASSERT_TRUE(host.Send(Request("w", "https://d.example", "SignData", "[\"x\", 1]")));
    EXPECT_EQ(RunDialoguser(L"--csp \"Quorvan Soft Token CSP\" --origin https://c.example --timeout 60"), 1u);
    HWND chooser = FindVisibleWindow(kChooserCaption);
    ASSERT_NE(chooser, nullptr) << "left open for the user";
    PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(host.ReadJson(&reply));
    EXPECT_EQ(reply.Find("error")->Find("code")->text, bridge::kFailed);
}

}  // namespace

