#include "keystore.h"

#include <climits>
#include <cstring>
#include <new>

#include "base64.h"
#include "certs.h"
#include "cryptoapi.h"

namespace {

// The flags of the PKCS#12 import: exportable keys (they are exported once, into the target
// container) in temporary containers of the machine key set.
const DWORD kPfxImportFlags = CRYPT_EXPORTABLE | CRYPT_MACHINE_KEYSET;

// An array sized at run time that is wiped before it is freed: it may hold a private key in
// clear (PRIVATEKEYBLOB) or a password.
template <typename T>
class WipedBuffer {
public:
    WipedBuffer() = default;
    ~WipedBuffer() { Free(); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;

    bool Allocate(size_t count) {
        Free();
        if (count == 0 || count > SIZE_MAX / sizeof(T)) return false;
        data_ = new (std::nothrow) T[count];
        count_ = data_ != nullptr ? count : 0;
        return data_ != nullptr;
    }
    T* data() const { return data_; }

private:
    void Free() {
        if (data_ == nullptr) return;
        SecureZeroMemory(data_, count_ * sizeof(T));
        delete[] data_;
        data_ = nullptr;
        count_ = 0;
    }
    T* data_ = nullptr;
    size_t count_ = 0;
};

const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The bytes of a Base64 text in a buffer sized to them, with a zero byte behind the last one
// (a PKCS#12 with its chain easily passes ten kilobytes). False only when memory runs out.
bool DecodeText(const char* text, WipedBuffer<BYTE>& bytes, DWORD* count) {
    *count = 0;
    const size_t length = std::strlen(text);
    size_t needed = 0;
    DecodeBase64(text, length, nullptr, 0, &needed);
    if (needed >= MAXDWORD || !bytes.Allocate(needed + 1)) return false;
    size_t decoded = 0;
    DecodeBase64(text, length, bytes.data(), needed, &decoded);
    bytes.data()[decoded] = 0;
    *count = static_cast<DWORD>(decoded);
    return true;
}

// The password in UTF-16, converted whole (with its terminating zero) from the system code page
// into a buffer sized to it.
bool WidePassword(const char* passwd, WipedBuffer<wchar_t>& wide) {
    const size_t length = std::strlen(passwd) + 1;
    if (length > INT_MAX || !wide.Allocate(length)) return false;
    // Every byte of the code page gives at most one UTF-16 unit.
    return MultiByteToWideChar(CP_ACP, 0, passwd, static_cast<int>(length), wide.data(), static_cast<int>(length)) > 0;
}

// Opens the container of the CSP (the CSP's default container for an empty name) and creates
// it when the CSP says it does not exist.
bool AcquireOrCreateContainer(const char* csp, const char* container, HCRYPTPROV* provider) {
    const char* name = *container != '\0' ? container : nullptr;
    if (CryptAcquireContextA(provider, name, csp, PROV_RSA_FULL, 0)) return true;
    if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET)) return false;
    return CryptAcquireContextA(provider, name, csp, PROV_RSA_FULL, CRYPT_NEWKEYSET) != FALSE;
}

// The certificate's key-provider property, read into memory of its own.
bool ReadKeyProvInfo(PCCERT_CONTEXT cert, WipedBuffer<BYTE>& buffer, const CRYPT_KEY_PROV_INFO** info) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO) || !buffer.Allocate(size) ||
        !CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return false;
    *info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    return true;
}

// The private key of one certificate of the imported store, with the provider that holds it.
// The key is destroyed before the provider is released, and the provider is released only when
// it is ours (CryptAcquireCertificatePrivateKey says so, or the fallback opened it).
struct CertificateKey {
    HCRYPTPROV provider = 0;
    bool releaseProvider = false;
    HCRYPTKEY key = 0;
    ~CertificateKey() { Close(); }
    void Close() {
        if (key) CryptDestroyKey(key);
        if (provider && releaseProvider) CryptReleaseContext(provider, 0);
        key = 0;
        provider = 0;
        releaseProvider = false;
    }
};

// CryptGetUserKey with the key spec given. Wine records the key spec of an imported key as 3
// (and CryptAcquireCertificatePrivateKey reports it so), where Windows has AT_KEYEXCHANGE or
// AT_SIGNATURE: for a key spec that is neither, those two are tried. *keySpec is the one that served.
bool GetKey(CertificateKey& k, DWORD* keySpec, bool* guessed) {
    if (CryptGetUserKey(k.provider, *keySpec, &k.key)) return true;
    k.key = 0;
    if (*keySpec == AT_KEYEXCHANGE || *keySpec == AT_SIGNATURE) return false;
    for (DWORD tried : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
        if (CryptGetUserKey(k.provider, tried, &k.key)) {
            *keySpec = tried;
            *guessed = true;
            return true;
        }
        k.key = 0;
    }
    return false;
}

