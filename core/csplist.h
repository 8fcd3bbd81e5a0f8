// The names of the installed cryptographic service providers: the operation behind the script
// method GetCSPList, and the enumeration that the CSP chooser shares with it.
#pragma once

#include <cstddef>
#include <functional>

// Names in enumeration order joined by "||"; no providers gives the empty text. The text is
// bounded by an 8192-byte working buffer: when the next name (with its separator) would pass
// 8191 characters, the list stops after the last name that fitted whole.
// *text is a new[] array (caller frees with delete[]) ending in a zero byte that *length does
// not count. Fails (writing nothing) only when the result cannot be allocated or an
// out-parameter is missing.
bool CoreGetCSPList(char** text, int* length);

// Calls visit with each provider name (system code page, zero-terminated, with its length) in
// the platform's enumeration order from index 0, until the platform gives no name at the next
// index (the end of the list, or any other failure) or visit returns false.
void ForEachProviderName(const std::function<bool(const char* name, size_t length)>& visit);
