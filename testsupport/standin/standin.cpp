#include "standin.h"

#include <cstdio>
#include <cwchar>
#include <new>

namespace standin {

namespace {

LONG g_locks = 0;

// GetEnvironmentVariableW returns the text length on success, or the needed size including the
// terminator when the buffer is too small. A value of 5000 characters yields 5001, which is
// treated as unset, just like a missing or empty variable (n == 0).
std::wstring EnvironmentText(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

// The braced GUID form is 38 characters plus the terminator, which fits in 40.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The argument at index in parameter order, or null.
VARIANT* ArgAt(const DISPPARAMS* params, UINT index) {
    if (params == nullptr || index >= params->cArgs) {
        return nullptr;
    }
    // DISPPARAMS stores arguments last-first, so with cArgs 3 index 0 maps to rgvarg[2] and index
    // 2 to rgvarg[0].
    return &params->rgvarg[params->cArgs - 1 - index];
}

bool Coerce(const DISPPARAMS* params, UINT index, VARTYPE type, VARIANT& out) {
    VARIANT* arg = ArgAt(params, index);
    // out is initialized before any check, so it is always a valid VARIANT to clear, even when the
    // argument is missing. Coercing into a separate VARIANT leaves the caller's argument
    // unchanged.
    VariantInit(&out);
    return arg != nullptr && SUCCEEDED(VariantChangeType(&out, arg, 0, type));
}

// GetClassObject creates a new one for each request; each of its references holds a module lock,
// so a held factory keeps the DLL loaded.
class CFactory final : public IClassFactory {
public:
    explicit CFactory(IDispatch* (*create)()) : m_create(create) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Every reference takes one module lock and Release gives one back, so the lock count tracks
    // the factory's references exactly.
    ULONG STDMETHODCALLTYPE AddRef() override {
        LockModule();
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&m_refs);
        UnlockModule();
        if (n == 0) {
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // create hands back one reference, and a successful QueryInterface adds a second.
        // Releasing the creation reference leaves the caller with the only one; if QueryInterface
        // fails, this Release deletes the object.
        IDispatch* object = m_create();
        if (object == nullptr) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // LockServer(FALSE) decrements g_locks directly, so calls must pair with earlier
        // LockServer(TRUE) calls.
        lock ? LockModule() : UnlockModule();
        return S_OK;
    }

private:
    LONG m_refs = 0;
    IDispatch* (*m_create)();
};

// Creates the key or opens it if it exists; a null name writes the key's default value. The byte
// count includes the terminator, so "Apartment" (9 characters) is written as 20 bytes.
LONG SetKeyText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc;
}

LONG DeleteTree(HKEY root, const std::wstring& path) {
    const LONG rc = RegDeleteTreeW(root, path.c_str());
    // A key that is already gone counts as success, so unregistering twice does not fail.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

CStandInObject::CStandInObject(const wchar_t* className, std::initializer_list<IID> answers,
                               std::initializer_list<const wchar_t*> members)
    : m_className(className), m_answers(answers) {
    for (const wchar_t* m : members) {
        m_members.emplace_back(m);
    }
    // m_refs starts at 1 for the creator. This lock is matched by the UnlockModule in the
    // destructor, which runs when the last reference is released.
    LockModule();
}

CStandInObject::~CStandInObject() {
    UnlockModule();
}

HRESULT STDMETHODCALLTYPE CStandInObject::QueryInterface(REFIID riid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // IUnknown, IDispatch and each IID in the answers list all get the same IDispatch pointer.
    bool answered = riid == IID_IUnknown || riid == IID_IDispatch;
    for (const IID& iid : m_answers) {
        answered = answered || riid == iid;
    }
    if (!answered) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CStandInObject::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refs));
}

ULONG STDMETHODCALLTYPE CStandInObject::Release() {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
        delete this;
    }
    return static_cast<ULONG>(n);
}

HRESULT STDMETHODCALLTYPE CStandInObject::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CStandInObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return DISP_E_BADINDEX;
}

