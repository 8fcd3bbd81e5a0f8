// DelCert: through CAPICOM's Store when the class can be created; where CAPICOM is missing (every
// 64-bit process, and current Windows, which no longer ships it) the same walk through
// CryptoAPI, with the same names, the same matching and the same result.
#include "certdelete.h"

#include "automation.h"
#include "capicom.h"
#include "certs.h"

#include <cstring>
#include <vector>

namespace {

struct AnsiText {
    char* text = nullptr;
    ~AnsiText() { delete[] text; }
};

// An empty text occurs in every name, so this one test covers the four combinations of empty
// and given texts. Case-sensitive, on the whole distinguished names.
bool Matches(const char* issuerName, const char* subjectName, const char* issuer, const char* cn) {
    return std::strstr(issuerName, issuer) != nullptr && std::strstr(subjectName, cn) != nullptr;
}

// ---- Through CAPICOM -------------------------------------------------------------------------

// The Store object, by IUnknown, OleRun and a query for IStore. *missing is set when the class
// itself could not be created, which is how a machine without CAPICOM answers.
HRESULT CreateCapicomStore(CDispatchRef& store, bool* missing) {
    CInterfaceRef<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_CapicomStore, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.ReceiveVoid());
    if (FAILED(hr)) {
        *missing = true;
        return hr;
    }
    hr = OleRun(unknown.Get());
    if (SUCCEEDED(hr))
        hr = unknown.Get()->QueryInterface(IID_CapicomIStore, store.ReceiveVoid());
    return hr;
}

// One element of the walk. False ends the walk: a call failed, or a name was not text.
bool VisitWithCapicom(IDispatch* store, const VARIANT& element, const char* issuer, const char* cn, LONG* result) {
    CDispatchRef cert;
    if (FAILED(QueryVariant(element, IID_CapicomICertificate2, cert)))
        return false;
    CVariant issuerName, subjectName;
    if (FAILED(GetProperty(cert.Get(), L"IssuerName", &issuerName)) ||
        FAILED(GetProperty(cert.Get(), L"SubjectName", &subjectName)) || issuerName.vt != VT_BSTR ||
        subjectName.vt != VT_BSTR)
        return false;
    AnsiText issuerText, subjectText;
    issuerText.text = AnsiFromBstr(issuerName.bstrVal, nullptr);
    subjectText.text = AnsiFromBstr(subjectName.bstrVal, nullptr);
    if (!issuerText.text || !subjectText.text)
        return false;
    if (!Matches(issuerText.text, subjectText.text, issuer, cn))
        return true;

    CVariant hasKey;
    if (FAILED(GetProperty(cert.Get(), L"HasPrivateKey", &hasKey)))
        return false;
    if (hasKey.vt == VT_BOOL && hasKey.boolVal == VARIANT_TRUE) {
        // The key goes first: a certificate whose key cannot be deleted stays in the store.
        CVariant keyValue;
        CDispatchRef key;
        if (FAILED(GetProperty(cert.Get(), L"PrivateKey", &keyValue)) ||
            FAILED(QueryVariant(keyValue, IID_CapicomIPrivateKey, key)) || FAILED(CallMethod(key.Get(), L"Delete", {})))
            return false;
    }
    if (FAILED(CallMethod(store, L"Remove", {VariantDispatch(cert.Get())})))
        return false;
    *result = 1;
    return true;
}

void DeleteWithCapicom(IDispatch* store, const char* issuer, const char* cn, LONG* result) {
    CBstr my("MY");
    if (!my.Get() ||
        FAILED(CallMethod(store, L"Open",
                          {VariantLong(CAPICOM_CURRENT_USER_STORE), VariantBstr(my.Get()),
                           VariantLong(CAPICOM_STORE_OPEN_READ_WRITE)})))
        return;
    CVariant certificatesValue, enumValue;
    CDispatchRef certificates;
    CInterfaceRef<IEnumVARIANT> elements;
    if (FAILED(GetProperty(store, L"Certificates", &certificatesValue)) ||
        FAILED(QueryVariant(certificatesValue, IID_IDispatch, certificates)) ||
        FAILED(GetProperty(certificates.Get(), L"_NewEnum", &enumValue)) ||
        FAILED(QueryVariant(enumValue, IID_IEnumVARIANT, elements)))
        return;
    for (;;) {
        CVariant element;
        ULONG fetched = 0;
        if (elements.Get()->Next(1, &element, &fetched) != S_OK)
            return;
        if (!VisitWithCapicom(store, element, issuer, cn, result))
            return;
    }
}

