// What the enrollment classes do with CryptoAPI: make the key pair in the named CSP, sign a
// PKCS#10 request with it, keep the pending request in the user's "REQUEST" store, and install
// the authority's reply into "MY" bound to that key. Shared by the CertEnroll and XEnroll
// stand-ins, which differ only in how they are driven and in what they accept.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace enrollstandin {

// The failure of the last CryptoAPI call as an HRESULT (never a success code).
HRESULT LastError();

// Where and how the key pair of a request is made.
struct KeySettings {
    std::wstring provider;   // empty: the default provider of the type
    DWORD providerType = PROV_RSA_FULL;
    std::wstring container;  // empty: a new container the stand-in names
    DWORD keySpec = AT_KEYEXCHANGE;
    DWORD genKeyFlags = 0;   // CryptGenKey flags: length in the upper 16 bits, CRYPT_EXPORTABLE
};

// A key pair made for one request; the provider context stays open for signing until Close.
// The key itself stays in the CSP.
class CNewKey {
public:
    CNewKey() = default;
    ~CNewKey() { Close(); }
    CNewKey(const CNewKey&) = delete;
    CNewKey& operator=(const CNewKey&) = delete;

    // Creates the container (it must not exist yet: NTE_EXISTS, as the platform answers) and
    // generates the key in it. On failure nothing is left behind.
    HRESULT Create(const KeySettings& settings);
    bool Opened() const { return m_provider != 0; }
    void Close();
    const KeySettings& Settings() const { return m_settings; }
    HCRYPTPROV Provider() const { return m_provider; }
    // The public key as CERT_PUBLIC_KEY_INFO (a buffer holding the structure and its data).
    const std::vector<BYTE>& PublicKey() const { return m_publicKey; }

private:
    KeySettings m_settings;
    HCRYPTPROV m_provider = 0;
    std::vector<BYTE> m_publicKey;
};

struct Extension {
    std::string oid;
    bool critical = false;
    std::vector<BYTE> value;  // DER
};

// True for a dotted object identifier (two or more arcs, the first 0, 1 or 2).
bool IsObjectId(const std::wstring& text);
// The DER of an extended key usage extension value listing oids.
HRESULT EncodeKeyUsage(const std::vector<std::string>& oids, std::vector<BYTE>& value);
// The signature algorithm for a hash name as XEnroll's HashAlgorithm takes it ("SHA1", "MD5"),
// or null.
const char* SignatureAlgorithmFor(const std::wstring& hashName);

// A PKCS#10 request for key with subject (DER name) and the extensions in an extension-request
// attribute, signed with key under signatureOid.
HRESULT SignRequest(CNewKey& key, const std::vector<BYTE>& subject, const std::vector<Extension>& extensions,
                    const char* signatureOid, std::vector<BYTE>& request);

// Keeps the request pending as the platform does: a certificate in the current user's
// "REQUEST" store with the subject and public key of the request, self-signed with its key,
// whose key-provider property names the key's CSP and container.
HRESULT KeepPending(CNewKey& key, const std::vector<BYTE>& subject, const char* signatureOid);

// DER in one of the platform's string encodings (CRYPT_STRING_BASE64HEADER, _BASE64,
// _BINARY (bytes packed into the string), _BASE64REQUESTHEADER, _HEX); E_INVALIDARG for others.
HRESULT EncodeString(const std::vector<BYTE>& der, LONG encoding, std::wstring& text);

// What installing a reply requires and does.
struct InstallRules {
    bool pendingRequired = true;  // the issued certificate must answer a pending request
    bool checkChain = true;       // its chain must end in a trusted root
    bool installRoot = false;     // a self-signed authority certificate goes into "Root"
};

// Installs the authority's reply: Base64 text (with or without header lines) or, with
// CRYPT_STRING_BINARY, bytes of a PKCS#7 message or a single certificate. The certificate whose
// public key matches a pending request goes into "MY" with the request's key-provider property
// (after checking that the key is there), the request leaves "REQUEST", and the other
// certificates of the reply go into "CA" (or "Root", see the rules). CRYPT_E_NOT_FOUND when no
// certificate answers a pending request and one is required.
HRESULT InstallReply(const std::wstring& text, DWORD encoding, const InstallRules& rules);

}  // namespace enrollstandin
