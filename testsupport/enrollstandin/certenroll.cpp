// CertEnroll's classes as the control uses them: a private key generated in a named CSP, a
// PKCS#10 request made from it with a subject and an extended key usage, and the enrollment
// object that hands out the request, keeps it pending and installs the authority's reply.
// Members the control does not use are left out (their names are unknown to GetIDsOfNames).
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "classes.h"
#include "names.h"
#include "objects.h"
#include "requests.h"

namespace enrollstandin {
namespace {

using standin::ArgBool;
using standin::ArgLong;
using standin::ArgString;
using standin::ReturnBool;
using standin::ReturnDispatch;
using standin::ReturnLong;
using standin::ReturnString;

const HRESULT kAlreadyInitialized = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
const LONG kContextUser = 1;
const LONG kContextMachine = 2;

IID Interface(const char* id) {
    return Guid((std::string(id) + "-217D-11DA-B2A4-000E7BBB2B09").c_str());
}

class CCspInformation : public CObject {
public:
    static constexpr const wchar_t* kName = L"CCspInformation";
    CCspInformation()
        : CObject(kName, {Interface("728AB307")}, {L"InitializeFromName", L"Name", L"Type", L"Valid"}) {}
    bool Initialized() const { return m_initialized; }
    const std::wstring& Name() const { return m_name; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"InitializeFromName") {
            std::wstring name;
            if (!ArgString(params, 0, name)) return E_INVALIDARG;
            if (m_initialized) return kAlreadyInitialized;
            // The installed providers, as the platform lists them.
            wchar_t found[256];
            DWORD type = 0;
            for (DWORD i = 0;; ++i) {
                DWORD size = sizeof found;
                if (!CryptEnumProvidersW(i, nullptr, 0, &type, found, &size)) return NTE_PROV_TYPE_NOT_DEF;
                if (_wcsicmp(found, name.c_str()) == 0) break;
            }
            m_name = found;
            m_type = static_cast<LONG>(type);
            m_initialized = true;
            return S_OK;
        }
        if (!m_initialized) return OLE_E_BLANK;
        if (call == L"get_Name") return ReturnString(result, m_name), S_OK;
        if (call == L"get_Type") return ReturnLong(result, m_type), S_OK;
        if (call == L"get_Valid") return ReturnBool(result, true), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    bool m_initialized = false;
    std::wstring m_name;
    LONG m_type = 0;
};

class CCspInformations : public CObject {
public:
    static constexpr const wchar_t* kName = L"CCspInformations";
    CCspInformations() : CObject(kName, {Interface("728AB308")}, {L"Add", L"Count"}) {}
    // The first provider of the collection, the one a key without a provider name is made in.
    std::wstring FirstName() const { return m_names.empty() ? std::wstring() : m_names.front(); }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Add") {
            Ref<CCspInformation> info = ArgObject<CCspInformation>(params, 0);
            if (!info) return E_INVALIDARG;
            if (!info->Initialized()) return OLE_E_BLANK;
            m_names.push_back(info->Name());
            return S_OK;
        }
        if (call == L"get_Count") return ReturnLong(result, static_cast<LONG>(m_names.size())), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::vector<std::wstring> m_names;
};

class CX509PrivateKey : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX509PrivateKey";
    CX509PrivateKey()
        : CObject(kName, {Interface("728AB30C")},
                  {L"CspInformations", L"ProviderName", L"ProviderType", L"KeySpec", L"Length", L"KeyUsage",
                   L"ExportPolicy", L"MachineContext", L"ContainerName", L"Opened", L"Create", L"Close"}) {}

