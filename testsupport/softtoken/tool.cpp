// softtoken.exe: manages the user's soft token (see docs/softtoken.md).
// Exit codes: 0 success, 1 the operation failed, 2 bad command line.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "store.h"

using namespace softtoken;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: softtoken COMMAND [options]\n"
    "  init [--pin P] [--label L] [--bits N]   make a fresh token (PIN 1234, 1024 bits)\n"
    "  genkey [--container C] [--key exchange|signature] [--bits N]\n"
    "  import-p12 FILE --password P [--container C]\n"
    "  insert | remove                         plug the token in or pull it out\n"
    "  status | keys                           show the token or its containers\n"
    "  pubkey FILE [--container C] [--key exchange|signature]\n"
    "                                          write a key's public half (DER, for OpenSSL)\n"
    "  preauth --pin P | preauth --off         remember the PIN for this session\n"
    "  install [--dll32 DIR]                   register the CSP, place the PKCS#11 module\n"
    "                                          (--dll32: also the 32-bit DLLs of DIR)\n"
    "  uninstall                               remove both from every registry view\n";

// Turns an error code into a message. Known token and container codes get a fixed hint. Any other
// code gets the system text with the hex code appended, or just the code when the system has no
// text for it. For example, code 5 gives the system text followed by " (error 0x00000005)".
std::string Describe(DWORD e) {
    switch (e) {
    case static_cast<DWORD>(SCARD_E_NO_SMARTCARD): return "no token: run 'softtoken init'";
    case static_cast<DWORD>(SCARD_W_REMOVED_CARD): return "the token is pulled out";
    case static_cast<DWORD>(SCARD_W_WRONG_CHV): return "wrong PIN";
    case static_cast<DWORD>(SCARD_W_CHV_BLOCKED): return "the PIN is locked";
    case static_cast<DWORD>(NTE_BAD_KEYSET): return "no such container";
    case static_cast<DWORD>(NTE_EXISTS): return "the container exists already";
    case static_cast<DWORD>(NTE_BAD_KEYSET_PARAM): return "bad container name";
    default: break;
    }
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text,
                   sizeof(text), nullptr);
    // Strips the trailing CR/LF that system messages end with, so the code follows on the same
    // line.
    for (char* p = text + std::strlen(text); p > text && (p[-1] == '\n' || p[-1] == '\r');) *--p = 0;
    char code[32];
    std::snprintf(code, sizeof(code), "error 0x%08lX", static_cast<unsigned long>(e));
    return text[0] ? std::string(text) + " (" + code + ")" : std::string(code);
}

// Zero means success and prints nothing. Any other code prints one line to stderr and yields exit
// code 1, which lets callers write if (int r = Report(...)) return r.
int Report(DWORD e, const char* what) {
    if (e == 0) return 0;
    std::fprintf(stderr, "softtoken: %s: %s\n", what, Describe(e).c_str());
    return kFailed;
}

// Always returns exit code 2, printing the reason and then the full usage text to stderr.
int Usage(const std::string& why) {
    std::fprintf(stderr, "softtoken: %s\n%s", why.c_str(), kUsageText);
    return kUsage;
}

// --name value options; positional arguments in order.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    std::string error;
};

// Scans argv from index 2, after the program and the command. An argument starting with -- must be
// in valued (it takes the next argument as is, even if that starts with --) or in bare (it is
// stored with an empty value). The first error stops parsing, and a repeated option keeps its last
// value. For example, genkey --bits 2048 --exportable gives --bits=2048 and --exportable="".
Args Parse(int argc, char** argv, const std::vector<std::string>& valued,
           const std::vector<std::string>& bare = {}) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) != 0) {
            a.positional.push_back(s);
            continue;
        }
        bool known = false;
        for (const std::string& v : valued)
            if (s == v) {
                if (i + 1 >= argc) {
                    a.error = s + " needs a value";
                    return a;
                }
                a.options[s] = argv[++i];
                known = true;
            }
        for (const std::string& b : bare)
            if (s == b) {
                a.options[s] = "";
                known = true;
            }
        if (!known) {
            a.error = "unknown option " + s;
            return a;
        }
    }
    return a;
}

