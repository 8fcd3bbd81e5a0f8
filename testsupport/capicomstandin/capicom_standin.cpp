// A stand-in for CAPICOM, the platform's automation library for certificate stores, which Wine
// lacks (and current Windows no longer ships). It registers class Store under CAPICOM's class
// identifier with regsvr32 and answers what certificate deletion uses of it, backed by the real
// stores and key containers of the current user:
//
//   Store         Open(location, name, mode), Certificates, Remove(certificate),
//                 Load(file) for a certificate file (DER or PEM; no PKCS#12), so that a script
//                 can fill a store
//   Certificates  Count, _NewEnum (an object that answers IEnumVARIANT, whose elements are
//                 Certificate objects)
//   Certificate   IssuerName, SubjectName, HasPrivateKey, PrivateKey
//   PrivateKey    Delete (CRYPT_DELETEKEYSET on the container of the key-provider property)
//
// IssuerName and SubjectName are whole distinguished names, most specific attribute first
// ("CN=Alice, O=Example, C=CN"): kCapicomNameForm of enroll/capicom.h.
//
// Besides the call log and failure switch of the stand-in frame (standin.h), each query for one
// of an object's own interfaces is logged as "Class.QueryInterface" and can be failed under that
// name; the enumerator is "Enum" ("Enum.QueryInterface" for IEnumVARIANT, "Enum.Next").
#include "capicom.h"
#include "standin.h"

#include <new>
#include <string>
#include <vector>

namespace {

using standin::CStandInObject;

// Through this the store reaches the certificate context of its own Certificate objects.
// {5C0E2A61-8F3B-4D6A-9C27-1B4E7D3F8A52}
const IID IID_StandInCertificateContext = {0x5c0e2a61, 0x8f3b, 0x4d6a,
                                           {0x9c, 0x27, 0x1b, 0x4e, 0x7d, 0x3f, 0x8a, 0x52}};

// Turns the thread's last error into an HRESULT. When GetLastError returns 0, meaning a failing
// call set no code, it gives E_FAIL instead, because HRESULT_FROM_WIN32(0) is S_OK and would
// report the failure as success.
HRESULT LastError() {
    const DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// Logs each query for one of the object's own interfaces and lets the failure switch refuse it.
class CCapicomObject : public CStandInObject {
public:
    using CStandInObject::CStandInObject;
    // The base answers first. Its failures, IUnknown and IDispatch pass through without being
    // logged. Only the class's own interfaces are recorded, and only they can be refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        const HRESULT hr = CStandInObject::QueryInterface(riid, out);
        if (FAILED(hr) || riid == IID_IUnknown || riid == IID_IDispatch) {
            return hr;
        }
        // Record and FailureFor build wstrings and may throw, but a COM method must not. So any
        // exception becomes E_OUTOFMEMORY, after the reference the base added is undone.
        try {
            standin::Record(ClassName() + L".QueryInterface");
            const HRESULT failure = standin::FailureFor(ClassName(), L"QueryInterface");
            // A success value from FailureFor means no failure is set under this name, so the
            // base's answer stands.
            if (SUCCEEDED(failure)) {
                return hr;
            }
            // A refused query must leave the reference count as it was, so the AddRef done by the
            // base is dropped and the out pointer cleared.
            Release();
            *out = nullptr;
            return failure;
        } catch (...) {
            Release();
            *out = nullptr;
            return E_OUTOFMEMORY;
        }
    }
};

class CPrivateKey final : public CCapicomObject {
public:
    // The strings are copied here because the CRYPT_KEY_PROV_INFO points into a buffer that
    // get_PrivateKey frees right after construction. A null container name is kept apart from an
    // empty one, since null asks CryptAcquireContextW for the default container.
    explicit CPrivateKey(const CRYPT_KEY_PROV_INFO& info)
        : CCapicomObject(L"PrivateKey", {IID_CapicomIPrivateKey}, {L"Delete"}),
          m_hasContainer(info.pwszContainerName != nullptr),
          m_container(info.pwszContainerName ? info.pwszContainerName : L""),
          m_provider(info.pwszProvName ? info.pwszProvName : L""),
          m_type(info.dwProvType),
          m_flags(info.dwFlags) {}

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS*, VARIANT*) override {
        if (call != L"Delete") {
            return DISP_E_MEMBERNOTFOUND;
        }
        HCRYPTPROV unused = 0;
        // With CRYPT_DELETEKEYSET the call deletes the container and hands back no usable handle.
        // Of the stored flags only the machine-keyset bit is passed on, so a machine container is
        // deleted among machine keys. An empty provider name becomes null, meaning the type's
        // default provider.
        if (!CryptAcquireContextW(&unused, m_hasContainer ? m_container.c_str() : nullptr,
                                  m_provider.empty() ? nullptr : m_provider.c_str(), m_type,
                                  CRYPT_DELETEKEYSET | (m_flags & CRYPT_MACHINE_KEYSET))) {
            return LastError();
        }
        return S_OK;
    }

private:
    bool m_hasContainer;
    std::wstring m_container, m_provider;
    DWORD m_type, m_flags;
};