    // The key pair, made on first use (a request's Encode makes it when it is not open yet).
    HRESULT Open() {
        if (m_key.Opened()) return S_OK;
        if (m_machine) return E_NOTIMPL;  // the machine's key set is not stood in for
        KeySettings s;
        s.provider = !m_provider.empty() || !m_csps ? m_provider : m_csps->FirstName();
        s.providerType = static_cast<DWORD>(m_providerType);
        s.container = m_container;
        s.keySpec = m_keySpec == 0 ? AT_KEYEXCHANGE : static_cast<DWORD>(m_keySpec);
        s.genKeyFlags = (static_cast<DWORD>(m_length) << 16) | ((m_exportPolicy & 1) ? CRYPT_EXPORTABLE : 0);
        const HRESULT hr = m_key.Create(s);
        if (SUCCEEDED(hr)) m_container = m_key.Settings().container;
        return hr;
    }
    CNewKey& Key() { return m_key; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call.compare(0, 4, L"put_") == 0 && m_key.Opened()) return kAlreadyInitialized;
        if (call == L"put_CspInformations") {
            m_csps = ArgObject<CCspInformations>(params, 0);
            return m_csps ? S_OK : E_INVALIDARG;
        }
        if (call == L"put_ProviderName") return ArgString(params, 0, m_provider) ? S_OK : E_INVALIDARG;
        if (call == L"put_ContainerName") return ArgString(params, 0, m_container) ? S_OK : E_INVALIDARG;
        if (call == L"put_MachineContext") return ArgBool(params, 0, m_machine) ? S_OK : E_INVALIDARG;
        if (call == L"put_KeySpec") {
            LONG value = 0;
            if (!ArgLong(params, 0, value) || value < 0 || value > AT_SIGNATURE) return E_INVALIDARG;
            m_keySpec = value;
            return S_OK;
        }
        for (auto& p : {std::make_pair(L"ProviderType", &m_providerType), std::make_pair(L"Length", &m_length),
                        std::make_pair(L"KeyUsage", &m_keyUsage), std::make_pair(L"ExportPolicy", &m_exportPolicy)}) {
            if (call == std::wstring(L"put_") + p.first) return ArgLong(params, 0, *p.second) ? S_OK : E_INVALIDARG;
            if (call == std::wstring(L"get_") + p.first) return ReturnLong(result, *p.second), S_OK;
        }
        if (call == L"get_ProviderName") return ReturnString(result, m_provider), S_OK;
        if (call == L"get_ContainerName") return ReturnString(result, m_container), S_OK;
        if (call == L"get_KeySpec") return ReturnLong(result, m_keySpec), S_OK;
        if (call == L"get_MachineContext") return ReturnBool(result, m_machine), S_OK;
        if (call == L"get_CspInformations") return ReturnDispatch(result, m_csps.Get()), S_OK;
        if (call == L"get_Opened") return ReturnBool(result, m_key.Opened()), S_OK;
        if (call == L"Create") return m_key.Opened() ? kAlreadyInitialized : Open();
        if (call == L"Close") return m_key.Close(), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    Ref<CCspInformations> m_csps;
    std::wstring m_provider, m_container;
    LONG m_providerType = PROV_RSA_FULL;
    LONG m_keySpec = 0;  // XCN_AT_NONE: an exchange key for the legacy CSPs stood in for here
    LONG m_length = 0;   // 0: the CSP's default length
    LONG m_keyUsage = 0;
    LONG m_exportPolicy = 0;
    bool m_machine = false;
    CNewKey m_key;
};

class CObjectId : public CObject {
public:
    static constexpr const wchar_t* kName = L"CObjectId";
    CObjectId() : CObject(kName, {Interface("728AB300")}, {L"InitializeFromValue", L"Value"}) {}
    const std::string& Value() const { return m_value; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"InitializeFromValue") {
            std::wstring value;
            if (!ArgString(params, 0, value) || !IsObjectId(value)) return E_INVALIDARG;
            if (!m_value.empty()) return kAlreadyInitialized;
            m_value.assign(value.begin(), value.end());
            return S_OK;
        }
        if (call == L"get_Value") {
            if (m_value.empty()) return OLE_E_BLANK;
            return ReturnString(result, std::wstring(m_value.begin(), m_value.end())), S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::string m_value;
};

class CObjectIds : public CObject {
public:
    static constexpr const wchar_t* kName = L"CObjectIds";
    CObjectIds() : CObject(kName, {Interface("728AB301")}, {L"Add", L"Count"}) {}
    const std::vector<std::string>& Values() const { return m_values; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Add") {
            Ref<CObjectId> id = ArgObject<CObjectId>(params, 0);
            if (!id) return E_INVALIDARG;
            if (id->Value().empty()) return OLE_E_BLANK;
            m_values.push_back(id->Value());
            return S_OK;
        }
        if (call == L"get_Count") return ReturnLong(result, static_cast<LONG>(m_values.size())), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::vector<std::string> m_values;
};

class CX509ExtensionEnhancedKeyUsage : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX509ExtensionEnhancedKeyUsage";
    CX509ExtensionEnhancedKeyUsage()
        : CObject(kName, {Interface("728AB310")},
                  {L"InitializeEncode", L"Critical"}) {}
    bool Initialized() const { return !m_extension.value.empty(); }
    const Extension& Value() const { return m_extension; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"InitializeEncode") {
            Ref<CObjectIds> ids = ArgObject<CObjectIds>(params, 0);
            if (!ids || ids->Values().empty()) return E_INVALIDARG;
            if (Initialized()) return kAlreadyInitialized;
            m_extension.oid = szOID_ENHANCED_KEY_USAGE;
            return EncodeKeyUsage(ids->Values(), m_extension.value);
        }
        if (call == L"put_Critical") return ArgBool(params, 0, m_extension.critical) ? S_OK : E_INVALIDARG;
        if (call == L"get_Critical") return ReturnBool(result, m_extension.critical), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    Extension m_extension;
};

