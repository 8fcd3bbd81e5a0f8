#include "enroll_support.h"

#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <sstream>

namespace enrolltest {
namespace {

// Used only for the PKCS#7 save below, which takes both the certificate and the message encoding
// types.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Two calls to CryptDecodeObjectEx: the first gets the size and the second decodes into buffer.
// The decoded structure's pointers point into buffer, so buffer must outlive every use of the cast
// result.
bool DecodeInto(LPCSTR type, const BYTE* data, DWORD size, std::vector<BYTE>& buffer) {
    DWORD n = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, 0, nullptr, nullptr, &n)) return false;
    buffer.resize(n);
    return CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, 0, nullptr, buffer.data(), &n) != FALSE;
}

// One DER element with a definite length.
struct DerElement {
    BYTE tag = 0;
    // The whole element, tag and length octets included, runs from begin for size bytes.
    const BYTE* begin = nullptr;  // the whole element
    size_t size = 0;
    // Points just past the tag and length octets.
    const BYTE* content = nullptr;
    size_t contentSize = 0;
};

// Reads the element at p (advancing p past it); false when it does not fit before end.
bool ReadElement(const BYTE*& p, const BYTE* end, DerElement& e) {
    // Needs a tag byte and at least one length byte.
    if (end - p < 2) return false;
    e.begin = p;
    e.tag = p[0];
    size_t length = p[1];
    const BYTE* q = p + 2;
    // Long form: the low seven bits count the big-endian length bytes that follow. For example,
    // 0x82 0x01 0x00 gives count 2 and length 256. A count of 0 is rejected, and so is a count
    // wider than size_t, so the shift cannot overflow.
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(size_t) || static_cast<size_t>(end - q) < count) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | *q++;
    }
    // The content must fit before end, so a truncated element fails and p is left where it was.
    if (static_cast<size_t>(end - q) < length) return false;
    e.content = q;
    e.contentSize = length;
    // For a short-form length the header is 2 bytes, so the size is 2 plus the length.
    e.size = static_cast<size_t>(q - p) + length;
    p = q + length;
    return true;
}

// Same two-call pattern as DecodeInto. An empty vector means the first call failed.
std::vector<BYTE> Encode(LPCSTR type, const void* structure) {
    DWORD n = 0;
    std::vector<BYTE> der;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, structure, 0, nullptr, nullptr, &n)) return der;
    der.resize(n);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, type, structure, 0, nullptr, der.data(), &n)) der.clear();
    der.resize(n);
    return der;
}

// CRYPT_STRING_BASE64 output carries CRLF line breaks.
std::string Base64(const std::vector<BYTE>& der) {
    DWORD n = 0;
    CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, nullptr, &n);
    std::string text(n, '\0');
    CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, &text[0], &n);
    // The filling call reports a size without the terminating zero, so this trims it.
    text.resize(n);
    return text;
}

// Empty when the certificate has no key-provider property or the read fails.
std::vector<BYTE> KeyProperty(PCCERT_CONTEXT cert) {
    DWORD n = 0;
    std::vector<BYTE> info;
    if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
        info.resize(n);
        if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &n)) info.clear();
    }
    return info;
}

// installed is set even when the property is missing; provider and container then stay empty.
InstalledKey KeyOf(PCCERT_CONTEXT cert) {
    InstalledKey key;
    key.installed = true;
    std::vector<BYTE> info = KeyProperty(cert);
    if (!info.empty()) {
        const auto* p = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info.data());
        // Null names become empty strings so the fields can always be compared.
        key.provider = p->pwszProvName ? p->pwszProvName : L"";
        key.container = p->pwszContainerName ? p->pwszContainerName : L"";
        key.keySpec = p->dwKeySpec;
    }
    return key;
}

// Finds a certificate by its SHA-1 thumbprint. The caller gets a context that it must free, or
// pass to CertDeleteCertificateFromStore, which frees it.
PCCERT_CONTEXT FindByHash(HCERTSTORE store, const std::vector<BYTE>& certificate) {
    BYTE hash[20];
    DWORD n = sizeof hash;
    if (!CryptHashCertificate(0, CALG_SHA1, 0, certificate.data(), static_cast<DWORD>(certificate.size()), hash, &n)) {
        return nullptr;
    }
    CRYPT_HASH_BLOB blob = {n, hash};
    return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
}

