// PKCS#12 import and key-container maintenance through CryptoAPI: the operations behind the
// script methods ImportP12Cert, UpdateCert and DelContainer. Texts are zero-terminated ANSI
// (system code page); *result is always written, 1 for success and 0 for failure.
#pragma once

#include <windows.h>
#include <wincrypt.h>

// Moves the private keys of a password-protected PKCS#12 (Base64 text) into the container of
// the CSP, with their certificates.
void CoreImportP12Cert(const char* csp, const char* container, const char* cert, const char* passwd, LONG* result);
// Writes a certificate (Base64 DER text) into the key-exchange key of the container.
void CoreUpdateCert(const char* csp, const char* container, const char* cert, LONG* result);
// Deletes the container.
void CoreDelContainer(const char* csp, const char* container, LONG* result);

// The step of the import that walks a store of certificates: for each certificate in store
// order, its private key is exported and imported into the target provider's container, and the
// certificate is kept with the new key (a CSP that keeps no certificates answers NTE_BAD_TYPE,
// which counts as done). The first certificate whose key cannot be copied ends the walk. Gives 1
// when at least one certificate was done, else 0.
int CopyStoreKeysToContainer(HCRYPTPROV target, HCERTSTORE store);
