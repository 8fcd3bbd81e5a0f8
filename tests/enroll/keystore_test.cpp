// ImportP12Cert, UpdateCert and DelContainer as both front ends call them (ANSI texts), against
// the software USB key ("Quorvan Soft Token CSP", fresh for each case, PIN 1234 remembered so
// that its prompt does not come) and the platform's own RSA provider, with PKCS#12 files made by
// OpenSSL at test time. Signatures made with imported keys are checked by OpenSSL afterwards.
#include "keystore.h"

#include <windows.h>
#include <wincrypt.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "keystore_support.h"

namespace {

using namespace keystoretest;

LONG Import(const char* csp, const std::string& container, const std::string& base64, const std::string& passwd) {
    LONG result = -1;
    CoreImportP12Cert(csp, container.c_str(), base64.c_str(), passwd.c_str(), &result);
    return result;
}

LONG Update(const char* csp, const std::string& container, const std::string& base64) {
    LONG result = -1;
    CoreUpdateCert(csp, container.c_str(), base64.c_str(), &result);
    return result;
}

LONG Delete(const char* csp, const std::string& container) {
    LONG result = -1;
    CoreDelContainer(csp, container.c_str(), &result);
    return result;
}

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Token("init --pin 1234"), 0);
        ASSERT_EQ(Token("preauth --pin 1234"), 0);
    }
    // A fresh token again, without the remembered PIN, for the tests that follow.
    void TearDown() override { EXPECT_EQ(Token("init --pin 1234"), 0); }
};

TEST_F(TokenTest, ImportPutsKeyAndCertificateIntoTheNamedContainer) {
    struct Case {
        const char* file;
        const char* container;
        Lines lines;
    } cases[] = {
        {"user", "alice", Lines::Crlf},    // OpenSSL 3 protection (AES-256)
        {"legacy", "legacy", Lines::None},  // SHA-1/3DES
        {"pw63", "pw63", Lines::Lf},        // a password of 63 characters
        {"pw200", "pw200", Lines::Crlf},    // and one of 200
        {"chinese", "chinese", Lines::Crlf},  // a password in Chinese, handed over in GBK
        {"big", "big", Lines::Crlf},        // a PKCS#12 of more than 10 KB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const P12 p = LoadP12(c.file);
        ASSERT_FALSE(p.pfx.empty());
        EXPECT_EQ(Import(kToken, c.container, Base64(p.pfx, c.lines), Ansi(p.password)), 1);
        EXPECT_TRUE(KeyIsCertificates(kToken, c.container, AT_KEYEXCHANGE, p.der));
        EXPECT_EQ(KeptCertificate(kToken, c.container), p.der);
        EXPECT_TRUE(SignForOpenSsl(kToken, c.container, std::string("import-") + c.file, c.file,
                                   std::string("signed with the key of ") + c.file + ".p12"));
    }
    // The two of 63 and 200 characters are the same PKCS#12 under other passwords: cut short,
    // either would fail.
    EXPECT_EQ(Import(kToken, "cut", Base64(LoadP12("pw200").pfx), Ansi(LoadP12("pw200").password.substr(0, 63))), 0);
}

