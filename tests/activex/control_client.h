// The ActiveX control as a compiled client reaches it: npQuorvan loaded by path, its class
// factory from DllGetClassObject, and the control through ISign's vtable (the header widl makes
// from the control's type library).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "QuorvanLib.h"

namespace axtest {

// The DLL under test (loaded once per process), and its COM exports.
HMODULE Dll();
HRESULT CallDllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT CallDllCanUnloadNow();
HRESULT CallDllRegisterServer();
HRESULT CallDllUnregisterServer();
// The DLL's full path as the module sees it.
std::wstring DllPath();

// A new control from the DLL's class factory, or null (with a test failure).
ISign* NewControl();

// COM in a single-threaded apartment for one test.
class CComScope {
public:
    CComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~CComScope() { CoUninitialize(); }
};

// A BSTR that the holder frees.
class CBstrHolder {
public:
    CBstrHolder() = default;
    explicit CBstrHolder(const wchar_t* text) : m_s(SysAllocString(text)) {}
    CBstrHolder(const wchar_t* text, UINT length) : m_s(SysAllocStringLen(text, length)) {}
    ~CBstrHolder() { SysFreeString(m_s); }
    CBstrHolder(const CBstrHolder&) = delete;
    CBstrHolder& operator=(const CBstrHolder&) = delete;
    BSTR get() const { return m_s; }
    BSTR* out() { SysFreeString(m_s); m_s = nullptr; return &m_s; }
    std::wstring text() const { return m_s ? std::wstring(m_s, SysStringLen(m_s)) : std::wstring(); }

private:
    BSTR m_s = nullptr;
};

// A Unix path given under Wine (/x/y) as the same file on drive Z:; other paths unchanged.
std::wstring WindowsPath(const std::wstring& path);

// UTF-16 from a UTF-8 literal of the test sources.
std::wstring W(const char* utf8);

}  // namespace axtest