// The collection a request hands out as X509Extensions; not creatable on its own.
class CX509Extensions : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX509Extensions";
    CX509Extensions() : CObject(kName, {}, {L"Add", L"Count"}) {}
    const std::vector<Extension>& Values() const { return m_values; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Add") {
            Ref<CX509ExtensionEnhancedKeyUsage> extension = ArgObject<CX509ExtensionEnhancedKeyUsage>(params, 0);
            if (!extension) return E_INVALIDARG;
            if (!extension->Initialized()) return OLE_E_BLANK;
            m_values.push_back(extension->Value());
            return S_OK;
        }
        if (call == L"get_Count") return ReturnLong(result, static_cast<LONG>(m_values.size())), S_OK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::vector<Extension> m_values;
};

class CX500DistinguishedName : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX500DistinguishedName";
    CX500DistinguishedName() : CObject(kName, {Interface("728AB303")}, {L"Encode", L"Name"}) {}
    bool Encoded() const { return m_encoded; }
    const std::vector<BYTE>& Der() const { return m_der; }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Encode") {
            std::wstring name;
            LONG flags = 0;
            if (!ArgString(params, 0, name)) return E_INVALIDARG;
            UINT count = 0;
            standin::ArgCount(params, &count);
            if (count > 1 && !ArgLong(params, 1, flags)) return E_INVALIDARG;
            std::vector<BYTE> der;
            const HRESULT hr = EncodeName(name, der);
            if (FAILED(hr)) return hr;
            m_der = der;
            m_name = name;
            m_encoded = true;
            return S_OK;
        }
        if (call == L"get_Name") return m_encoded ? (ReturnString(result, m_name), S_OK) : OLE_E_BLANK;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    bool m_encoded = false;
    std::wstring m_name;
    std::vector<BYTE> m_der;
};

class CX509CertificateRequestPkcs10 : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX509CertificateRequestPkcs10";
    CX509CertificateRequestPkcs10()
        : CObject(kName, {Interface("728AB342")},
                  {L"InitializeFromPrivateKey", L"X509Extensions", L"Subject", L"Encode"}),
          m_extensions(new CX509Extensions()) {}

    // The signed request; made now when the request has not been encoded yet.
    HRESULT EncodeRequest() {
        if (!m_key) return OLE_E_BLANK;
        HRESULT hr = m_key->Open();
        if (FAILED(hr)) return hr;
        static const BYTE kEmptyName[] = {0x30, 0x00};
        m_subjectDer = m_subject ? m_subject->Der() : std::vector<BYTE>(kEmptyName, kEmptyName + 2);
        hr = SignRequest(m_key->Key(), m_subjectDer, m_extensions->Values(), szOID_RSA_SHA1RSA, m_der);
        if (FAILED(hr)) m_der.clear();
        return hr;
    }
    bool Encoded() const { return !m_der.empty(); }
    const std::vector<BYTE>& Der() const { return m_der; }
    const std::vector<BYTE>& SubjectDer() const { return m_subjectDer; }
    CNewKey& Key() { return m_key->Key(); }

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"InitializeFromPrivateKey") {
            LONG context = 0;
            std::wstring templateName;
            Ref<CX509PrivateKey> key = ArgObject<CX509PrivateKey>(params, 1);
            if (!ArgLong(params, 0, context) || !key) return E_INVALIDARG;
            ArgString(params, 2, templateName);  // a null BSTR is no template
            if (m_key) return kAlreadyInitialized;
            if (context == kContextMachine) return E_NOTIMPL;
            if (context != kContextUser) return E_INVALIDARG;
            // Templates live in a directory this machine does not have.
            if (!templateName.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
            m_key = std::move(key);
            return S_OK;
        }
        if (call == L"get_X509Extensions") return ReturnDispatch(result, m_extensions.Get()), S_OK;
        if (call == L"put_Subject") {
            Ref<CX500DistinguishedName> name = ArgObject<CX500DistinguishedName>(params, 0);
            if (!name) return E_INVALIDARG;
            if (!name->Encoded()) return OLE_E_BLANK;
            m_subject = std::move(name);
            return S_OK;
        }
        if (call == L"get_Subject") return ReturnDispatch(result, m_subject.Get()), S_OK;
        if (call == L"Encode") return EncodeRequest();
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    Ref<CX509Extensions> m_extensions;
    Ref<CX509PrivateKey> m_key;
    Ref<CX500DistinguishedName> m_subject;
    std::vector<BYTE> m_subjectDer, m_der;
};