HRESULT STDMETHODCALLTYPE CStandInObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    // Only the member name itself is looked up; named parameters are not supported.
    for (size_t m = 0; m < m_members.size(); ++m) {
        if (_wcsicmp(m_members[m].c_str(), names[0]) == 0) {
            ids[0] = static_cast<DISPID>(m + 1);
        }
    }
    // With more than one name, ids[0] is still filled in but the call reports DISP_E_UNKNOWNNAME,
    // and the other ids stay DISPID_UNKNOWN.
    if (ids[0] == DISPID_UNKNOWN || count > 1) {
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CStandInObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                                 VARIANT* result, EXCEPINFO*, UINT*) {
    // Rejects zero and negative DISPIDs, such as DISPID_VALUE, along with anything past the member
    // list.
    if (id < 1 || static_cast<size_t>(id) > m_members.size()) {
        return DISP_E_MEMBERNOTFOUND;
    }
    try {
        std::wstring call = m_members[id - 1];
        // A put flag always wins. A get flag alone gives "get_", while
        // DISPATCH_METHOD|DISPATCH_PROPERTYGET, as late-bound callers often pass, keeps the bare
        // name. For example, a put on member "Subject" is logged as "Class.put_Subject".
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            call = L"put_" + call;
        } else if ((flags & DISPATCH_PROPERTYGET) && !(flags & DISPATCH_METHOD)) {
            call = L"get_" + call;
        }
        // The call is logged before the failure check, so the log also shows calls that were made
        // to fail.
        Record(m_className + L"." + call);
        const HRESULT failure = FailureFor(m_className, call);
        if (FAILED(failure)) {
            return failure;
        }
        // On an injected failure the result is never touched; it is initialized only for calls
        // that reach Call.
        if (result != nullptr) {
            VariantInit(result);
        }
        return Call(call, params, result);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

bool ArgCount(const DISPPARAMS* params, UINT* count) {
    if (params == nullptr || count == nullptr) {
        return false;
    }
    *count = params->cArgs;
    return true;
}

bool ArgString(const DISPPARAMS* params, UINT index, std::wstring& value) {
    VARIANT v;
    if (!Coerce(params, index, VT_BSTR, v)) {
        return false;
    }
    // A null BSTR reads as an empty string. SysStringLen keeps any embedded null characters.
    value.assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    VariantClear(&v);
    return true;
}

bool ArgLong(const DISPPARAMS* params, UINT index, LONG& value) {
    VARIANT v;
    if (!Coerce(params, index, VT_I4, v)) {
        return false;
    }
    value = v.lVal;
    return true;
}

bool ArgBool(const DISPPARAMS* params, UINT index, bool& value) {
    VARIANT v;
    if (!Coerce(params, index, VT_BOOL, v)) {
        return false;
    }
    value = v.boolVal != VARIANT_FALSE;
    return true;
}

bool ArgDispatch(const DISPPARAMS* params, UINT index, IDispatch** value) {
    VARIANT v;
    // A VT_DISPATCH argument holding null counts as missing, and there is no reference to release.
    if (value == nullptr || !Coerce(params, index, VT_DISPATCH, v) || v.pdispVal == nullptr) {
        return false;
    }
    *value = v.pdispVal;  // the coerced copy's reference goes to the caller
    return true;
}

void ReturnString(VARIANT* result, const std::wstring& value) {
    if (result == nullptr) {
        return;
    }
    result->vt = VT_BSTR;
    // The result VARIANT now owns the BSTR, and the caller of Invoke frees it.
    result->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
}

void ReturnLong(VARIANT* result, LONG value) {
    if (result == nullptr) {
        return;
    }
    result->vt = VT_I4;
    result->lVal = value;
}

void ReturnBool(VARIANT* result, bool value) {
    if (result == nullptr) {
        return;
    }
    result->vt = VT_BOOL;
    result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void ReturnDispatch(VARIANT* result, IDispatch* value) {
    if (result == nullptr) {
        return;
    }
    result->vt = VT_DISPATCH;
    result->pdispVal = value;
    if (value != nullptr) {
        value->AddRef();
    }
}

// The path is read again and the file reopened on every call. Binary append mode keeps "\n"
// untranslated.
void Record(const std::wstring& line) {
    const std::wstring path = EnvironmentText(L"QUORVAN_STANDIN_LOG");
    if (path.empty()) {
        return;
    }
    // The first conversion only measures the UTF-8 length; an empty line gives 0 and writes just
    // "\n".
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], n, nullptr, nullptr);
    }
    utf8 += '\n';
    FILE* f = _wfopen(path.c_str(), L"ab");
    if (f != nullptr) {
        std::fwrite(utf8.data(), 1, utf8.size(), f);
        std::fclose(f);
    }
}