class CCertificate final : public CCapicomObject {
public:
    // Duplicating the context gives this object its own reference. CertEnumCertificatesInStore in
    // CCertificates frees the context it passes on the next step. The destructor releases this
    // reference.
    explicit CCertificate(PCCERT_CONTEXT cert)
        : CCapicomObject(L"Certificate", {IID_CapicomICertificate, IID_CapicomICertificate2},
                         {L"IssuerName", L"SubjectName", L"HasPrivateKey", L"PrivateKey"}),
          m_cert(CertDuplicateCertificateContext(cert)) {}

    PCCERT_CONTEXT Context() const { return m_cert; }

    // The private identifier hands back the object itself and skips the query log and the failure
    // switch. Remove relies on this to get from a script's IDispatch back to the certificate
    // context.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out != nullptr && riid == IID_StandInCertificateContext) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return CCapicomObject::QueryInterface(riid, out);
    }

protected:
    ~CCertificate() override { CertFreeCertificateContext(m_cert); }

    HRESULT Call(const std::wstring& call, DISPPARAMS*, VARIANT* result) override {
        if (call == L"get_IssuerName") {
            return ReturnName(m_cert->pCertInfo->Issuer, result);
        }
        if (call == L"get_SubjectName") {
            return ReturnName(m_cert->pCertInfo->Subject, result);
        }
        // Called with a null buffer, this only asks for the size. Success means the key-provider
        // property exists, and that alone is what HasPrivateKey reports: whether the container
        // itself exists is not checked.
        DWORD size = 0;
        const bool hasKey =
            CertGetCertificateContextProperty(m_cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
        if (call == L"get_HasPrivateKey") {
            standin::ReturnBool(result, hasKey);
            return S_OK;
        }
        if (call == L"get_PrivateKey") {
            if (!hasKey) {
                return CRYPT_E_NO_KEY_PROPERTY;
            }
            // The second call fills a buffer of the size learned above.
            std::vector<BYTE> buffer(size);
            if (!CertGetCertificateContextProperty(m_cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
                return LastError();
            }
            // The struct's string pointers point into buffer, which dies at the end of this block,
            // hence the copying constructor. The Release after ReturnDispatch drops the reference
            // taken by new.
            CPrivateKey* key = new CPrivateKey(*reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data()));
            standin::ReturnDispatch(result, key);
            key->Release();
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    static HRESULT ReturnName(const CERT_NAME_BLOB& name, VARIANT* result) {
        CERT_NAME_BLOB blob = name;
        // The first call, with no buffer, returns the length including the terminating null. For
        // example "CN=Alice, O=Example, C=CN" is 25 characters, so size is 26. A size of 0 means
        // failure.
        const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &blob, kCapicomNameForm, nullptr, 0);
        std::wstring text(size, L'\0');
        if (size == 0 || CertNameToStrW(X509_ASN_ENCODING, &blob, kCapicomNameForm, &text[0], size) == 0) {
            return E_FAIL;
        }
        // Drops the terminator that CertNameToStrW wrote, for example 26 down to 25 characters.
        text.resize(size - 1);
        standin::ReturnString(result, text);
        return S_OK;
    }

    PCCERT_CONTEXT m_cert;
};

// The enumerator that Certificates._NewEnum hands out: IEnumVARIANT only, as a collection's
// enumerator is, over the collection's elements.
class CEnum final : public IEnumVARIANT {
public:
    // Each item gets its own reference, so the enumerator stays valid after the collection is
    // released. LockModule keeps the DLL loaded while the enumerator lives, since it is not one of
    // the frame's objects. The destructor balances both.
    CEnum(const std::vector<IDispatch*>& items, size_t position) : m_items(items), m_position(position) {
        for (IDispatch* item : m_items) {
            item->AddRef();
        }
        standin::LockModule();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // IUnknown is answered without logging, so only IEnumVARIANT shows up in the call log and
        // can be refused.
        if (riid == IID_IUnknown) {
            *out = static_cast<IEnumVARIANT*>(this);
            AddRef();
            return S_OK;
        }
        if (riid != IID_IEnumVARIANT) {
            return E_NOINTERFACE;
        }
        const HRESULT failure = Logged(L"QueryInterface");
        if (FAILED(failure)) {
            return failure;
        }
        *out = static_cast<IEnumVARIANT*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) {
            delete this;
        }
        return static_cast<ULONG>(n);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* elements, ULONG* fetched) override {
        if (fetched != nullptr) {
            *fetched = 0;
        }
        // A null fetched is allowed only when one element is asked for, as IEnumVARIANT requires.
        if (elements == nullptr || (count > 1 && fetched == nullptr)) {
            return E_INVALIDARG;
        }
        const HRESULT failure = Logged(L"Next");
        if (FAILED(failure)) {
            return failure;
        }
        ULONG n = 0;
        // The position moves with each element handed out. For example, with 3 items at position 2
        // and count 2, one element is filled, fetched is 1, and the result is S_FALSE.
        for (; n < count && m_position < m_items.size(); ++n, ++m_position) {
            VariantInit(&elements[n]);
            standin::ReturnDispatch(&elements[n], m_items[m_position]);
        }
        if (fetched != nullptr) {
            *fetched = n;
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // Skip clamps at the end. For example, with 3 items, position 1 and Skip(5), left is 2,
        // the position becomes 3, and S_FALSE is returned.
        const size_t left = m_items.size() - m_position;
        m_position += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = new (std::nothrow) CEnum(m_items, m_position);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CEnum() {
        for (IDispatch* item : m_items) {
            item->Release();
        }
        standin::UnlockModule();
    }

    static HRESULT Logged(const wchar_t* call) {
        try {
            standin::Record(std::wstring(L"Enum.") + call);
            return standin::FailureFor(L"Enum", call);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Starts at 1 for the creator's reference.
    LONG m_refs = 1;
    std::vector<IDispatch*> m_items;
    size_t m_position;
};

// The certificates of a store as they were when the collection was asked for.
class CCertificates final : public CCapicomObject {
public:
    // The collection is a snapshot: certificates added or removed later are not seen. The loop
    // ends when the enumeration returns null, by which point the last context has been freed.
    explicit CCertificates(HCERTSTORE store) : CCapicomObject(L"Certificates", {}, {L"Count", L"_NewEnum"}) {
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
            // The slot is pushed before the certificate is made, so a throwing push_back cannot
            // leak a certificate that was already created.
            m_items.push_back(nullptr);
            m_items.back() = new CCertificate(cert);
        }
    }

protected:
    // Releases the references taken at construction. Enumerators already handed out keep their
    // own.
    ~CCertificates() override {
        for (IDispatch* item : m_items) {
            item->Release();
        }
    }

    HRESULT Call(const std::wstring& call, DISPPARAMS*, VARIANT* result) override {
        if (call == L"get_Count") {
            standin::ReturnLong(result, static_cast<LONG>(m_items.size()));
            return S_OK;
        }
        if (call == L"get__NewEnum") {
            // The enumerator comes back as VT_UNKNOWN, and the result takes over its creation
            // reference. With no result to fill, it is released and the call still succeeds.
            CEnum* items = new CEnum(m_items, 0);
            if (result == nullptr) {
                items->Release();
                return S_OK;
            }
            result->vt = VT_UNKNOWN;
            result->punkVal = items;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::vector<IDispatch*> m_items;
};

class CStore final : public CCapicomObject {
public:
    CStore() : CCapicomObject(L"Store", {IID_CapicomIStore}, {L"Open", L"Certificates", L"Remove", L"Load"}) {}

protected:
    ~CStore() override { Close(); }

    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Open") {
            return Open(params);
        }
        if (call == L"get_Certificates") {
            if (m_store == nullptr) {
                return E_UNEXPECTED;  // not opened
            }
            CCertificates* certificates = new CCertificates(m_store);
            standin::ReturnDispatch(result, certificates);
            certificates->Release();
            return S_OK;
        }
        if (call == L"Remove") {
            return Remove(params);
        }
        if (call == L"Load") {
            return Load(params);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // Open(location = current user, name = "MY", mode = read only); only the current user's
    // system stores are stood in for.
    HRESULT Open(DISPPARAMS* params) {
        // Missing arguments keep the defaults below. Any location other than the current user's is
        // rejected.
        UINT count = 0;
        standin::ArgCount(params, &count);
        LONG location = CAPICOM_CURRENT_USER_STORE;
        std::wstring name = L"MY";
        LONG mode = CAPICOM_STORE_OPEN_READ_ONLY;
        if ((count > 0 && !standin::ArgLong(params, 0, location)) ||
            (count > 1 && !standin::ArgString(params, 1, name)) || (count > 2 && !standin::ArgLong(params, 2, mode)) ||
            location != CAPICOM_CURRENT_USER_STORE) {
            return E_INVALIDARG;
        }
        // For example, mode 2 (maximum allowed) adds CERT_STORE_MAXIMUM_ALLOWED_FLAG, while mode
        // 129 opens read/write with the existing-only flag.
        const LONG access = mode & 3;  // read only, read/write, maximum allowed
        DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER;
        if (access == CAPICOM_STORE_OPEN_READ_ONLY) {
            flags |= CERT_STORE_READONLY_FLAG;
        } else if (access != CAPICOM_STORE_OPEN_READ_WRITE) {
            flags |= CERT_STORE_MAXIMUM_ALLOWED_FLAG;
        }
        if (mode & 128) {  // CAPICOM_STORE_OPEN_EXISTING_ONLY
            flags |= CERT_STORE_OPEN_EXISTING_FLAG;
        }
        // The new store is opened before the old one is closed, so a failing Open leaves the
        // previous store open and in use.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name.c_str());
        if (store == nullptr) {
            return LastError();
        }
        Close();
        m_store = store;
        m_name = name;
        // Maximum allowed counts as writable even if the store opened read only. A deletion then
        // fails inside CertDeleteCertificateFromStore.
        m_writable = access != CAPICOM_STORE_OPEN_READ_ONLY;
        return S_OK;
    }

    HRESULT Remove(DISPPARAMS* params) {
        IDispatch* arg = nullptr;
        if (!standin::ArgDispatch(params, 0, &arg)) {
            return E_INVALIDARG;
        }
        void* own = nullptr;
        // Only a Certificate of this library answers the private identifier. The argument's
        // reference is dropped once own holds one of its own.
        const HRESULT hr = arg->QueryInterface(IID_StandInCertificateContext, &own);
        arg->Release();
        if (FAILED(hr)) {
            return E_INVALIDARG;  // not a certificate of this library
        }
        CCertificate* cert = static_cast<CCertificate*>(own);
        const HRESULT removed = RemoveContext(cert->Context());
        cert->Release();
        return removed;
    }

    HRESULT RemoveContext(PCCERT_CONTEXT cert) {
        if (m_store == nullptr) {
            return E_UNEXPECTED;
        }
        if (!m_writable) {
            return E_ACCESSDENIED;
        }
        // Deleted in the registry store that holds it: under Wine a certificate found in the
        // system store (a collection) and deleted there is back when the store is next opened.
        HCERTSTORE registry =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, m_name.c_str());
        if (registry == nullptr) {
            return LastError();
        }
        HRESULT hr = S_OK;
        // CERT_FIND_EXISTING matches the same encoded certificate, so a Certificate taken from an
        // earlier opening of the store still finds its copy here.
        PCCERT_CONTEXT found = CertFindCertificateInStore(registry, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, cert, nullptr);
        if (found == nullptr) {
            hr = CRYPT_E_NOT_FOUND;
        } else if (!CertDeleteCertificateFromStore(found)) {
            hr = LastError();
        }
        CertCloseStore(registry, 0);
        return hr;
    }

    HRESULT Load(DISPPARAMS* params) {
        std::wstring file;
        if (!standin::ArgString(params, 0, file)) {
            return E_INVALIDARG;
        }
        if (m_store == nullptr) {
            return E_UNEXPECTED;
        }
        if (!m_writable) {
            return E_ACCESSDENIED;
        }
        const void* cert = nullptr;
        // CERT_QUERY_CONTENT_FLAG_CERT with all format flags accepts a single certificate in
        // binary or base64 form. The context it returns is this function's to free.
        if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(), CERT_QUERY_CONTENT_FLAG_CERT,
                              CERT_QUERY_FORMAT_FLAG_ALL, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &cert)) {
            return LastError();
        }
        // Replacing an existing copy means loading the same file twice leaves one certificate, not
        // two.
        const BOOL added = CertAddCertificateContextToStore(m_store, static_cast<PCCERT_CONTEXT>(cert),
                                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        const HRESULT hr = added ? S_OK : LastError();
        CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(cert));
        return hr;
    }

    // Safe to call twice: the handle is cleared after closing. Open and the destructor both rely
    // on this.
    void Close() {
        if (m_store != nullptr) {
            CertCloseStore(m_store, 0);
            m_store = nullptr;
        }
    }

    HCERTSTORE m_store = nullptr;
    std::wstring m_name;
    bool m_writable = false;
};

IDispatch* CreateStore() {
    // A null result on allocation failure is left to the caller of the factory.
    return new (std::nothrow) CStore();
}

// Each entry gives the class identifier, ProgID, description and factory. The table is read
// through StandInClasses.
const standin::StandInClass kClasses[] = {
    {CLSID_CapicomStore, L"CAPICOM.Store", L"CAPICOM Store (Quorvan test stand-in)", CreateStore}};
}  // namespace

const standin::StandInClass* standin::StandInClasses(size_t* count) {
    *count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}