// Opens the current user's registry-backed system store. Returns null on failure, which every
// caller checks.
HCERTSTORE OpenRegistryStore(const wchar_t* name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// Thumbprints first, deletions after: deleting while enumerating loops for ever under Wine.
void DeleteMatching(const wchar_t* storeName, bool (*match)(PCCERT_CONTEXT, const void*), const void* context,
                    bool withKeys) {
    // A store that will not open means there is nothing to delete.
    HCERTSTORE store = OpenRegistryStore(storeName);
    if (!store) return;
    std::vector<std::vector<BYTE>> hashes;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        if (!match(c, context)) continue;
        // Copies the encoded bytes, because the next enumeration call frees c.
        hashes.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    for (const auto& der : hashes) {
        // Looks each certificate up again by thumbprint; one already gone is skipped.
        PCCERT_CONTEXT found = FindByHash(store, der);
        if (!found) continue;
        if (withKeys) {
            const InstalledKey key = KeyOf(found);
            // The key container goes first, while the certificate still names it.
            if (!key.container.empty()) DeleteContainer(key.provider, key.container);
        }
        CertDeleteCertificateFromStore(found);
    }
    CertCloseStore(store, 0);
}

// The authority's certificate out of the user's "Root" and "CA" stores.
void RemoveAuthority(const std::vector<BYTE>& der) {
    // An empty certificate means there is nothing to look up.
    if (der.empty()) return;
    for (const wchar_t* name : {L"Root", L"CA"}) {
        HCERTSTORE store = OpenRegistryStore(name);
        if (!store) continue;
        PCCERT_CONTEXT found = FindByHash(store, der);
        if (found) CertDeleteCertificateFromStore(found);
        CertCloseStore(store, 0);
    }
}

}  // namespace

// Dotted OIDs of the name attributes commonName, countryName, stateOrProvinceName, localityName,
// organizationName, organizationalUnitName and the PKCS#9 emailAddress.
const char kCn[] = "2.5.4.3", kC[] = "2.5.4.6", kS[] = "2.5.4.8", kL[] = "2.5.4.7", kO[] = "2.5.4.10",
           kOu[] = "2.5.4.11", kE[] = "1.2.840.113549.1.9.1";
// The extended key usage for client authentication.
const char kClientAuth[] = "1.3.6.1.5.5.7.3.2";

// The log path holds this process id, so parallel runs do not share a file. A leftover file is
// deleted first. The path reaches code in this process through QUORVAN_STANDIN_LOG, and any forced
// failures are cleared.
CallLog::CallLog() {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    m_path = std::string(dir) + "enroll_calls_" + std::to_string(GetCurrentProcessId()) + ".log";
    Clear();
    SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", m_path.c_str());
    FailCalls(nullptr);
}

// Undoes the constructor: removes both environment variables and then the file.
CallLog::~CallLog() {
    SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", nullptr);
    FailCalls(nullptr);
    DeleteFileA(m_path.c_str());
}

