// How the ISign methods turn COM values into the operations' inputs and the operations' outputs
// back into COM values: the text and data argument rules and the text result rule.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

// An ANSI text (system code page) or a byte string handed to an operation: a new[] array with a
// zero byte after its length bytes, released when the holder goes.
class CArgBytes {
public:
    CArgBytes() = default;
    ~CArgBytes() { delete[] m_bytes; }
    CArgBytes(const CArgBytes&) = delete;
    CArgBytes& operator=(const CArgBytes&) = delete;

    // False only when memory ran out; the holder then has nothing.
    bool Ok() const { return m_bytes != nullptr; }
    const char* Text() const { return m_bytes; }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(m_bytes); }
    // Bytes before the added zero (more zero bytes may lie among them in a byte array).
    int Length() const { return m_length; }

    // Text argument: the BSTR up to its first zero character in the system code page (CP_ACP);
    // characters the code page lacks become its default character; null is the empty text.
    bool FromText(BSTR text);
    // Data argument: a string (VT_BSTR, or VT_BYREF | VT_BSTR) as its ANSI text; a byte array
    // (VT_ARRAY | VT_UI1 or VT_I1) as its bytes along the first dimension; anything else, an
    // array whose bounds cannot be read, or an array whose elements are not single bytes gives
    // no bytes. Arrays of more dimensions give the elements of the first dimension with every
    // other index at its lower bound, so nothing outside the array is read.
    bool FromData(const VARIANT& data);

private:
    bool Take(char* bytes, size_t length);
    char* m_bytes = nullptr;
    int m_length = 0;
};

// Text result: S_OK without writing anything when the operation failed (ok false). Otherwise the
// text (up to its zero byte, in the thread's ANSI code page, CP_THREAD_ACP) becomes a BSTR stored
// in *result (nothing is stored when result is null); E_OUTOFMEMORY, writing nothing, when that
// string cannot be made. The text, a new[] array handed over by the operation, is released in
// every case.
HRESULT TextResult(bool ok, char* text, BSTR* result);

// The BSTR form of an ANSI text by the text result rule; null for a null text. *made is false
// when memory ran out.
BSTR BstrFromAnsi(const char* text, bool* made);

// Hands text over to the caller's *result, or frees it when a compiled client gave no result
// pointer. Answers S_OK.
HRESULT StoreBstr(BSTR text, BSTR* result);
