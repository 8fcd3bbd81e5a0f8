/*
 * Carries out the late-bound automation helpers: BSTRs made from system code page text, object
 * creation and interface queries, calls by member name through IDispatch::Invoke, argument
 * VARIANTs that borrow their values, and returned wide text turned back into new[] ANSI arrays.
 * InvokeByName resolves the name with GetIDsOfNames, reverses the arguments into DISPPARAMS, marks
 * the put value for property puts and frees the strings of the exception record.
 */
#include "automation.h"

#include <cwchar>
#include <new>

bool CBstr::FromAnsi(const char* ansi) {
    SysFreeString(m_s);
    m_s = nullptr;
    const char* text = ansi ? ansi : "";
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    // A failed conversion still yields an empty string rather than null, so Get() is null only
    // when allocation fails.
    if (units <= 0) {
        m_s = SysAllocString(L"");
        return m_s != nullptr;
    }
    // units counts the terminating zero, which SysAllocStringLen adds itself.
    m_s = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
    if (!m_s)
        return false;
    // For "abc", units is 4: SysAllocStringLen made room for 3 characters plus its own zero, and
    // this second pass writes all 4 units there.
    MultiByteToWideChar(CP_ACP, 0, text, -1, m_s, units);
    return true;
}

HRESULT CreateAutomationObject(REFCLSID clsid, REFIID iid, DWORD context, CDispatchRef& object) {
    // A dual interface begins with IDispatch's slots, so the pointer serves as IDispatch as is.
    return CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(object.Receive()));
}

HRESULT QueryVariantObject(const VARIANT& value, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // *out is already null, so a VARIANT holding no object leaves the caller with null and
    // DISP_E_TYPEMISMATCH.
    IUnknown* object = nullptr;
    if (value.vt == VT_DISPATCH)
        object = value.pdispVal;
    else if (value.vt == VT_UNKNOWN)
        object = value.punkVal;
    return object ? object->QueryInterface(iid, out) : DISP_E_TYPEMISMATCH;
}

HRESULT InvokeByName(IDispatch* object, const wchar_t* name, WORD kind, std::initializer_list<VARIANT> args,
                     VARIANT* result) {
    // A fixed array holds the reversed arguments, so more than 12 are refused with E_INVALIDARG
    // rather than allocated.
    constexpr size_t kMaxArgs = 12;
    if (!object || !name || args.size() > kMaxArgs)
        return E_INVALIDARG;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return hr;

    // DISPPARAMS lists the arguments from the last to the first.
    VARIANT reversed[kMaxArgs];
    UINT count = 0;
    // For args {a, b, c} this fills reversed with c, b, a; the structs are copied bit for bit, so
    // their BSTRs and interfaces stay with their owners.
    for (auto it = args.end(); it != args.begin();)
        reversed[count++] = *--it;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {count ? reversed : nullptr, nullptr, count, 0};
    // IDispatch requires a property put to name its value with DISPID_PROPERTYPUT.
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    VARIANT ignored;
    VariantInit(&ignored);
    EXCEPINFO exception = {};
    UINT argError = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result ? result : &ignored, &exception,
                        &argError);
    // When result is null the return value lands in ignored and is cleared here, releasing any
    // BSTR or interface it holds.
    VariantClear(&ignored);
    // The record was zeroed, so fields the object did not fill are null and SysFreeString does
    // nothing with them.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // An automation error raised by the object carries its own code in the exception record.
    if (hr == DISP_E_EXCEPTION && FAILED(exception.scode))
        hr = exception.scode;
    return hr;
}

VARIANT VariantLong(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT VariantBool(bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT VariantBstr(BSTR value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
    return v;
}

VARIANT VariantDispatch(IDispatch* value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = value;
    return v;
}

VARIANT VariantNull() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_NULL;
    return v;
}

namespace {

char* AnsiFromUnits(const wchar_t* text, UINT units, int* length) {
    // Zero units skip the measuring call; a failed measurement also gives 0, and either way the
    // result is a one-byte empty text with length 0.
    const int bytes = units ? WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), nullptr, 0, nullptr,
                                                  nullptr)
                            : 0;
    if (bytes < 0)
        return nullptr;
    char* ansi = new (std::nothrow) char[static_cast<size_t>(bytes) + 1];
    if (!ansi)
        return nullptr;
    if (bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), ansi, bytes, nullptr, nullptr);
    ansi[bytes] = '\0';
    if (length)
        *length = bytes;
    return ansi;
}

}  // namespace

// A BSTR of length 5 with a zero at index 2 converts only its first 2 units.
char* AnsiFromBstr(BSTR text, int* length) {
    // Up to the first zero character, as the text would be read as a C string.
    return AnsiFromUnits(text, text ? static_cast<UINT>(wcsnlen(text, SysStringLen(text))) : 0, length);
}

char* AnsiFromWide(const wchar_t* text, int* length) {
    return AnsiFromUnits(text, text ? static_cast<UINT>(wcslen(text)) : 0, length);
}