// A missing file yields no lines.
std::vector<std::string> CallLog::Lines() const {
    std::ifstream in(m_path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void CallLog::Clear() const {
    DeleteFileA(m_path.c_str());
}

// A null list removes the variable, so no call is forced to fail.
void FailCalls(const char* list) {
    SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", list);
}

// decoded stays false unless every step below succeeds; whatever was filled in before a failure
// remains.
Request DecodeRequest(const std::string& base64) {
    Request r;
    DWORD n = 0;
    if (!CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr, &n,
                              nullptr, nullptr)) {
        return r;
    }
    r.der.resize(n);
    CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, r.der.data(), &n,
                         nullptr, nullptr);
    r.der.resize(n);
    std::vector<BYTE> signedBuffer;
    // X509_CERT decodes the generic signed wrapper (to-be-signed bytes, algorithm and signature),
    // which a PKCS#10 request shares with a certificate.
    if (!DecodeInto(X509_CERT, r.der.data(), n, signedBuffer)) return r;
    const auto* signedInfo = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(signedBuffer.data());
    r.signatureOid = signedInfo->SignatureAlgorithm.pszObjId;

    // CertificationRequestInfo, taken apart by hand: Wine 8 cannot decode
    // X509_CERT_REQUEST_TO_BE_SIGNED. SEQUENCE { version, subject, subjectPKInfo, [0] attributes }.
    const BYTE* p = signedInfo->ToBeSigned.pbData;
    const BYTE* end = p + signedInfo->ToBeSigned.cbData;
    DerElement info, version, subject, publicKey, attributes;
    // The CertificationRequestInfo must be a SEQUENCE (0x30).
    if (!ReadElement(p, end, info) || info.tag != 0x30) return r;
    // Descends into the sequence, so the next reads cannot run past it.
    p = info.content;
    end = info.content + info.contentSize;
    if (!ReadElement(p, end, version) || !ReadElement(p, end, subject) || !ReadElement(p, end, publicKey) ||
        !ReadElement(p, end, attributes) || attributes.tag != 0xA0) {
        return r;
    }
    // Kept as encoded bytes, so Issue can copy the subject into the certificate unchanged.
    r.subjectDer.assign(subject.begin, subject.begin + subject.size);
    if (!DecodeInto(X509_PUBLIC_KEY_INFO, publicKey.begin, static_cast<DWORD>(publicKey.size), r.publicKey)) return r;
    auto* key = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(r.publicKey.data());
    CRYPT_DATA_BLOB whole = {n, r.der.data()};
    // Checks the signature over the whole request against the request's own public key.
    r.signatureValid = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB,
                                                         &whole, CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY, key, 0,
                                                         nullptr) != FALSE;
    r.keyBits = CertGetPublicKeyLength(X509_ASN_ENCODING, key);
    std::vector<BYTE> nameBuffer;
    if (DecodeInto(X509_UNICODE_NAME, subject.begin, static_cast<DWORD>(subject.size), nameBuffer)) {
        const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(nameBuffer.data());
        for (DWORD i = 0; i < name->cRDN; ++i) {
            for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
                const CERT_RDN_ATTR& a = name->rgRDN[i].rgRDNAttr[j];
                // Up to the first zero: Wine counts a terminating zero in UTF8String values.
                const auto* text = reinterpret_cast<const wchar_t*>(a.Value.pbData);
                r.subject.push_back({a.pszObjId, a.dwValueType,
                                     std::wstring(text, wcsnlen(text, a.Value.cbData / sizeof(wchar_t)))});
            }
        }
    }
    // The attributes are a SET OF Attribute under the tag [0].
    std::vector<BYTE> set(attributes.begin, attributes.begin + attributes.size), attributesBuffer;
    // The [0] tag is implicit over the SET contents, so swapping in the SET tag (0x31) lets
    // PKCS_ATTRIBUTES decode the same bytes.
    set[0] = 0x31;
    if (!DecodeInto(PKCS_ATTRIBUTES, set.data(), static_cast<DWORD>(set.size()), attributesBuffer)) return r;
    const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributesBuffer.data());
    for (DWORD i = 0; i < list->cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = list->rgAttr[i];
        // Only the extensionRequest attribute is read, and only its first value.
        if (std::string(attribute.pszObjId) != szOID_RSA_certExtensions || attribute.cValue < 1) continue;
        std::vector<BYTE> extensionsBuffer;
        if (!DecodeInto(X509_EXTENSIONS, attribute.rgValue[0].pbData, attribute.rgValue[0].cbData, extensionsBuffer)) {
            continue;
        }
        const auto* extensions = reinterpret_cast<const CERT_EXTENSIONS*>(extensionsBuffer.data());
        for (DWORD e = 0; e < extensions->cExtension; ++e) {
            const CERT_EXTENSION& x = extensions->rgExtension[e];
            std::vector<BYTE> usageBuffer;
            if (std::string(x.pszObjId) == szOID_ENHANCED_KEY_USAGE &&
                DecodeInto(X509_ENHANCED_KEY_USAGE, x.Value.pbData, x.Value.cbData, usageBuffer)) {
                const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(usageBuffer.data());
                for (DWORD u = 0; u < usage->cUsageIdentifier; ++u) {
                    r.keyUsages.push_back(usage->rgpszUsageIdentifier[u]);
                }
            }
        }
    }
    // Set last, so true means the whole request was taken apart.
    r.decoded = true;
    return r;
}

