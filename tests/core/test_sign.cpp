// CSP signing end to end with the software USB key ("Quorvan Soft Token CSP", PIN 1234, a
// 1024-bit exchange key in its default container): the CSP chooser and the PIN dialog answered
// by a user thread with real input, the signing cache between calls, and every signature checked
// against the token's public key, here and (bytes reversed) by OpenSSL on the host side.
#include "cspsign.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog_user.h"
#include "fixture.h"
#include "nphost.h"
#include "signing_dialogs.h"
#include "threads.h"

namespace {

using namespace dialoguser;

// The CSP of the software token. Cases ask the chooser for this name unless Answers names another.
const char kTokenCsp[] = "Quorvan Soft Token CSP";
const char kAesCsp[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";  // PROV_RSA_AES, not PROV_RSA_FULL

// How the user answers each dialog if it comes; Absent means it must not come (it is cancelled
// and reported if it does).
enum class Act { Absent, Answer, Cancel };

// By default neither dialog may come. The chooser's answer is the token's CSP and the PIN is 1234.
struct Answers {
    Act chooser = Act::Absent;
    std::string csp = kTokenCsp;
    Act pin = Act::Absent;
    std::wstring pinText = L"1234";
};

struct Seen {
    // Counted once per appearance of a dialog, whatever the answer was.
    int chooser = 0;  // how many times each dialog came
    int pin = 0;
    std::vector<std::string> failures;
};

// Watches for both dialogs while one call runs and answers them as told.
class User {
public:
    // Members are initialised in declaration order, and thread_ is declared last, so Run starts
    // only after answers_, seen_ and finished_ exist.
    explicit User(Answers answers) : answers_(std::move(answers)), thread_([this] { Run(); }) {}
    // Finish is called here too, so a User left by an early return still stops and joins its
    // thread.
    ~User() { Finish(); }
    // Sets the flag and joins the thread. Reading seen_ only after the join means no dialog is
    // still being handled.
    Seen Finish() {
        finished_ = true;
        thread_.Join();
        return seen_;
    }

private:
    // Polls every 20 ms, looking for the chooser first and then the PIN dialog. A dialog still
    // open when finished_ is set is not looked for again.
    void Run() {
        // Every dialog that comes is answered as told; Handle waits until it has gone.
        while (!finished_) {
            if (HWND chooser = FindVisibleWindow(kChooserCaption)) {
                // Handle does not return until the window is gone or has been cancelled, so one
                // appearance is counted once.
                ++seen_.chooser;
                Handle(chooser, answers_.chooser, [&] { return ChooseProvider(chooser, answers_.csp); }, "chooser");
            }
            if (HWND pin = FindVisibleWindow(kPinCaption)) {
                ++seen_.pin;
                Handle(pin, answers_.pin, [&] { return EnterPin(pin, answers_.pinText); }, "PIN dialog");
            }
            Sleep(20);
        }
    }
    template <typename Answer>
    void Handle(HWND dialog, Act act, Answer answer, const char* what) {
        // Three cases. Answer calls answer() and records a false result. Cancel presses Escape.
        // Absent records the dialog as unexpected and does not close it, so the 5-second wait
        // fails too and it is cancelled, giving two failures.
        if (act == Act::Answer && !answer()) seen_.failures.push_back(std::string("could not answer the ") + what);
        if (act == Act::Cancel) {
            WaitForeground(dialog, 5000);
            PressKey(VK_ESCAPE);
        }
        if (act == Act::Absent) seen_.failures.push_back(std::string("unexpected ") + what);
        if (!WaitGone(dialog, 5000)) {
            seen_.failures.push_back(std::string("the ") + what + " stayed open");
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    }

    Answers answers_;
    Seen seen_;
    std::atomic<bool> finished_{false};
    testsupport::Thread thread_;
};

struct Signed {
    bool ok = false;
    std::string text;
    Seen seen;
};

// Runs one signing call (sign writes its text result) while the user answers as told.
Signed SignAs(const Answers& answers, const std::function<bool(char**, int*)>& sign) {
    // Constructed before the call so the watcher is running before any dialog can appear. Finish
    // is called after the call.
    User user(answers);
    char* text = nullptr;
    // nullptr and -1 act as markers. On failure, the call must leave both exactly as they were.
    int length = -1;
    Signed s;
    s.ok = sign(&text, &length);
    s.seen = user.Finish();
    if (s.ok) {
        // On success, the text must be NUL-terminated at exactly length. The test frees it with
        // delete[].
        s.text.assign(text, length);
        EXPECT_EQ(strlen(text), static_cast<size_t>(length));
        delete[] text;
    } else {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(length, -1);
    }
    return s;
}

// alg is passed through unchanged. The tests below show how its value selects the digest.
Signed SignDataAs(const Answers& answers, const std::string& data, int alg) {
    return SignAs(answers, [&](char** text, int* length) {
        return CoreSignData(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), alg,
                            text, length);
    });
}

Signed SignFileAs(const Answers& answers, const std::string& path, int alg) {
    return SignAs(answers, [&](char** text, int* length) { return CoreSignFile(path.c_str(), alg, text, length); });
}

// Wrapped in do-while(0) so it is a single statement. Each dialog must have come exactly once, or
// never, and the user thread's failures are reported.
#define EXPECT_DIALOGS(signed_, chooserShown, pinShown)                       \
    do {                                                                      \
        EXPECT_EQ((signed_).seen.chooser, (chooserShown) ? 1 : 0) << "CSP chooser"; \
        EXPECT_EQ((signed_).seen.pin, (pinShown) ? 1 : 0) << "PIN dialog";          \
        for (const std::string& f : (signed_).seen.failures) ADD_FAILURE() << f; \
    } while (0)

// Answers for a call that asks both questions, as on the first call after the cache is cleared.
Answers Both() {
    Answers a;
    a.chooser = Act::Answer;
    a.pin = Act::Answer;
    return a;
}
// Answers for a call that must ask only for the PIN, for example after a cancelled or refused PIN.
Answers PinOnly(const std::wstring& pin = L"1234") {
    Answers a;
    a.pin = Act::Answer;
    a.pinText = pin;
    return a;
}
// Answers for a call that must use the cached answers and ask nothing.
Answers Neither() { return Answers(); }

std::vector<BYTE> DecodeBase64(const std::string& text) {
    DWORD size = 0;
    // A first call only measures the size. An empty result means the text was not valid Base64.
    if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::vector<BYTE> bytes(size);
    CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                         nullptr, nullptr);
    // Cut to the size the decoding call actually wrote.
    bytes.resize(size);
    return bytes;
}

// Line lengths of a Base64 text whose lines end in CR LF (the last one without).
std::vector<size_t> LineLengths(const std::string& text) {
    // Example: "AB\r\nC" gives {2, 1}. Empty text gives {0}.
    std::vector<size_t> lengths;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        lengths.push_back((end == std::string::npos ? text.size() : end) - start);
        if (end == std::string::npos) return lengths;
        start = end + 2;
    }
}

