// Test support for enrollment: the stand-ins' call log and failure switch, requests decoded and
// checked by the platform, a certification authority made with CryptoAPI, and the clean-up of
// what enrollment leaves in the stores and CSPs.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "worker.h"

namespace enrolltest {

// The call log of the stand-ins loaded by this process, in a file of its own, emptied on
// creation; the failure switch is cleared with it.
class CallLog {
public:
    CallLog();
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    std::vector<std::string> Lines() const;
    void Clear() const;

private:
    std::string m_path;
};

// Sets the stand-ins' failure switch ("Class.member[=0xHRESULT],…"); null clears it.
void FailCalls(const char* list);

// A certificate request as the platform reads it.
struct Request {
    bool decoded = false;
    bool signatureValid = false;  // signed with the key whose public half it carries
    std::string signatureOid;
    struct Attribute {
        std::string oid;
        DWORD valueType;
        std::wstring value;
    };
    std::vector<Attribute> subject;      // in order, one attribute per relative name
    std::vector<std::string> keyUsages;  // extended key usages of its extension request
    DWORD keyBits = 0;
    std::vector<BYTE> der;
    std::vector<BYTE> subjectDer;  // the encoded name
    std::vector<BYTE> publicKey;   // a buffer holding the decoded CERT_PUBLIC_KEY_INFO
};
Request DecodeRequest(const std::string& base64);

// The common OIDs of subject attributes.
extern const char kCn[], kC[], kS[], kL[], kO[], kOu[], kE[];
extern const char kClientAuth[];

// A certification authority of the test: an RSA key in the platform's provider and its
// self-signed certificate. Trusted (in the user's "Root" store) only when asked.
class TestCa {
public:
    explicit TestCa(const std::wstring& name);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    bool Ready() const { return !m_der.empty(); }
    const std::vector<BYTE>& Der() const { return m_der; }
    // A certificate for the request's subject and key, with its extended key usages.
    std::vector<BYTE> Issue(const Request& request) const;
    // A certificate for a key the test makes itself (answering no request).
    std::vector<BYTE> IssueForNewKey(const std::wstring& subject) const;
    bool Trust() const;
    void Untrust() const;

private:
    std::vector<BYTE> Sign(const CERT_PUBLIC_KEY_INFO& key, const CERT_NAME_BLOB& subject,
                           const std::vector<std::string>& usages) const;
    std::wstring m_container;
    HCRYPTPROV m_provider = 0;
    std::vector<BYTE> m_der;
};

// A PKCS#7 reply holding the certificates, Base64 with CR LF line ends, with or without the
// "-----BEGIN PKCS7-----" header lines; or a single certificate's Base64.
std::string Pkcs7Reply(const std::vector<std::vector<BYTE>>& certificates, bool headerLines);
std::string CertificateReply(const std::vector<BYTE>& certificate);

// The key-provider property of the certificate in the user's "MY" store, or empty when the
// certificate is not there (or has no such property).
struct InstalledKey {
    bool installed = false;
    std::wstring provider, container;
    DWORD keySpec = 0;
};
InstalledKey FindInMy(const std::vector<BYTE>& certificate);
bool IsInUserStore(const wchar_t* store, const std::vector<BYTE>& certificate);
// The key containers named by the pending requests in "REQUEST".
std::vector<InstalledKey> PendingRequests();

// Puts the certificate into the user's "Root" store: its authority is trusted from then on.
bool TrustRoot(const std::vector<BYTE>& certificate);

// Removes, with their key containers: every pending request, and every certificate in "MY"
// whose subject contains marker. The certificates given are taken out of "Root" and "CA".
void CleanUp(const std::wstring& marker, const std::vector<std::vector<BYTE>>& authorities);

// Whether a key exists in the container of the provider; its length and whether its private
// half can be exported.
struct KeyFacts {
    bool exists = false;
    DWORD bits = 0;
    bool exportable = false;
};
KeyFacts InspectKey(const std::wstring& provider, const std::wstring& container, DWORD keySpec);
void DeleteContainer(const std::wstring& provider, const std::wstring& container);

// The worker as the ActiveX control runs it: the block, a new thread, a wait without limit.
// The thread's exit code, or -1 when it could not start.
long RunWorker(EnrollTask& task);
// The block of operation 1 for a request with country and common name (the other fields
// empty) in csp and container; the outputs go to *text and *length.
EnrollTask CreateRequestTask(const char* country, const char* name, const char* csp, const char* container,
                             int keylen, char** text, int* length);
// The block of operation 2 or 3 with the reply; the result goes to *result.
EnrollTask ReplyTask(intptr_t operation, const char* reply, LONG* result);

// Runs fn on a new thread that first joins the multithreaded apartment.
void RunInMultithreadedApartment(void (*fn)(void*), void* context);

// The text in the system code page.
std::string Ansi(const std::wstring& wide);

}  // namespace enrolltest
