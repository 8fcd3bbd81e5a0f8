#include "pkcs7.h"

#include "automation.h"
#include "enrollment_classes.h"
#include "pkcs10.h"

using namespace enrollment;

namespace {

// The install call of XEnroll's CEnroll named by method, with the reply.
HRESULT CallCEnroll(const wchar_t* method, const CBstr& reply) {
    CDispatchRef enroll;
    HRESULT hr = Create(kCEnroll, enroll);
    if (SUCCEEDED(hr)) {
        hr = CallMethod(enroll.Get(), method, {VariantBstr(reply.Get())});
    }
    return hr;
}

// Runs install with the reply in a single-threaded apartment of this call; *result is 1 exactly
// when install succeeded. COM that cannot be joined (the thread is multithreaded already) or a
// reply that cannot be converted gives 0 without install.
template <class Install>
bool RunReplyOperation(const char* pkcs7, LONG* result, Install install) {
    if (result == nullptr) {
        return false;
    }
    *result = 0;
    try {
        CApartment apartment;
        CBstr reply;
        if (apartment.Joined() && reply.FromAnsi(pkcs7) && SUCCEEDED(install(reply))) {
            *result = 1;
        }
    } catch (...) {
        *result = 0;
    }
    return *result == 1;
}

}  // namespace

bool CoreAcceptPKCS7(const char* pkcs7, LONG* result) {
    return RunReplyOperation(pkcs7, result, [](const CBstr& reply) {
        if (!IsVistaOrLater()) {
            return CallCEnroll(L"acceptPKCS7", reply);
        }
        CDispatchRef enrollment;
        HRESULT hr = Create(kX509Enrollment, enrollment);
        if (SUCCEEDED(hr)) {
            hr = CallMethod(enrollment.Get(), L"Initialize", {VariantLong(kContextUser)});
        }
        if (SUCCEEDED(hr)) {
            // No restriction relaxed; the reply may come with or without header lines.
            hr = CallMethod(enrollment.Get(), L"InstallResponse",
                            {VariantLong(kAllowNone), VariantBstr(reply.Get()), VariantLong(kEncodingBase64Any),
                             VariantBstr(nullptr)});
        }
        return hr;
    });
}

bool CoreInstallPKCS7(const char* pkcs7, LONG* result) {
    return RunReplyOperation(pkcs7, result, [](const CBstr& reply) {
        // CertEnroll has no such installation: on Vista and later the answer stays 0.
        return IsVistaOrLater() ? E_NOTIMPL : CallCEnroll(L"InstallPKCS7", reply);
    });
}
