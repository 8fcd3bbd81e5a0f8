/*
 * Creates keys, signs certificate requests, keeps pending requests and installs replies through
 * CryptoAPI and the current user's certificate stores. CNewKey::Create makes a fresh container and
 * key and keeps its provider open. SignRequest and KeepPending both need that open key: the first
 * builds the signed request, the second stores a self-signed certificate of the same key in
 * "REQUEST" with a key-provider property. InstallReply later finds that entry by public key,
 * checks the reply, files its certificates into "MY", "CA" or "Root", and removes the entry.
 * Store, Cert and ProviderHandle release their handles on every return path.
 */
#include "requests.h"

#include <objbase.h>

namespace enrollstandin {
namespace {

// Both encodings are named only for opening a PKCS#7 reply; every other call encodes with
// X509_ASN_ENCODING alone.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Each of these three holders releases a nonzero handle when it leaves scope, which keeps the many
// early returns below from leaking.
struct Store {
    HCERTSTORE handle = nullptr;
    ~Store() { if (handle) CertCloseStore(handle, 0); }
};

struct Cert {
    PCCERT_CONTEXT context = nullptr;
    ~Cert() { if (context) CertFreeCertificateContext(context); }
};

struct ProviderHandle {
    HCRYPTPROV handle = 0;
    ~ProviderHandle() { if (handle) CryptReleaseContext(handle, 0); }
};

// Null on failure, which callers turn into LastError.
HCERTSTORE OpenUserStore(const wchar_t* name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// When a GUID cannot be made, the name falls back to one fixed text. CRYPT_NEWKEYSET then fails
// whenever a container of that name already exists.
std::wstring NewContainerName() {
    GUID guid;
    wchar_t text[40] = {};
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) == 0) {
        return L"{00000000-0000-0000-0000-000000000000}";
    }
    return text;
}

// The provider reports an ANSI name, which is widened with the ANSI code page. Failure, including
// a name too long for the 256-byte buffer, gives the empty name.
std::wstring ProviderNameOf(HCRYPTPROV provider) {
    char name[256] = {};
    DWORD size = sizeof name;
    if (!CryptGetProvParam(provider, PP_NAME, reinterpret_cast<BYTE*>(name), &size, 0)) {
        return std::wstring();
    }
    wchar_t wide[256] = {};
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 256);
    return wide;
}

// The first call measures and the second fills; the buffer is then cut to the size the second call
// reports.
HRESULT Encode(LPCSTR type, const void* structure, std::vector<BYTE>& der) {
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, structure, 0, nullptr, nullptr, &size)) return LastError();
    der.resize(size);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, structure, 0, nullptr, der.data(), &size)) return LastError();
    der.resize(size);
    return S_OK;
}

// One DER element: the tag, the definite length, the content.
std::vector<BYTE> DerElement(BYTE tag, const std::vector<BYTE>& content) {
    std::vector<BYTE> element = {tag};
    size_t n = content.size();
    if (n < 0x80) {
        element.push_back(static_cast<BYTE>(n));
    } else {
        BYTE length[sizeof n];
        BYTE count = 0;
        for (; n; n >>= 8) length[count++] = static_cast<BYTE>(n & 0xFF);
        element.push_back(static_cast<BYTE>(0x80 | count));
        while (count) element.push_back(length[--count]);
    }
    element.insert(element.end(), content.begin(), content.end());
    return element;
}

// Signs with the key's own provider and key spec; the algorithm carries no parameters.
HRESULT SignAndEncode(CNewKey& key, LPCSTR type, const void* toBeSigned, const char* signatureOid,
                      std::vector<BYTE>& der) {
    CRYPT_ALGORITHM_IDENTIFIER algorithm = {const_cast<char*>(signatureOid), {0, nullptr}};
    const DWORD keySpec = key.Settings().keySpec;
    DWORD size = 0;
    if (!CryptSignAndEncodeCertificate(key.Provider(), keySpec, X509_ASN_ENCODING, type, toBeSigned, &algorithm,
                                       nullptr, nullptr, &size)) {
        return LastError();
    }
    der.resize(size);
    if (!CryptSignAndEncodeCertificate(key.Provider(), keySpec, X509_ASN_ENCODING, type, toBeSigned, &algorithm,
                                       nullptr, der.data(), &size)) {
        return LastError();
    }
    der.resize(size);
    return S_OK;
}

