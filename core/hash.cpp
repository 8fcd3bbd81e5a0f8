/*
 * Computes an MD5 or SHA-1 digest of a memory buffer or a file and hands it back as Base64 text.
 * Both entry points check their arguments, open a verification-only context and a hash object
 * through BeginHash, feed the data, and read the digest through FinishHash. The provider guard is
 * declared before the hash guard, so the hash object is destroyed before the context it came from.
 */
#include "hash.h"

#include "base64.h"
#include "cryptoapi.h"

namespace {

// Every call works in its own verification-only context.
bool BeginHash(int alg, ProviderGuard& provider, HashGuard& hash)
{
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        provider.handle = 0;
        return false;
    }
    if (!CryptCreateHash(provider.handle, HashAlgorithm(alg), 0, 0, &hash.handle)) {
        hash.handle = 0;
        return false;
    }
    return true;
}

// Reads the digest and hands it over as Base64 text; writes the out-parameters only on success.
bool FinishHash(HCRYPTHASH hash, char** text, int* textLength)
{
    // The buffer is far larger than an MD5 (16 bytes) or SHA-1 (20 bytes) digest, and one byte is
    // held back from the size offered.
    unsigned char digest[8192] = {};
    DWORD size = sizeof(digest) - 1;
    if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) || size > sizeof(digest) - 1)
        return false;
    return Base64TextResult(digest, size, text, textLength);
}

} // namespace

// 0 selects MD5, and any other value, such as 1 or -1, selects SHA-1.
ALG_ID HashAlgorithm(int alg) { return alg == 0 ? CALG_MD5 : CALG_SHA1; }

bool HashFileContents(const char* fileName, HCRYPTHASH hash)
{
    FileGuard input;
    input.file = fopen(fileName, "rb");
    if (!input.file)
        return false;
    unsigned char chunk[8192];
    size_t count;
    // The file is read in 8192-byte chunks: a 20000-byte file is hashed as 8192, 8192 and 3616
    // bytes, and the fourth read, of 0 bytes, ends the loop.
    while ((count = fread(chunk, 1, sizeof(chunk), input.file)) != 0) {
        if (!CryptHashData(hash, chunk, static_cast<DWORD>(count), 0))
            break;
    }
    return true;
}

bool CoreHashData(const unsigned char* data, int length, int alg, char** text, int* textLength)
{
    // Null data is accepted only with length 0; kNothing then gives CryptHashData a valid pointer
    // for the empty input.
    if (!text || !textLength || length < 0 || (!data && length > 0))
        return false;
    static const unsigned char kNothing = 0;

    ProviderGuard provider;
    HashGuard hash;
    if (!BeginHash(alg, provider, hash))
        return false;
    if (!CryptHashData(hash.handle, data ? data : &kNothing, static_cast<DWORD>(length), 0))
        return false;
    return FinishHash(hash.handle, text, textLength);
}

bool CoreHashFile(const char* fileName, int alg, char** text, int* textLength)
{
    if (!fileName || !text || !textLength)
        return false;

    ProviderGuard provider;
    HashGuard hash;
    if (!BeginHash(alg, provider, hash))
        return false;
    if (!HashFileContents(fileName, hash.handle))
        return false;
    return FinishHash(hash.handle, text, textLength);
}