// Under Wine (8.0) a key imported with CRYPT_MACHINE_KEYSET lands in the machine key set while
// the certificate's key-provider property says the user key set (dwFlags 0): the documented
// call fails with CRYPT_E_NO_KEY_PROPERTY, or, when the user key set happens to have a container
// of that name, opens it and finds no key there, or another key. This opens the property's container in the
// machine key set, where the import was asked to put the key. On Windows the property is right,
// so this opens the container that already failed, and fails again.
bool OpenPropertyContainer(PCCERT_CONTEXT cert, CertificateKey& k, DWORD* keySpec) {
    WipedBuffer<BYTE> buffer;
    const CRYPT_KEY_PROV_INFO* info = nullptr;
    if (!ReadKeyProvInfo(cert, buffer, &info)) return false;
    if (!CryptAcquireContextW(&k.provider, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              (info->dwFlags & CRYPT_SILENT) | CRYPT_MACHINE_KEYSET)) {
        k.provider = 0;
        return false;
    }
    k.releaseProvider = true;
    *keySpec = info->dwKeySpec;
    return true;
}

// Whether the key's public half is the certificate's public key.
bool KeyMatchesCertificate(HCRYPTPROV provider, DWORD keySpec, PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, nullptr, &size)) return false;
    WipedBuffer<BYTE> buffer;
    if (size < sizeof(CERT_PUBLIC_KEY_INFO) || !buffer.Allocate(size)) return false;
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    return CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING, info, &size) &&
           CertComparePublicKeyInfo(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, info);
}

// The certificate's private key: CryptAcquireCertificatePrivateKey with flags 0, then
// CryptGetUserKey with the key spec it reports; the fallbacks above where that fails.
bool OpenCertificateKey(PCCERT_CONTEXT cert, CertificateKey& k) {
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    bool fallback = false;
    if (CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &k.provider, &keySpec, &callerFrees)) {
        k.releaseProvider = callerFrees != FALSE;
        if (GetKey(k, &keySpec, &fallback) && (!fallback || KeyMatchesCertificate(k.provider, keySpec, cert)))
            return true;
    }
    k.Close();
    fallback = false;
    if (!OpenPropertyContainer(cert, k, &keySpec) || !GetKey(k, &keySpec, &fallback)) return false;
    // Wine also writes the key's property onto every certificate of the chain, so that a CA
    // certificate would seem to own the user's key. A key found by a fallback must be the
    // certificate's own; on Windows a certificate without a key has no property to find.
    return KeyMatchesCertificate(k.provider, keySpec, cert);
}

// One certificate of the walk: its key exported in clear, imported into the target container
// (not exportable there), the certificate set on the new key.
bool CopyCertificateKey(HCRYPTPROV target, PCCERT_CONTEXT cert) {
    CertificateKey source;
    if (!OpenCertificateKey(cert, source)) return false;
    DWORD size = 0;
    if (!CryptExportKey(source.key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) return false;
    WipedBuffer<BYTE> blob;
    if (!blob.Allocate(size) || !CryptExportKey(source.key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) return false;
    KeyGuard imported;
    if (!CryptImportKey(target, blob.data(), size, 0, 0, &imported.handle)) {
        imported.handle = 0;
        return false;
    }
    if (CryptSetKeyParam(imported.handle, KP_CERTIFICATE, cert->pbCertEncoded, 0)) return true;
    // A CSP that keeps no certificates with its keys (the platform's software providers).
    return GetLastError() == static_cast<DWORD>(NTE_BAD_TYPE);
}

// The import leaves a copy of each key, exportable, in a temporary container of the machine key
// set; once the keys are in the target container those copies are deleted. The import was asked
// for the machine key set, so that is where they are (also under Wine, whose property says
// otherwise).
void DeleteTemporaryContainers(HCERTSTORE store) {
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        WipedBuffer<BYTE> buffer;
        const CRYPT_KEY_PROV_INFO* info = nullptr;
        if (!ReadKeyProvInfo(cert, buffer, &info) || info->pwszContainerName == nullptr) continue;
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                             CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET);
    }
}

