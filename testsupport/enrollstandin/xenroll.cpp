// XEnroll's CEnroll as the control uses it through ICEnroll4: the key's provider, container,
// hash and generation flags as properties, createPKCS10 making the key and the request in one
// call, acceptPKCS7 installing the reply to a pending request and InstallPKCS7 installing a
// reply without one. Unlike CertEnroll it trusts the authority of the reply itself: the root
// that comes with it goes into the user's "Root" store (where Windows asks the user first).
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

using standin::ArgLong;
using standin::ArgString;
using standin::ReturnLong;
using standin::ReturnString;

// The comma-separated object identifiers of a usage text; false when one is not an identifier.
bool ParseUsage(const std::wstring& usage, std::vector<std::string>& oids) {
    size_t start = 0;
    while (start <= usage.size()) {
        size_t end = usage.find(L',', start);
        if (end == std::wstring::npos) end = usage.size();
        std::wstring item = usage.substr(start, end - start);
        while (!item.empty() && item.front() == L' ') item.erase(0, 1);
        while (!item.empty() && item.back() == L' ') item.pop_back();
        if (!item.empty()) {
            if (!IsObjectId(item)) return false;
            oids.emplace_back(item.begin(), item.end());
        }
        start = end + 1;
    }
    return true;
}

class CEnroll : public CObject {
public:
    static constexpr const wchar_t* kName = L"CEnroll";
    CEnroll()
        : CObject(kName, {Guid("C1F1188A-2EB5-4A80-841B-7E729A356D90")},
                  {L"ProviderName", L"ProviderType", L"ContainerName", L"HashAlgorithm", L"GenKeyFlags", L"KeySpec",
                   L"createPKCS10", L"acceptPKCS7", L"InstallPKCS7"}) {}

protected:
    HRESULT Call(const std::wstring& call, DISPPARAMS* params, VARIANT* result) override {
        if (call == L"put_HashAlgorithm") {
            std::wstring name;
            if (!ArgString(params, 0, name)) return E_INVALIDARG;
            if (!SignatureAlgorithmFor(name)) return NTE_BAD_ALGID;
            m_hash = name;
            return S_OK;
        }
        for (auto& p : {std::make_pair(L"ProviderName", &m_key.provider),
                        std::make_pair(L"ContainerName", &m_key.container),
                        std::make_pair(L"HashAlgorithm", &m_hash)}) {
            if (call == std::wstring(L"put_") + p.first) return ArgString(params, 0, *p.second) ? S_OK : E_INVALIDARG;
            if (call == std::wstring(L"get_") + p.first) return ReturnString(result, *p.second), S_OK;
        }
        for (auto& p : {std::make_pair(L"ProviderType", &m_key.providerType),
                        std::make_pair(L"GenKeyFlags", &m_key.genKeyFlags),
                        std::make_pair(L"KeySpec", &m_key.keySpec)}) {
            LONG value = 0;
            if (call == std::wstring(L"put_") + p.first) {
                if (!ArgLong(params, 0, value)) return E_INVALIDARG;
                *p.second = static_cast<DWORD>(value);
                return S_OK;
            }
            if (call == std::wstring(L"get_") + p.first) return ReturnLong(result, static_cast<LONG>(*p.second)), S_OK;
        }
        if (call == L"createPKCS10") return CreatePkcs10(params, result);
        if (call == L"acceptPKCS7" || call == L"InstallPKCS7") {
            std::wstring reply;
            if (!ArgString(params, 0, reply)) return E_INVALIDARG;
            InstallRules rules;
            rules.pendingRequired = call == L"acceptPKCS7";
            rules.checkChain = false;
            rules.installRoot = true;
            return InstallReply(reply, CRYPT_STRING_BASE64_ANY, rules);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    HRESULT CreatePkcs10(DISPPARAMS* params, VARIANT* result) {
        std::wstring name, usage;
        if (!ArgString(params, 0, name) || !ArgString(params, 1, usage)) return E_INVALIDARG;
        std::vector<BYTE> subject;
        HRESULT hr = EncodeName(name, subject);
        if (FAILED(hr)) return hr;
        std::vector<std::string> oids;
        if (!ParseUsage(usage, oids)) return E_INVALIDARG;
        std::vector<Extension> extensions;
        if (!oids.empty()) {
            extensions.emplace_back();
            extensions.back().oid = szOID_ENHANCED_KEY_USAGE;
            hr = EncodeKeyUsage(oids, extensions.back().value);
            if (FAILED(hr)) return hr;
        }
        const char* signature = SignatureAlgorithmFor(m_hash);
        CNewKey key;  // released at the end of the call, which is when Wine writes the key out
        hr = key.Create(m_key);
        if (FAILED(hr)) return hr;
        m_key.container = key.Settings().container;
        std::vector<BYTE> request;
        std::wstring text;
        hr = SignRequest(key, subject, extensions, signature, request);
        if (SUCCEEDED(hr)) hr = EncodeString(request, CRYPT_STRING_BASE64, text);
        if (SUCCEEDED(hr)) hr = KeepPending(key, subject, signature);
        if (FAILED(hr)) return hr;
        ReturnString(result, text);
        return S_OK;
    }

    KeySettings m_key;  // the key of the next request: AT_KEYEXCHANGE, default length, not exportable
    std::wstring m_hash = L"SHA1";
};

const standin::StandInClass kClasses[] = {
    {Guid("43F8F289-7A20-11D0-8F06-00C04FC295E1"), L"CEnroll.CEnroll", L"CEnroll (stand-in)", CreateLogged<CEnroll>},
};

}  // namespace

const standin::StandInClass* XEnrollClasses(size_t* count) {
    *count = sizeof kClasses / sizeof kClasses[0];
    return kClasses;
}

}  // namespace enrollstandin