// Accepts only a whole decimal number in [kMinBits, kMaxBits] that is a multiple of 8, and leaves
// bits untouched on failure. For example, "2048" passes, "2048x" fails on the trailing text,
// "1001" fails on the remainder, and "" fails outright.
bool ParseBits(const std::string& text, DWORD& bits) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || v < kMinBits || v > kMaxBits || v % 8) return false;
    bits = static_cast<DWORD>(v);
    return true;
}

// Every argument is validated before InitialiseToken, so a usage error never reaches the store.
// Without options, the defaults are kDefaultPin, kDefaultLabel and 1024 bits.
int Init(const Args& a) {
    std::string pin = a.options.count("--pin") ? a.options.at("--pin") : kDefaultPin;
    std::string label = a.options.count("--label") ? a.options.at("--label") : kDefaultLabel;
    DWORD bits = 1024;
    if (pin.empty() || pin.size() > kMaxPinLength) return Usage("the PIN must have 1 to 64 characters");
    // 32 is the width of the PKCS#11 label field that the module pads the label into.
    if (label.size() > 32) return Usage("the label must have at most 32 characters");
    if (a.options.count("--bits") && !ParseBits(a.options.at("--bits"), bits))
        return Usage("--bits must be a multiple of 8 from 512 to 4096");
    if (int r = Report(InitialiseToken(label, pin, bits), "init")) return r;
    std::printf("token \"%s\" initialised: container \"%s\" with a %lu-bit exchange key\n",
                label.c_str(), kDefaultContainer, static_cast<unsigned long>(bits));
    return 0;
}

// The container named by --container, or the default one. Fails when the token is missing.
int ResolveContainer(const Args& a, std::string& name) {
    // NeedToken's error is reported before the state is read, so a missing or pulled-out token
    // stops every command that names a container.
    if (DWORD e = NeedToken()) return Report(e, "token");
    TokenState state;
    ReadToken(state);
    // Precedence is --container, then the token's default container, then kDefaultContainer. The
    // name is validated whichever source it came from.
    name = a.options.count("--container") ? a.options.at("--container") : state.defaultContainer;
    if (name.empty()) name = kDefaultContainer;
    if (!IsValidContainerName(name)) return Usage("bad container name \"" + name + "\"");
    return 0;
}

// Creates the container only when it is missing. An existing one is reused with whatever keys it
// already holds.
int EnsureContainer(const std::string& name) {
    if (ContainerExists(name)) return 0;
    return Report(CreateContainer(name), "create container");
}

int GenKey(const Args& a) {
    DWORD keySpec = AT_KEYEXCHANGE, bits = 1024;
    if (a.options.count("--key")) {
        const std::string& k = a.options.at("--key");
        if (k == "signature") keySpec = AT_SIGNATURE;
        else if (k != "exchange") return Usage("--key must be exchange or signature");
    }
    if (a.options.count("--bits") && !ParseBits(a.options.at("--bits"), bits))
        return Usage("--bits must be a multiple of 8 from 512 to 4096");
    std::string name;
    if (int r = ResolveContainer(a, name)) return r;
    if (int r = EnsureContainer(name)) return r;
    // --exportable is a bare option, so only its presence is passed on.
    if (int r = Report(GenerateKey(name, keySpec, bits, a.options.count("--exportable") != 0), "genkey"))
        return r;
    std::printf("container \"%s\": new %lu-bit %s key\n", name.c_str(),
                static_cast<unsigned long>(bits), keySpec == AT_SIGNATURE ? "signature" : "exchange");
    return 0;
}

// Stops once more than 1048576 bytes have been collected and then returns false, so a larger file
// is rejected rather than truncated. An empty file returns true with empty data. A read error ends
// the loop like end of file.
bool ReadFileBytes(const std::string& path, std::vector<BYTE>& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    BYTE buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > 1024 * 1024) break;
    }
    std::fclose(f);
    return data.size() <= 1024 * 1024;
}

