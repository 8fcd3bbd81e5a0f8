#include "cspsign.h"

#include <vector>

#include "base64.h"
#include "cryptoapi.h"
#include "dialogs.h"

SigningCacheState SigningCache;

namespace {

// The sequence both operations share; feed puts the content into the hash object.
template <typename Feed>
bool SignSteps(int alg, const Feed& feed, char** text, int* textLength)
{
    if (SigningCache.cspName.empty()) {
        std::string chosen;
        if (ShowCspChooser(GetActiveWindow(), chosen) != IDOK)
            return false;
        SigningCache.cspName = chosen;
    }

    // Released in this order on every path: hash object, key, context, then the signature.
    std::vector<BYTE> signature;
    ProviderGuard provider;
    KeyGuard key;
    HashGuard hash;
    if (!CryptAcquireContextA(&provider.handle, nullptr, SigningCache.cspName.c_str(), PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT)) {
        provider.handle = 0;
        return false;
    }
    if (SigningCache.pin.empty()) {
        SecureText<128> typed;
        if (ShowPinDialog(GetActiveWindow(), typed) != IDOK)
            return false;
        SigningCache.pin.Assign(typed.c_str());
    }
    if (!CryptSetProvParam(provider.handle, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(SigningCache.pin.c_str()),
                           0)) {
        SigningCache.pin.Clear();
        return false;
    }
    if (!CryptGetUserKey(provider.handle, AT_KEYEXCHANGE, &key.handle)) {
        key.handle = 0;
        return false;
    }
    if (!CryptCreateHash(provider.handle, HashAlgorithm(alg), 0, 0, &hash.handle)) {
        hash.handle = 0;
        return false;
    }
    if (!feed(hash.handle))
        return false;

    DWORD size = 0;
    if (!CryptSignHashA(hash.handle, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size) || size == 0)
        return false;
    signature.resize(size);
    if (!CryptSignHashA(hash.handle, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size) ||
        size > signature.size())
        return false;
    return Base64TextResult(signature.data(), size, text, textLength);
}

// The boundary of both operations: the chosen name and the signature are a std::string and a
// std::vector, which throw when memory runs out. That is a failed signature; the guards have
// released the handles by the time the exception arrives here.
template <typename Feed>
bool SignWithChosenCsp(int alg, const Feed& feed, char** text, int* textLength)
{
    try {
        return SignSteps(alg, feed, text, textLength);
    } catch (...) {
        return false;
    }
}

} // namespace

bool CoreSignData(const unsigned char* data, int length, int alg, char** text, int* textLength)
{
    if (!text || !textLength || length < 0 || (!data && length > 0))
        return false;
    static const unsigned char kNothing = 0;
    return SignWithChosenCsp(
        alg,
        [&](HCRYPTHASH hash) {
            return CryptHashData(hash, data ? data : &kNothing, static_cast<DWORD>(length), 0) != FALSE;
        },
        text, textLength);
}

bool CoreSignFile(const char* fileName, int alg, char** text, int* textLength)
{
    if (!fileName || !text || !textLength)
        return false;
    return SignWithChosenCsp(
        alg, [&](HCRYPTHASH hash) { return HashFileContents(fileName, hash); }, text, textLength);
}

void CoreClearSigningCache()
{
    SigningCache.cspName.clear();
    SigningCache.pin.Clear();
}