// The token's exchange key as the public half: PUBLICKEYBLOB and DER SubjectPublicKeyInfo.
struct PublicKey {
    // blob is for importing into a CryptoAPI provider, and der is written out for OpenSSL. Either
    // stays empty if its export fails.
    std::vector<BYTE> blob;
    std::vector<BYTE> der;
};

PublicKey TokenPublicKey() {
    PublicKey key;
    HCRYPTPROV prov = 0;
    // If the context cannot be acquired, both vectors come back empty.
    if (!CryptAcquireContextA(&prov, nullptr, kTokenCsp, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return key;
    HCRYPTKEY user = 0;
    DWORD size = 0;
    if (CryptGetUserKey(prov, AT_KEYEXCHANGE, &user) && CryptExportKey(user, 0, PUBLICKEYBLOB, 0, nullptr, &size)) {
        key.blob.resize(size);
        CryptExportKey(user, 0, PUBLICKEYBLOB, 0, key.blob.data(), &size);
    }
    if (user) CryptDestroyKey(user);
    size = 0;
    if (CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size)) {
        std::vector<BYTE> info(size);
        // The structure's pointers point into info's own bytes, so info must stay alive while it
        // is encoded.
        CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                 reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size);
        DWORD der = 0;
        if (CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), nullptr, &der)) {
            key.der.resize(der);
            CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), key.der.data(), &der);
            key.der.resize(der);
        }
    }
    CryptReleaseContext(prov, 0);
    return key;
}