// The first call returns the length including the terminating zero, so w ends with an extra L'\0',
// which ReadP12 wipes along with the text. If the length call fails, w is a single zero.
std::wstring Widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// Reads the key that PFXImportCertStore put into the platform provider for `cert` (unless
// `blob` is null), then deletes that container.
DWORD TakeImportedKey(PCCERT_CONTEXT cert, std::vector<BYTE>* blob) {
    // Two-call pattern: the size first, then the CRYPT_KEY_PROV_INFO into a buffer that also holds
    // the strings its pointers refer to.
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY);
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return GetLastError();
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    // Reopens the container in the same store, user or machine, that the import used, and never
    // shows UI.
    DWORD flags = (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT;
    DWORD e = 0;
    HCRYPTPROV prov = 0;
    if (blob && !CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName,
                                      info->dwProvType, flags))
        e = GetLastError();
    if (blob && !e) {
        // Some platforms record a key type that CryptGetUserKey does not know; try both.
        HCRYPTKEY key = 0;
        // Starts with the recorded spec, treating any value other than AT_SIGNATURE as exchange,
        // and falls back to the other spec.
        DWORD keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
        if (!CryptGetUserKey(prov, keySpec, &key)) {
            keySpec = keySpec == AT_SIGNATURE ? AT_KEYEXCHANGE : AT_SIGNATURE;
            if (!CryptGetUserKey(prov, keySpec, &key)) e = GetLastError();
        }
        // The key must be the certificate's: a platform that shares one container between
        // imports may hold another one.
        DWORD n = 0;
        if (!e && CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &n)) {
            std::vector<BYTE> pub(n);
            auto* pubInfo = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(pub.data());
            if (CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, pubInfo, &n) &&
                !CertComparePublicKeyInfo(X509_ASN_ENCODING, pubInfo,
                                          &cert->pCertInfo->SubjectPublicKeyInfo))
                e = static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
        }
        // The size query comes first, then the export. On failure the blob is resized to empty, so
        // no partial key is left in it.
        if (!e && !CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &n)) e = GetLastError();
        if (!e) {
            blob->resize(n);
            if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob->data(), &n)) e = GetLastError();
            blob->resize(e ? 0 : n);
        }
        if (key) CryptDestroyKey(key);
        if (!e && blob->empty()) e = static_cast<DWORD>(NTE_NO_KEY);
    }
    if (prov) CryptReleaseContext(prov, 0);
    // Deletion runs whatever happened above, also when blob is null or the acquire failed. Its own
    // result is ignored, so e reports only the read.
    HCRYPTPROV ignored = 0;
    CryptAcquireContextW(&ignored, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                         flags | CRYPT_DELETEKEYSET);
    return e;
}

// The PKCS#12 file's first certificate that has a private key, with that key as a
// PRIVATEKEYBLOB. Prints its own message and returns kFailed when there is none.
int ReadP12(const std::string& file, const std::string& password, PCCERT_CONTEXT& cert,
            std::vector<BYTE>& blob) {
    cert = nullptr;
    std::vector<BYTE> data;
    if (!ReadFileBytes(file, data)) {
        std::fprintf(stderr, "softtoken: cannot read %s (missing, unreadable or over 1 MB)\n",
                     file.c_str());
        return kFailed;
    }
    CRYPT_DATA_BLOB pfx = {static_cast<DWORD>(data.size()), data.data()};
    if (data.empty() || !PFXIsPFXBlob(&pfx)) {
        std::fprintf(stderr, "softtoken: %s is not a PKCS#12 file\n", file.c_str());
        return kFailed;
    }
    std::wstring wide = Widen(password);
    // The keys are imported exportable into the current user's store because TakeImportedKey then
    // exports the private key with CryptExportKey.
    HCERTSTORE store = PFXImportCertStore(&pfx, wide.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
    // The last error is captured right after the import, before PFXVerifyPassword can overwrite
    // it.
    DWORD e = GetLastError();
    // The password is verified only when the import failed, to tell a wrong password apart from
    // other failures.
    bool rightPassword = store || PFXVerifyPassword(&pfx, wide.c_str(), 0);
    SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    if (!store) {
        // Some platforms leave the last error at 0 here: never let that pass for success. Wine
        // also refuses a file without a private key here, and its PFXVerifyPassword always
        // says no, so the message names both causes.
        if (!rightPassword)
            std::fprintf(stderr, "softtoken: cannot import %s: wrong password, or no private key in it\n",
                         file.c_str());
        else
            std::fprintf(stderr, "softtoken: cannot import %s: %s\n", file.c_str(),
                         e ? Describe(e).c_str() : "damaged file, or no private key in it");
        return kFailed;
    }
    // The platform put each key of the file into a container of its own provider: take the
    // first certificate's key out and delete them all, so that no copy stays off the token.
    e = 0;
    DWORD size = 0;
    // Certificates without a key-provider property are skipped. The first one with a property
    // supplies cert and blob, and every later one only has its container deleted, so e comes from
    // the first certificate alone.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
        if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
            continue;
        if (cert) {
            TakeImportedKey(c, nullptr);
            continue;
        }
        // Duplicated so that cert outlives the store closed below. The caller must free it.
        cert = CertDuplicateCertificateContext(c);
        e = TakeImportedKey(c, &blob);
    }
    CertCloseStore(store, 0);
    if (!cert) {
        std::fprintf(stderr, "softtoken: %s holds no certificate with a private key\n", file.c_str());
        return kFailed;
    }
    // On failure the certificate is freed and cert cleared, so a caller never holds a certificate
    // without its key.
    if (e) {
        CertFreeCertificateContext(cert);
        cert = nullptr;
        if (e == static_cast<DWORD>(NTE_BAD_PUBLIC_KEY))
            std::fprintf(stderr, "softtoken: %s: the key does not match its certificate\n", file.c_str());
        else
            Report(e, "import-p12");
        return kFailed;
    }
    return 0;
}