// The key-provider property of a certificate (a buffer holding CRYPT_KEY_PROV_INFO), or empty.
std::vector<BYTE> KeyProviderOf(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    std::vector<BYTE> info;
    if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        info.resize(size);
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &size)) info.clear();
    }
    return info;
}

bool SamePublicKey(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return CertComparePublicKeyInfo(X509_ASN_ENCODING, &a->pCertInfo->SubjectPublicKeyInfo,
                                    &b->pCertInfo->SubjectPublicKeyInfo) != FALSE;
}

// Compares only the subject and issuer names; the signature is not checked.
bool IsSelfIssued(PCCERT_CONTEXT cert) {
    return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer) !=
           FALSE;
}

// The reply's certificates: a PKCS#7 message or a single certificate.
HRESULT OpenReply(const std::vector<BYTE>& der, Store& reply) {
    PCCERT_CONTEXT single = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (single) {
        reply.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        const bool added = reply.handle && CertAddCertificateContextToStore(reply.handle, single, CERT_STORE_ADD_ALWAYS,
                                                                            nullptr);
        CertFreeCertificateContext(single);
        return added ? S_OK : LastError();
    }
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    reply.handle = CertOpenStore(CERT_STORE_PROV_PKCS7, kEncoding, 0, 0, &blob);
    return reply.handle ? S_OK : CRYPT_E_ASN1_BADTAG;
}

// The certificate of the reply that certifies no other one of it (the subscriber's), or null.
PCCERT_CONTEXT FindLeaf(HCERTSTORE reply) {
    PCCERT_CONTEXT leaf = nullptr;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(reply, c)) != nullptr) {
        bool issuesAnother = false;
        PCCERT_CONTEXT other = nullptr;
        while ((other = CertEnumCertificatesInStore(reply, other)) != nullptr) {
            if (!CertCompareCertificate(X509_ASN_ENCODING, other->pCertInfo, c->pCertInfo) &&
                CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject, &other->pCertInfo->Issuer)) {
                issuesAnother = true;
            }
        }
        if (!issuesAnother && (!leaf || IsSelfIssued(leaf))) {
            if (leaf) CertFreeCertificateContext(leaf);
            leaf = CertDuplicateCertificateContext(c);
        }
    }
    return leaf;
}

// The chain of cert (with the reply's certificates at hand) must end in a trusted root.
// A chain engine of its own reads the "Root" store as it is now: Wine's default engine keeps
// the roots it read at its first use in the process and misses any trusted after that.
HRESULT CheckChain(PCCERT_CONTEXT cert, HCERTSTORE reply) {
    CERT_CHAIN_ENGINE_CONFIG config = {};
    config.cbSize = sizeof config;
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine)) return LastError();
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, cert, nullptr, reply, &para, 0, nullptr, &chain)) {
        const HRESULT hr = LastError();
        CertFreeCertificateChainEngine(engine);
        return hr;
    }
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    CertFreeCertificateChainEngine(engine);
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
    return S_OK;
}

// The key named by the pending request's property is there and is the certificate's key.
HRESULT CheckKey(const CRYPT_KEY_PROV_INFO& info, PCCERT_CONTEXT cert) {
    ProviderHandle provider;
    if (!CryptAcquireContextW(&provider.handle, info.pwszContainerName, info.pwszProvName, info.dwProvType,
                              info.dwFlags & CRYPT_MACHINE_KEYSET)) {
        return LastError();
    }
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(provider.handle, info.dwKeySpec, X509_ASN_ENCODING, nullptr, &size)) {
        return LastError();
    }
    std::vector<BYTE> key(size);
    if (!CryptExportPublicKeyInfo(provider.handle, info.dwKeySpec, X509_ASN_ENCODING,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key.data()), &size)) {
        return LastError();
    }
    return CertComparePublicKeyInfo(X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key.data()),
                                    &cert->pCertInfo->SubjectPublicKeyInfo)
               ? S_OK
               : NTE_BAD_PUBLIC_KEY;
}