// Checks a signature (CryptoAPI byte order) with the public key in the platform's own RSA
// provider, which has never seen the private key.
bool Verifies(const PublicKey& key, ALG_ID alg, const std::string& data, const std::vector<BYTE>& signature) {
    // The check runs in a different provider from the token's, using only the imported public
    // blob.
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
    HCRYPTKEY pub = 0;
    HCRYPTHASH hash = 0;
    // The steps short-circuit in order. Only the handles that were actually created are released
    // below.
    const bool ok = CryptImportKey(prov, key.blob.data(), static_cast<DWORD>(key.blob.size()), 0, 0, &pub) &&
                    CryptCreateHash(prov, alg, 0, 0, &hash) &&
                    CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0) &&
                    CryptVerifySignatureA(hash, signature.data(), static_cast<DWORD>(signature.size()), pub, nullptr, 0);
    if (hash) CryptDestroyHash(hash);
    if (pub) CryptDestroyKey(pub);
    CryptReleaseContext(prov, 0);
    return ok;
}

std::string OutputDir() {
    // Empty when the variable is not set.
    const char* dir = getenv("QUORVAN_SIGN_OUT");
    return dir ? dir : "";
}

// Leaves data, signature (reversed into PKCS#1's big-endian order), digest name and public key
// for verify_signatures.sh: NAME.data, NAME.sig, NAME.alg, NAME.pub.
void RecordForOpenSsl(const std::string& name, const std::string& data, const std::vector<BYTE>& signature,
                      ALG_ID alg, const PublicKey& key) {
    const std::string base = OutputDir() + "\\" + name;
    // CryptoAPI signatures are little-endian. Reversing gives PKCS#1 order: bytes 01 02 … 80
    // become 80 … 02 01.
    const std::vector<BYTE> bigEndian(signature.rbegin(), signature.rend());
    // Only CALG_MD5 is written as md5. Every other digest is recorded as sha1.
    const std::string digest = alg == CALG_MD5 ? "md5" : "sha1";
    EXPECT_TRUE(certtest::WriteBytes(base + ".data", data.data(), data.size()));
    EXPECT_TRUE(certtest::WriteBytes(base + ".sig", bigEndian.data(), bigEndian.size()));
    EXPECT_TRUE(certtest::WriteBytes(base + ".alg", digest.data(), digest.size()));
    EXPECT_TRUE(certtest::WriteBytes(base + ".pub", key.der.data(), key.der.size()));
}

// The signature of data must verify with the token's key for that digest and no other.
void ExpectTokenSignature(const std::string& name, const Signed& s, const std::string& data, ALG_ID alg,
                          size_t modulusBytes = 128) {
    // The Base64 must decode to exactly one modulus of bytes: 128 for a 1024-bit key, 256 for
    // 2048.
    ASSERT_TRUE(s.ok);
    const std::vector<BYTE> signature = DecodeBase64(s.text);
    ASSERT_EQ(signature.size(), modulusBytes);
    const PublicKey key = TokenPublicKey();
    ASSERT_FALSE(key.blob.empty());
    EXPECT_TRUE(Verifies(key, alg, data, signature)) << name;
    // The same signature checked with the other digest must fail, which proves the call used the
    // requested digest.
    EXPECT_FALSE(Verifies(key, alg == CALG_MD5 ? CALG_SHA1 : CALG_MD5, data, signature)) << name;
    RecordForOpenSsl(name, data, signature, alg, key);
}

std::string TempFile(const std::string& name, const std::string& contents) {
    char dir[MAX_PATH];
    // GetTempPathA returns the folder with a trailing backslash, so name is appended directly.
    GetTempPathA(MAX_PATH, dir);
    const std::string path = std::string(dir) + name;
    certtest::WriteBytes(path, contents.data(), contents.size());
    return path;
}

class CspSigning : public ::testing::Test {
protected:
    // Clearing before and after each test means every test starts with both dialogs to answer and
    // leaves no PIN cached.
    void SetUp() override { CoreClearSigningCache(); }
    void TearDown() override { CoreClearSigningCache(); }
};

