/*
 * Loads PKCS#12 fixtures from the directory in QUORVAN_P12_DIR, converts texts between encodings,
 * and inspects key containers of a CSP through Context, which acquires a container silently and
 * releases it when destroyed. KeyIsCertificates, HasKey, KeptCertificate and SignForOpenSsl each
 * open their own Context, so no handle outlives one call. SignForOpenSsl signs with the exchange
 * key and passes the signature to RecordSignature, which writes the data, signature, algorithm and
 * signer as files under QUORVAN_KEYSTORE_OUT for a later OpenSSL check. Token runs the token tool
 * and keeps only its exit code.
 */
#include "keystore_support.h"

#include <algorithm>
#include <cstdlib>

#include "base64.h"
#include "fixture.h"

namespace keystoretest {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable falls back to ".", so fixtures are read and outputs written in the current
    // directory.
    return value ? value : ".";
}

std::string P12Dir() { return Env("QUORVAN_P12_DIR"); }
std::string OutDir() { return Env("QUORVAN_KEYSTORE_OUT"); }

}  // namespace

P12 LoadP12(const std::string& name) {
    P12 p;
    // The name "user" maps to user.p12, user.pass and user.der in P12Dir; the password bytes are
    // taken as they are, with nothing trimmed.
    p.pfx = certtest::ReadBytes(P12Dir() + "\\" + name + ".p12");
    const std::vector<BYTE> pass = certtest::ReadBytes(P12Dir() + "\\" + name + ".pass");
    p.password.assign(pass.begin(), pass.end());
    p.der = LoadDer(name);
    return p;
}

std::vector<BYTE> LoadDer(const std::string& name) {
    return certtest::ReadBytes(P12Dir() + "\\" + name + ".der");
}

std::string Base64(const std::vector<BYTE>& bytes, Lines lines) {
    const long size = Base64EncodedLength(bytes.size());
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    size_t written = 0;
    // The buffer is sized by Base64EncodedLength and shrunk to what was written; a failed encoding
    // gives an empty string.
    if (!EncodeBase64(bytes.data(), bytes.size(), &text[0], text.size(), &written)) return std::string();
    text.resize(written);
    // Crlf keeps the encoder's output; the other modes drop '\r', and None also drops '\n',
    // leaving one unbroken line.
    if (lines == Lines::Crlf) return text;
    std::string other;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n' && lines == Lines::None) continue;
        other += c;
    }
    return other;
}

std::string Ansi(const std::string& utf8) {
    const std::wstring wide = certtest::Widen(utf8);
    // The text goes through UTF-16 into the system code page; with GBK active the bytes differ
    // from the UTF-8 ones, which the page tests rely on. Empty input or a failed conversion gives
    // an empty string, and no NUL is added.
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &ansi[0], n, nullptr, nullptr);
    return ansi;
}

Context::Context(const char* csp, const char* container) {
    // CRYPT_SILENT keeps the provider from showing any dialog; a null container opens the default
    // one. On failure error keeps the code, for example NTE_BAD_KEYSET for a missing container,
    // and handle stays 0.
    if (!CryptAcquireContextA(&handle, container, csp, PROV_RSA_FULL, CRYPT_SILENT)) {
        error = GetLastError();
        handle = 0;
    }
}

Context::~Context() {
    if (handle) CryptReleaseContext(handle, 0);
}

bool KeyIsCertificates(const char* csp, const char* container, DWORD keySpec, const std::vector<BYTE>& der) {
    Context c(csp, container);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (!c.handle || !cert) {
        if (cert) CertFreeCertificateContext(cert);
        return false;
    }
    DWORD size = 0;
    bool same = false;
    // The first call only sizes the buffer; the result is true only when the exported key equals
    // the certificate's SubjectPublicKeyInfo, and false when the container, certificate or export
    // is missing.
    if (CryptExportPublicKeyInfo(c.handle, keySpec, X509_ASN_ENCODING, nullptr, &size)) {
        std::vector<BYTE> buffer(size);
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        same = CryptExportPublicKeyInfo(c.handle, keySpec, X509_ASN_ENCODING, info, &size) &&
               CertComparePublicKeyInfo(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, info);
    }
    CertFreeCertificateContext(cert);
    return same;
}

bool HasKey(const char* csp, const char* container, DWORD keySpec) {
    Context c(csp, container);
    HCRYPTKEY key = 0;
    if (!c.handle || !CryptGetUserKey(c.handle, keySpec, &key)) return false;
    CryptDestroyKey(key);
    return true;
}

std::vector<BYTE> KeptCertificate(const char* csp, const char* container) {
    std::vector<BYTE> der;
    Context c(csp, container);
    HCRYPTKEY key = 0;
    // An empty vector means no container, no exchange key, no stored certificate, or a failed
    // second read, which resets size to 0.
    if (!c.handle || !CryptGetUserKey(c.handle, AT_KEYEXCHANGE, &key)) return der;
    DWORD size = 0;
    if (CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) {
        der.resize(size);
        if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &size, 0)) size = 0;
        der.resize(size);
    }
    CryptDestroyKey(key);
    return der;
}

bool SignForOpenSsl(const char* csp, const char* container, const std::string& name, const std::string& signer,
                    const std::string& data) {
    Context c(csp, container);
    HCRYPTHASH hash = 0;
    if (!c.handle || !CryptCreateHash(c.handle, CALG_SHA1, 0, 0, &hash)) return false;
    std::vector<BYTE> signature;
    DWORD size = 0;
    // SHA-1 runs over the raw bytes of data; the first sign call with a null buffer only returns
    // the signature length.
    bool ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0) &&
              CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size);
    if (ok) {
        signature.resize(size);
        ok = CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size) != FALSE;
        signature.resize(size);
    }
    CryptDestroyHash(hash);
    return ok && RecordSignature(name, signer, data, signature);
}

bool RecordSignature(const std::string& name, const std::string& signer, const std::string& data,
                     std::vector<BYTE> signature) {
    // The signature arrives by value, so reversing it leaves the caller's copy alone.
    std::reverse(signature.begin(), signature.end());  // CryptoAPI gives the low byte first
    const std::string base = OutDir() + "\\" + name;
    return certtest::WriteBytes(base + ".data", data.data(), data.size()) &&
           certtest::WriteBytes(base + ".sig", signature.data(), signature.size()) &&
           certtest::WriteBytes(base + ".alg", "sha1", 4) &&
           certtest::WriteBytes(base + ".signer", signer.data(), signer.size());
}

// The tool's output is discarded; callers check the exit code against 0.
int Token(const std::string& args) {
    std::string output;
    return certtest::RunTool(args, output);
}

}  // namespace keystoretest
