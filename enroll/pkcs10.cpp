#include "pkcs10.h"

#include <string>

#include "automation.h"
#include "enrollment_classes.h"

using namespace enrollment;

namespace {

bool IsEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

void Append(std::string& subject, const char* key, const char* value) {
    if (!IsEmpty(value)) {
        subject += key;
        subject += '=';
        subject += value;
        subject += ';';
    }
}

// The texts both back ends hand to the platform, as BSTRs of the system code page.
struct RequestTexts {
    CBstr csp, container, subject, clientAuth;

    // False for an empty common name, or when memory runs out.
    bool Prepare(const char* country, const char* province, const char* locality, const char* org, const char* ou,
                 const char* email, const char* name, const char* cspName, const char* containerName) {
        std::string text;
        return ComposeSubjectText(country, province, locality, org, ou, email, name, text) &&
               csp.FromAnsi(cspName) && container.FromAnsi(containerName) && subject.FromAnsi(text.c_str()) &&
               clientAuth.FromAnsi(kClientAuthOid);
    }
};

// The request text from the platform's BSTR: a new[] copy in the system code page, its length
// counting the terminating zero.
bool TakeRequest(const VARIANT& request, char** text, int* length) {
    if (request.vt != VT_BSTR) {
        return false;
    }
    int n = 0;
    char* copy = AnsiFromBstr(request.bstrVal, &n);
    if (copy == nullptr) {
        return false;
    }
    *text = copy;
    *length = n + 1;
    return true;
}

}  // namespace

// The text grows as the fields need: with every field at the 8191 bytes a page can hand over it
// is some 57 KB, far beyond a fixed buffer of 8192 bytes, and such input must neither overrun
// nor be cut into a different name.
bool ComposeSubjectText(const char* country, const char* province, const char* locality, const char* org,
                        const char* ou, const char* email, const char* name, std::string& subject) {
    if (IsEmpty(name)) {
        return false;
    }
    try {
        std::string text;
        Append(text, "CN", name);
        Append(text, "C", country);
        Append(text, "S", province);
        Append(text, "L", locality);
        Append(text, "O", org);
        Append(text, "OU", ou);
        Append(text, "E", email);
        subject.swap(text);
        return true;
    } catch (...) {
        return false;
    }
}

bool IsVistaOrLater() {
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof version;  // 156 bytes
    GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6;
}

bool CoreCreatePKCS10(const char* country, const char* province, const char* locality, const char* org,
                      const char* ou, const char* email, const char* name, const char* csp, const char* container,
                      int keylen, char** text, int* length) {
    const auto backEnd = IsVistaOrLater() ? CreatePKCS10WithCertEnroll : CreatePKCS10WithXEnroll;
    return backEnd(country, province, locality, org, ou, email, name, csp, container, keylen, text, length);
}