// ResolveContainer runs before the file is read, so a missing token fails before anything is
// imported into the platform provider.
int ImportP12(const Args& a) {
    if (a.positional.size() != 1) return Usage("import-p12 needs one FILE");
    if (!a.options.count("--password")) return Usage("import-p12 needs --password");
    std::string name;
    if (int r = ResolveContainer(a, name)) return r;
    PCCERT_CONTEXT cert = nullptr;
    std::vector<BYTE> blob;
    if (int r = ReadP12(a.positional[0], a.options.at("--password"), cert, blob)) return r;
    // The container is made only now, so that a failed import leaves nothing behind.
    const bool created = !ContainerExists(name);
    // The key and the certificate are always stored under AT_KEYEXCHANGE, whatever spec the file's
    // key had.
    DWORD e = created ? CreateContainer(name) : 0;
    if (!e) e = ImportPrivateKey(name, blob.data(), static_cast<DWORD>(blob.size()), AT_KEYEXCHANGE, false);
    // The private key blob is wiped right after ImportPrivateKey, on success and failure alike,
    // before the certificate step.
    SecureZeroMemory(blob.data(), blob.size());
    if (!e) e = SetCertificate(name, AT_KEYEXCHANGE, cert->pbCertEncoded, cert->cbCertEncoded);
    // Only a container this call created is deleted on failure. One that existed before keeps what
    // it held.
    if (e && created) DeleteContainer(name);
    int result = Report(e, "import-p12");
    if (!result) {
        // A subject longer than the buffer is cut to fit.
        char subject[512] = {};
        CertNameToStrA(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, subject,
                       sizeof(subject));
        std::printf("container \"%s\": exchange key and certificate \"%s\"\n", name.c_str(), subject);
    }
    CertFreeCertificateContext(cert);
    return result;
}

// The public half of a key as DER SubjectPublicKeyInfo, the form OpenSSL reads
// (`openssl dgst -verify FILE -keyform DER`), so that signatures made with the token can be
// checked elsewhere. Needs no PIN.
int PublicKey(const Args& a) {
    if (a.positional.size() != 1) return Usage("pubkey needs one FILE");
    DWORD keySpec = AT_KEYEXCHANGE;
    if (a.options.count("--key")) {
        const std::string& k = a.options.at("--key");
        if (k == "signature") keySpec = AT_SIGNATURE;
        else if (k != "exchange") return Usage("--key must be exchange or signature");
    }
    std::string name;
    if (int r = ResolveContainer(a, name)) return r;
    HCRYPTPROV prov = 0;
    // A missing key spec shows up later as the export error, not here.
    if (!CryptAcquireContextA(&prov, name.c_str(), kProviderName, PROV_RSA_FULL, CRYPT_SILENT))
        return Report(GetLastError(), "open container");
    DWORD e = 0;
    DWORD size = 0;
    std::vector<BYTE> info;
    std::vector<BYTE> der;
    // Uses the size-then-fill pattern. e keeps the first failure, and the provider is released on
    // both paths before anything is reported.
    if (!CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &size)) {
        e = GetLastError();
    } else {
        info.resize(size);
        if (!CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING,
                                      reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size))
            e = GetLastError();
    }
    CryptReleaseContext(prov, 0);
    if (int r = Report(e, "public key")) return r;
    DWORD derSize = 0;
    // Encodes the exported CERT_PUBLIC_KEY_INFO as DER, again sizing first and then encoding into
    // the buffer.
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), nullptr, &derSize))
        return Report(GetLastError(), "encode public key");
    der.resize(derSize);
    if (!CryptEncodeObject(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), der.data(), &derSize))
        return Report(GetLastError(), "encode public key");
    const std::string& path = a.positional[0];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return Report(ERROR_CANNOT_MAKE, path.c_str());
    // The write counts as good only if every byte was written and fclose succeeded, since buffered
    // data can fail at close.
    bool written = std::fwrite(der.data(), 1, derSize, f) == derSize;
    written = std::fclose(f) == 0 && written;
    if (!written) return Report(ERROR_WRITE_FAULT, path.c_str());
    std::printf("container \"%s\": public %s key written to %s\n", name.c_str(),
                keySpec == AT_SIGNATURE ? "signature" : "exchange", path.c_str());
    return 0;
}

