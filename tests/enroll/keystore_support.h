// Shared by the key-store tests: the PKCS#12 files of make_p12.sh, Base64 in the forms pages
// send, what a CSP container holds, and signatures left for OpenSSL on the host side.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace keystoretest {

const char kToken[] = "Quorvan Soft Token CSP";
const char kPlatformCsp[] = MS_ENHANCED_PROV_A;

// NAME.p12 of make_p12.sh with its password (UTF-8) and the DER of its user certificate.
struct P12 {
    std::vector<BYTE> pfx;
    std::string password;
    std::vector<BYTE> der;
};
P12 LoadP12(const std::string& name);
std::vector<BYTE> LoadDer(const std::string& name);

// Base64 with CR LF after every 76 characters (the codec's own form), on one line, or with LF.
enum class Lines { Crlf, None, Lf };
std::string Base64(const std::vector<BYTE>& bytes, Lines lines = Lines::Crlf);
// UTF-8 text in the system code page (GBK in the test prefix).
std::string Ansi(const std::string& utf8);

// A context on a container (null: the CSP's default one), opened silently; error is the
// failure's code.
struct Context {
    Context(const char* csp, const char* container);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    HCRYPTPROV handle = 0;
    DWORD error = 0;
};

// Whether the container's key of that type is the certificate's (its public half).
bool KeyIsCertificates(const char* csp, const char* container, DWORD keySpec, const std::vector<BYTE>& der);
// Whether the container exists and holds a key of that type.
bool HasKey(const char* csp, const char* container, DWORD keySpec);
// The certificate the CSP keeps with the container's exchange key; empty when none.
std::vector<BYTE> KeptCertificate(const char* csp, const char* container);

// Signs data (SHA-1) with the container's exchange key and leaves NAME.data, NAME.sig (PKCS#1
// byte order), NAME.alg and NAME.signer (the PKCS#12 whose certificate must verify it) in the
// output folder for verify_signatures.sh. False when it cannot sign.
bool SignForOpenSsl(const char* csp, const char* container, const std::string& name, const std::string& signer,
                    const std::string& data);
// Leaves a signature made elsewhere (CryptoAPI byte order) for the same check.
bool RecordSignature(const std::string& name, const std::string& signer, const std::string& data,
                     std::vector<BYTE> signature);

// Runs the soft token tool; its exit code.
int Token(const std::string& args);

}  // namespace keystoretest
