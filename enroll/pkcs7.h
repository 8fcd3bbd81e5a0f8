// Installing the certification authority's reply: the operations behind the script methods
// AcceptPKCS7 and InstallPKCS7. pkcs7 is the reply as ANSI Base64 text. *result is always
// written, 1 for success and 0 for failure; the return value is true exactly when it is 1.
#pragma once

#include <windows.h>

// Installs the reply as the response to a request made on this machine by CoreCreatePKCS10.
bool CoreAcceptPKCS7(const char* pkcs7, LONG* result);
// Installs a PKCS#7 reply through XEnroll; on Vista and later it does nothing and gives 0.
bool CoreInstallPKCS7(const char* pkcs7, LONG* result);
