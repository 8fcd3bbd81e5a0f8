// Class and interface identifiers of the platform's enrollment classes, as documented: CertEnroll
// (Windows Vista and later) and XEnroll's CEnroll (earlier systems). Every object is created
// in-process and asked for its dual interface; all calls then go by name (automation.h).
#pragma once

#include <windows.h>

#include "automation.h"

namespace enrollment {

// CertEnroll: classes 884E20xx-217D-11DA-B2A4-000E7BBB2B09, interfaces 728AB3xx-217D-11DA-….
constexpr GUID CertEnrollClass(unsigned short id) {
    return {0x884E2000u | id, 0x217D, 0x11DA, {0xB2, 0xA4, 0x00, 0x0E, 0x7B, 0xBB, 0x2B, 0x09}};
}
constexpr GUID CertEnrollInterface(unsigned short id) {
    return {0x728AB300u | id, 0x217D, 0x11DA, {0xB2, 0xA4, 0x00, 0x0E, 0x7B, 0xBB, 0x2B, 0x09}};
}

struct ClassAndInterface {
    GUID clsid;
    GUID iid;
};

constexpr ClassAndInterface kObjectId = {CertEnrollClass(0x00), CertEnrollInterface(0x00)};
constexpr ClassAndInterface kObjectIds = {CertEnrollClass(0x01), CertEnrollInterface(0x01)};
constexpr ClassAndInterface kX500DistinguishedName = {CertEnrollClass(0x03), CertEnrollInterface(0x03)};
constexpr ClassAndInterface kCspInformation = {CertEnrollClass(0x07), CertEnrollInterface(0x07)};
constexpr ClassAndInterface kCspInformations = {CertEnrollClass(0x08), CertEnrollInterface(0x08)};
constexpr ClassAndInterface kX509PrivateKey = {CertEnrollClass(0x0C), CertEnrollInterface(0x0C)};
constexpr ClassAndInterface kX509ExtensionEnhancedKeyUsage = {CertEnrollClass(0x10), CertEnrollInterface(0x10)};
constexpr ClassAndInterface kX509CertificateRequestPkcs10 = {CertEnrollClass(0x42), CertEnrollInterface(0x42)};
constexpr ClassAndInterface kX509Enrollment = {CertEnrollClass(0x46), CertEnrollInterface(0x46)};

// XEnroll: CEnroll {43F8F289-7A20-11D0-8F06-00C04FC295E1} through ICEnroll4
// {C1F1188A-2EB5-4A80-841B-7E729A356D90}.
constexpr ClassAndInterface kCEnroll = {
    {0x43F8F289, 0x7A20, 0x11D0, {0x8F, 0x06, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xE1}},
    {0xC1F1188A, 0x2EB5, 0x4A80, {0x84, 0x1B, 0x7E, 0x72, 0x9A, 0x35, 0x6D, 0x90}}};

// Creates the class in-process, asking for its dual interface.
inline HRESULT Create(const ClassAndInterface& type, CDispatchRef& object) {
    return CreateAutomationObject(type.clsid, type.iid, CLSCTX_INPROC_SERVER, object);
}

// Values handed to the classes.
constexpr LONG kContextUser = 1;                  // X509CertificateEnrollmentContext ContextUser
constexpr LONG kProvRsaFull = 1;                  // XCN_PROV_RSA_FULL, PROV_RSA_FULL
constexpr LONG kAtKeyExchange = 1;                // XCN_AT_KEYEXCHANGE, AT_KEYEXCHANGE
constexpr LONG kAllowAllUsages = 0xFFFFFF;        // XCN_NCRYPT_ALLOW_ALL_USAGES
constexpr LONG kAllowExport = 1;                  // XCN_NCRYPT_ALLOW_EXPORT_FLAG
constexpr LONG kNameStrNone = 0;                  // XCN_CERT_NAME_STR_NONE
constexpr LONG kEncodingBase64 = 1;               // XCN_CRYPT_STRING_BASE64 (no header lines)
constexpr LONG kEncodingBase64Any = 6;            // XCN_CRYPT_STRING_BASE64_ANY (with or without)
constexpr LONG kAllowNone = 0;                    // InstallResponseRestrictionFlags AllowNone
constexpr const char kClientAuthOid[] = "1.3.6.1.5.5.7.3.2";

}  // namespace enrollment
