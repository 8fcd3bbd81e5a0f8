// DelCert against the test prefix's "MY" store, its key containers and the software USB key.
// The program runs twice: --capicom=standin with CAPICOM's stand-in registered (the walk goes
// through CAPICOM's objects), --capicom=absent without it (the walk goes through CryptoAPI).
// Both runs go through the same table of cases, called directly and from a page through the
// test browser; the stand-in run also checks the calls made on CAPICOM and what each failing
// call does, the CryptoAPI run what only that path decides.
#include <windows.h>
#include <objbase.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capicom.h"
#include "certdelete.h"
#include "fixture.h"
#include "nphost.h"
#include "page_call.h"
#include "store.h"

#ifndef CAPICOM_STANDIN_DLL
#error CAPICOM_STANDIN_DLL must name the CAPICOM stand-in DLL
#endif

namespace {

bool g_standIn = false;  // CAPICOM (its stand-in) is registered for this run

enum Kind {
    kKey,         // key in a container of the platform's RSA provider
    kNoKey,       // no key-provider property
    kMissingKey,  // a key-provider property naming a container that does not exist
    kToken,       // key on the software USB key
};

struct Cert {
    const char* name;  // as made by make_certs.sh
    Kind kind;
};

using Names = std::vector<std::string>;

// The DER of every certificate make_certs.sh made, by name.
const std::map<std::string, std::vector<BYTE>>& KnownCertificates() {
    static const std::map<std::string, std::vector<BYTE>> known = [] {
        std::map<std::string, std::vector<BYTE>> all;
        std::ifstream index(certtest::CertsDir() + "\\index");
        std::string name;
        while (std::getline(index, name))
            if (!name.empty()) all[name] = certtest::CertificateDer(name);
        return all;
    }();
    return known;
}

// The certificates in "MY" by their make_certs.sh names, in store order ("?" for any other).
Names Remaining() {
    Names names;
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    if (!my) return {"cannot open MY"};
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(my, cert)) != nullptr) {
        std::string found = "?";
        for (const auto& known : KnownCertificates())
            if (known.second.size() == cert->cbCertEncoded &&
                std::memcmp(known.second.data(), cert->pbCertEncoded, cert->cbCertEncoded) == 0)
                found = known.first;
        names.push_back(found);
    }
    CertCloseStore(my, 0);
    return names;
}

bool KeyExists(const Cert& c) {
    if (c.kind == kToken) return softtoken::ContainerExists(certtest::TokenContainerFor(c.name));
    HCRYPTPROV prov = 0;
    if (c.kind != kKey || !CryptAcquireContextA(&prov, certtest::KeyContainerFor(c.name).c_str(), MS_ENHANCED_PROV_A,
                                                PROV_RSA_FULL, CRYPT_SILENT))
        return false;
    CryptReleaseContext(prov, 0);
    return true;
}