// Always exits 0, even with no token. A locked PIN is noted on the retries line.
int Status() {
    TokenState state;
    ReadToken(state);
    if (!state.initialised) {
        std::printf("no token (run 'softtoken init')\n");
        return 0;
    }
    std::printf("label: %s\npresent: %s\nPIN retries left: %lu of %lu%s\ndefault container: %s\n"
                "pre-authorised: %s\n",
                state.label.c_str(), state.present ? "yes" : "no",
                static_cast<unsigned long>(state.retriesLeft), static_cast<unsigned long>(kMaxRetries),
                state.retriesLeft == 0 ? " (locked: run 'softtoken init')" : "",
                state.defaultContainer.empty() ? "(none)" : state.defaultContainer.c_str(),
                IsPreauthorised() ? "yes" : "no");
    return 0;
}

int Keys() {
    TokenState state;
    ReadToken(state);
    // Unlike status, a missing token is an error here (exit 1).
    if (!state.initialised) return Report(static_cast<DWORD>(SCARD_E_NO_SMARTCARD), "keys");
    std::vector<std::string> names = ListContainers();
    if (names.empty()) std::printf("no containers\n");
    for (const std::string& name : names) {
        std::printf("%s%s\n", name.c_str(), name == state.defaultContainer ? " (default)" : "");
        for (DWORD keySpec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
            // Both specs are checked in each container, and a bit count of 0 means that spec holds
            // no key.
            DWORD bits = KeyBits(name, keySpec);
            if (!bits) continue;
            std::string subject = "no certificate";
            std::vector<BYTE> der;
            // A certificate that cannot be read or parsed shows as "no certificate".
            if (GetCertificate(name, keySpec, der) == 0) {
                PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                   static_cast<DWORD>(der.size()));
                if (cert) {
                    char text[512] = {};
                    CertNameToStrA(X509_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR,
                                   text, sizeof(text));
                    subject = std::string("certificate \"") + text + "\"";
                    CertFreeCertificateContext(cert);
                }
            }
            std::printf("  %s key, %lu bits, %s\n", keySpec == AT_SIGNATURE ? "signature" : "exchange",
                        static_cast<unsigned long>(bits), subject.c_str());
        }
    }
    return 0;
}