class CX509Enrollment : public CObject {
public:
    static constexpr const wchar_t* kName = L"CX509Enrollment";
    CX509Enrollment()
        : CObject(kName, {Interface("728AB346")},
                  {L"Initialize", L"InitializeFromRequest", L"CreateRequest", L"InstallResponse"}) {}

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"Initialize") {
            LONG context = 0;
            if (!ArgLong(params, 0, context)) return E_INVALIDARG;
            if (m_initialized) return kAlreadyInitialized;
            if (context == kContextMachine) return E_NOTIMPL;
            if (context != kContextUser) return E_INVALIDARG;
            m_initialized = true;
            return S_OK;
        }
        if (call == L"InitializeFromRequest") {
            Ref<CX509CertificateRequestPkcs10> request = ArgObject<CX509CertificateRequestPkcs10>(params, 0);
            if (!request) return E_INVALIDARG;
            if (m_initialized) return kAlreadyInitialized;
            m_request = std::move(request);
            m_initialized = true;
            return S_OK;
        }
        if (call == L"CreateRequest") {
            LONG encoding = 0;
            if (!ArgLong(params, 0, encoding)) return E_INVALIDARG;
            if (!m_request) return OLE_E_BLANK;
            HRESULT hr = m_request->Encoded() ? S_OK : m_request->EncodeRequest();
            std::wstring text;
            if (SUCCEEDED(hr)) hr = EncodeString(m_request->Der(), encoding, text);
            if (SUCCEEDED(hr)) hr = KeepPending(m_request->Key(), m_request->SubjectDer(), szOID_RSA_SHA1RSA);
            if (FAILED(hr)) return hr;
            ReturnString(result, text);
            return S_OK;
        }
        if (call == L"InstallResponse") {
            LONG restrictions = 0, encoding = 0;
            std::wstring response;
            if (!ArgLong(params, 0, restrictions) || !ArgString(params, 1, response) || !ArgLong(params, 2, encoding)) {
                return E_INVALIDARG;
            }
            if (!m_initialized) return OLE_E_BLANK;
            // AllowNoOutstandingRequest (1) is not stood in for; AllowUntrustedCertificate (2)
            // and AllowUntrustedRoot (4) both let a reply from an untrusted authority in.
            if (restrictions & ~6) return E_NOTIMPL;
            InstallRules rules;
            rules.checkChain = (restrictions & 6) == 0;
            return InstallReply(response, static_cast<DWORD>(encoding), rules);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    bool m_initialized = false;
    Ref<CX509CertificateRequestPkcs10> m_request;
};


standin::StandInClass Class(const char* id, const wchar_t* progId, const wchar_t* description, IDispatch* (*create)()) {
    return {Guid((std::string(id) + "-217D-11DA-B2A4-000E7BBB2B09").c_str()), progId, description, create};
}

const standin::StandInClass kClasses[] = {
    Class("884E200C", L"X509Enrollment.CX509PrivateKey", L"CX509PrivateKey (stand-in)",
          CreateLogged<CX509PrivateKey>),
    Class("884E2007", L"X509Enrollment.CCspInformation", L"CCspInformation (stand-in)",
          CreateLogged<CCspInformation>),
    Class("884E2008", L"X509Enrollment.CCspInformations", L"CCspInformations (stand-in)",
          CreateLogged<CCspInformations>),
    Class("884E2042", L"X509Enrollment.CX509CertificateRequestPkcs10", L"CX509CertificateRequestPkcs10 (stand-in)",
          CreateLogged<CX509CertificateRequestPkcs10>),
    Class("884E2000", L"X509Enrollment.CObjectId", L"CObjectId (stand-in)", CreateLogged<CObjectId>),
    Class("884E2001", L"X509Enrollment.CObjectIds", L"CObjectIds (stand-in)", CreateLogged<CObjectIds>),
    Class("884E2010", L"X509Enrollment.CX509ExtensionEnhancedKeyUsage",
          L"CX509ExtensionEnhancedKeyUsage (stand-in)", CreateLogged<CX509ExtensionEnhancedKeyUsage>),
    Class("884E2003", L"X509Enrollment.CX500DistinguishedName", L"CX500DistinguishedName (stand-in)",
          CreateLogged<CX500DistinguishedName>),
    Class("884E2046", L"X509Enrollment.CX509Enrollment", L"CX509Enrollment (stand-in)", CreateLogged<CX509Enrollment>),
};

}  // namespace

const standin::StandInClass* CertEnrollClasses(size_t* count) {
    *count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}

}  // namespace enrollstandin