// Replaces an equal certificate already in the store. The key property goes on the copy held by
// the store, not on the caller's context, and an empty buffer sets none.
HRESULT AddToUserStore(const wchar_t* name, PCCERT_CONTEXT cert, const std::vector<BYTE>& keyProvider) {
    Store store;
    store.handle = OpenUserStore(name);
    Cert added;
    if (!store.handle ||
        !CertAddCertificateContextToStore(store.handle, cert, CERT_STORE_ADD_REPLACE_EXISTING, &added.context)) {
        return LastError();
    }
    if (!keyProvider.empty() &&
        !CertSetCertificateContextProperty(added.context, CERT_KEY_PROV_INFO_PROP_ID, 0, keyProvider.data())) {
        return LastError();
    }
    return S_OK;
}

// Deleted through the registry store itself: Wine forgets a deletion made through the system
// store's collection when the context came from a find (docs/platform.md).
void RemovePending(PCCERT_CONTEXT pending) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(pending, CERT_SHA1_HASH_PROP_ID, hash, &size)) return;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                     L"REQUEST");
    if (!store) return;
    CRYPT_HASH_BLOB blob = {size, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    // A successful or failed delete both free found, so it is not freed again.
    if (found) CertDeleteCertificateFromStore(found);  // frees the context
    CertCloseStore(store, 0);
}

}  // namespace

// An unset error code becomes E_FAIL, so a failed call never reads as success.
HRESULT LastError() {
    const DWORD e = GetLastError();
    return e == 0 ? E_FAIL : HRESULT_FROM_WIN32(e);
}

// Any provider held before is released first. An empty container name is replaced by a new GUID
// name, and CRYPT_NEWKEYSET fails if that container already exists.
HRESULT CNewKey::Create(const KeySettings& settings) {
    Close();
    m_settings = settings;
    if (m_settings.container.empty()) {
        m_settings.container = NewContainerName();
    }
    const wchar_t* providerName = m_settings.provider.empty() ? nullptr : m_settings.provider.c_str();
    ProviderHandle provider;
    if (!CryptAcquireContextW(&provider.handle, m_settings.container.c_str(), providerName, m_settings.providerType,
                              CRYPT_NEWKEYSET)) {
        return LastError();
    }
    HCRYPTKEY key = 0;
    HRESULT hr = S_OK;
    if (!CryptGenKey(provider.handle, m_settings.keySpec, m_settings.genKeyFlags, &key)) {
        hr = LastError();
    } else {
        // Only the key handle is destroyed; the key itself stays in the container.
        CryptDestroyKey(key);
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(provider.handle, m_settings.keySpec, X509_ASN_ENCODING, nullptr, &size)) {
            hr = LastError();
        } else {
            m_publicKey.resize(size);
            if (!CryptExportPublicKeyInfo(provider.handle, m_settings.keySpec, X509_ASN_ENCODING,
                                          reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(m_publicKey.data()), &size)) {
                hr = LastError();
            }
        }
    }
    if (FAILED(hr)) {
        // No key came out of it: the empty container goes again.
        CryptReleaseContext(provider.handle, 0);
        provider.handle = 0;
        // The container is deleted so a failed attempt leaves nothing behind; the result of that
        // delete is ignored.
        HCRYPTPROV ignored = 0;
        CryptAcquireContextW(&ignored, m_settings.container.c_str(), providerName, m_settings.providerType,
                             CRYPT_DELETEKEYSET);
        m_publicKey.clear();
        return hr;
    }
    // Without a named provider the default one was used, and its name is recorded so KeepPending
    // can write it into the key property.
    if (m_settings.provider.empty()) {
        m_settings.provider = ProviderNameOf(provider.handle);
    }
    // Ownership moves to m_provider; zeroing the local handle keeps its destructor from releasing
    // it.
    m_provider = provider.handle;
    provider.handle = 0;
    return S_OK;
}

void CNewKey::Close() {
    // Releasing the context is also what makes Wine's RSA provider write the new key to its store.
    if (m_provider) {
        CryptReleaseContext(m_provider, 0);
        m_provider = 0;
    }
}