// Under Wine the platform's import names, in the certificate's key property, the user's default
// container of its provider, in the wrong key set. When the user key set has that container
// (ImportP12Cert with an empty CSP and container name makes it, empty), the documented call opens
// it and finds no key, or a key of something else. The import must still take the key from
// where the platform put it.
TEST_F(TokenTest, ImportIsNotMisledByTheDefaultContainerOfThePlatformProvider) {
    HCRYPTPROV prov = 0;
    CryptAcquireContextA(&prov, nullptr, kPlatformCsp, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, kPlatformCsp, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    CryptReleaseContext(prov, 0);
    const P12 user = LoadP12("user");
    for (const char* container : {"beside-empty", "beside-other-key"}) {
        SCOPED_TRACE(container);
        if (std::string(container) == "beside-other-key") {
            Context c(kPlatformCsp, nullptr);
            HCRYPTKEY key = 0;
            ASSERT_TRUE(CryptGenKey(c.handle, AT_KEYEXCHANGE, 1024u << 16, &key));
            CryptDestroyKey(key);
        }
        EXPECT_EQ(Import(kToken, container, Base64(user.pfx), user.password), 1);
        EXPECT_TRUE(KeyIsCertificates(kToken, container, AT_KEYEXCHANGE, user.der));
    }
    CryptAcquireContextA(&prov, nullptr, kPlatformCsp, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
}

TEST_F(TokenTest, EmptyContainerNameUsesTheDefaultContainerAndCreatesItWhenMissing) {
    const P12 user = LoadP12("user");
    EXPECT_EQ(Import(kToken, "", Base64(user.pfx), user.password), 1);
    EXPECT_TRUE(KeyIsCertificates(kToken, nullptr, AT_KEYEXCHANGE, user.der));
    EXPECT_TRUE(KeyIsCertificates(kToken, "default", AT_KEYEXCHANGE, user.der));

    ASSERT_EQ(Delete(kToken, "default"), 1);
    EXPECT_EQ(Context(kToken, nullptr).error, static_cast<DWORD>(NTE_BAD_KEYSET));
    const P12 big = LoadP12("big");
    EXPECT_EQ(Import(kToken, "", Base64(big.pfx), big.password), 1);
    EXPECT_TRUE(KeyIsCertificates(kToken, nullptr, AT_KEYEXCHANGE, big.der));
    EXPECT_EQ(KeptCertificate(kToken, nullptr), big.der);
    EXPECT_TRUE(SignForOpenSsl(kToken, nullptr, "import-default", "big", "signed in the new default container"));
}

TEST_F(TokenTest, UpdateCertReplacesTheCertificateOfTheExchangeKey) {
    const P12 user = LoadP12("user");
    ASSERT_EQ(Import(kToken, "alice", Base64(user.pfx), user.password), 1);
    const std::vector<BYTE> other = LoadDer("other");
    EXPECT_EQ(Update(kToken, "alice", Base64(other, Lines::None)), 1);
    EXPECT_EQ(KeptCertificate(kToken, "alice"), other);
    EXPECT_EQ(Update(kToken, "alice", Base64(user.der, Lines::Lf)), 1);
    EXPECT_EQ(KeptCertificate(kToken, "alice"), user.der);

    // Texts that are no certificate change nothing.
    std::vector<BYTE> cut(user.der.begin(), user.der.begin() + user.der.size() / 2);
    for (const std::string& text : {std::string(), std::string("not base64 at all!"), Base64(cut),
                                    std::string(8191, 'A'), Base64(user.pfx)}) {
        EXPECT_EQ(Update(kToken, "alice", text), 0) << text.substr(0, 40);
        EXPECT_EQ(KeptCertificate(kToken, "alice"), user.der);
    }

    // A container without an exchange key: created empty, and the update fails.
    EXPECT_EQ(Context(kToken, "fresh").error, static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(Update(kToken, "fresh", Base64(other)), 0);
    EXPECT_EQ(Context(kToken, "fresh").error, 0u);
    EXPECT_FALSE(HasKey(kToken, "fresh", AT_KEYEXCHANGE));
    EXPECT_EQ(Update("No Such CSP", "alice", Base64(other)), 0);
}

TEST_F(TokenTest, DelContainerRemovesTheContainer) {
    const P12 user = LoadP12("user");
    ASSERT_EQ(Import(kToken, "gone", Base64(user.pfx), user.password), 1);
    EXPECT_EQ(Delete(kToken, "gone"), 1);
    EXPECT_EQ(Context(kToken, "gone").error, static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(Delete(kToken, "gone"), 0);
    EXPECT_EQ(Delete(kToken, "never"), 0);
    // The empty text goes to the CSP as it is; the token takes it for its default container.
    EXPECT_EQ(Delete(kToken, ""), 1);
    EXPECT_EQ(Context(kToken, "default").error, static_cast<DWORD>(NTE_BAD_KEYSET));
    EXPECT_EQ(Delete(kToken, ""), 0);
    EXPECT_EQ(Delete("No Such CSP", "gone"), 0);
}

// Every failure answers 0; the target container is created first and then left without a key.
TEST_F(TokenTest, FailuresGiveZeroAndCopyNothing) {
    const P12 user = LoadP12("user");
    const P12 chain = LoadP12("chain");
    const P12 nokey = LoadP12("nokey");
    std::mt19937 rng(13);
    std::string randomText(8191, '\0');
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";
    for (char& ch : randomText) ch = alphabet[rng() % (sizeof alphabet - 1)];
    std::vector<BYTE> randomBytes(3000);
    for (BYTE& b : randomBytes) b = static_cast<BYTE>(rng());
    const std::string whole = Base64(user.pfx);
    struct Case {
        const char* what;
        std::string base64;
        std::string passwd;
    } cases[] = {
        {"wrong password", whole, "wrong"},
        {"no password", whole, ""},
        {"password cut by one character", whole, user.password.substr(0, user.password.size() - 1)},
        {"no private key", Base64(nokey.pfx), nokey.password},
        // OpenSSL writes the user's certificate first, the platform lists the store the other
        // way round: the intermediate CA comes first, has no key, and ends the walk at once.
        {"CA certificate first", Base64(chain.pfx), chain.password},
        {"not a PKCS#12", Base64(randomBytes), "secret"},
        {"random Base64 text of 8191 bytes", randomText, "secret"},
        {"Base64 cut in half", whole.substr(0, whole.size() / 2), user.password},
        {"Base64 without its last line", whole.substr(0, whole.rfind("\r\n")), user.password},
        {"empty text", "", ""},
        {"text without Base64", "\x01\x02 ***", "secret"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string container = "target-" + std::to_string(++n);
        EXPECT_EQ(Import(kToken, container, c.base64, c.passwd), 0);
        EXPECT_EQ(Context(kToken, container.c_str()).error, 0u) << "the container is made before the import";
        EXPECT_FALSE(HasKey(kToken, container.c_str(), AT_KEYEXCHANGE));
        EXPECT_FALSE(HasKey(kToken, container.c_str(), AT_SIGNATURE));
    }
    EXPECT_EQ(Import("No Such CSP", "target", whole, user.password), 0);
    // The default container keeps the key the token was made with.
    EXPECT_FALSE(KeyIsCertificates(kToken, nullptr, AT_KEYEXCHANGE, user.der));
}

// A certificate with an exportable key in a container of the platform's provider (user key set,
// key-provider property as Windows writes it), self-signed.
PCCERT_CONTEXT MakeKeyCertificate(const std::string& container, const wchar_t* subject) {
    HCRYPTPROV prov = 0;
    CryptAcquireContextA(&prov, container.c_str(), kPlatformCsp, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextA(&prov, container.c_str(), kPlatformCsp, PROV_RSA_FULL, CRYPT_NEWKEYSET)) return nullptr;
    HCRYPTKEY key = 0;
    PCCERT_CONTEXT cert = nullptr;
    BYTE name[256];
    DWORD nameSize = sizeof name;
    if (CryptGenKey(prov, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE, &key) &&
        CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, name, &nameSize, nullptr)) {
        CERT_NAME_BLOB blob = {nameSize, name};
        const std::wstring wideContainer(container.begin(), container.end());
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<wchar_t*>(wideContainer.c_str());
        info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        cert = CertCreateSelfSignCertificate(prov, &blob, 0, &info, nullptr, nullptr, nullptr, nullptr);
        if (cert && !CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
            CertFreeCertificateContext(cert);
            cert = nullptr;
        }
    }
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    return cert;
}

std::vector<BYTE> Der(PCCERT_CONTEXT cert) {
    return std::vector<BYTE>(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
}

// A memory store that lists the certificates in this order: it lists the one added last first.
HCERTSTORE StoreListing(const std::vector<PCCERT_CONTEXT>& order) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        CertAddCertificateContextToStore(store, *it, CERT_STORE_ADD_ALWAYS, nullptr);
    return store;
}

std::vector<std::vector<BYTE>> Listed(HCERTSTORE store) {
    std::vector<std::vector<BYTE>> listed;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) listed.push_back(Der(cert));
    return listed;
}

// The walk ends at the first certificate without a key: what came before is copied, nothing after.
TEST_F(TokenTest, WalkStopsAtTheFirstCertificateWithoutKey) {
    PCCERT_CONTEXT a = MakeKeyCertificate("quorvan-walk-a", L"CN=Walk A");
    PCCERT_CONTEXT b = MakeKeyCertificate("quorvan-walk-b", L"CN=Walk CA");
    PCCERT_CONTEXT c = MakeKeyCertificate("quorvan-walk-c", L"CN=Walk C");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(CertSetCertificateContextProperty(b, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));  // b has no key now

    struct Case {
        const char* container;
        std::vector<PCCERT_CONTEXT> order;
        int result;
        PCCERT_CONTEXT kept;  // whose key and certificate the container holds afterwards
    } cases[] = {
        {"walk-1", {a, b, c}, 1, a},
        {"walk-2", {b, a}, 0, nullptr},
        {"walk-3", {c, a}, 1, a},  // both copied, the later one replaces the earlier
    };
    for (const Case& w : cases) {
        SCOPED_TRACE(w.container);
        HCERTSTORE store = StoreListing(w.order);
        std::vector<std::vector<BYTE>> expectedOrder;
        for (PCCERT_CONTEXT cert : w.order) expectedOrder.push_back(Der(cert));
        ASSERT_EQ(Listed(store), expectedOrder) << "store order";
        {
            HCRYPTPROV target = 0;
            ASSERT_TRUE(CryptAcquireContextA(&target, w.container, kToken, PROV_RSA_FULL, CRYPT_NEWKEYSET));
            EXPECT_EQ(CopyStoreKeysToContainer(target, store), w.result);
            CryptReleaseContext(target, 0);
        }
        CertCloseStore(store, 0);
        if (w.kept) {
            EXPECT_TRUE(KeyIsCertificates(kToken, w.container, AT_KEYEXCHANGE, Der(w.kept)));
            EXPECT_EQ(KeptCertificate(kToken, w.container), Der(w.kept));
        } else {
            EXPECT_FALSE(HasKey(kToken, w.container, AT_KEYEXCHANGE));
        }
    }
    for (PCCERT_CONTEXT cert : {a, b, c}) CertFreeCertificateContext(cert);
    for (const char* name : {"quorvan-walk-a", "quorvan-walk-b", "quorvan-walk-c"}) {
        HCRYPTPROV ignored = 0;
        CryptAcquireContextA(&ignored, name, kPlatformCsp, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
}

bool MachineContainerExists(const wchar_t* name) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, name, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
        return false;
    CryptReleaseContext(prov, 0);
    return true;
}

// The platform's software provider keeps no certificates with its keys (NTE_BAD_TYPE): the
// import accepts that, the update does not. The copy of the key that the platform made while
// reading the PKCS#12 (exportable, in the machine key set) is not left behind.
TEST(PlatformProvider, ImportWithoutCertificateAndNoTemporaryCopyLeft) {
    const char container[] = "quorvan-keystore-test";
    const P12 user = LoadP12("user");
    Delete(kPlatformCsp, container);

    // Where the platform puts that copy: under Wine every import uses the same container, named
    // after the user (on Windows each import has a container of its own, and this finds nothing).
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(user.pfx.size()), const_cast<BYTE*>(user.pfx.data())};
    HCERTSTORE store = PFXImportCertStore(&blob, certtest::Widen(user.password).c_str(),
                                          CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET);
    ASSERT_NE(store, nullptr);
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(cert && CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    const std::wstring copy = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName;
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    ASSERT_TRUE(MachineContainerExists(copy.c_str())) << "the platform's import leaves its copy";
    HCRYPTPROV deleted = 0;
    ASSERT_TRUE(CryptAcquireContextW(&deleted, copy.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                     CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET));

    EXPECT_EQ(Import(kPlatformCsp, container, Base64(user.pfx), user.password), 1);
    EXPECT_TRUE(KeyIsCertificates(kPlatformCsp, container, AT_KEYEXCHANGE, user.der));
    EXPECT_TRUE(KeptCertificate(kPlatformCsp, container).empty());
    EXPECT_EQ(Update(kPlatformCsp, container, Base64(user.der)), 0);
    EXPECT_TRUE(SignForOpenSsl(kPlatformCsp, container, "import-platform", "user", "signed by the software provider"));
    EXPECT_FALSE(MachineContainerExists(copy.c_str()));
    EXPECT_EQ(Delete(kPlatformCsp, container), 1);
}

}  // namespace
