// DllRegisterServer and DllUnregisterServer: the application script (REGISTRY 101) and the class
// script (REGISTRY 103) run by the platform's registrar, and the type library (TYPELIB 1)
// registered from the DLL itself.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "module.h"
#include "registrar.h"

namespace {

constexpr UINT kAppScript = 101;
constexpr UINT kClassScript = 103;
// Decimal text of the control's misc status 0x20191.
constexpr const wchar_t* kMiscStatusText = L"131473";

// The calling thread's locale is LOCALE_SYSTEM_DEFAULT while the object lives, as the
// registrar's texts must not depend on the caller's locale.
class CSystemLocale {
public:
    CSystemLocale() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~CSystemLocale() { SetThreadLocale(m_saved); }
    CSystemLocale(const CSystemLocale&) = delete;
    CSystemLocale& operator=(const CSystemLocale&) = delete;

private:
    LCID m_saved;
};

// COM on this thread for the registration, when the caller has not set it up.
class CComForCall {
public:
    CComForCall() : m_hr(CoInitialize(nullptr)) {}
    ~CComForCall() {
        if (SUCCEEDED(m_hr)) {
            CoUninitialize();
        }
    }
    CComForCall(const CComForCall&) = delete;
    CComForCall& operator=(const CComForCall&) = delete;

private:
    HRESULT m_hr;
};

// A text for a quoted place of a registry script: a quote inside it is written twice, else a
// path such as C:\Users\O'Brien\... would end at its quote.
std::wstring ScriptText(const std::wstring& text) {
    std::wstring quoted;
    quoted.reserve(text.size());
    for (wchar_t c : text) {
        quoted += c;
        if (c == L'\'') {
            quoted += c;
        }
    }
    return quoted;
}

// Runs one of the DLL's registry scripts for registration or unregistration with the
// replacements MODULE and APPID (and OLEMISC for the class script).
HRESULT RunScript(const std::wstring& path, UINT script, bool registering) {
    IQuorvanRegistrar* registrar = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_QuorvanRegistrar, nullptr, CLSCTX_INPROC_SERVER, IID_QuorvanIRegistrar,
                                  reinterpret_cast<void**>(&registrar));
    if (FAILED(hr)) {
        return hr;
    }
    hr = registrar->AddReplacement(L"MODULE", ScriptText(path).c_str());
    if (SUCCEEDED(hr)) {
        hr = registrar->AddReplacement(L"APPID", CQuorvanModule::AppId());
    }
    if (SUCCEEDED(hr) && script == kClassScript) {
        hr = registrar->AddReplacement(L"OLEMISC", kMiscStatusText);
    }
    if (SUCCEEDED(hr)) {
        hr = registering ? registrar->ResourceRegister(path.c_str(), script, L"REGISTRY")
                         : registrar->ResourceUnregister(path.c_str(), script, L"REGISTRY");
    }
    registrar->Release();
    return hr;
}

// Registers the type library of the DLL's resource TYPELIB 1 (which the DLL's path alone names)
// with the DLL as its location, or unregisters it.
HRESULT RunTypeLibrary(const std::wstring& path, bool registering) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) {
        return hr;
    }
    if (registering) {
        std::wstring location = path;
        hr = RegisterTypeLib(library, &location[0], nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
            library->ReleaseTLibAttr(attributes);
        }
    }
    library->Release();
    return hr;
}

}  // namespace

namespace {

// Registration in the order the scripts build on each other (application, class, type library)
// and unregistration in the reverse order; the first failure ends either with its HRESULT.
HRESULT UpdateRegistry(bool registering) {
    return NoThrow([registering] {
        const CSystemLocale locale;
        const CComForCall com;
        const std::wstring path = QuorvanModule.Path();
        if (path.empty()) {
            return E_UNEXPECTED;
        }
        HRESULT hr = S_OK;
        if (registering) {
            hr = RunScript(path, kAppScript, true);
            if (SUCCEEDED(hr)) {
                hr = RunScript(path, kClassScript, true);  // the class has no component categories
            }
            if (SUCCEEDED(hr)) {
                hr = RunTypeLibrary(path, true);
            }
        } else {
            hr = RunScript(path, kClassScript, false);
            if (SUCCEEDED(hr)) {
                hr = RunTypeLibrary(path, false);
            }
            if (SUCCEEDED(hr)) {
                hr = RunScript(path, kAppScript, false);
            }
        }
        return hr;
    });
}

}  // namespace

STDAPI DllRegisterServer() {
    return UpdateRegistry(true);
}

STDAPI DllUnregisterServer() {
    return UpdateRegistry(false);
}
