// Shared by the operations that call CryptoAPI: guards for the handles that one operation
// holds, the hash selector and the file-digest loop. Declared in the order the handles are
// obtained, the guards release them in the reverse order on every path: hash object and key
// before the context, file closed on its own.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

struct ProviderGuard {
    HCRYPTPROV handle = 0;
    ~ProviderGuard() { if (handle) CryptReleaseContext(handle, 0); }
};

struct KeyGuard {
    HCRYPTKEY handle = 0;
    ~KeyGuard() { if (handle) CryptDestroyKey(handle); }
};

struct HashGuard {
    HCRYPTHASH handle = 0;
    ~HashGuard() { if (handle) CryptDestroyHash(handle); }
};

struct FileGuard {
    FILE* file = nullptr;
    ~FileGuard() { if (file) fclose(file); }
};

// Feeds the whole file to the hash object in chunks of up to 8192 bytes. A read error ends the
// reading like the end of the file does, and so does a failed CryptHashData: the caller then
// reads or signs whatever the hash object holds. False only when the file cannot be opened.
bool HashFileContents(const char* fileName, HCRYPTHASH hash);

// alg 0 selects MD5; every other value, negative ones included, SHA-1.
ALG_ID HashAlgorithm(int alg);