HRESULT FailureFor(const std::wstring& className, const std::wstring& call) {
    const std::wstring list = EnvironmentText(L"QUORVAN_STANDIN_FAIL");
    size_t start = 0;
    // "<=" lets the final item, or an empty list, be examined once. For "Open,CX.Close=0x80070005"
    // the items are "Open" with E_FAIL and "CX.Close" with 0x80070005. Empty items from an empty
    // list or a trailing comma never match.
    while (start <= list.size()) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) {
            end = list.size();
        }
        std::wstring item = list.substr(start, end - start);
        start = end + 1;
        HRESULT code = E_FAIL;
        const size_t eq = item.find(L'=');
        if (eq != std::wstring::npos) {
            // Base 0 accepts a 0x hex prefix or plain decimal.
            code = static_cast<HRESULT>(std::wcstoul(item.c_str() + eq + 1, nullptr, 0));
            item.resize(eq);
        }
        // The first matching item wins; a bare name matches that member on every class.
        if (!item.empty() && (item == call || item == className + L"." + call)) {
            return code;
        }
    }
    return S_OK;
}

HRESULT GetClassObject(const StandInClass* classes, size_t count, REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        // The first table entry with a matching CLSID is used.
        if (classes[i].clsid == clsid) {
            auto* factory = new (std::nothrow) CFactory(classes[i].create);
            if (factory == nullptr) {
                return E_OUTOFMEMORY;
            }
            // The temporary reference keeps the factory alive across QueryInterface; if that
            // fails, the Release deletes the factory.
            factory->AddRef();
            const HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
    return g_locks == 0 ? S_OK : S_FALSE;
}

HRESULT Register(HMODULE module, const StandInClass* classes, size_t count) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A return of MAX_PATH means the path was truncated, so registration fails instead of writing
    // a cut-off path.
    if (n == 0 || n >= MAX_PATH) {
        return E_FAIL;
    }
    for (size_t i = 0; i < count; ++i) {
        const std::wstring key = L"CLSID\\" + GuidText(classes[i].clsid);
        LONG rc = SetKeyText(HKEY_CLASSES_ROOT, key, nullptr, classes[i].description);
        if (rc == ERROR_SUCCESS) {
            rc = SetKeyText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, path);
        }
        if (rc == ERROR_SUCCESS) {
            rc = SetKeyText(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
        }
        if (rc == ERROR_SUCCESS && classes[i].progId != nullptr) {
            rc = SetKeyText(HKEY_CLASSES_ROOT, key + L"\\ProgID", nullptr, classes[i].progId);
            if (rc == ERROR_SUCCESS) {
                rc = SetKeyText(HKEY_CLASSES_ROOT, classes[i].progId, nullptr, classes[i].description);
            }
            if (rc == ERROR_SUCCESS) {
                rc = SetKeyText(HKEY_CLASSES_ROOT, std::wstring(classes[i].progId) + L"\\CLSID", nullptr,
                                GuidText(classes[i].clsid));
            }
        }
        // The first registry error stops the loop; keys already written for earlier classes stay
        // in place.
        if (rc != ERROR_SUCCESS) {
            return HRESULT_FROM_WIN32(rc);
        }
    }
    return S_OK;
}

HRESULT Unregister(const StandInClass* classes, size_t count) {
    LONG rc = ERROR_SUCCESS;
    for (size_t i = 0; i < count; ++i) {
        // Every class is processed even after an error, and only the first error is reported. A
        // class without a ProgID contributes 0, which is ERROR_SUCCESS.
        const LONG a = DeleteTree(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(classes[i].clsid));
        const LONG b = classes[i].progId != nullptr ? DeleteTree(HKEY_CLASSES_ROOT, classes[i].progId) : 0;
        if (rc == ERROR_SUCCESS) {
            rc = a != ERROR_SUCCESS ? a : b;
        }
    }
    return HRESULT_FROM_WIN32(rc);
}

// Interlocked, because references can be released on any thread that holds them.
void LockModule() {
    InterlockedIncrement(&g_locks);
}

void UnlockModule() {
    InterlockedDecrement(&g_locks);
}

}  // namespace standin
