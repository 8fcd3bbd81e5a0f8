// PKCS#10 request creation through the platform's enrollment classes: the operation behind the
// script method CreatePKCS10.
#pragma once

#include <windows.h>

#include <string>

// True on Windows Vista and later (CertEnroll), false on earlier systems (XEnroll); asked anew
// on every call.
bool IsVistaOrLater();

// Generates an RSA key pair of keylen bits in the CSP (in container, or one the platform names
// when it is empty) and makes a Base64 PKCS#10 request for it whose subject holds the given
// fields (ANSI texts; name is required) and the client-authentication extended key usage.
// True: *text is a new[] array (the caller frees it with delete[]) holding the request and a
// terminating zero, and *length counts the bytes including that zero. False: neither output
// is written.
bool CoreCreatePKCS10(const char* country, const char* province, const char* locality, const char* org,
                      const char* ou, const char* email, const char* name, const char* csp, const char* container,
                      int keylen, char** text, int* length);
// The subject text both back ends hand to the platform's name parser: "CN=name;" followed by
// "C=…;S=…;L=…;O=…;OU=…;E=…;" for the fields that are not empty, in that order, each ending
// with ';' (the last one too), the texts unescaped. False, and subject untouched, for an empty
// common name (or when memory runs out).
bool ComposeSubjectText(const char* country, const char* province, const char* locality, const char* org,
                        const char* ou, const char* email, const char* name, std::string& subject);

// The two back ends that CoreCreatePKCS10 chooses between; same contract.
bool CreatePKCS10WithCertEnroll(const char* country, const char* province, const char* locality, const char* org,
                                const char* ou, const char* email, const char* name, const char* csp,
                                const char* container, int keylen, char** text, int* length);
bool CreatePKCS10WithXEnroll(const char* country, const char* province, const char* locality, const char* org,
                             const char* ou, const char* email, const char* name, const char* csp,
                             const char* container, int keylen, char** text, int* length);
