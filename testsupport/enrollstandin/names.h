// Distinguished names from the text form the enrollment classes take ("CN=Test;C=CN;L=Beijing;").
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace enrollstandin {

// Parses text as the platform's name parser does with no flags: attributes "KEY=value"
// separated by ',' or ';' (a trailing separator ends the name), '+' joining attributes into one
// relative name, values trimmed of surrounding blanks or in double quotes ("" for a quote).
// Keys are the usual short names (CN, C, S or ST, L, O, OU, E, T, SN, G, I, DC, STREET,
// SERIALNUMBER, PostalCode, Description, UID), "OID.n.n…" or a dotted object identifier.
// Values are encoded as PrintableString when they fit, as IA5String for e-mail and domain
// components, and as UTF8String otherwise. An empty text is the empty name.
// S_OK and the DER name; CRYPT_E_INVALID_X500_STRING for text that is not a name, or the
// encoder's error for a value its type cannot hold (a country or an e-mail outside ASCII).
HRESULT EncodeName(const std::wstring& text, std::vector<BYTE>& der);

}  // namespace enrollstandin
