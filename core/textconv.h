// Conversions between the UTF-8 of the browsers and the system code page (ANSI text), and
// between UTF-8 and the UTF-16 of the wide Windows calls.
#pragma once

#include <cstddef>
#include <string>

// Both return the number of bytes written before the terminating zero they always write
// (dstSize > 0). srcLen 0 means src is zero-terminated. Output is cut at dstSize - 1 bytes;
// a character that would not fit whole is left out.
int Utf8ToAnsi(char* dst, int dstSize, const char* src, int srcLen);
int AnsiToUtf8(char* dst, int dstSize, const char* src, int srcLen);

// UTF-8 <-> UTF-16 (windows, files, the registry, command lines); ill-formed input becomes
// U+FFFD as MultiByteToWideChar makes it.
std::wstring Utf8ToWide(const char* utf8, size_t length);
std::string WideToUtf8(const wchar_t* wide, size_t length);