// Creates a per-process signing-key container, deleted first in case one is left over. On any
// failure the constructor returns early with m_der empty. Otherwise it exports the public key,
// builds the name CN=name and self-signs.
TestCa::TestCa(const std::wstring& name) {
    m_container = L"quorvan-enroll-ca-" + std::to_wstring(GetCurrentProcessId());
    DeleteContainer(MS_ENHANCED_PROV_W, m_container);
    HCRYPTKEY key = 0;
    if (!CryptAcquireContextW(&m_provider, m_container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET) ||
        !CryptGenKey(m_provider, AT_SIGNATURE, 2048u << 16, &key)) {
        return;
    }
    CryptDestroyKey(key);
    DWORD n = 0;
    // Sizing call; the filling call below is the one checked.
    CryptExportPublicKeyInfo(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &n);
    std::vector<BYTE> publicKey(n);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data());
    if (!CryptExportPublicKeyInfo(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, info, &n)) return;
    n = 0;
    const std::wstring x500 = L"CN=" + name;
    CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &n, nullptr);
    std::vector<BYTE> subject(n);
    if (!CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, subject.data(), &n, nullptr)) {
        return;
    }
    CERT_NAME_BLOB subjectBlob = {n, subject.data()};
    // m_der is still empty here, so Sign takes the self-signed path: the issuer is the subject and
    // the certificate is marked as a CA.
    m_der = Sign(*info, subjectBlob, {});
}

TestCa::~TestCa() {
    Untrust();
    // The handle is released before its container is deleted.
    if (m_provider) CryptReleaseContext(m_provider, 0);
    DeleteContainer(MS_ENHANCED_PROV_W, m_container);
}

