// The four COM exports and the entry point of a stand-in DLL, over the classes that the DLL
// lists in StandInClasses (compiled into every stand-in DLL by quorvan_standin_dll).
#include "standin.h"

namespace {

HMODULE g_module = nullptr;

}  // namespace

extern "C" {
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    try {
        size_t count = 0;
        const standin::StandInClass* classes = standin::StandInClasses(&count);
        return standin::GetClassObject(classes, count, clsid, iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDAPI DllCanUnloadNow() {
    return standin::CanUnloadNow();
}

STDAPI DllRegisterServer() {
    try {
        size_t count = 0;
        const standin::StandInClass* classes = standin::StandInClasses(&count);
        return standin::Register(g_module, classes, count);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDAPI DllUnregisterServer() {
    try {
        size_t count = 0;
        const standin::StandInClass* classes = standin::StandInClasses(&count);
        return standin::Unregister(classes, count);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
}
