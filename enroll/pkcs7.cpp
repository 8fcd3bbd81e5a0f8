#include "pkcs7.h"

#include "automation.h"
#include "enrollment_classes.h"
#include "pkcs10.h"

using namespace enrollment;

namespace {

HRESULT Create(const ClassAndInterface& type, CDispatchRef& object) {
    return CreateAutomationObject(type.clsid, type.iid, CLSCTX_INPROC_SERVER, object);
}

// The install call of XEnroll's CEnroll named by method, with the reply.
HRESULT CallCEnroll(const wchar_t* method, const CBstr& reply) {
    CDispatchRef enroll;
    HRESULT hr = Create(kCEnroll, enroll);
    if (SUCCEEDED(hr)) {
        hr = CallMethod(enroll.Get(), method, {VariantBstr(reply.Get())});
    }
    return hr;
}

}  // namespace

bool CoreAcceptPKCS7(const char* pkcs7, LONG* result) {
    if (result == nullptr) {
        return false;
    }
    *result = 0;
    try {
        CApartment apartment;
        CBstr reply(pkcs7);
        if (!apartment.Joined() || !reply.Get()) {
            return false;
        }
        HRESULT hr = E_FAIL;
        if (IsVistaOrLater()) {
            CDispatchRef enrollment;
            if (FAILED(Create(kX509Enrollment, enrollment)) ||
                FAILED(CallMethod(enrollment.Get(), L"Initialize", {VariantLong(kContextUser)}))) {
                return false;
            }
            // No restriction relaxed; the reply may come with or without header lines.
            hr = CallMethod(enrollment.Get(), L"InstallResponse",
                            {VariantLong(kAllowNone), VariantBstr(reply.Get()), VariantLong(kEncodingBase64Any),
                             VariantBstr(nullptr)});
        } else {
            hr = CallCEnroll(L"acceptPKCS7", reply);
        }
        if (SUCCEEDED(hr)) {
            *result = 1;
        }
    } catch (...) {
        *result = 0;
    }
    return *result == 1;
}

bool CoreInstallPKCS7(const char* pkcs7, LONG* result) {
    if (result == nullptr) {
        return false;
    }
    *result = 0;
    try {
        CApartment apartment;
        CBstr reply(pkcs7);
        if (!apartment.Joined() || !reply.Get()) {
            return false;
        }
        // CertEnroll has no such installation: on Vista and later the answer stays 0.
        if (!IsVistaOrLater() && SUCCEEDED(CallCEnroll(L"InstallPKCS7", reply))) {
            *result = 1;
        }
    } catch (...) {
        *result = 0;
    }
    return *result == 1;
}