// The running executable's folder with its trailing separator, where install expects the tool's
// own DLLs. For example, C:\tools\softtoken.exe gives C:\tools\. If the path cannot be read, the
// result is empty.
std::string OwnFolder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string WithSlash(std::string folder) {
    // "C:\dir\" on a command line arrives as C:\dir" (the backslash quotes the quote); no
    // Windows path holds a quote, so it can go.
    if (!folder.empty() && folder.back() == '"') folder.pop_back();
    // Appends a backslash unless the folder already ends in a separator. For example, C:\dir"
    // becomes C:\dir and then C:\dir\. An empty folder stays empty.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

constexpr const char* kProviderKey = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
constexpr bool k64BitTool = sizeof(void*) == 8;

// One registry view with the folder its processes load system DLLs from.
struct View {
    const char* what;
    // The registry view flag passed to RegCreateKeyExA and RegDeleteKeyExA. It is 0 for the 32-bit
    // tool, which uses its default view.
    REGSAM sam;
    std::string system;  // where the DLLs go, with a trailing backslash
    WORD machine;        // what those processes can load
};

// The view that matches the tool's own bitness, found at compile time through k64BitTool.
View OwnView() {
    char path[MAX_PATH] = {};
    GetSystemDirectoryA(path, sizeof(path));
    if (k64BitTool) return {"64-bit", KEY_WOW64_64KEY, WithSlash(path), IMAGE_FILE_MACHINE_AMD64};
    return {"32-bit", 0, WithSlash(path), IMAGE_FILE_MACHINE_I386};
}

// The 32-bit view beside a 64-bit one; false on a system without one.
bool View32(View& view) {
    char path[MAX_PATH] = {};
    if (!k64BitTool || GetSystemWow64DirectoryA(path, sizeof(path)) == 0) return false;
    view = {"32-bit", KEY_WOW64_32KEY, WithSlash(path), IMAGE_FILE_MACHINE_I386};
    return true;
}

// Empty when `path` is a DLL for `machine`, else what is wrong with it.
std::string CheckDll(const std::string& path, WORD machine) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot read " + path;
    BYTE head[1024] = {};
    size_t n = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    IMAGE_DOS_HEADER dos;
    // head is zero-initialised, so copying the DOS header from a short file stays defined. The n
    // check below then rejects such a file.
    std::memcpy(&dos, head, sizeof(dos));
    DWORD at = dos.e_lfanew;
    IMAGE_FILE_HEADER file;
    if (n < sizeof(dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || at > n - 4 - sizeof(file) ||
        std::memcmp(head + at, "PE\0\0", 4) != 0)
        return path + " is not a Windows DLL";
    std::memcpy(&file, head + at + 4, sizeof(file));
    if (!(file.Characteristics & IMAGE_FILE_DLL)) return path + " is not a DLL";
    if (file.Machine != machine)
        return path + " is not a " + (machine == IMAGE_FILE_MACHINE_I386 ? "32" : "64") + "-bit DLL";
    return "";
}

DWORD Register(const View& view) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kProviderKey) + kProviderName).c_str(),
                             0, nullptr, 0, KEY_WRITE | view.sam, nullptr, &key, nullptr);
    if (r) return static_cast<DWORD>(r);
    const std::string image = view.system + kCspFileName;
    const DWORD type = PROV_RSA_FULL;
    r = RegSetValueExA(key, "Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                       static_cast<DWORD>(image.size() + 1));
    if (!r) r = RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
    RegCloseKey(key);
    return static_cast<DWORD>(r);
}

// Copies the DLLs of `from` into each view's system folder and registers the CSP there. Every
// file is checked before anything changes.
int Install(const Args& a) {
    // Pairs each view with the folder its DLLs come from: the tool's folder for its own view, and
    // --dll32 for the 32-bit one.
    std::vector<std::pair<View, std::string>> plan = {{OwnView(), OwnFolder()}};
    if (a.options.count("--dll32")) {
        View v;
        if (!k64BitTool) return Usage("--dll32 is for the 64-bit softtoken (this one is 32-bit)");
        if (!View32(v)) {
            std::fprintf(stderr, "softtoken: this system has no 32-bit view\n");
            return kFailed;
        }
        plan.emplace_back(v, WithSlash(a.options.at("--dll32")));
    }
    // The first pass only checks, so one bad file in any view stops before anything is copied.
    for (const auto& [view, from] : plan)
        for (const char* file : {kCspFileName, kP11FileName}) {
            std::string why = CheckDll(from + file, view.machine);
            if (!why.empty()) {
                std::fprintf(stderr, "softtoken: install: %s\n", why.c_str());
                return kFailed;
            }
        }
    // Copies overwrite existing files. A failure in the second view leaves the first view
    // installed.
    for (const auto& [view, from] : plan) {
        for (const char* file : {kCspFileName, kP11FileName})
            if (!CopyFileA((from + file).c_str(), (view.system + file).c_str(), FALSE))
                return Report(GetLastError(), ("copy " + from + file + " to " + view.system).c_str());
        if (int r = Report(Register(view), "register the CSP")) return r;
        std::printf("installed \"%s\" for %s programs: %s%s and %s%s\n", kProviderName, view.what,
                    view.system.c_str(), kCspFileName, view.system.c_str(), kP11FileName);
    }
    return 0;
}