// Wine (8.0) hands the password to its PKCS#12 reader with every UTF-16 unit cut to its low
// byte, so a password with characters beyond ASCII never opens its file there; the reader takes
// the password as UTF-8, so the password's UTF-8 bytes, one to a unit, get through. Tried only
// after the documented call failed for such a password: on Windows that means a wrong password,
// which this second call does not open either.
HCERTSTORE ImportWithUtf8Units(CRYPT_DATA_BLOB* blob, const wchar_t* password) {
    bool beyondAscii = false;
    for (const wchar_t* p = password; *p != L'\0'; ++p) beyondAscii = beyondAscii || *p > 0x7F;
    if (!beyondAscii) return nullptr;
    const int size = WideCharToMultiByte(CP_UTF8, 0, password, -1, nullptr, 0, nullptr, nullptr);
    WipedBuffer<char> utf8;
    WipedBuffer<wchar_t> units;
    if (size <= 0 || !utf8.Allocate(static_cast<size_t>(size)) || !units.Allocate(static_cast<size_t>(size)) ||
        WideCharToMultiByte(CP_UTF8, 0, password, -1, utf8.data(), size, nullptr, nullptr) != size)
        return nullptr;
    for (int i = 0; i < size; ++i) units.data()[i] = static_cast<unsigned char>(utf8.data()[i]);
    return PFXImportCertStore(blob, units.data(), kPfxImportFlags);
}

int ImportPfxIntoContainer(const char* cert, const char* passwd, HCRYPTPROV provider) {
    WipedBuffer<BYTE> pfx;
    DWORD count = 0;
    if (!DecodeText(cert, pfx, &count) || count == 0) return 0;
    CRYPT_DATA_BLOB blob = {count, pfx.data()};
    if (!PFXIsPFXBlob(&blob)) return 0;
    WipedBuffer<wchar_t> password;
    if (!WidePassword(passwd, password)) return 0;
    HCERTSTORE store = PFXImportCertStore(&blob, password.data(), kPfxImportFlags);
    if (store == nullptr) store = ImportWithUtf8Units(&blob, password.data());
    if (store == nullptr) return 0;
    const int copied = CopyStoreKeysToContainer(provider, store);
    DeleteTemporaryContainers(store);
    CertCloseStore(store, 0);
    return copied;
}

}  // namespace

int CopyStoreKeysToContainer(HCRYPTPROV target, HCERTSTORE store) {
    int result = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (!CopyCertificateKey(target, cert)) {
            CertFreeCertificateContext(cert);
            break;
        }
        result = 1;
    }
    return result;
}

void CoreImportP12Cert(const char* csp, const char* container, const char* cert, const char* passwd, LONG* result) {
    if (result == nullptr) return;
    *result = 0;
    ProviderGuard target;
    if (!AcquireOrCreateContainer(csp, TextOrEmpty(container), &target.handle)) {
        target.handle = 0;
        return;
    }
    *result = ImportPfxIntoContainer(TextOrEmpty(cert), TextOrEmpty(passwd), target.handle) != 0 ? 1 : 0;
}

void CoreUpdateCert(const char* csp, const char* container, const char* cert, LONG* result) {
    if (result == nullptr) return;
    *result = 0;
    WipedBuffer<BYTE> der;
    DWORD count = 0;
    const bool decoded = DecodeText(TextOrEmpty(cert), der, &count);
    ProviderGuard provider;
    if (!AcquireOrCreateContainer(csp, TextOrEmpty(container), &provider.handle)) {
        provider.handle = 0;
        return;
    }
    // Both are tried whatever the first one gives.
    KeyGuard key;
    if (!CryptGetUserKey(provider.handle, AT_KEYEXCHANGE, &key.handle)) key.handle = 0;
    CertGuard certificate;
    if (decoded && count > 0) certificate.cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), count);
    // Here a CSP that keeps no certificates (NTE_BAD_TYPE) is a failure like any other.
    if (key.handle && certificate.cert &&
        CryptSetKeyParam(key.handle, KP_CERTIFICATE, certificate.cert->pbCertEncoded, 0))
        *result = 1;
}

void CoreDelContainer(const char* csp, const char* container, LONG* result) {
    if (result == nullptr) return;
    // The container text goes to the CSP as it is, an empty one included. A deletion gives no
    // handle to release.
    HCRYPTPROV deleted = 0;
    *result = CryptAcquireContextA(&deleted, TextOrEmpty(container), csp, PROV_RSA_FULL, CRYPT_DELETEKEYSET) ? 1 : 0;
}
