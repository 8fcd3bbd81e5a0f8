// Operations whose implementation has not landed yet answer as their own failure.
#include "certdelete.h"
#include "keystore.h"

void CoreImportP12Cert(const char*, const char*, const char*, const char*, LONG* result) {
    *result = 0;
}

void CoreUpdateCert(const char*, const char*, const char*, LONG* result) {
    *result = 0;
}

void CoreDelContainer(const char*, const char*, LONG* result) {
    *result = 0;
}
