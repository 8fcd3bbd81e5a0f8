#include "csplist.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <new>

namespace {

const size_t kListBufferSize = 8192;
const char kSeparator[] = "||";
const size_t kSeparatorLength = sizeof(kSeparator) - 1;

struct LocalGuard {
    HLOCAL memory = nullptr;
    ~LocalGuard() { if (memory) LocalFree(memory); }
};

} // namespace

void ForEachProviderName(const std::function<bool(const char* name, size_t length)>& visit)
{
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        if (!CryptEnumProvidersA(index, nullptr, 0, &type, nullptr, &size))
            return;
        // Some platforms report the size in characters rather than bytes; a name in the
        // system code page never needs more than two bytes per character, so twice the
        // reported size always holds it.
        DWORD capacity = size * 2 + 2;
        LocalGuard name;
        name.memory = LocalAlloc(LMEM_ZEROINIT, capacity);
        if (!name.memory)
            return;
        DWORD fetched = capacity;
        if (!CryptEnumProvidersA(index, nullptr, 0, &type, static_cast<char*>(name.memory), &fetched))
            return;
        const char* chars = static_cast<const char*>(name.memory);
        if (!visit(chars, strnlen(chars, capacity - 1)))
            return;
    }
}

bool CoreGetCSPList(char** text, int* length)
{
    if (!text || !length)
        return false;

    char list[kListBufferSize] = {};
    size_t used = 0;
    size_t listed = 0;
    // The visitor becomes a std::function, which may allocate and so throw: no list then.
    try {
        ForEachProviderName([&](const char* name, size_t nameLength) {
            // Append only what fits whole before the terminator; the list ends at the first name
            // that does not, so it never skips one and lists a later one.
            const size_t separator = listed ? kSeparatorLength : 0;
            if (nameLength + separator > kListBufferSize - 1 - used)
                return false;
            memcpy(list + used, kSeparator, separator);
            used += separator;
            memcpy(list + used, name, nameLength);
            used += nameLength;
            ++listed;
            return true;
        });
    } catch (...) {
        return false;
    }

    char* out = new (std::nothrow) char[used + 1];
    if (!out)
        return false;
    memcpy(out, list, used);
    out[used] = '\0';
    *text = out;
    *length = static_cast<int>(used);
    return true;
}
