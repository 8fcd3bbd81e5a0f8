/*
 * Turns the text form of a distinguished name into its DER encoding. Parse splits the text into
 * relative names, each a list of OID and value pairs, and OidOf resolves each key through kKeys or
 * a dotted identifier. ValueType then picks the string type of each value. EncodeName lays
 * CERT_RDN_ATTR and CERT_RDN arrays over the parsed strings without copying them, so the parsed
 * result must live until encoding ends. It encodes twice: once to learn the size, once to fill the
 * buffer.
 */
#include "names.h"

#include <wincrypt.h>

#include <cwctype>
#include <string>

namespace enrollstandin {
namespace {

struct KeyName {
    const wchar_t* key;
    const char* oid;
};

const KeyName kKeys[] = {
    {L"CN", "2.5.4.3"},          {L"C", "2.5.4.6"},
    {L"S", "2.5.4.8"},           {L"ST", "2.5.4.8"},
    {L"L", "2.5.4.7"},           {L"O", "2.5.4.10"},
    {L"OU", "2.5.4.11"},         {L"E", "1.2.840.113549.1.9.1"},
    {L"Email", "1.2.840.113549.1.9.1"},
    {L"T", "2.5.4.12"},          {L"Title", "2.5.4.12"},
    {L"SN", "2.5.4.4"},          {L"G", "2.5.4.42"},
    {L"GivenName", "2.5.4.42"},  {L"I", "2.5.4.43"},
    {L"Initials", "2.5.4.43"},   {L"DC", "0.9.2342.19200300.100.1.25"},
    {L"STREET", "2.5.4.9"},      {L"SERIALNUMBER", "2.5.4.5"},
    {L"PostalCode", "2.5.4.17"}, {L"Description", "2.5.4.13"},
    {L"UID", "0.9.2342.19200300.100.1.1"},
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// An all-blank string comes back empty, e.g. "  CN " gives "CN" and "   " gives "".
std::wstring Trim(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

bool IsDottedOid(const std::wstring& s) {
    if (s.empty() || s.front() == L'.' || s.back() == L'.' || s.find(L"..") != std::wstring::npos ||
        s.find(L'.') == std::wstring::npos) {
        return false;
    }
    for (wchar_t c : s) {
        if (c != L'.' && (c < L'0' || c > L'9')) return false;
    }
    return true;
}

// The object identifier of a key, or empty when the key names no attribute.
std::string OidOf(std::wstring key) {
    // The prefix is stripped only when something follows it. "OID." alone then fails both checks
    // below and yields the empty identifier.
    if (key.size() > 4 && _wcsnicmp(key.c_str(), L"OID.", 4) == 0) {
        key = key.substr(4);
    }
    // Narrowed character by character, which holds because only ASCII digits and dots reach here.
    if (IsDottedOid(key)) {
        return std::string(key.begin(), key.end());
    }
    // Matched without regard to case, and the first matching row wins.
    for (const KeyName& k : kKeys) {
        if (_wcsicmp(k.key, key.c_str()) == 0) return k.oid;
    }
    return std::string();
}

// The empty string counts as printable. The c == 0 test is needed because wcschr finds the
// terminator for a NUL character, which would otherwise pass as allowed.
bool IsPrintable(const std::wstring& s) {
    for (wchar_t c : s) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        std::wcschr(L" '()+,-./:=?", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

DWORD ValueType(const std::string& oid, const std::wstring& value) {
    // E-mail and domain components are always IA5String and the country is always PrintableString,
    // whatever the value holds; a value the type cannot carry fails later in the encoder.
    if (oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25") return CERT_RDN_IA5_STRING;
    if (oid == "2.5.4.6" || IsPrintable(value)) return CERT_RDN_PRINTABLE_STRING;
    return CERT_RDN_UTF8_STRING;
}

struct Attribute {
    std::string oid;
    std::wstring value;
};

// The relative names of text, each a list of attributes; false when text is not a name.
bool Parse(const std::wstring& text, std::vector<std::vector<Attribute>>& rdns) {
    size_t i = 0;
    const size_t n = text.size();
    // Set when the last separator was '+', so the next attribute joins the current relative name
    // instead of starting one.
    bool joinNext = false;
    for (;;) {
        while (i < n && IsBlank(text[i])) ++i;
        // Reaching the end right after ',' or ';' ends the name normally, so an empty or all-blank
        // text gives true with no relative names.
        if (i == n) return !joinNext;  // a '+' must be followed by an attribute
        // The key is everything up to the first '=', so in "CN=a=b" the value is "a=b".
        const size_t eq = text.find(L'=', i);
        if (eq == std::wstring::npos) return false;
        const std::string oid = OidOf(Trim(text.substr(i, eq - i)));
        // Any key that names no attribute fails the whole text.
        if (oid.empty()) return false;
        i = eq + 1;
        while (i < n && IsBlank(text[i])) ++i;
        std::wstring value;
        // Inside quotes a doubled quote stands for one, e.g. "a""b" gives a"b. Separators inside
        // quotes are kept as text.
        if (i < n && text[i] == L'"') {
            for (++i;; ++i) {
                if (i == n) return false;  // no closing quote
                if (text[i] == L'"') {
                    if (i + 1 < n && text[i + 1] == L'"') {
                        value += L'"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    value += text[i];
                }
            }
            while (i < n && IsBlank(text[i])) ++i;
        } else {
            // An unquoted value runs to the next ',', ';' or '+', so it can hold none of them, and
            // it is trimmed of blanks.
            const size_t end = text.find_first_of(L",;+", i);
            value = Trim(text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i));
            i = end == std::wstring::npos ? n : end;
        }
        // After a quoted value only blanks may come before the separator, so CN="a"x is rejected.
        if (i < n && std::wcschr(L",;+", text[i]) == nullptr) return false;  // text after a quoted value
        // For example "CN=a+O=b;C=c" yields two relative names, {CN, O} and {C}.
        if (!joinNext || rdns.empty()) rdns.emplace_back();
        rdns.back().push_back({oid, value});
        joinNext = i < n && text[i] == L'+';
        if (i < n) ++i;
    }
}

}  // namespace

HRESULT EncodeName(const std::wstring& text, std::vector<BYTE>& der) {
    std::vector<std::vector<Attribute>> parsed;
    if (!Parse(text, parsed)) {
        return CRYPT_E_INVALID_X500_STRING;
    }
    // Both outer vectors are sized before any pointer into them is taken. Each inner list is
    // complete before its data() is stored, so no reallocation moves them afterwards.
    std::vector<std::vector<CERT_RDN_ATTR>> attrs(parsed.size());
    std::vector<CERT_RDN> rdns(parsed.size());
    for (size_t r = 0; r < parsed.size(); ++r) {
        for (Attribute& a : parsed[r]) {
            CERT_RDN_ATTR attr = {};
            attr.pszObjId = const_cast<char*>(a.oid.c_str());
            attr.dwValueType = ValueType(a.oid, a.value);
            // The values stay UTF-16 because X509_UNICODE_NAME takes wide strings; cbData is a
            // byte count, twice the character count.
            attr.Value.pbData = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(a.value.c_str()));
            attr.Value.cbData = static_cast<DWORD>(a.value.size() * sizeof(wchar_t));
            attrs[r].push_back(attr);
        }
        rdns[r].cRDNAttr = static_cast<DWORD>(attrs[r].size());
        rdns[r].rgRDNAttr = attrs[r].data();
    }
    CERT_NAME_INFO name = {static_cast<DWORD>(rdns.size()), rdns.data()};
    DWORD size = 0;
    // The first call only measures. If it fails with no error code set, the result is reported as
    // an invalid name instead of a success code.
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, &name, 0, nullptr, nullptr, &size)) {
        const DWORD e = GetLastError();
        return e ? HRESULT_FROM_WIN32(e) : CRYPT_E_INVALID_X500_STRING;
    }
    der.resize(size);
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, &name, 0, nullptr, der.data(), &size)) {
        return CRYPT_E_INVALID_X500_STRING;
    }
    // The second call can report a smaller size than the first, so the buffer is cut to it.
    der.resize(size);
    return S_OK;
}

}  // namespace enrollstandin
