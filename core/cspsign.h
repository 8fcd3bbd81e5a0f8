// Raw RSA signatures with the key-exchange key of a CSP that the user picks, after typing its
// PIN: the operations behind the script methods SignData, SignFile and Clear. The CSP and the
// PIN are remembered for the process in SigningCache until Clear.
#pragma once

#include <string>

#include "secure_text.h"

// Empty fields make the next signature ask.
struct SigningCacheState {
    std::string cspName;
    SecureText<128> pin;  // wiped, not only emptied, whenever it is dropped
    // The web origin (UTF-8) whose calls this cache serves, named in both dialogs; empty for
    // the process-wide cache of the plug-in and the control, whose dialogs name no one.
    std::string requester;
};
// Process-wide, shared by every plug-in instance and control; no lock, as every script call
// arrives on the host's one script thread.
extern SigningCacheState SigningCache;

// Makes the operations below use cache (null: the process-wide SigningCache) until the next
// call, and returns the cache used until now. The native-messaging host keeps one cache per
// web origin and selects the caller's around each call.
SigningCacheState* UseSigningCache(SigningCacheState* cache);

// alg 0 signs an MD5 digest, every other value a SHA-1 digest. On success *text is a new[]
// array (the caller frees it with delete[]) holding the signature bytes as CryptSignHash gives
// them (least significant byte first), in Base64 with CR LF after every 76 characters, and a
// terminating zero that *textLength does not count. On failure neither out-parameter is
// written. Both may show the CSP chooser and the PIN dialog, owned by the active window.
bool CoreSignData(const unsigned char* data, int length, int alg, char** text, int* textLength);
// Signs the whole contents of fileName (ANSI path, as fopen takes it), read in 8192-byte chunks
// once the CSP, the PIN and the key are in hand.
bool CoreSignFile(const char* fileName, int alg, char** text, int* textLength);

// Empties (and wipes) the remembered CSP name and PIN of the cache in use.
void CoreClearSigningCache();