std::vector<BYTE> TestCa::Sign(const CERT_PUBLIC_KEY_INFO& key, const CERT_NAME_BLOB& subject,
                               const std::vector<std::string>& usages) const {
    const bool selfSigned = m_der.empty();
    std::vector<BYTE> issuerBuffer;
    // After the first certificate, the issuer is copied out of the CA certificate. The copy is
    // needed because the name blob would dangle once the context is freed.
    CERT_NAME_BLOB issuer = subject;
    if (!selfSigned) {
        PCCERT_CONTEXT ca =
            CertCreateCertificateContext(X509_ASN_ENCODING, m_der.data(), static_cast<DWORD>(m_der.size()));
        if (!ca) return {};
        const CERT_NAME_BLOB& name = ca->pCertInfo->Subject;
        issuerBuffer.assign(name.pbData, name.pbData + name.cbData);
        CertFreeCertificateContext(ca);
        issuer = {static_cast<DWORD>(issuerBuffer.size()), issuerBuffer.data()};
    }
    std::vector<CERT_EXTENSION> extensions;
    // cA is set only on the self-signed certificate; no path length limit is set.
    CERT_BASIC_CONSTRAINTS2_INFO basic = {selfSigned ? TRUE : FALSE, FALSE, 0};
    std::vector<BYTE> basicDer = Encode(X509_BASIC_CONSTRAINTS2, &basic);
    // Basic constraints are marked critical; the usage extension below is not.
    extensions.push_back({const_cast<char*>(szOID_BASIC_CONSTRAINTS2), TRUE,
                          {static_cast<DWORD>(basicDer.size()), basicDer.data()}});
    std::vector<LPSTR> usageList;
    // The pointers borrow the strings in usages, which outlive the encoding.
    for (const std::string& u : usages) usageList.push_back(const_cast<LPSTR>(u.c_str()));
    CERT_ENHKEY_USAGE usage = {static_cast<DWORD>(usageList.size()), usageList.data()};
    // The extended key usage extension is added only when usages are requested.
    std::vector<BYTE> usageDer = usageList.empty() ? std::vector<BYTE>() : Encode(X509_ENHANCED_KEY_USAGE, &usage);
    if (!usageDer.empty()) {
        extensions.push_back({const_cast<char*>(szOID_ENHANCED_KEY_USAGE), FALSE,
                              {static_cast<DWORD>(usageDer.size()), usageDer.data()}});
    }
    BYTE serial[16];
    GUID guid;
    CoCreateGuid(&guid);
    memcpy(serial, &guid, sizeof serial);
    // Serial blobs are little-endian, so byte 15 is the most significant. Clearing its top bit
    // keeps the serial positive, and setting its low bit keeps it non-zero at the full 16 bytes.
    serial[15] = static_cast<BYTE>((serial[15] & 0x7F) | 0x01);
    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    info.SerialNumber = {sizeof serial, serial};
    info.SignatureAlgorithm.pszObjId = const_cast<char*>(szOID_RSA_SHA1RSA);
    info.Issuer = issuer;
    info.Subject = subject;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t = {{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts 100-nanosecond ticks, so an hour is 3600 × 10^7. The certificate is valid
    // from one hour ago to 24 × 365 hours ahead.
    const ULONGLONG hour = 3600ULL * 10000000ULL;
    ULARGE_INTEGER from = t, to = t;
    from.QuadPart -= hour;
    to.QuadPart += 24 * 365 * hour;
    info.NotBefore = {from.LowPart, from.HighPart};
    info.NotAfter = {to.LowPart, to.HighPart};
    info.SubjectPublicKeyInfo = key;
    info.cExtension = static_cast<DWORD>(extensions.size());
    info.rgExtension = extensions.data();
    CRYPT_ALGORITHM_IDENTIFIER algorithm = {const_cast<char*>(szOID_RSA_SHA1RSA), {0, nullptr}};
    DWORD n = 0;
    // Sizing call, then the real signature with the CA's AT_SIGNATURE key, using SHA-1 with RSA.
    if (!CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &algorithm, nullptr, nullptr, &n)) {
        return {};
    }
    std::vector<BYTE> der(n);
    if (!CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &algorithm, nullptr, der.data(), &n)) {
        return {};
    }
    der.resize(n);
    return der;
}

std::vector<BYTE> TestCa::Issue(const Request& request) const {
    // Empty when the CA failed to build or the request was not fully decoded.
    if (!Ready() || !request.decoded) return {};
    CERT_NAME_BLOB subject = {static_cast<DWORD>(request.subjectDer.size()),
                              const_cast<BYTE*>(request.subjectDer.data())};
    // Copies the request's subject, public key and requested extended key usages into a
    // certificate signed by this CA.
    return Sign(*reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(request.publicKey.data()), subject, request.keyUsages);
}

// Issues a client-authentication certificate for a 1024-bit key that no test keeps. Its container
// is deleted before and after, so only the public half survives in the certificate. Returns empty
// on any failure.
std::vector<BYTE> TestCa::IssueForNewKey(const std::wstring& subject) const {
    const std::wstring container = m_container + L"-other";
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    std::vector<BYTE> der;
    DeleteContainer(MS_ENHANCED_PROV_W, container);
    if (CryptAcquireContextW(&provider, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET) &&
        CryptGenKey(provider, AT_KEYEXCHANGE, 1024u << 16, &key)) {
        CryptDestroyKey(key);
        DWORD n = 0;
        CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &n);
        std::vector<BYTE> publicKey(n);
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(publicKey.data());
        DWORD nameSize = 0;
        const std::wstring x500 = L"CN=" + subject;
        CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &nameSize, nullptr);
        std::vector<BYTE> name(nameSize);
        // Both the public-key export and the name conversion must succeed before signing.
        if (CryptExportPublicKeyInfo(provider, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &n) &&
            CertStrToNameW(X509_ASN_ENCODING, x500.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &nameSize,
                           nullptr)) {
            CERT_NAME_BLOB blob = {nameSize, name.data()};
            der = Sign(*info, blob, {kClientAuth});
        }
    }
    if (provider) CryptReleaseContext(provider, 0);
    DeleteContainer(MS_ENHANCED_PROV_W, container);
    return der;
}