bool Contains(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

int Regsvr32(const char* options) {
    std::string ignored;
    return certtest::RunProcess(L"regsvr32 /s " + nphost::FromUtf8(options) + L" \"" +
                                    nphost::WindowsPath(nphost::FromUtf8(CAPICOM_STANDIN_DLL)) + L"\"",
                                ignored);
}

using certtest::CallFromPage;
using certtest::PageCall;

class DelCert : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certtest::StoreCommonNames().empty()) << "MY is not empty to begin with";
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        log_ = std::string(dir) + "certdelete_calls.log";
        SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", log_.c_str());
        SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", nullptr);
        ClearLog();
    }
    void TearDown() override {
        SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", nullptr);
        SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", nullptr);
        DeleteFileA(log_.c_str());
    }

    static void Add(certtest::StoreFixture& store, const std::vector<Cert>& certs) {
        for (const Cert& c : certs) {
            bool ok = false;
            switch (c.kind) {
            case kKey: ok = store.AddWithKey(c.name); break;
            case kNoKey: ok = store.AddWithoutKey(c.name); break;
            case kMissingKey: ok = store.AddWithMissingKey(c.name); break;
            case kToken: ok = store.AddOnToken(c.name); break;
            }
            ASSERT_TRUE(ok) << c.name << ": " << store.lastError;
        }
    }

    // The certificates left and, for those that had a key, whether it is still there: a removed
    // certificate's key is gone, a kept one's is there, except for those in keysGone.
    static void ExpectLeft(const std::vector<Cert>& certs, const Names& remaining, const Names& keysGone = {}) {
        EXPECT_EQ(remaining, Remaining());
        for (const Cert& c : certs) {
            if (c.kind != kKey && c.kind != kToken) continue;
            const bool kept = Contains(remaining, c.name) && !Contains(keysGone, c.name);
            EXPECT_EQ(kept, KeyExists(c)) << c.name << (kept ? ": key deleted" : ": key still there");
        }
    }

    void ClearLog() const { DeleteFileA(log_.c_str()); }
    std::string Log() const {
        std::ifstream in(log_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // With the stand-in registered the walk goes through CAPICOM (which logs every call);
    // without it no CAPICOM call is made at all.
    void ExpectPathTaken() const {
        if (g_standIn)
            EXPECT_NE(std::string::npos, Log().find("Store.Open\n")) << Log();
        else
            EXPECT_EQ("", Log());
    }

    std::string log_;
};

struct Case {
    const char* what;
    std::vector<Cert> certs;
    const char* issuer;
    const char* cn;  // ANSI: GBK in the test prefix
    LONG result;
    Names remaining;
};

// Store order (make_certs.sh): nocn, alice, bob, nocn2, alicia, comma, expired, carol, chinese,
// nokey, token. Names are compared as CAPICOM gives them: "CN=Alice, O=Example, C=CN".
const Case kCases[] = {
    {"both texts empty: every certificate and its key", {{"alice", kKey}, {"bob", kKey}, {"nokey", kNoKey}}, "", "",
     1, {}},
    {"both texts empty on an empty store", {}, "", "", 0, {}},
    {"a text that occurs in no name", {{"alice", kKey}, {"bob", kKey}}, "", "Nobody", 0, {"alice", "bob"}},
    {"an issuer that occurs in no name", {{"alice", kKey}, {"carol", kKey}}, "No Such CA", "", 0, {"alice", "carol"}},
    {"the subject text is case-sensitive", {{"alice", kKey}, {"bob", kKey}}, "", "alice", 0, {"alice", "bob"}},
    {"the issuer text is case-sensitive", {{"alice", kKey}}, "example root ca", "", 0, {"alice"}},
    {"part of a common name", {{"alice", kKey}, {"bob", kKey}, {"alicia", kKey}}, "", "Alic", 1, {"bob"}},
    {"another attribute of the subject (the unit)", {{"nocn", kKey}, {"alice", kKey}, {"nocn2", kKey}}, "",
     "Nameless", 1, {"alice"}},
    {"the organisation matches every subject that has it", {{"alice", kKey}, {"carol", kKey}}, "", "Example", 1, {}},
    {"the issuer alone", {{"alice", kKey}, {"carol", kKey}}, "Second Test CA", "", 1, {"alice"}},
    {"issuer and subject must both match", {{"alice", kKey}, {"bob", kKey}, {"carol", kKey}}, "Example Root CA",
     "Carol", 0, {"alice", "bob", "carol"}},
    {"the issuer's organisation with a subject", {{"alice", kKey}, {"carol", kKey}}, "O=Other Org", "Carol", 1,
     {"alice"}},
    {"whole distinguished names, most specific attribute first", {{"alice", kKey}, {"carol", kKey}},
     "CN=Second Test CA, O=Other Org, C=CN", "CN=Carol, O=Example, C=CN", 1, {"alice"}},
    {"a certificate without a private key", {{"alice", kKey}, {"nokey", kNoKey}}, "", "Dan Nokey", 1, {"alice"}},
    {"a key on the software USB key", {{"alice", kKey}, {"token", kToken}}, "", "Token User", 1, {"alice"}},
    {"a key deletion that fails ends the walk: earlier removals stay", {{"alice", kKey}, {"bob", kMissingKey},
     {"carol", kKey}}, "", "", 1, {"bob", "carol"}},
    {"a key deletion that fails first: nothing removed", {{"bob", kMissingKey}, {"carol", kKey}}, "", "", 0,
     {"bob", "carol"}},
    {"a Chinese common name in the system code page", {{"alice", kKey}, {"chinese", kNoKey}}, "",
     "\xD5\xC5\xC8\xFD" /* 张三 */, 1, {"alice"}},
};

TEST_F(DelCert, RemovesExactlyTheMatchingCertificatesAndTheirKeys) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        {
            certtest::StoreFixture store;
            Add(store, c.certs);
            if (HasFatalFailure()) return;
            ClearLog();
            LONG result = -1;
            CoreDelCert(c.issuer, c.cn, &result);
            EXPECT_EQ(c.result, result);
            ExpectLeft(c.certs, c.remaining);
            ExpectPathTaken();
        }
        ASSERT_TRUE(certtest::StoreCommonNames().empty()) << "the fixture left certificates behind";
    }
}

