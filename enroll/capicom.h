// What the control uses of CAPICOM, the platform's automation library for certificate stores:
// the documented class and interface identifiers and constants. There is no header for it here;
// every call goes through IDispatch by member name (automation.h).
#pragma once

#include <windows.h>
#include <wincrypt.h>

// Class Store and the interfaces of the objects it hands out.
inline const CLSID CLSID_CapicomStore = {0x78E61E52, 0x0E57, 0x4456, {0xA2, 0xF2, 0x51, 0x74, 0x92, 0xBC, 0xBF, 0x8F}};
inline const IID IID_CapicomIStore = {0xE860EF75, 0x1B63, 0x4254, {0xAF, 0x47, 0x96, 0x0D, 0xAA, 0x3D, 0xD3, 0x37}};
inline const IID IID_CapicomICertificate = {0x0BBA0B86, 0x766C, 0x4755,
                                            {0xA4, 0x43, 0x24, 0x3F, 0xF2, 0xBD, 0x8D, 0x29}};
inline const IID IID_CapicomICertificate2 = {0x6FE450DC, 0xAD32, 0x48D4,
                                             {0xA3, 0x66, 0x01, 0xEE, 0x7E, 0x0B, 0x13, 0x74}};
inline const IID IID_CapicomIPrivateKey = {0x659DEDC3, 0x6C85, 0x42DB,
                                           {0x85, 0x27, 0xEF, 0xCB, 0x21, 0x74, 0x28, 0x62}};

// Store.Open: location and mode.
constexpr LONG CAPICOM_CURRENT_USER_STORE = 2;
constexpr LONG CAPICOM_STORE_OPEN_READ_ONLY = 0;
constexpr LONG CAPICOM_STORE_OPEN_READ_WRITE = 1;

// The form of Certificate.IssuerName and Certificate.SubjectName: the whole distinguished name,
// most specific attribute first ("CN=Alice, O=Example, C=CN"), as CertNameToStrW writes it with
// these flags. Where CAPICOM is missing, DelCert compares the names in this same form.
constexpr DWORD kCapicomNameForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
