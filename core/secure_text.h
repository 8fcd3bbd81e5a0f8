// A short secret (a PIN) in a fixed buffer that is wiped whenever the secret is replaced,
// cleared or goes away, so that no copy of it is left behind in freed memory.
#pragma once

#include <windows.h>

#include <cstring>

template <size_t Capacity>
class SecureText {
public:
    SecureText() { SecureZeroMemory(buffer_, sizeof(buffer_)); }
    ~SecureText() { Clear(); }
    SecureText(const SecureText&) = delete;
    SecureText& operator=(const SecureText&) = delete;

    // Takes a zero-terminated text, cut at Capacity - 1 bytes.
    void Assign(const char* text) {
        Clear();
        if (text != nullptr) {
            std::memcpy(buffer_, text, strnlen(text, Capacity - 1));
        }
    }
    void Clear() { SecureZeroMemory(buffer_, sizeof(buffer_)); }
    const char* c_str() const { return buffer_; }
    bool empty() const { return buffer_[0] == '\0'; }
    static constexpr size_t capacity() { return Capacity; }

private:
    char buffer_[Capacity];
};