DWORD WINAPI CallInMultithreadedApartment(LPVOID param) {
    LONG* result = static_cast<LONG*>(param);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoreDelCert("", "", result);
    CoUninitialize();
    return 0;
}

// The operation joins a single-threaded apartment; on a thread that is in the multithreaded
// one already, that fails, and nothing is touched.
TEST_F(DelCert, ThreadOfAnotherApartmentChangesNothing) {
    const std::vector<Cert> certs = {{"alice", kKey}};
    certtest::StoreFixture store;
    Add(store, certs);
    ASSERT_FALSE(HasFatalFailure());
    ClearLog();
    LONG result = -1;
    HANDLE thread = CreateThread(nullptr, 0, CallInMultithreadedApartment, &result, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(0, result);
    ExpectLeft(certs, {"alice"});
    EXPECT_EQ("", Log());
}

// A page's texts reach DelCert in the system code page; the result is an Int32.
TEST_F(DelCert, FromAPageWithChineseTexts) {
    const std::vector<Cert> certs = {{"alice", kKey}, {"bob", kKey}, {"chinese", kNoKey}};
    certtest::StoreFixture store;
    Add(store, certs);
    ASSERT_FALSE(HasFatalFailure());
    struct Step {
        std::wstring args;
        std::string out;
        Names remaining;
    } steps[] = {
        {L"DelCert \x674E\x56DB \"\"", "0", {"alice", "bob", "chinese"}},  // issuer 李四: no such name
        {L"DelCert \"\" \x4E09\x5F20", "0", {"alice", "bob", "chinese"}},   // 三张, not 张三
        {L"DelCert \"\" \x5F20\x4E09", "1", {"alice", "bob"}},              // 张三
        {L"DelCert \"Example Root CA\" \"CN=Bob\"", "1", {"alice"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(nphost::ToUtf8(s.args));
        ClearLog();
        const PageCall r = CallFromPage(s.args);
        EXPECT_EQ(0, r.exitCode) << r.out;
        EXPECT_EQ(s.out, r.out);
        ExpectLeft(certs, s.remaining);
        ExpectPathTaken();
    }
}

// The calls made on CAPICOM, in order, for a certificate with a key, one that does not match
// and one without a key.
TEST_F(DelCert, CapicomCallsInTheirOrder) {
    if (!g_standIn) GTEST_SKIP() << "CAPICOM is not registered in this run";
    const std::vector<Cert> certs = {{"alice", kKey}, {"carol", kKey}, {"nokey", kNoKey}};
    certtest::StoreFixture store;
    Add(store, certs);
    ASSERT_FALSE(HasFatalFailure());
    ClearLog();
    LONG result = -1;
    CoreDelCert("Example Root CA", "", &result);
    EXPECT_EQ(1, result);
    ExpectLeft(certs, {"carol"});
    const char* const element = "Enum.Next\nCertificate.QueryInterface\nCertificate.get_IssuerName\n"
                                "Certificate.get_SubjectName\n";
    EXPECT_EQ(std::string("Store.QueryInterface\nStore.Open\nStore.get_Certificates\nCertificates.get__NewEnum\n"
                          "Enum.QueryInterface\n") +
                  element +  // alice
                  "Certificate.get_HasPrivateKey\nCertificate.get_PrivateKey\nPrivateKey.QueryInterface\n"
                  "PrivateKey.Delete\nStore.Remove\n" +
                  element +  // carol: another issuer
                  element +  // nokey
                  "Certificate.get_HasPrivateKey\nStore.Remove\n"
                  "Enum.Next\n",
              Log());
}

// A failing CAPICOM call ends the walk at once: what was done stays done, nothing else is
// touched, and CryptoAPI does not take over.
TEST_F(DelCert, FailingCapicomCallEndsTheWalk) {
    if (!g_standIn) GTEST_SKIP() << "CAPICOM is not registered in this run";
    const std::vector<Cert> twoKeys = {{"alice", kKey}, {"bob", kKey}};
    struct FailCase {
        const char* fail;
        std::vector<Cert> certs;
        LONG result;
        Names remaining;
        Names keysGone;
    } cases[] = {
        {"Store.QueryInterface", twoKeys, 0, {"alice", "bob"}, {}},
        {"Store.Open", twoKeys, 0, {"alice", "bob"}, {}},
        {"Store.get_Certificates", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificates.get__NewEnum", twoKeys, 0, {"alice", "bob"}, {}},
        {"Enum.QueryInterface", twoKeys, 0, {"alice", "bob"}, {}},
        {"Enum.Next", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificate.QueryInterface", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificate.get_IssuerName", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificate.get_SubjectName", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificate.get_HasPrivateKey", twoKeys, 0, {"alice", "bob"}, {}},
        {"Certificate.get_PrivateKey", twoKeys, 0, {"alice", "bob"}, {}},
        {"PrivateKey.QueryInterface", twoKeys, 0, {"alice", "bob"}, {}},
        {"PrivateKey.Delete=0x80090016", twoKeys, 0, {"alice", "bob"}, {}},
        // The key was deleted before the removal failed.
        {"Store.Remove", twoKeys, 0, {"alice", "bob"}, {"alice"}},
        // Alice has no key to delete, so she goes before Bob's key deletion fails.
        {"PrivateKey.Delete", {{"alice", kNoKey}, {"bob", kKey}}, 1, {"bob"}, {}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.fail);
        {
            certtest::StoreFixture store;
            Add(store, c.certs);
            if (HasFatalFailure()) return;
            SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", c.fail);
            LONG result = -1;
            CoreDelCert("", "", &result);
            SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", nullptr);
            EXPECT_EQ(c.result, result);
            ExpectLeft(c.certs, c.remaining, c.keysGone);
        }
        ASSERT_TRUE(certtest::StoreCommonNames().empty()) << "the fixture left certificates behind";
    }
}

// A key-provider property that names no container: a CSP takes the empty name for its default
// container, which need not belong to this certificate (on the USB key it holds the key's own
// default key). That deletion is refused as a failed one: the certificate stays, the walk ends.
TEST_F(DelCert, WithoutCapicomAKeyPropertyWithoutContainerDeletesNothing) {
    if (g_standIn) GTEST_SKIP() << "CryptoAPI path only";
    softtoken::TokenState token;
    ASSERT_EQ(0u, softtoken::ReadToken(token));
    ASSERT_FALSE(token.defaultContainer.empty());
    ASSERT_TRUE(softtoken::ContainerExists(token.defaultContainer));
    certtest::StoreFixture store;
    ASSERT_TRUE(store.AddWithKeyProperty("alice", "", softtoken::kProviderName)) << store.lastError;
    ASSERT_TRUE(store.AddWithKey("carol")) << store.lastError;
    LONG result = -1;
    CoreDelCert("", "", &result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(softtoken::ContainerExists(token.defaultContainer));
    ExpectLeft({{"alice", kNoKey}, {"carol", kKey}}, {"alice", "carol"});
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "--capicom=standin" && mode != "--capicom=absent") {
        std::fprintf(stderr, "usage: test_certdelete [gtest options] --capicom=standin|absent\n");
        return 64;
    }
    g_standIn = mode == "--capicom=standin";
    // Unregistered first in either run, so that a run that ended early leaves nothing behind.
    Regsvr32("/u");
    if (g_standIn && Regsvr32("") != 0) {
        std::fprintf(stderr, "regsvr32 of CAPICOM's stand-in failed\n");
        return 1;
    }
    {
        // The run is what it says it is: CAPICOM's Store can be created in one, not in the other.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IUnknown* store = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_CapicomStore, nullptr, CLSCTX_ALL, IID_IUnknown,
                                            reinterpret_cast<void**>(&store));
        if (store) store->Release();
        CoUninitialize();
        if (SUCCEEDED(hr) != g_standIn) {
            std::fprintf(stderr, "CAPICOM's Store: 0x%08lX, not what this run needs\n", static_cast<unsigned long>(hr));
            Regsvr32("/u");
            return 1;
        }
    }
    const int rc = RUN_ALL_TESTS();
    if (g_standIn) Regsvr32("/u");
    return rc;
}