// Every call goes through IDispatch by name. "Stops" below: a failure ends the operation with
// false; every other call's result is deliberately not looked at (its failure, if it matters,
// makes a later stopping step fail). Objects are released before the apartment is left
// (declaration order).
bool CreatePKCS10WithCertEnroll(const char* country, const char* province, const char* locality, const char* org,
                                const char* ou, const char* email, const char* name, const char* csp,
                                const char* container, int keylen, char** text, int* length) {
    if (text == nullptr || length == nullptr) {
        return false;
    }
    try {
        RequestTexts texts;  // the subject is made before COM is touched
        if (!texts.Prepare(country, province, locality, org, ou, email, name, csp, container)) {
            return false;
        }
        CApartment apartment;
        if (!apartment.Joined()) {
            return false;
        }

        CDispatchRef privateKey, cspInformation, cspInformations;
        if (FAILED(Create(kX509PrivateKey, privateKey)) || FAILED(Create(kCspInformation, cspInformation)) ||
            FAILED(Create(kCspInformations, cspInformations))) {  // stops
            return false;
        }
        CallMethod(cspInformation.Get(), L"InitializeFromName", {VariantBstr(texts.csp.Get())});
        CallMethod(cspInformations.Get(), L"Add", {VariantDispatch(cspInformation.Get())});
        IDispatch* key = privateKey.Get();
        PutProperty(key, L"CspInformations", VariantDispatch(cspInformations.Get()));
        PutProperty(key, L"ProviderName", VariantBstr(texts.csp.Get()));
        PutProperty(key, L"ProviderType", VariantLong(kProvRsaFull));
        PutProperty(key, L"KeySpec", VariantLong(kAtKeyExchange));
        PutProperty(key, L"Length", VariantLong(keylen));
        PutProperty(key, L"KeyUsage", VariantLong(kAllowAllUsages));
        PutProperty(key, L"ExportPolicy", VariantLong(kAllowExport));
        PutProperty(key, L"MachineContext", VariantBool(false));
        if (!IsEmpty(container)) {
            PutProperty(key, L"ContainerName", VariantBstr(texts.container.Get()));
        }

        CDispatchRef request;
        if (FAILED(Create(kX509CertificateRequestPkcs10, request)) ||
            FAILED(CallMethod(request.Get(), L"InitializeFromPrivateKey",
                              {VariantLong(kContextUser), VariantDispatch(key), VariantBstr(nullptr)}))) {  // stops
            return false;
        }

        CDispatchRef objectId, objectIds, usage;
        if (FAILED(Create(kObjectId, objectId)) ||
            FAILED(CallMethod(objectId.Get(), L"InitializeFromValue", {VariantBstr(texts.clientAuth.Get())})) ||
            FAILED(Create(kObjectIds, objectIds))) {  // stops
            return false;
        }
        CallMethod(objectIds.Get(), L"Add", {VariantDispatch(objectId.Get())});
        if (FAILED(Create(kX509ExtensionEnhancedKeyUsage, usage))) {  // stops
            return false;
        }
        CallMethod(usage.Get(), L"InitializeEncode", {VariantDispatch(objectIds.Get())});
        {
            CVariant extensions;
            if (SUCCEEDED(GetProperty(request.Get(), L"X509Extensions", &extensions)) &&
                extensions.vt == VT_DISPATCH && extensions.pdispVal != nullptr) {
                CallMethod(extensions.pdispVal, L"Add", {VariantDispatch(usage.Get())});
            }
        }

        CDispatchRef distinguishedName;
        if (FAILED(Create(kX500DistinguishedName, distinguishedName)) ||
            FAILED(CallMethod(distinguishedName.Get(), L"Encode",
                              {VariantBstr(texts.subject.Get()), VariantLong(kNameStrNone)}))) {  // stops
            return false;
        }
        PutProperty(request.Get(), L"Subject", VariantDispatch(distinguishedName.Get()));
        if (FAILED(CallMethod(request.Get(), L"Encode", {}))) {  // stops
            return false;
        }

        CDispatchRef enrollment;
        CVariant encoded;
        if (FAILED(Create(kX509Enrollment, enrollment)) ||
            FAILED(CallMethod(enrollment.Get(), L"InitializeFromRequest", {VariantDispatch(request.Get())})) ||
            FAILED(CallMethod(enrollment.Get(), L"CreateRequest", {VariantLong(kEncodingBase64)},
                              &encoded))) {  // stops
            return false;
        }
        return TakeRequest(encoded, text, length);
    } catch (...) {
        return false;
    }
}

bool CreatePKCS10WithXEnroll(const char* country, const char* province, const char* locality, const char* org,
                             const char* ou, const char* email, const char* name, const char* csp,
                             const char* container, int keylen, char** text, int* length) {
    if (text == nullptr || length == nullptr) {
        return false;
    }
    try {
        RequestTexts texts;
        CBstr hash;
        if (!texts.Prepare(country, province, locality, org, ou, email, name, csp, container) ||
            !hash.FromAnsi("SHA1")) {
            return false;
        }
        CApartment apartment;
        if (!apartment.Joined()) {
            return false;
        }
        CDispatchRef enroll;
        if (FAILED(Create(kCEnroll, enroll))) {  // stops
            return false;
        }
        IDispatch* e = enroll.Get();
        PutProperty(e, L"ProviderName", VariantBstr(texts.csp.Get()));
        PutProperty(e, L"ProviderType", VariantLong(kProvRsaFull));
        if (!IsEmpty(container)) {
            PutProperty(e, L"ContainerName", VariantBstr(texts.container.Get()));
        }
        PutProperty(e, L"HashAlgorithm", VariantBstr(hash.Get()));
        // The key length in the upper 16 bits and no flag bits: the key is not exportable.
        PutProperty(e, L"GenKeyFlags", VariantLong(static_cast<LONG>(static_cast<DWORD>(keylen) << 16)));
        PutProperty(e, L"KeySpec", VariantLong(kAtKeyExchange));
        CVariant encoded;
        if (FAILED(CallMethod(e, L"createPKCS10",
                              {VariantBstr(texts.subject.Get()), VariantBstr(texts.clientAuth.Get())},
                              &encoded))) {  // stops
            return false;
        }
        return TakeRequest(encoded, text, length);
    } catch (...) {
        return false;
    }
}
