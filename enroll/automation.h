// Late-bound calls on the platform's automation classes (CertEnroll, XEnroll, CAPICOM): every
// interface the control uses on them is dual, so a call by member name through IDispatch reaches
// the same method as the vtable would, without any hand-written interface declaration that could
// be wrong on some Windows version.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <initializer_list>

// COM for one call on this thread, in a single-threaded apartment. Declare it before every
// interface the call obtains: its destructor runs last, after they are all released, and calls
// CoUninitialize only when CoInitializeEx succeeded (S_OK or S_FALSE).
class CApartment {
public:
    CApartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CApartment() { if (SUCCEEDED(m_hr)) CoUninitialize(); }
    CApartment(const CApartment&) = delete;
    CApartment& operator=(const CApartment&) = delete;
    bool Joined() const { return SUCCEEDED(m_hr); }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// One reference to a COM interface; released when the holder goes.
template <class T>
class CInterfaceRef {
public:
    CInterfaceRef() = default;
    ~CInterfaceRef() { Reset(); }
    CInterfaceRef(const CInterfaceRef&) = delete;
    CInterfaceRef& operator=(const CInterfaceRef&) = delete;
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For an out-parameter: releases what was held first.
    T** Receive() { Reset(); return &m_p; }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    void Reset() { if (m_p) { m_p->Release(); m_p = nullptr; } }

private:
    T* m_p = nullptr;
};

// An automation object, held by its IDispatch face (for a dual interface, the interface itself).
using CDispatchRef = CInterfaceRef<IDispatch>;

// A VARIANT that is cleared when it goes (the BSTR or interface it holds is released).
struct CVariant : VARIANT {
    CVariant() { VariantInit(this); }
    ~CVariant() { VariantClear(this); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
};

// A BSTR owned by its holder. FromAnsi converts a zero-terminated text of the system code page
// (CP_ACP); a null text gives an empty string. Get() is null only when memory ran out.
class CBstr {
public:
    CBstr() = default;
    explicit CBstr(const char* ansi) { FromAnsi(ansi); }
    ~CBstr() { SysFreeString(m_s); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    bool FromAnsi(const char* ansi);
    BSTR Get() const { return m_s; }

private:
    BSTR m_s = nullptr;
};

// Creates clsid asking for the dual interface iid, and keeps the object as its IDispatch face.
HRESULT CreateAutomationObject(REFCLSID clsid, REFIID iid, DWORD context, CDispatchRef& object);

// Asks the object that a VARIANT holds (VT_DISPATCH or VT_UNKNOWN, as properties hand objects
// out) for the interface iid; for a dual interface T is IDispatch. DISP_E_TYPEMISMATCH when the
// VARIANT holds no object.
HRESULT QueryVariantObject(const VARIANT& value, REFIID iid, void** out);
template <class T>
HRESULT QueryVariant(const VARIANT& value, REFIID iid, CInterfaceRef<T>& out) {
    return QueryVariantObject(value, iid, out.ReceiveVoid());
}

// Invokes the member called name. kind is DISPATCH_METHOD, DISPATCH_PROPERTYGET or
// DISPATCH_PROPERTYPUT; args are in the member's own parameter order (at most 12; the
// put value alone for a property put). The arguments are only read: their owners clear them.
// result may be null; otherwise it receives the return value (the caller clears it).
HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD kind, std::initializer_list<VARIANT> args,
                     VARIANT* result);

inline HRESULT CallMethod(IDispatch* object, const wchar_t* name, std::initializer_list<VARIANT> args,
                          VARIANT* result = nullptr) {
    return InvokeByName(object, name, DISPATCH_METHOD, args, result);
}
inline HRESULT PutProperty(IDispatch* object, const wchar_t* name, const VARIANT& value) {
    return InvokeByName(object, name, DISPATCH_PROPERTYPUT, {value}, nullptr);
}
inline HRESULT GetProperty(IDispatch* object, const wchar_t* name, VARIANT* result) {
    return InvokeByName(object, name, DISPATCH_PROPERTYGET, {}, result);
}

// Argument values that borrow what they hold (no copy, nothing to clear).
VARIANT VariantLong(LONG value);
VARIANT VariantBool(bool value);  // VARIANT_TRUE or VARIANT_FALSE
VARIANT VariantBstr(BSTR value);
VARIANT VariantDispatch(IDispatch* value);
VARIANT VariantNull();  // VT_NULL, for an absent optional object or string

// The text of a BSTR up to its first zero character in the system code page (CP_ACP), as a
// new[] array ending in a zero byte; *length counts the bytes before it. A null BSTR gives the empty text. Null when memory ran out.
char* AnsiFromBstr(BSTR text, int* length);
// The same for a zero-terminated UTF-16 text that is not a BSTR.
char* AnsiFromWide(const wchar_t* text, int* length);