bool TestCa::Trust() const {
    return TrustRoot(m_der);
}

void TestCa::Untrust() const {
    RemoveAuthority(m_der);
}

// Puts each certificate into a memory store, duplicates kept, and saves it as a PKCS#7 message
// with a sizing call and a filling call. The message is returned in base64, optionally between
// BEGIN and END lines.
std::string Pkcs7Reply(const std::vector<std::vector<BYTE>>& certificates, bool headerLines) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const auto& der : certificates) {
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    CRYPT_DATA_BLOB blob = {0, nullptr};
    CertSaveStore(store, kEncoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &blob, 0);
    std::vector<BYTE> message(blob.cbData);
    blob.pbData = message.data();
    CertSaveStore(store, kEncoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &blob, 0);
    message.resize(blob.cbData);
    CertCloseStore(store, 0);
    const std::string body = Base64(message);
    // The body already ends in CRLF, so the END line starts on its own line.
    return headerLines ? "-----BEGIN PKCS7-----\r\n" + body + "-----END PKCS7-----\r\n" : body;
}

std::string CertificateReply(const std::vector<BYTE>& certificate) {
    return Base64(certificate);
}

InstalledKey FindInMy(const std::vector<BYTE>& certificate) {
    InstalledKey key;
    // Opens the logical system store rather than the registry one used elsewhere. If the store or
    // certificate is missing, a default InstalledKey is returned.
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    if (!my) return key;
    PCCERT_CONTEXT found = FindByHash(my, certificate);
    if (found) {
        key = KeyOf(found);
        CertFreeCertificateContext(found);
    }
    CertCloseStore(my, 0);
    return key;
}

bool IsInUserStore(const wchar_t* name, const std::vector<BYTE>& certificate) {
    HCERTSTORE store = OpenRegistryStore(name);
    if (!store) return false;
    PCCERT_CONTEXT found = FindByHash(store, certificate);
    if (found) CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    // Only the pointer value is compared; the context was already freed.
    return found != nullptr;
}

std::vector<InstalledKey> PendingRequests() {
    std::vector<InstalledKey> keys;
    HCERTSTORE store = OpenRegistryStore(L"REQUEST");
    if (!store) return keys;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) keys.push_back(KeyOf(c));
    CertCloseStore(store, 0);
    return keys;
}

bool TrustRoot(const std::vector<BYTE>& certificate) {
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    // Fails when the store will not open or the certificate is empty. Replacing an existing copy
    // lets repeated trusts succeed.
    const bool ok = root && !certificate.empty() &&
                    CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, certificate.data(),
                                                     static_cast<DWORD>(certificate.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (root) CertCloseStore(root, 0);
    return ok;
}

void CleanUp(const std::wstring& marker, const std::vector<std::vector<BYTE>>& authorities) {
    // Every pending request goes, with its key, whatever its subject.
    DeleteMatching(L"REQUEST", [](PCCERT_CONTEXT, const void*) { return true; }, nullptr, true);
    DeleteMatching(
        L"MY",
        [](PCCERT_CONTEXT c, const void* m) {
            // The first call returns the size, terminator included. That terminator stays inside
            // name, which does not affect find.
            const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
            std::wstring name(n, L'\0');
            CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, &name[0], n);
            // The context is the marker; a certificate matches when the marker appears anywhere in
            // its subject string.
            return name.find(*static_cast<const std::wstring*>(m)) != std::wstring::npos;
        },
        &marker, true);
    for (const auto& der : authorities) RemoveAuthority(der);
}

