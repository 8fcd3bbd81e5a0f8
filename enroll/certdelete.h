// Certificate deletion: the operation behind the script method DelCert.
#pragma once

#include <windows.h>

// Removes from the current user's "MY" store every certificate whose issuer name contains issuer
// and whose subject name contains cn (ANSI texts; an empty text matches every name), deleting
// each one's private key first. *result is always written: 1 when at least one certificate
// was removed, else 0.
void CoreDelCert(const char* issuer, const char* cn, LONG* result);