// Removes the CSP from the tool's own view and, for the 64-bit tool, from the 32-bit one.
int Uninstall() {
    // The 64-bit tool always removes the 32-bit view too, and needs no option for it.
    std::vector<View> views = {OwnView()};
    View v;
    if (View32(v)) views.push_back(v);
    for (const View& view : views) {
        LONG r = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, (std::string(kProviderKey) + kProviderName).c_str(),
                                 view.sam, 0);
        // A key that is already absent counts as removed, so uninstall can be repeated.
        if (r && r != ERROR_FILE_NOT_FOUND) return Report(static_cast<DWORD>(r), "unregister the CSP");
        for (const char* file : {kCspFileName, kP11FileName}) {
            const std::string path = view.system + file;
            if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                // A loaded DLL cannot be deleted; it goes at the next restart.
                MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    std::printf("uninstalled \"%s\"\n", kProviderName);
    return 0;
}

}  // namespace

// Dispatches on argv[1]. Each command passes Parse the options it accepts, and commands that take
// no FILE reject stray positional arguments here.
int main(int argc, char** argv) {
    if (argc < 2) return Usage("no command");
    const std::string command = argv[1];
    // Used by commands without arguments: any extra argument is a usage error.
    auto none = [&](int (*f)()) {
        if (argc > 2) return Usage(command + " takes no arguments");
        return f();
    };
    if (command == "init") {
        Args a = Parse(argc, argv, {"--pin", "--label", "--bits"});
        if (!a.error.empty() || !a.positional.empty()) return Usage(a.error.empty() ? "unexpected " + a.positional[0] : a.error);
        return Init(a);
    }
    if (command == "genkey") {
        Args a = Parse(argc, argv, {"--container", "--key", "--bits"}, {"--exportable"});
        if (!a.error.empty() || !a.positional.empty()) return Usage(a.error.empty() ? "unexpected " + a.positional[0] : a.error);
        return GenKey(a);
    }
    if (command == "import-p12") {
        // Positional arguments are not checked here, because ImportP12 and PublicKey require
        // exactly one FILE themselves.
        Args a = Parse(argc, argv, {"--password", "--container"});
        if (!a.error.empty()) return Usage(a.error);
        return ImportP12(a);
    }
    if (command == "preauth") {
        Args a = Parse(argc, argv, {"--pin"}, {"--off"});
        // Exactly one of --pin and --off must be given. Both, neither or a positional argument is
        // a usage error.
        if (!a.error.empty() || !a.positional.empty() || a.options.size() != 1)
            return Usage("preauth needs --pin P or --off");
        if (a.options.count("--off")) {
            if (int r = Report(SetPreauthorisedPin(""), "preauth")) return r;
            std::printf("pre-authorisation off\n");
            return 0;
        }
        // Only the right PIN is remembered (a wrong one counts against the retry limit).
        if (int r = Report(CheckPin(a.options.at("--pin")), "preauth")) return r;
        if (int r = Report(SetPreauthorisedPin(a.options.at("--pin")), "preauth")) return r;
        std::printf("pre-authorised for this session\n");
        return 0;
    }
    if (command == "insert" || command == "remove") {
        // The argument is checked directly, because the command name itself selects insert or
        // remove.
        if (argc > 2) return Usage(command + " takes no arguments");
        if (int r = Report(SetPresent(command == "insert"), command.c_str())) return r;
        std::printf("token %s\n", command == "insert" ? "inserted" : "removed");
        return 0;
    }
    if (command == "pubkey") {
        Args a = Parse(argc, argv, {"--container", "--key"});
        if (!a.error.empty()) return Usage(a.error);
        return PublicKey(a);
    }
    if (command == "status") return none(Status);
    if (command == "keys") return none(Keys);
    if (command == "install") {
        Args a = Parse(argc, argv, {"--dll32"});
        if (!a.error.empty() || !a.positional.empty()) return Usage(a.error.empty() ? "unexpected " + a.positional[0] : a.error);
        return Install(a);
    }
    if (command == "uninstall") return none(Uninstall);
    // Prints the usage to stdout with exit 0, unlike Usage, which writes to stderr and returns 2.
    if (command == "help" || command == "--help") {
        std::printf("%s", kUsageText);
        return 0;
    }
    return Usage("unknown command " + command);
}