TEST_F(CspSigning, FirstSignatureAsksForBothThenNeitherUntilClear) {
    const std::string data = "first signature of the day";
    const Signed first = SignDataAs(Both(), data, 1);
    EXPECT_DIALOGS(first, true, true);
    // A sig of 128 bytes gives 43 Base64 groups, which is 172 characters.
    ExpectTokenSignature("first_sha1", first, data, CALG_SHA1);
    // 128 bytes: 76, CR LF, 76, CR LF, 20.
    EXPECT_EQ(first.text.size(), 176u);
    EXPECT_EQ(LineLengths(first.text), (std::vector<size_t>{76, 76, 20}));
    // A successful call leaves the chosen CSP and the PIN in the cache for later calls.
    EXPECT_EQ(SigningCache.cspName, kTokenCsp);
    EXPECT_STREQ(SigningCache.pin.c_str(), "1234");

    const Signed second = SignDataAs(Neither(), "second", 1);
    EXPECT_DIALOGS(second, false, false);
    ExpectTokenSignature("second_sha1", second, "second", CALG_SHA1);

    const std::string path = TempFile("quorvan_sign_me.txt", "a file to sign\r\n");
    // Algorithm 0 on the file gives MD5, still with no dialog.
    const Signed file = SignFileAs(Neither(), path, 0);
    EXPECT_DIALOGS(file, false, false);
    ExpectTokenSignature("file_md5", file, "a file to sign\r\n", CALG_MD5);

    // Pointer taken before the clear, so the check below reads the very buffer that held 1234.
    const char* pinStorage = SigningCache.pin.c_str();
    CoreClearSigningCache();
    EXPECT_TRUE(SigningCache.cspName.empty());
    EXPECT_EQ(std::string(pinStorage, SecureText<128>::capacity()), std::string(128, '\0')) << "PIN not wiped";

    const Signed afterClear = SignDataAs(Both(), data, 1);
    EXPECT_DIALOGS(afterClear, true, true);
    EXPECT_TRUE(afterClear.ok);
    DeleteFileA(path.c_str());
}

TEST_F(CspSigning, AlgorithmZeroSignsMd5AndEveryOtherValueSha1) {
    const std::string data = "digest choice";
    // The warm-up call answers both dialogs once, so every case in the loop runs on the cached
    // answers.
    ASSERT_TRUE(SignDataAs(Both(), "warm up", 1).ok);
    const struct {
        int alg;
        ALG_ID expected;
        const char* name;
    } cases[] = {{0, CALG_MD5, "alg0"}, {1, CALG_SHA1, "alg1"}, {2, CALG_SHA1, "alg2"}, {-1, CALG_SHA1, "alg_minus1"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.alg);
        const Signed s = SignDataAs(Neither(), data, k.alg);
        EXPECT_DIALOGS(s, false, false);
        ExpectTokenSignature(k.name, s, data, k.expected);
    }
    // The empty input is signed too: the digest of nothing.
    const Signed empty = SignDataAs(Neither(), "", 1);
    // Signing empty input must still give a full 128-byte signature.
    ExpectTokenSignature("empty_sha1", empty, "", CALG_SHA1);
}

TEST_F(CspSigning, CancellingTheChooserFailsAndAsksAgainNextTime) {
    Answers cancel;
    cancel.chooser = Act::Cancel;
    // A cancelled chooser fails the call, the PIN dialog never comes, and nothing is cached.
    const Signed cancelled = SignDataAs(cancel, "x", 1);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_DIALOGS(cancelled, true, false);
    EXPECT_TRUE(SigningCache.cspName.empty());
    EXPECT_TRUE(SigningCache.pin.empty());

    const Signed next = SignDataAs(Both(), "x", 1);
    EXPECT_DIALOGS(next, true, true);
    EXPECT_TRUE(next.ok);
}

TEST_F(CspSigning, CancellingThePinDialogKeepsTheCspAndAsksOnlyForThePin) {
    Answers cancelPin;
    cancelPin.chooser = Act::Answer;
    cancelPin.pin = Act::Cancel;
    // The chooser is answered but the PIN is cancelled. The CSP stays cached, and the next call
    // asks only for the PIN.
    const Signed cancelled = SignDataAs(cancelPin, "x", 1);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_DIALOGS(cancelled, true, true);
    EXPECT_EQ(SigningCache.cspName, kTokenCsp);
    EXPECT_TRUE(SigningCache.pin.empty());

    const Signed next = SignDataAs(PinOnly(), "x", 1);
    EXPECT_DIALOGS(next, false, true);
    EXPECT_TRUE(next.ok);
}