// exists stays false when the container will not open silently or has no key of keySpec.
// Exportability is probed by sizing a PRIVATEKEYBLOB export, which fails for a key that cannot be
// exported.
KeyFacts InspectKey(const std::wstring& provider, const std::wstring& container, DWORD keySpec) {
    KeyFacts facts;
    HCRYPTPROV p = 0;
    if (!CryptAcquireContextW(&p, container.c_str(), provider.c_str(), PROV_RSA_FULL, CRYPT_SILENT)) return facts;
    HCRYPTKEY key = 0;
    if (CryptGetUserKey(p, keySpec, &key)) {
        facts.exists = true;
        DWORD n = sizeof facts.bits;
        CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&facts.bits), &n, 0);
        DWORD size = 0;
        facts.exportable = CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size) != FALSE;
        CryptDestroyKey(key);
    }
    CryptReleaseContext(p, 0);
    return facts;
}

void DeleteContainer(const std::wstring& provider, const std::wstring& container) {
    HCRYPTPROV ignored = 0;
    // An empty provider name selects the default provider for PROV_RSA_FULL. The result is
    // ignored, so a missing container is not an error.
    CryptAcquireContextW(&ignored, container.c_str(), provider.empty() ? nullptr : provider.c_str(), PROV_RSA_FULL,
                         CRYPT_DELETEKEYSET);
}

// Blocks until EnrollWorkerThread finishes and returns its exit code, or -1 when no thread could
// be started. Waiting keeps task alive for the whole run.
long RunWorker(EnrollTask& task) {
    HANDLE thread = CreateThread(nullptr, 0, EnrollWorkerThread, &task, 0, nullptr);
    if (!thread) return -1;
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return static_cast<long>(code);
}

EnrollTask CreateRequestTask(const char* country, const char* name, const char* csp, const char* container,
                             int keylen, char** text, int* length) {
    static const char kEmpty[] = "";
    EnrollTask task;
    // Slot 0 holds the operation. Slots 1–9 hold string pointers, with slots 2–6 all pointing at
    // the same empty string. Slot 10 holds the key length, and slots 11 and 12 hold the output
    // pointers.
    task.field[0] = EnrollCreatePKCS10;
    task.field[1] = reinterpret_cast<intptr_t>(country);
    for (int i = 2; i <= 6; ++i) task.field[i] = reinterpret_cast<intptr_t>(kEmpty);
    task.field[7] = reinterpret_cast<intptr_t>(name);
    task.field[8] = reinterpret_cast<intptr_t>(csp);
    task.field[9] = reinterpret_cast<intptr_t>(container);
    task.field[10] = keylen;
    task.field[11] = reinterpret_cast<intptr_t>(text);
    task.field[12] = reinterpret_cast<intptr_t>(length);
    return task;
}

// Slot 0 holds the operation, slot 1 the reply text and slot 2 where the result goes.
EnrollTask ReplyTask(intptr_t operation, const char* reply, LONG* result) {
    EnrollTask task;
    task.field[0] = operation;
    task.field[1] = reinterpret_cast<intptr_t>(reply);
    task.field[2] = reinterpret_cast<intptr_t>(result);
    return task;
}

namespace {

// Lives on the caller's stack, which stays valid because the caller waits for the thread.
struct MultithreadedJob {
    void (*fn)(void*);
    void* context;
};

DWORD WINAPI RunMultithreadedJob(LPVOID parameter) {
    auto* job = static_cast<MultithreadedJob*>(parameter);
    // fn runs even if joining the multithreaded apartment fails; CoUninitialize balances only a
    // successful join.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    job->fn(job->context);
    if (SUCCEEDED(hr)) CoUninitialize();
    return 0;
}

}  // namespace

// If no thread can be created, fn never runs and nothing reports it.
void RunInMultithreadedApartment(void (*fn)(void*), void* context) {
    MultithreadedJob job = {fn, context};
    HANDLE thread = CreateThread(nullptr, 0, RunMultithreadedJob, &job, 0, nullptr);
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

// Converts with the system ANSI code page. The explicit length converts embedded zeros and adds no
// terminator. An empty input or a failure gives an empty string.
std::string Ansi(const std::wstring& wide) {
    const int units = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &text[0], n, nullptr, nullptr);
    return text;
}

}  // namespace enrolltest