bool IsObjectId(const std::wstring& text) {
    // The first arc must be 0, 1 or 2, then a dot, then digits with single dots and no trailing
    // dot: "1.3.6" passes, "3.1", "1." and "1.2." fail.
    if (text.size() < 3 || (text[0] != L'0' && text[0] != L'1' && text[0] != L'2') || text[1] != L'.') {
        return false;
    }
    for (size_t i = 2; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'.') {
            if (text[i - 1] == L'.' || i + 1 == text.size()) return false;
        } else if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

HRESULT EncodeKeyUsage(const std::vector<std::string>& oids, std::vector<BYTE>& value) {
    std::vector<LPSTR> list;
    // The list points into the caller's strings; an empty list encodes an empty sequence.
    for (const std::string& oid : oids) list.push_back(const_cast<LPSTR>(oid.c_str()));
    CERT_ENHKEY_USAGE usage = {static_cast<DWORD>(list.size()), list.data()};
    return Encode(X509_ENHANCED_KEY_USAGE, &usage, value);
}

// The name match ignores case. Any other hash gives null, which callers must handle.
const char* SignatureAlgorithmFor(const std::wstring& hashName) {
    if (_wcsicmp(hashName.c_str(), L"SHA1") == 0 || _wcsicmp(hashName.c_str(), L"SHA-1") == 0 ||
        _wcsicmp(hashName.c_str(), L"SHA") == 0) {
        return szOID_RSA_SHA1RSA;
    }
    if (_wcsicmp(hashName.c_str(), L"MD5") == 0) return szOID_RSA_MD5RSA;
    return nullptr;
}

HRESULT SignRequest(CNewKey& key, const std::vector<BYTE>& subject, const std::vector<Extension>& extensions,
                    const char* signatureOid, std::vector<BYTE>& request) {
    // Needs a key from Create that is still open; NTE_BAD_KEY otherwise.
    if (!key.Opened()) return NTE_BAD_KEY;
    std::vector<CERT_EXTENSION> list;
    for (const Extension& e : extensions) {
        CERT_EXTENSION x = {const_cast<char*>(e.oid.c_str()), e.critical ? TRUE : FALSE,
                            {static_cast<DWORD>(e.value.size()), const_cast<BYTE*>(e.value.data())}};
        list.push_back(x);
    }
    CERT_EXTENSIONS all = {static_cast<DWORD>(list.size()), list.data()};
    std::vector<BYTE> encodedExtensions, publicKey, attributes;
    HRESULT hr = Encode(X509_EXTENSIONS, &all, encodedExtensions);
    // The public key is re-encoded from the structure Create exported into PublicKey().
    if (SUCCEEDED(hr)) hr = Encode(X509_PUBLIC_KEY_INFO, key.PublicKey().data(), publicKey);
    CRYPT_ATTR_BLOB value = {static_cast<DWORD>(encodedExtensions.size()), encodedExtensions.data()};
    CRYPT_ATTRIBUTE attribute = {const_cast<char*>(szOID_RSA_certExtensions), 1, &value};
    // With no extensions the attribute count is zero, so the attributes encode to an empty SET.
    CRYPT_ATTRIBUTES attributeList = {list.empty() ? 0u : 1u, &attribute};
    if (SUCCEEDED(hr)) hr = Encode(PKCS_ATTRIBUTES, &attributeList, attributes);
    if (FAILED(hr)) return hr;

    // CertificationRequestInfo ::= SEQUENCE { version INTEGER (0), subject Name,
    //   subjectPKInfo SubjectPublicKeyInfo, attributes [0] IMPLICIT SET OF Attribute }.
    // Composed here from encoded parts: Wine 8 has no encoder for X509_CERT_REQUEST_TO_BE_SIGNED,
    // so CryptSignAndEncodeCertificate cannot make a request there; CryptSignCertificate and the
    // X509_CERT encoding are what it would do next on Windows.
    attributes[0] = 0xA0;  // SET OF (0x31) as the context tag [0]
    // INTEGER tag, length 1, value 0: the version field.
    std::vector<BYTE> content = {0x02, 0x01, 0x00};
    content.insert(content.end(), subject.begin(), subject.end());
    content.insert(content.end(), publicKey.begin(), publicKey.end());
    content.insert(content.end(), attributes.begin(), attributes.end());
    // Wraps version, subject, key and attributes into the outer SEQUENCE that gets signed.
    const std::vector<BYTE> toBeSigned = DerElement(0x30, content);

    CRYPT_ALGORITHM_IDENTIFIER algorithm = {const_cast<char*>(signatureOid), {0, nullptr}};
    const DWORD keySpec = key.Settings().keySpec;
    DWORD size = 0;
    // The signature covers these exact bytes, measured first and then produced.
    if (!CryptSignCertificate(key.Provider(), keySpec, X509_ASN_ENCODING, toBeSigned.data(),
                              static_cast<DWORD>(toBeSigned.size()), &algorithm, nullptr, nullptr, &size)) {
        return LastError();
    }
    std::vector<BYTE> signature(size);
    if (!CryptSignCertificate(key.Provider(), keySpec, X509_ASN_ENCODING, toBeSigned.data(),
                              static_cast<DWORD>(toBeSigned.size()), &algorithm, nullptr, signature.data(), &size)) {
        return LastError();
    }
    CERT_SIGNED_CONTENT_INFO signedInfo = {};
    signedInfo.ToBeSigned = {static_cast<DWORD>(toBeSigned.size()), const_cast<BYTE*>(toBeSigned.data())};
    signedInfo.SignatureAlgorithm = algorithm;
    signedInfo.Signature = {size, signature.data(), 0};
    // The signed request is the to-be-signed bytes, the algorithm and the signature, encoded as a
    // signed-content structure.
    return Encode(X509_CERT, &signedInfo, request);
}

HRESULT KeepPending(CNewKey& key, const std::vector<BYTE>& subject, const char* signatureOid) {
    if (!key.Opened()) return NTE_BAD_KEY;
    // A positive serial number: CryptoAPI keeps it least significant byte first.
    BYTE serial[16];
    GUID guid;
    CoCreateGuid(&guid);
    memcpy(serial, &guid, sizeof serial);
    serial[15] = static_cast<BYTE>((serial[15] & 0x7F) | 0x01);

    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    info.SignatureAlgorithm.pszObjId = const_cast<char*>(signatureOid);
    info.Issuer = info.Subject = {static_cast<DWORD>(subject.size()), const_cast<BYTE*>(subject.data())};
    GetSystemTimeAsFileTime(&info.NotBefore);
    ULARGE_INTEGER t = {{info.NotBefore.dwLowDateTime, info.NotBefore.dwHighDateTime}};
    // One year in 100-nanosecond ticks: 31,536,000 seconds × 10,000,000 = 315,360,000,000,000.
    t.QuadPart += 365ULL * 24 * 3600 * 10000000ULL;
    info.NotAfter = {t.LowPart, t.HighPart};
    // A shallow copy: its pointers still point into the key's stored public key, which must
    // outlive the signing.
    info.SubjectPublicKeyInfo = *reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(key.PublicKey().data());
    std::vector<BYTE> der;
    HRESULT hr = SignAndEncode(key, X509_CERT_TO_BE_SIGNED, &info, signatureOid, der);
    if (FAILED(hr)) return hr;

    const KeySettings& s = key.Settings();
    // Records the container, provider, type and key spec with flags 0, the user keyset, so
    // CheckKey can reopen the key when the reply arrives.
    CRYPT_KEY_PROV_INFO provider = {};
    provider.pwszContainerName = const_cast<wchar_t*>(s.container.c_str());
    provider.pwszProvName = const_cast<wchar_t*>(s.provider.c_str());
    provider.dwProvType = s.providerType;
    provider.dwKeySpec = s.keySpec;
    Store store;
    store.handle = OpenUserStore(L"REQUEST");
    Cert added;
    // CERT_STORE_ADD_NEW fails if the same certificate is already in the store.
    if (!store.handle || !CertAddEncodedCertificateToStore(store.handle, X509_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW,
                                                           &added.context) ||
        !CertSetCertificateContextProperty(added.context, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider)) {
        return LastError();
    }
    return S_OK;
}

HRESULT EncodeString(const std::vector<BYTE>& der, LONG encoding, std::wstring& text) {
    // Only the three base64 forms are accepted; any other encoding is E_INVALIDARG.
    if (encoding != CRYPT_STRING_BASE64HEADER && encoding != CRYPT_STRING_BASE64 &&
        encoding != CRYPT_STRING_BASE64REQUESTHEADER) {
        return E_INVALIDARG;
    }
    DWORD size = 0;
    if (!CryptBinaryToStringW(der.data(), static_cast<DWORD>(der.size()), static_cast<DWORD>(encoding), nullptr,
                              &size)) {
        return LastError();
    }
    // The measuring call counts the terminator and the filling call does not, so text gets exactly
    // the characters.
    std::vector<wchar_t> buffer(size + 1);
    if (!CryptBinaryToStringW(der.data(), static_cast<DWORD>(der.size()), static_cast<DWORD>(encoding), buffer.data(),
                              &size)) {
        return LastError();
    }
    text.assign(buffer.data(), size);
    return S_OK;
}

HRESULT InstallReply(const std::wstring& text, DWORD encoding, const InstallRules& rules) {
    DWORD size = 0;
    // Empty text and text that does not decode both give CRYPT_E_ASN1_BADTAG.
    if (text.empty() ||
        !CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), encoding, nullptr, &size, nullptr,
                              nullptr)) {
        return CRYPT_E_ASN1_BADTAG;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), encoding, der.data(), &size, nullptr,
                              nullptr)) {
        return CRYPT_E_ASN1_BADTAG;
    }
    der.resize(size);
    Store reply;
    HRESULT hr = OpenReply(der, reply);
    if (FAILED(hr)) return hr;

    // The certificate that answers a pending request, and that request.
    Store requests;
    requests.handle = OpenUserStore(L"REQUEST");
    if (!requests.handle) return LastError();
    Cert issued, pending;
    PCCERT_CONTEXT c = nullptr;
    // Takes the first reply certificate whose public key matches any pending request. On a match,
    // p is freed by hand because breaking out leaves it held.
    while (!issued.context && (c = CertEnumCertificatesInStore(reply.handle, c)) != nullptr) {
        PCCERT_CONTEXT p = nullptr;
        while ((p = CertEnumCertificatesInStore(requests.handle, p)) != nullptr) {
            if (SamePublicKey(c, p)) {
                issued.context = CertDuplicateCertificateContext(c);
                pending.context = CertDuplicateCertificateContext(p);
                CertFreeCertificateContext(p);
                break;
            }
        }
    }
    // A match stops the outer loop with c still held; freeing it and resetting c lets the later
    // loop start again from the first certificate.
    if (c) {
        CertFreeCertificateContext(c);
        c = nullptr;
    }
    if (!issued.context) {
        // Without a matching request, installation either fails or takes the leaf of the reply,
        // which then goes into "MY" with no key property.
        if (rules.pendingRequired) return CRYPT_E_NOT_FOUND;
        issued.context = FindLeaf(reply.handle);
        if (!issued.context) return CRYPT_E_NOT_FOUND;
    }
    if (rules.checkChain) {
        hr = CheckChain(issued.context, reply.handle);
        if (FAILED(hr)) return hr;
    }
    std::vector<BYTE> keyProvider;
    // A matched request must carry its key property, and that key must be the certificate's key.
    if (pending.context) {
        keyProvider = KeyProviderOf(pending.context);
        if (keyProvider.empty()) return CRYPT_E_NOT_FOUND;
        hr = CheckKey(*reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(keyProvider.data()), issued.context);
        if (FAILED(hr)) return hr;
    }
    hr = AddToUserStore(L"MY", issued.context, keyProvider);
    if (FAILED(hr)) return hr;
    // The authorities' certificates that came with it.
    while ((c = CertEnumCertificatesInStore(reply.handle, c)) != nullptr) {
        if (CertCompareCertificate(X509_ASN_ENCODING, c->pCertInfo, issued.context->pCertInfo)) continue;
        if (!IsSelfIssued(c)) {
            AddToUserStore(L"CA", c, {});
        } else if (rules.installRoot) {
            AddToUserStore(L"Root", c, {});
        }
    }
    // The pending entry goes only once the certificate is in "MY".
    if (pending.context) RemovePending(pending.context);
    return S_OK;
}

}  // namespace enrollstandin
