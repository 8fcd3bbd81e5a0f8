// The import's secrets do not outlive it in freed memory: the private key exported in clear
// (PRIVATEKEYBLOB) and the password in UTF-16. This program replaces the array allocation
// functions, which the operation uses for its buffers, and looks into every array it frees.
#include "keystore.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "keystore_support.h"

namespace {

// What the freed arrays are searched for, and how often each was found.
struct Watch {
    std::vector<BYTE> needles[2];
    long found[2] = {0, 0};
    long freed = 0;
};
Watch* g_watch = nullptr;

// Arrays carry their size in a header in front of them.
struct alignas(16) Header {
    size_t size;
};

void* Allocate(size_t size) {
    auto* h = static_cast<Header*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Header) + (size ? size : 1)));
    if (!h) return nullptr;
    h->size = size;
    return h + 1;
}

void Release(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (Watch* w = g_watch) {
        ++w->freed;
        const BYTE* begin = static_cast<const BYTE*>(p);
        for (int i = 0; i < 2; ++i) {
            const std::vector<BYTE>& n = w->needles[i];
            if (!n.empty() && std::search(begin, begin + h->size, n.begin(), n.end()) != begin + h->size) ++w->found[i];
        }
    }
    HeapFree(GetProcessHeap(), 0, h);
}

}  // namespace

void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using namespace keystoretest;

std::vector<BYTE> Utf16(const std::string& ascii) {
    std::vector<BYTE> bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// The key as the platform exports it from the PKCS#12: the blob must hold the prime looked for.
bool BlobHoldsPrime(const P12& p, const std::vector<BYTE>& prime) {
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(p.pfx.size()), const_cast<BYTE*>(p.pfx.data())};
    HCERTSTORE store = PFXImportCertStore(&blob, certtest::Widen(p.password).c_str(), CRYPT_EXPORTABLE);
    if (!store) return false;
    bool held = false;
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr);
    DWORD size = 0;
    if (cert && CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        std::vector<BYTE> buffer(size);
        CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        HCRYPTPROV prov = 0;
        HCRYPTKEY key = 0;
        if (CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0)) {
            if (CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) {
                std::vector<BYTE> exported(4096);
                DWORD n = static_cast<DWORD>(exported.size());
                if (CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, exported.data(), &n))
                    held = std::search(exported.begin(), exported.begin() + n, prime.begin(), prime.end()) !=
                           exported.begin() + n;
                SecureZeroMemory(exported.data(), exported.size());
                CryptDestroyKey(key);
            }
            CryptReleaseContext(prov, 0);
        }
        CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, CRYPT_DELETEKEYSET);
    }
    if (cert) CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    return held;
}

TEST(Wipe, NoKeyOrPasswordLeftInFreedMemory) {
    ASSERT_EQ(Token("init --pin 1234"), 0);
    ASSERT_EQ(Token("preauth --pin 1234"), 0);
    const P12 user = LoadP12("user");
    std::vector<BYTE> prime = certtest::ReadBytes(std::string(std::getenv("QUORVAN_P12_DIR")) + "\\user.prime1");
    ASSERT_EQ(prime.size(), 128u);
    prime.resize(32);
    ASSERT_TRUE(BlobHoldsPrime(user, prime));

    Watch watch;
    watch.needles[0] = prime;
    watch.needles[1] = Utf16(user.password);
    g_watch = &watch;
    // The search sees an array freed unwiped.
    BYTE* probe = new BYTE[prime.size() + 8];
    std::memcpy(probe + 4, prime.data(), prime.size());
    delete[] probe;
    EXPECT_EQ(watch.found[0], 1);

    watch = Watch{{prime, Utf16(user.password)}};
    const std::string base64 = Base64(user.pfx);
    LONG result = -1;
    CoreImportP12Cert(kToken, "wipe", base64.c_str(), user.password.c_str(), &result);
    CoreImportP12Cert(kToken, "wipe", base64.c_str(), "wrong", &result);  // fails after decoding
    g_watch = nullptr;
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(KeyIsCertificates(kToken, "wipe", AT_KEYEXCHANGE, user.der)) << "the first import worked";
    EXPECT_GE(watch.freed, 4) << "the operation's arrays went through this program's allocator";
    EXPECT_EQ(watch.found[0], 0) << "the private key was freed in clear";
    EXPECT_EQ(watch.found[1], 0) << "the password was freed in clear";
    EXPECT_EQ(Token("init --pin 1234"), 0);
}

}  // namespace
