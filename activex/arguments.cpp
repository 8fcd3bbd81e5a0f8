#include "arguments.h"

#include <climits>
#include <cstring>
#include <new>

#include "automation.h"

bool CArgBytes::Take(char* bytes, size_t length) {
    delete[] m_bytes;
    m_bytes = bytes;
    m_length = bytes != nullptr ? static_cast<int>(length) : 0;
    return bytes != nullptr;
}

bool CArgBytes::FromText(BSTR text) {
    int length = 0;
    char* ansi = AnsiFromBstr(text, &length);
    return Take(ansi, ansi != nullptr ? static_cast<size_t>(length) : 0);
}

namespace {

// The bytes of a one-byte-element array along its first dimension; false when memory ran out.
// An unreadable array gives no bytes.
bool ArrayBytes(SAFEARRAY* array, char** bytes, size_t* count) {
    *bytes = nullptr;
    *count = 0;
    LONG lower = 0;
    LONG upper = -1;
    const UINT dimensions = array != nullptr ? SafeArrayGetDim(array) : 0;
    // SafeArrayGetElement copies a whole element into the byte it is given.
    if (dimensions == 0 || SafeArrayGetElemsize(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return true;
    }
    const long long n = static_cast<long long>(upper) - lower + 1;
    if (n <= 0) {
        return true;
    }
    if (n >= INT_MAX) {
        return false;  // beyond what the operations take
    }
    // One index per dimension: the first runs along its bounds, the others stay at their lower
    // bound (indices in dimension order, first dimension first).
    LONG* indices = new (std::nothrow) LONG[dimensions];
    char* out = new (std::nothrow) char[static_cast<size_t>(n) + 1];
    if (indices == nullptr || out == nullptr) {
        delete[] indices;
        delete[] out;
        return false;
    }
    bool readable = true;
    for (UINT d = 1; d < dimensions && readable; ++d) {
        readable = SUCCEEDED(SafeArrayGetLBound(array, d + 1, &indices[d]));
    }
    for (long long i = 0; i < n && readable; ++i) {
        indices[0] = static_cast<LONG>(lower + i);
        readable = SUCCEEDED(SafeArrayGetElement(array, indices, &out[i]));
    }
    delete[] indices;
    if (!readable) {
        out[0] = '\0';
        *bytes = out;
        return true;
    }
    out[n] = '\0';
    *bytes = out;
    *count = static_cast<size_t>(n);
    return true;
}

}  // namespace

bool CArgBytes::FromData(const VARIANT& data) {
    switch (V_VT(&data)) {
    case VT_BSTR:
        return FromText(V_BSTR(&data));
    case VT_BYREF | VT_BSTR:
        return FromText(V_BSTRREF(&data) != nullptr ? *V_BSTRREF(&data) : nullptr);
    case VT_ARRAY | VT_UI1:
    case VT_ARRAY | VT_I1: {
        char* bytes = nullptr;
        size_t count = 0;
        if (!ArrayBytes(V_ARRAY(&data), &bytes, &count)) {
            return Take(nullptr, 0);
        }
        if (bytes == nullptr) {
            return FromText(nullptr);
        }
        return Take(bytes, count);
    }
    default:
        return FromText(nullptr);
    }
}

BSTR BstrFromAnsi(const char* text, bool* made) {
    *made = true;
    if (text == nullptr) {
        return nullptr;
    }
    const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
    if (units <= 1) {
        // The empty text, or one the code page cannot convert.
        BSTR empty = SysAllocStringLen(nullptr, 0);
        *made = empty != nullptr;
        return empty;
    }
    // units counts the terminating zero, which SysAllocStringLen adds itself.
    BSTR converted = SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
    if (converted == nullptr) {
        *made = false;
        return nullptr;
    }
    MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, converted, units);
    return converted;
}

HRESULT StoreBstr(BSTR text, BSTR* result) {
    if (result != nullptr) {
        *result = text;
    } else {
        SysFreeString(text);
    }
    return S_OK;
}

HRESULT TextResult(bool ok, char* text, BSTR* result) {
    if (!ok) {
        return S_OK;
    }
    bool made = false;
    BSTR converted = BstrFromAnsi(text, &made);
    delete[] text;
    return made ? StoreBstr(converted, result) : E_OUTOFMEMORY;
}