// ---- Through CryptoAPI, where CAPICOM is missing ---------------------------------------------

// A name in the form CAPICOM gives it, as ANSI text; null when it cannot be made.
char* NameText(const CERT_NAME_BLOB& name) {
    CERT_NAME_BLOB blob = name;
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &blob, kCapicomNameForm, nullptr, 0);
    if (size == 0)
        return nullptr;
    std::vector<wchar_t> wide(size + 1, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &blob, kCapicomNameForm, wide.data(), size);
    return AnsiFromWide(wide.data(), nullptr);
}

// Deletes the key container that the certificate's key-provider property names, as CAPICOM's
// PrivateKey.Delete does; true without doing anything when the certificate has no such
// property. A property that names no container is refused: the CSP would take the empty name
// for its default container, which may hold a key of something else entirely.
bool DeleteKeyOf(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);  // no key: nothing to delete
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return false;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (!info->pwszContainerName || !*info->pwszContainerName)
        return false;
    HCRYPTPROV unused = 0;
    return CryptAcquireContextW(&unused, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                                CRYPT_DELETEKEYSET | (info->dwFlags & CRYPT_MACHINE_KEYSET)) != FALSE;
}

// Deletes the certificate through the system store it was enumerated from, which reaches the
// physical store that holds it. Under Wine that answers TRUE, yet the certificate is back when
// "MY" is next opened (the deletion never reaches the registry), so the certificate is then
// deleted in the current user's registry store of "MY" as well, wherever it is still found
// there; on Windows the first deletion has removed it already and nothing more happens.
bool RemoveFromMy(PCCERT_CONTEXT cert) {
    if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert)))  // frees the duplicate
        return false;
    HCERTSTORE registry = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                        CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"MY");
    if (!registry)
        return true;
    PCCERT_CONTEXT left = CertFindCertificateInStore(registry, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, cert, nullptr);
    const bool removed = !left || CertDeleteCertificateFromStore(left);
    CertCloseStore(registry, 0);
    return removed;
}

// Certificates taken out of the store before any is deleted, as CAPICOM's Certificates
// collection holds them: deleting while CertEnumCertificatesInStore is still walking the store
// is not safe (under Wine the enumeration then never ends).
struct CertList {
    std::vector<PCCERT_CONTEXT> certs;
    ~CertList() {
        for (PCCERT_CONTEXT cert : certs)
            CertFreeCertificateContext(cert);
    }
};

void DeleteWithCryptoApi(const char* issuer, const char* cn, LONG* result) {
    StoreGuard store;
    store.store = OpenMyStore();
    if (!store.store)
        return;
    CertList list;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store.store, cert)) != nullptr) {
        try {
            list.certs.push_back(nullptr);
        } catch (...) {
            CertFreeCertificateContext(cert);  // the enumeration's own context
            throw;
        }
        list.certs.back() = CertDuplicateCertificateContext(cert);
    }
    for (PCCERT_CONTEXT item : list.certs) {
        AnsiText issuerText, subjectText;
        issuerText.text = NameText(item->pCertInfo->Issuer);
        subjectText.text = NameText(item->pCertInfo->Subject);
        if (!issuerText.text || !subjectText.text)
            return;
        if (!Matches(issuerText.text, subjectText.text, issuer, cn))
            continue;
        if (!DeleteKeyOf(item))
            return;
        if (!RemoveFromMy(item))
            return;
        *result = 1;
    }
}

}  // namespace

void CoreDelCert(const char* issuer, const char* cn, LONG* result) {
    if (!result)
        return;
    *result = 0;
    const char* issuerText = issuer ? issuer : "";
    const char* cnText = cn ? cn : "";
    try {
        CApartment apartment;  // released last, after every object of the call
        if (!apartment.Joined())
            return;
        CDispatchRef store;
        bool missing = false;
        if (SUCCEEDED(CreateCapicomStore(store, &missing)))
            DeleteWithCapicom(store.Get(), issuerText, cnText, result);
        else if (missing)
            DeleteWithCryptoApi(issuerText, cnText, result);
    } catch (...) {
        // Out of memory part way: what was removed stays removed, and *result says so.
    }
}
