// Operations whose implementation has not landed yet answer as their own failure.
#include "certdelete.h"
#include "pkcs10.h"
#include "pkcs7.h"
#include "worker.h"

// Answers true whatever the system, without asking it for its version.
bool IsVistaOrLater() {
    return true;
}

// Reports failure without reading any argument, so *text and *length stay as the caller left them.
bool CoreCreatePKCS10(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                      const char*, const char*, int, char**, int*) {
    return false;
}

bool CreatePKCS10WithCertEnroll(const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*, const char*, int, char**, int*) {
    return false;
}

bool CreatePKCS10WithXEnroll(const char*, const char*, const char*, const char*, const char*, const char*,
                             const char*, const char*, const char*, int, char**, int*) {
    return false;
}

// Writes the failure code 0 into *result and returns false; the text is not read.
bool CoreAcceptPKCS7(const char*, LONG* result) {
    *result = 0;
    return false;
}

bool CoreInstallPKCS7(const char*, LONG* result) {
    *result = 0;
    return false;
}

// The thread ends at once with exit code 0; its parameter is not read.
DWORD WINAPI EnrollWorkerThread(LPVOID) {
    return 0;
}
