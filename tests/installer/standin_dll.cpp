// Stand-in for npQuorvan.dll in the installer's test builds. Its DllRegisterServer records in
// the stand-in call log (QUORVAN_STANDIN_LOG) that it was called, from which file, and whether
// COM was ready on the calling thread; it answers what the failure switch says
// (QUORVAN_STANDIN_FAIL="DllRegisterServer=0x80070005"), S_OK otherwise. Built a second time
// without DllRegisterServer (STANDIN_NO_REGISTER).
#include <windows.h>
#include <objbase.h>

#include <string>

#include "standin.h"

#ifndef STANDIN_NO_REGISTER

namespace {

std::wstring OwnPath() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnPath), &self);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    return path;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
    try {
        // S_FALSE: COM was initialised on this thread already (as a COM server may expect).
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(com)) CoUninitialize();
        standin::Record(L"DllRegisterServer\tmodule=" + OwnPath() + L"\tcom=" + (com == S_FALSE ? L"ready" : L"none"));
        return standin::FailureFor(L"npQuorvan", L"DllRegisterServer");
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

#endif