TEST_F(CspSigning, AWrongPinFailsIsWipedAndOnlyThePinIsAskedAgain) {
    Answers wrong = Both();
    wrong.pinText = L"9999";
    // 9999 is refused by the token. The call fails, the CSP stays cached, and all 128 PIN bytes
    // are zero.
    const Signed refused = SignDataAs(wrong, "x", 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_DIALOGS(refused, true, true);
    EXPECT_EQ(SigningCache.cspName, kTokenCsp);
    EXPECT_EQ(std::string(SigningCache.pin.c_str(), SecureText<128>::capacity()), std::string(128, '\0'))
        << "the refused PIN was not wiped";

    const Signed next = SignDataAs(PinOnly(), "after a wrong PIN", 1);
    EXPECT_DIALOGS(next, false, true);
    ExpectTokenSignature("after_wrong_pin", next, "after a wrong PIN", CALG_SHA1);
}

TEST_F(CspSigning, ACspThatIsNotRsaFullFailsWithoutThePinDialogAndStaysChosen) {
    Answers aes = Both();
    aes.csp = kAesCsp;
    // This provider is not PROV_RSA_FULL, so the call fails before the PIN dialog. The name is
    // still cached, so the next call fails with no dialog, and only a clear brings the chooser
    // back.
    const Signed first = SignDataAs(aes, "x", 1);
    EXPECT_FALSE(first.ok);
    EXPECT_DIALOGS(first, true, false);
    EXPECT_EQ(SigningCache.cspName, kAesCsp);

    const Signed again = SignDataAs(Neither(), "x", 1);
    EXPECT_FALSE(again.ok);
    EXPECT_DIALOGS(again, false, false);

    CoreClearSigningCache();
    const Signed afterClear = SignDataAs(Both(), "x", 1);
    EXPECT_DIALOGS(afterClear, true, true);
    EXPECT_TRUE(afterClear.ok);
}

TEST_F(CspSigning, AMissingFileFailsAfterTheDialogsAndTheAnswersAreKept) {
    // Both dialogs come before the file is opened. The missing file fails the call but keeps both
    // answers for the next call.
    const Signed missing = SignFileAs(Both(), "Z:\\no\\such\\file.txt", 1);
    EXPECT_FALSE(missing.ok);
    EXPECT_DIALOGS(missing, true, true);
    EXPECT_EQ(SigningCache.cspName, kTokenCsp);
    EXPECT_STREQ(SigningCache.pin.c_str(), "1234");

    const Signed next = SignDataAs(Neither(), "y", 0);
    EXPECT_DIALOGS(next, false, false);
    ExpectTokenSignature("after_missing_file", next, "y", CALG_MD5);
}

TEST_F(CspSigning, FilesAroundTheReadChunkAreSignedWhole) {
    ASSERT_TRUE(SignDataAs(Both(), "warm up", 1).ok);
    // 8191, 8192 and 8193 sit one byte under, at and over 8192. Sizes 0 and 3 MiB + 5 are tried
    // too.
    for (size_t size : {size_t(0), size_t(8191), size_t(8192), size_t(8193), size_t(3 * 1048576 + 5)}) {
        SCOPED_TRACE(size);
        std::string contents(size, '\0');
        // Byte i is (i * 131 + size) & 0xFF. For size 8192 the size term vanishes and byte 1 is
        // 131, while for 8193 it is 132.
        for (size_t i = 0; i < size; ++i) contents[i] = static_cast<char>((i * 131 + size) & 0xFF);
        const std::string path = TempFile("quorvan_sign_" + std::to_string(size) + ".bin", contents);
        const Signed s = SignFileAs(Neither(), path, 1);
        ExpectTokenSignature("file_" + std::to_string(size), s, contents, CALG_SHA1);
        DeleteFileA(path.c_str());
    }
}

TEST_F(CspSigning, A2048BitKeyGives352CharactersInFiveLines) {
    std::string out;
    // Gives the token a 2048-bit key. The chooser and PIN are asked again because the fixture
    // cleared the cache.
    ASSERT_EQ(certtest::RunTool("genkey --bits 2048", out), 0) << out;
    const Signed s = SignDataAs(Both(), "long key", 1);
    EXPECT_DIALOGS(s, true, true);
    ExpectTokenSignature("key2048", s, "long key", CALG_SHA1, 256);
    // A sig of 256 bytes gives 86 groups, which is 344 characters, and four CR LF pairs make 352.
    EXPECT_EQ(s.text.size(), 352u);
    EXPECT_EQ(LineLengths(s.text), (std::vector<size_t>{76, 76, 76, 76, 40}));
    // Back to the 1024-bit key the other tests expect.
    EXPECT_EQ(certtest::RunTool("genkey --bits 1024", out), 0) << out;
}

// ---- through the test browser ----

std::wstring NphostCommand(const std::wstring& args) {
    // The quoted host path, then the quoted plugin DLL path, then the call's arguments.
    return L"\"" + nphost::WindowsPath(nphost::FromUtf8(QUORVAN_NPHOST_EXE)) + L"\" \"" +
           nphost::WindowsPath(nphost::FromUtf8(QUORVAN_PLUGIN_DLL)) + L"\" " + args;
}

TEST(CspSigningPage, SignDataAndSignFileThroughNphost) {
    const std::string path = TempFile("quorvan_page_sign.txt", "signed through the page");
    struct Case {
        const char* name;
        std::wstring args;
        std::string data;
        ALG_ID alg;
    } cases[] = {
        {"page_signdata", L"SignData \"\u4E2D\u6587 text\" int:1", "\xD6\xD0\xCE\xC4 text", CALG_SHA1},  // GBK of 中文
        {"page_signfile", L"SignFile \"" + certtest::Widen(path) + L"\" int:0", "signed through the page", CALG_MD5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case is a new nphost process, and the test expects both dialogs in each. The exit
        // code stands in for ok, and stdout for the text.
        User user(Both());
        std::string out;
        const int code = certtest::RunProcess(NphostCommand(k.args), out);
        Signed s;
        s.seen = user.Finish();
        EXPECT_EQ(code, 0) << out;
        s.ok = code == 0;
        s.text = out;
        EXPECT_DIALOGS(s, true, true);
        ExpectTokenSignature(k.name, s, k.data, k.alg);
    }
    // A user who cancels makes the page's call fail.
    Answers cancel;
    cancel.chooser = Act::Cancel;
    User user(cancel);
    std::string out;
    // The cancelled chooser must give exit code 1 and exactly that message.
    EXPECT_EQ(certtest::RunProcess(NphostCommand(L"SignData abc int:1"), out), 1);
    EXPECT_EQ(out, "call failed\n");
    EXPECT_EQ(user.Finish().chooser, 1);
    DeleteFileA(path.c_str());
}

// One page, one process: the second signature asks nothing, Clear makes the third ask again.
TEST(CspSigningPage, ClearMakesThePagesNextSignatureAskAgain) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    const std::string page = std::string(dir) + "quorvan_clear_page.js";
    // Calls a and b sign with algorithm 1. Clear's result is printed. Call c signs with algorithm
    // 0. Then the three text lengths are printed.
    const std::string script =
        "var a = plugin.SignData('one', 1);\n"
        "var b = plugin.SignData('two', 1);\n"
        "print('cleared ' + plugin.Clear());\n"
        "var c = plugin.SignData('three', 0);\n"
        "print([a.length, b.length, c.length].join(' '));\n"
        "done();\n";
    ASSERT_TRUE(certtest::WriteBytes(page, script.data(), script.size()));
    User user(Both());
    std::string out;
    const int code = certtest::RunProcess(NphostCommand(L"--page \"" + certtest::Widen(page) + L"\" --timeout 120"), out);
    const Seen seen = user.Finish();
    EXPECT_EQ(code, 0) << out;
    // Carriage returns are removed so the expected text can use plain \n.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, "cleared 0\n176 176 176\n");
    // Only calls a and c ask: the first in the process, and the first after Clear.
    EXPECT_EQ(seen.chooser, 2);
    EXPECT_EQ(seen.pin, 2);
    for (const std::string& f : seen.failures) ADD_FAILURE() << f;
    DeleteFileA(page.c_str());
}

}  // namespace
