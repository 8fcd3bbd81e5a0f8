/*
 * Loads the DLL under test once per process and reaches its COM exports by name through
 * GetProcAddress. Under Wine, a Unix path is first turned into the same file on drive Z:. Each
 * Call wrapper returns E_UNEXPECTED when its export is absent. NewControl chains these calls: it
 * gets the class factory from DllGetClassObject, creates an ISign with CreateInstance, and
 * releases the factory, so only the control keeps a reference into the module. W converts UTF-8
 * text to UTF-16, both for the DLL path and for test literals.
 */
#include "control_client.h"

#include <gtest/gtest.h>

#ifndef QUORVAN_PLUGIN_DLL
#error QUORVAN_PLUGIN_DLL names the DLL under test
#endif

namespace axtest {

// For example, /tmp/q.dll becomes Z:\tmp\q.dll. An empty path, or one starting with anything but a
// slash, comes back unchanged.
std::wstring WindowsPath(const std::wstring& path) {
    // A Unix path given under Wine (/x/y) is the same file on drive Z:.
    if (!path.empty() && path[0] == L'/') {
        std::wstring p = L"Z:" + path;
        for (wchar_t& c : p) {
            if (c == L'/') c = L'\\';
        }
        return p;
    }
    return path;
}

namespace {

template <class F>
F Export(const char* name) {
    // Casting through void* turns the FARPROC into the requested function type. A missing export
    // gives a null F, and each wrapper below checks for it.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Dll(), name)));
}

}  // namespace

std::wstring W(const char* utf8) {
    // With length -1 the count includes the terminator, so the buffer holds n-1 characters. For ""
    // n is 1, and a failed conversion gives 0; both produce an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &w[0], n);
    return w;
}

HMODULE Dll() {
    // A function-local static: LoadLibraryW runs on the first call only, and the handle is kept
    // for the rest of the process.
    static HMODULE module = LoadLibraryW(WindowsPath(W(QUORVAN_PLUGIN_DLL)).c_str());
    return module;
}

std::wstring DllPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(Dll(), path, MAX_PATH);
    return path;
}

HRESULT CallDllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    auto f = Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    return f ? f(clsid, riid, object) : E_UNEXPECTED;
}

HRESULT CallDllCanUnloadNow() {
    auto f = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    return f ? f() : E_UNEXPECTED;
}

HRESULT CallDllRegisterServer() {
    auto f = Export<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
    return f ? f() : E_UNEXPECTED;
}

HRESULT CallDllUnregisterServer() {
    auto f = Export<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
    return f ? f() : E_UNEXPECTED;
}

ISign* NewControl() {
    IClassFactory* factory = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in void functions. After a
    // failure, the null check below still returns nullptr.
    EXPECT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (factory == nullptr) {
        return nullptr;
    }
    ISign* control = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISign, reinterpret_cast<void**>(&control)), S_OK);
    factory->Release();
    return control;
}

}  // namespace axtest
