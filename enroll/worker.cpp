#include "worker.h"

#include "certdelete.h"
#include "pkcs10.h"
#include "pkcs7.h"

namespace {

const char* Text(const EnrollTask& task, int field) {
    return reinterpret_cast<const char*>(task.field[field]);
}

LONG* Result(const EnrollTask& task, int field) {
    return reinterpret_cast<LONG*>(task.field[field]);
}

}  // namespace

DWORD WINAPI EnrollWorkerThread(LPVOID parameter) {
    if (parameter == nullptr) {
        return 0;
    }
    // Each operation joins this thread to an apartment of its own; nothing to set up here.
    try {
        const EnrollTask& task = *static_cast<const EnrollTask*>(parameter);
        switch (task.field[0]) {
        case EnrollCreatePKCS10: {
            // The same choice as CoreCreatePKCS10; the outcome is in the caller's text and length.
            const auto backEnd = IsVistaOrLater() ? CreatePKCS10WithCertEnroll : CreatePKCS10WithXEnroll;
            backEnd(Text(task, 1), Text(task, 2), Text(task, 3), Text(task, 4), Text(task, 5), Text(task, 6),
                    Text(task, 7), Text(task, 8), Text(task, 9), static_cast<int>(task.field[10]),
                    reinterpret_cast<char**>(task.field[11]), reinterpret_cast<int*>(task.field[12]));
            break;
        }
        case EnrollAcceptPKCS7:
            CoreAcceptPKCS7(Text(task, 1), Result(task, 2));
            break;
        case EnrollInstallPKCS7:
            CoreInstallPKCS7(Text(task, 1), Result(task, 2));
            break;
        case EnrollDeleteCertificate:
            CoreDelCert(Text(task, 1), Text(task, 2), Result(task, 3));
            break;
        default:
            break;  // not an operation: every output stays as the caller set it
        }
    } catch (...) {
    }
    return 0;
}
