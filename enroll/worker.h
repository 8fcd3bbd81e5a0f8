// The enrollment worker: the ActiveX front end runs each COM-based enrollment operation on a
// thread of its own (which joins its own apartment) and waits for it.
#pragma once

#include <windows.h>

#include <cstdint>

enum EnrollOperation : intptr_t {
    EnrollCreatePKCS10 = 1,
    EnrollAcceptPKCS7 = 2,
    EnrollInstallPKCS7 = 3,
    EnrollDeleteCertificate = 4,
};

// The worker's parameter block: thirteen fields, each one machine word wide (a text pointer, a
// result pointer or an integer). The caller zero-fills it and sets the fields its operation uses:
//   operation 1: [1..9] country, province, locality, organisation, unit, e-mail, common name,
//                CSP, container (const char*); [10] key length; [11] char** receiving the
//                request (new[]); [12] int* receiving its length including the zero
//   operations 2, 3: [1] reply text; [2] LONG* result
//   operation 4: [1] issuer text; [2] subject text; [3] LONG* result
// The caller owns every text and output and reads the outputs only after the thread ended.
struct EnrollTask {
    intptr_t field[13] = {};
};

// Thread routine: runs the operation named by field[0]; any other value does nothing. Returns 0.
DWORD WINAPI EnrollWorkerThread(LPVOID task);
