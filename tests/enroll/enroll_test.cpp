// Enrollment on Windows Vista and later (the prefix's default version): CreatePKCS10 through
// both back ends called directly, AcceptPKCS7 and InstallPKCS7 through CertEnroll, and the
// worker thread, against the CertEnroll and XEnroll stand-ins registered in the prefix. The
// stand-ins' call log shows which calls were made; their failure switch makes one call fail.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enroll_support.h"
#include "fixture.h"
#include "pkcs10.h"
#include "pkcs7.h"
#include "store.h"
#include "worker.h"

using namespace enrolltest;

namespace {

// The provider passed as the CSP unless a test sets another. The wide form below is what
// PendingRequests and FindInMy are compared against, and it is the provider used to inspect and
// delete this fixture's containers.
const char kProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
const wchar_t kProviderW[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
// CleanUp removes pending requests and every "MY" certificate whose subject contains this text.
// The default common name in Fields contains it, so everything made from default fields is swept
// up in SetUp and TearDown.
const wchar_t kMarker[] = L"Quorvan Enroll Test";

using BackEnd = bool (*)(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
                         const char*, const char*, int, char**, int*);

// The arguments of one back-end call, in the back end's parameter order. The defaults give only a
// common name holding the marker, the default provider, an empty container for the platform to
// name, and a 1024-bit key.
struct Fields {
    std::string country, province, locality, org, ou, email, name = "Quorvan Enroll Test", csp = kProvider,
                                                                    container;
    int keylen = 1024;
};

// The outcome of one CreatePKCS10: the outputs start as markers that a failure must leave alone.
struct Created {
    bool ok = false;
    char* text = nullptr;
    int length = 0;
    // True only when both outputs still hold the values Create put in them, meaning the back end
    // wrote neither pointer nor length.
    bool outputsUntouched = false;
    std::string request;
};

// Only the address of this object matters: it is the marker placed in the text output. No
// allocation can have that address, so any pointer a back end writes, null included, differs from
// it.
char g_untouched;
// A length no successful call reports, since a success counts the text plus its zero and so gives
// at least 1.
const int kUntouchedLength = -7;

// Primes both outputs with markers, calls the back end, then records whether the markers survived.
// On success it copies the text and releases it with delete[], the same release the worker test
// uses.
Created Create(BackEnd backEnd, const Fields& f) {
    Created c;
    c.text = &g_untouched;
    c.length = kUntouchedLength;
    c.ok = backEnd(f.country.c_str(), f.province.c_str(), f.locality.c_str(), f.org.c_str(), f.ou.c_str(),
                   f.email.c_str(), f.name.c_str(), f.csp.c_str(), f.container.c_str(), f.keylen, &c.text, &c.length);
    c.outputsUntouched = c.text == &g_untouched && c.length == kUntouchedLength;
    // The copy is taken only for a success that returned a real buffer. A success that wrote
    // nothing leaves request empty, and decoding it then fails in the test.
    if (c.ok && c.text && c.text != &g_untouched) {
        c.request.assign(c.text);
        delete[] c.text;
    }
    return c;
}

// A call of the table, and whether its failure stops the operation.
struct Step {
    const char* call;
    // When true, a failure of this call makes the back end return false at once; when false, the
    // back end carries on with the next call.
    bool stops;
};

// The exact log of a successful CertEnroll request, in order. Tests compare it for equality, so a
// reordered, added or dropped call fails them. Object creation, initialisation, encoding and
// request creation stop on failure; property puts and collection adds do not.
const Step kCertEnrollSteps[] = {
    {"CX509PrivateKey.CoCreateInstance", true},
    {"CCspInformation.CoCreateInstance", true},
    {"CCspInformations.CoCreateInstance", true},
    {"CCspInformation.InitializeFromName", false},
    {"CCspInformations.Add", false},
    {"CX509PrivateKey.put_CspInformations", false},
    {"CX509PrivateKey.put_ProviderName", false},
    {"CX509PrivateKey.put_ProviderType", false},
    {"CX509PrivateKey.put_KeySpec", false},
    {"CX509PrivateKey.put_Length", false},
    {"CX509PrivateKey.put_KeyUsage", false},
    {"CX509PrivateKey.put_ExportPolicy", false},
    {"CX509PrivateKey.put_MachineContext", false},
    {"CX509PrivateKey.put_ContainerName", false},
    {"CX509CertificateRequestPkcs10.CoCreateInstance", true},
    {"CX509CertificateRequestPkcs10.InitializeFromPrivateKey", true},
    {"CObjectId.CoCreateInstance", true},
    {"CObjectId.InitializeFromValue", true},
    {"CObjectIds.CoCreateInstance", true},
    {"CObjectIds.Add", false},
    {"CX509ExtensionEnhancedKeyUsage.CoCreateInstance", true},
    {"CX509ExtensionEnhancedKeyUsage.InitializeEncode", false},
    {"CX509CertificateRequestPkcs10.get_X509Extensions", false},
    {"CX509Extensions.Add", false},
    {"CX500DistinguishedName.CoCreateInstance", true},
    {"CX500DistinguishedName.Encode", true},
    {"CX509CertificateRequestPkcs10.put_Subject", false},
    {"CX509CertificateRequestPkcs10.Encode", true},
    {"CX509Enrollment.CoCreateInstance", true},
    {"CX509Enrollment.InitializeFromRequest", true},
    {"CX509Enrollment.CreateRequest", true},
};

// The XEnroll log on success: only creating the object and createPKCS10 itself stop on failure.
const Step kXEnrollSteps[] = {
    {"CEnroll.CoCreateInstance", true},   {"CEnroll.put_ProviderName", false},
    {"CEnroll.put_ProviderType", false},  {"CEnroll.put_ContainerName", false},
    {"CEnroll.put_HashAlgorithm", false}, {"CEnroll.put_GenKeyFlags", false},
    {"CEnroll.put_KeySpec", false},       {"CEnroll.createPKCS10", true},
};

// Returns the table's call names in order, leaving out the one equal to without; a null without
// keeps all of them. For example, Calls(kXEnrollSteps, "CEnroll.put_ContainerName") yields 7 of
// the 8 names.
template <size_t N>
std::vector<std::string> Calls(const Step (&steps)[N], const char* without = nullptr) {
    std::vector<std::string> calls;
    for (const Step& s : steps) {
        if (!without || std::strcmp(s.call, without) != 0) calls.push_back(s.call);
    }
    return calls;
}

struct BackEndCase {
    const char* label;
    BackEnd backEnd;
    // Compared with InspectKey's exportable flag for keys made by each back end.
    bool exportable;  // CertEnroll asks for an exportable key, XEnroll does not
};
const BackEndCase kBackEnds[] = {
    {"CertEnroll", CreatePKCS10WithCertEnroll, true},
    {"XEnroll", CreatePKCS10WithXEnroll, false},
};

// SetUp removes anything a previous run left behind. TearDown first clears the failure switch, so
// a test stopped midway by an ASSERT cannot leave a call failing. It then deletes each container
// handed out by Container and runs CleanUp.
class Enroll : public ::testing::Test {
protected:
    void SetUp() override { CleanUp(kMarker, {}); }
    void TearDown() override {
        FailCalls(nullptr);
        for (const std::wstring& c : containers) DeleteContainer(kProviderW, c);
        CleanUp(kMarker, {});
    }
    // A container name of this test, removed afterwards.
    std::string Container(const std::string& name) {
        // Records the wide name so TearDown deletes the container, and returns the narrow form the
        // back ends take. Both forms carry the same fixed prefix.
        containers.push_back(L"quorvan-enroll-" + certtest::Widen(name));
        return "quorvan-enroll-" + name;
    }
    // Constructed with each test's fixture, so every test starts with an empty log.
    CallLog log;
    std::vector<std::wstring> containers;
};

TEST_F(Enroll, CertEnrollMakesTheTablesCallsAndAnExportableKeyForTheRequest) {
    // The second pass gives an empty container name, so the back end never calls put_ContainerName
    // and the expected log leaves it out.
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named container" : "container named by the platform");
        // Without this, the calls logged by the first pass would still be in the log when the
        // second pass is compared.
        log.Clear();
        Fields f;
        f.container = named ? Container("certenroll-calls") : "";
        const Created c = Create(CreatePKCS10WithCertEnroll, f);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(Calls(kCertEnrollSteps, named ? nullptr : "CX509PrivateKey.put_ContainerName"), log.Lines());

        // Base64 without header lines, as encoding 1 defines; the length counts the zero.
        EXPECT_EQ(std::string::npos, c.request.find("-----"));
        // The reported length counts the terminating zero: a 1000-character request reports 1001.
        EXPECT_EQ(static_cast<int>(c.request.size()) + 1, c.length);
        const Request r = DecodeRequest(c.request);
        ASSERT_TRUE(r.decoded);
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(szOID_RSA_SHA1RSA, r.signatureOid);
        EXPECT_EQ(1024u, r.keyBits);
        EXPECT_EQ(std::vector<std::string>{kClientAuth}, r.keyUsages);

        // The request waits in "REQUEST", bound to the key it was made with.
        const std::vector<InstalledKey> pending = PendingRequests();
        // Exactly one pending request is expected; this holds only because CleanUp at the end of
        // each pass removes the previous pass's request and container.
        ASSERT_EQ(1u, pending.size());
        EXPECT_EQ(kProviderW, pending[0].provider);
        EXPECT_EQ(static_cast<DWORD>(AT_KEYEXCHANGE), pending[0].keySpec);
        // Only the named pass knows the container in advance; the other pass just requires the
        // platform to have chosen a non-empty name.
        if (named) {
            EXPECT_EQ(containers.back(), pending[0].container);
        }
        EXPECT_FALSE(pending[0].container.empty());
        const KeyFacts key = InspectKey(kProviderW, pending[0].container, AT_KEYEXCHANGE);
        EXPECT_TRUE(key.exists);
        EXPECT_EQ(1024u, key.bits);
        EXPECT_TRUE(key.exportable);
        // Clears this pass's request and key so the next pass starts from an empty "REQUEST"
        // store.
        CleanUp(kMarker, {});
    }
}

TEST_F(Enroll, XEnrollMakesTheTablesCallsAndANonExportableKey) {
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named container" : "container named by the platform");
        log.Clear();
        Fields f;
        f.container = named ? Container("xenroll-calls") : "";
        const Created c = Create(CreatePKCS10WithXEnroll, f);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(Calls(kXEnrollSteps, named ? nullptr : "CEnroll.put_ContainerName"), log.Lines());
        EXPECT_EQ(static_cast<int>(c.request.size()) + 1, c.length);
        const Request r = DecodeRequest(c.request);
        ASSERT_TRUE(r.decoded);
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(szOID_RSA_SHA1RSA, r.signatureOid);  // the hash named "SHA1"
        EXPECT_EQ(1024u, r.keyBits);                   // from the upper 16 bits of the flags
        EXPECT_EQ(std::vector<std::string>{kClientAuth}, r.keyUsages);
        const std::vector<InstalledKey> pending = PendingRequests();
        ASSERT_EQ(1u, pending.size());
        if (named) {
            EXPECT_EQ(containers.back(), pending[0].container);
        }
        const KeyFacts key = InspectKey(kProviderW, pending[0].container, AT_KEYEXCHANGE);
        EXPECT_TRUE(key.exists);
        EXPECT_EQ(1024u, key.bits);
        // XEnroll's key must be made without the exportable flag, unlike CertEnroll's.
        EXPECT_FALSE(key.exportable);
        CleanUp(kMarker, {});
    }
}

// Every call of each table made to fail in turn: a failing step that stops ends the operation
// with false right there (outputs untouched); any other failing step is passed over and every
// later call is still made.
TEST_F(Enroll, FailingStepsStopOrAreGoneOnFromAsTheTableSays) {
    // Each back end with its table as a pointer and count, so both tables run through one loop,
    // plus the full expected log computed once.
    struct Table {
        BackEnd backEnd;
        const Step* steps;
        size_t count;
        std::vector<std::string> all;
    };
    const Table tables[] = {
        {CreatePKCS10WithCertEnroll, kCertEnrollSteps, sizeof kCertEnrollSteps / sizeof(Step), Calls(kCertEnrollSteps)},
        {CreatePKCS10WithXEnroll, kXEnrollSteps, sizeof kXEnrollSteps / sizeof(Step), Calls(kXEnrollSteps)},
    };
    for (const Table& t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const Step& step = t.steps[i];
            SCOPED_TRACE(step.call);
            log.Clear();
            // Only this one call fails. The switch is cleared right after Create, so the CleanUp
            // below and later steps are not affected.
            FailCalls(step.call);
            Fields f;
            // Every run gets its own container. For example, step 3 of CertEnroll uses "steps-3c",
            // so no run can reuse a key left by another back end or step.
            f.container = Container("steps-" + std::to_string(i) + (t.backEnd == CreatePKCS10WithXEnroll ? "x" : "c"));
            const Created c = Create(t.backEnd, f);
            FailCalls(nullptr);
            if (step.stops) {
                EXPECT_FALSE(c.ok);
                EXPECT_TRUE(c.outputsUntouched);
                // A stopping failure logs every call up to and including the failed one and
                // nothing after it. For i = 0 that is a single line.
                EXPECT_EQ(std::vector<std::string>(t.all.begin(), t.all.begin() + i + 1), log.Lines());
            } else {
                EXPECT_TRUE(c.ok);
                std::vector<std::string> expected = t.all;
                // Without the collection there is nothing to add the extension to.
                if (std::strcmp(step.call, "CX509CertificateRequestPkcs10.get_X509Extensions") == 0) {
                    // The entry right after get_X509Extensions is CX509Extensions.Add, which is
                    // never made when the collection could not be read.
                    expected.erase(expected.begin() + i + 1);
                }
                EXPECT_EQ(expected, log.Lines());
            }
            // Removes the request or container this run left, so the next step's run is
            // unaffected.
            CleanUp(kMarker, {});
        }
    }
}

// The common name always comes first. After it come country, state, locality, organisation, unit
// and e-mail, each only when non-empty, and every part ends with ";". A null or empty common name
// returns false and leaves the output as it was.
TEST(SubjectText, CommonNameFirstThenTheGivenFieldsEachEndingWithASemicolon) {
    struct Case {
        const char* country;
        const char* province;
        const char* locality;
        const char* org;
        const char* ou;
        const char* email;
        const char* name;
        const char* expected;
    } cases[] = {
        {"", "", "", "", "", "", "Test", "CN=Test;"},
        {"CN", "", "Beijing", "", "", "", "Test", "CN=Test;C=CN;L=Beijing;"},
        {"CN", "BJ", "Haidian", "Example", "Retail", "a@example.com", "Test",
         "CN=Test;C=CN;S=BJ;L=Haidian;O=Example;OU=Retail;E=a@example.com;"},
        {"", "", "", "", "", "e@x", "Test", "CN=Test;E=e@x;"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Test", "CN=Test;"},  // absent texts are empty
        {"C;N", "", "", "A=B, Inc.", "", "", "x;y", "CN=x;y;C=C;N;O=A=B, Inc.;"},      // inserted unescaped
    };
    // The last case shows values copied verbatim: a ";" or "=" inside a value is not escaped, so
    // the text no longer separates cleanly.
    for (const Case& k : cases) {
        std::string subject = "unchanged";
        EXPECT_TRUE(ComposeSubjectText(k.country, k.province, k.locality, k.org, k.ou, k.email, k.name, subject));
        EXPECT_EQ(k.expected, subject);
    }
    // Both the empty and the null common name are refused, and the output string keeps its earlier
    // contents.
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        std::string subject = "unchanged";
        EXPECT_FALSE(ComposeSubjectText("CN", "BJ", "Haidian", "Example", "Retail", "a@example.com", empty, subject));
        EXPECT_EQ("unchanged", subject);
    }
}

// The texts go to the back ends in the system code page. The decoded subject must give back the
// same characters, in the order of ComposeSubjectText, each with the expected string type.
TEST_F(Enroll, SubjectHoldsTheGivenFieldsInOrderWithUtf8ForChineseTexts) {
    const std::wstring province = L"北京市", locality = L"海淀区", org = L"测试银行";
    const std::wstring name = L"张三 Quorvan Enroll Test";
    for (const BackEndCase& b : kBackEnds) {
        SCOPED_TRACE(b.label);
        Fields all;
        all.country = "CN";
        all.province = Ansi(province);
        all.locality = Ansi(locality);
        all.org = Ansi(org);
        all.ou = "Retail";
        all.email = "zhangsan@example.com";
        all.name = Ansi(name);
        all.container = Container(std::string("subject-") + b.label);
        Created c = Create(b.backEnd, all);
        ASSERT_TRUE(c.ok);
        Request r = DecodeRequest(c.request);
        ASSERT_TRUE(r.decoded);
        // Seven attributes, one per non-empty field. The expected types are UTF-8 for the
        // non-ASCII texts and the common name, printable for "CN" and "Retail", and IA5 for the
        // e-mail address.
        ASSERT_EQ(7u, r.subject.size());
        const struct {
            const char* oid;
            std::wstring value;
            DWORD type;
        } expected[] = {
            {kCn, name, CERT_RDN_UTF8_STRING},
            {kC, L"CN", CERT_RDN_PRINTABLE_STRING},
            {kS, province, CERT_RDN_UTF8_STRING},
            {kL, locality, CERT_RDN_UTF8_STRING},
            {kO, org, CERT_RDN_UTF8_STRING},
            {kOu, L"Retail", CERT_RDN_PRINTABLE_STRING},
            {kE, L"zhangsan@example.com", CERT_RDN_IA5_STRING},
        };
        for (size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(expected[i].oid, r.subject[i].oid) << i;
            EXPECT_EQ(expected[i].value, r.subject[i].value) << i;
            EXPECT_EQ(expected[i].type, r.subject[i].valueType) << i;
        }
        CleanUp(kMarker, {});

        // Only the common name: nothing else in the subject.
        Fields only;
        only.container = Container(std::string("cn-only-") + b.label);
        c = Create(b.backEnd, only);
        ASSERT_TRUE(c.ok);
        r = DecodeRequest(c.request);
        ASSERT_EQ(1u, r.subject.size());
        EXPECT_EQ(kCn, r.subject[0].oid);
        EXPECT_EQ(L"Quorvan Enroll Test", r.subject[0].value);
        CleanUp(kMarker, {});
    }
}

// Seven fields of 8191 bytes each (the most a page can hand over) make a subject text far
// beyond 8192 bytes: it is composed in full, not cut and not written past a buffer.
TEST_F(Enroll, SubjectLongerThanEightKilobytesIsComposedInFull) {
    // Each field is 8191 bytes long. The e-mail is 8180 'e's plus the 11 characters of
    // "@example.cn", and the name is 8171 'N's plus the 20-character marker with its leading
    // space, so CleanUp still finds the certificate.
    Fields f;
    f.country = std::string(8191, 'C');
    f.province = std::string(8191, 'S');
    f.locality = std::string(8191, 'L');
    f.org = std::string(8191, 'O');
    f.ou = std::string(8191, 'U');
    f.email = std::string(8180, 'e') + "@example.cn";
    f.name = std::string(8191 - 20, 'N') + " Quorvan Enroll Test";
    f.container = Container("long-subject");
    const Created c = Create(CreatePKCS10WithCertEnroll, f);
    ASSERT_TRUE(c.ok);
    const Request r = DecodeRequest(c.request);
    ASSERT_EQ(7u, r.subject.size());
    // Comparing the first and last attributes in full shows that neither end of the long text was
    // cut.
    EXPECT_EQ(certtest::Widen(f.name), r.subject[0].value);
    EXPECT_EQ(certtest::Widen(f.email), r.subject[6].value);
}

// CoreCreatePKCS10 is included too, and the log is checked once after all three. None of the three
// may create any object when the common name is empty.
TEST_F(Enroll, EmptyCommonNameFailsBeforeAnyObjectIsCreated) {
    for (const BackEnd backEnd : {CreatePKCS10WithCertEnroll, CreatePKCS10WithXEnroll, CoreCreatePKCS10}) {
        Fields f;
        f.country = "CN";
        f.province = "Beijing";
        f.org = "Example";
        f.email = "a@example.com";
        f.name = "";
        f.container = Container("empty-cn");
        const Created c = Create(backEnd, f);
        EXPECT_FALSE(c.ok);
        EXPECT_TRUE(c.outputsUntouched);
    }
    EXPECT_TRUE(log.Lines().empty());
}

// Each case fails where the key is generated. For CertEnroll that is the request's Encode, for
// XEnroll createPKCS10, so the last logged call is exactly that one and no request is left
// pending.
TEST_F(Enroll, UnknownCspAndRefusedKeyLengthFailWhereTheKeyIsMade) {
    struct Case {
        const char* label;
        const char* csp;
        int keylen;
    } cases[] = {
        {"unknown CSP", "No Such Cryptographic Provider", 1024},
        {"key length the CSP refuses", kProvider, 100},
        {"negative key length", kProvider, -1024},
    };
    for (const Case& k : cases) {
        for (const BackEndCase& b : kBackEnds) {
            SCOPED_TRACE(std::string(k.label) + ", " + b.label);
            log.Clear();
            Fields f;
            f.csp = k.csp;
            f.keylen = k.keylen;
            f.container = Container(std::string("refused-") + b.label);
            const Created c = Create(b.backEnd, f);
            EXPECT_FALSE(c.ok);
            EXPECT_TRUE(c.outputsUntouched);
            const std::vector<std::string> lines = log.Lines();
            // ASSERT rather than EXPECT, because lines.back() on an empty vector would be
            // undefined.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(b.backEnd == CreatePKCS10WithCertEnroll ? "CX509CertificateRequestPkcs10.Encode"
                                                              : "CEnroll.createPKCS10",
                      lines.back());
            EXPECT_TRUE(PendingRequests().empty());
        }
    }
}

// On a thread already in the multithreaded apartment, all four entry points must fail without
// making a single logged call. The results start at 7, so reading 0 afterwards shows they were
// written.
TEST_F(Enroll, ThreadAlreadyInTheMultithreadedApartmentGetsFailureWithoutCalls) {
    struct Outcome {
        Created certEnroll, xEnroll;
        LONG accepted = 7, installed = 7;
    } outcome;
    RunInMultithreadedApartment(
        [](void* p) {
            auto* o = static_cast<Outcome*>(p);
            Fields f;
            o->certEnroll = Create(CreatePKCS10WithCertEnroll, f);
            o->xEnroll = Create(CreatePKCS10WithXEnroll, f);
            // A short text that is never parsed, since the call must fail before reaching the
            // platform.
            CoreAcceptPKCS7("MIIB", &o->accepted);
            CoreInstallPKCS7("MIIB", &o->installed);
        },
        &outcome);
    EXPECT_FALSE(outcome.certEnroll.ok);
    EXPECT_TRUE(outcome.certEnroll.outputsUntouched);
    EXPECT_FALSE(outcome.xEnroll.ok);
    EXPECT_TRUE(outcome.xEnroll.outputsUntouched);
    EXPECT_EQ(0, outcome.accepted);
    EXPECT_EQ(0, outcome.installed);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Enroll, CoreCreatePKCS10TakesCertEnrollOnThisVersionThoughXEnrollIsRegistered) {
    // Asserted first so that on an older system the test fails here, instead of comparing the log
    // against the wrong table.
    ASSERT_TRUE(IsVistaOrLater());
    Fields f;
    f.container = Container("core");
    const Created c = Create(CoreCreatePKCS10, f);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(Calls(kCertEnrollSteps), log.Lines());
}

// Adds a test authority per test. SetUp fails the test when the authority's key or certificate
// could not be made. After the base's cleanup, TearDown also takes the authority's certificate out
// of "Root" and "CA".
class Accept : public Enroll {
protected:
    void SetUp() override {
        Enroll::SetUp();
        ASSERT_TRUE(ca.Ready());
    }
    void TearDown() override {
        Enroll::TearDown();
        CleanUp(kMarker, {ca.Der()});
    }
    // A request made through CertEnroll, and the authority's certificate for it.
    std::vector<BYTE> Enrolled(const std::string& container) {
        Fields f;
        f.container = Container(container);
        const Created c = Create(CreatePKCS10WithCertEnroll, f);
        EXPECT_TRUE(c.ok);
        return ca.Issue(DecodeRequest(c.request));
    }
    TestCa ca{L"Quorvan Enroll Test CA"};
};

TEST_F(Accept, ReplyToThePendingRequestGoesIntoMyWithItsKey) {
    // The authority must be in "Root" for InstallResponse to accept its replies.
    ASSERT_TRUE(ca.Trust());
    struct Form {
        const char* label;
        bool pkcs7;
        bool headerLines;
    } forms[] = {{"PKCS#7 with header lines", true, true},
                 {"PKCS#7 without header lines", true, false},
                 {"bare certificate", false, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.label);
        // The container name is built from the two flags: "accept-11", "accept-01" and
        // "accept-00". This keeps the three forms' keys apart.
        const std::vector<BYTE> cert = Enrolled(std::string("accept-") + std::to_string(form.headerLines) +
                                                std::to_string(form.pkcs7));
        ASSERT_FALSE(cert.empty());
        const std::string reply =
            form.pkcs7 ? Pkcs7Reply({cert, ca.Der()}, form.headerLines) : CertificateReply(cert);
        log.Clear();
        LONG result = 7;
        // Success both returns true and writes 1. The result starts at 7 so that an unwritten
        // output shows up.
        EXPECT_TRUE(CoreAcceptPKCS7(reply.c_str(), &result));
        EXPECT_EQ(1, result);
        EXPECT_EQ((std::vector<std::string>{"CX509Enrollment.CoCreateInstance", "CX509Enrollment.Initialize",
                                            "CX509Enrollment.InstallResponse"}),
                  log.Lines());
        const InstalledKey key = FindInMy(cert);
        EXPECT_TRUE(key.installed);
        EXPECT_EQ(kProviderW, key.provider);
        // The container most recently handed out, which is the one Enrolled just used.
        EXPECT_EQ(containers.back(), key.container);
        EXPECT_EQ(static_cast<DWORD>(AT_KEYEXCHANGE), key.keySpec);
        // Installing the reply consumes the pending request, which is why the repeat below fails.
        EXPECT_TRUE(PendingRequests().empty());

        // The request is answered: the same reply a second time matches nothing.
        result = 7;
        EXPECT_FALSE(CoreAcceptPKCS7(reply.c_str(), &result));
        EXPECT_EQ(0, result);
    }
}

// One request stays pending throughout. None of the replies answers it, so each must give 0, the
// certificate for the other key must never reach "MY", and the request must still be waiting at
// the end.
TEST_F(Accept, RepliesThatAnswerNoRequestOrAreNoRepliesGiveZero) {
    ASSERT_TRUE(ca.Trust());
    ASSERT_FALSE(Enrolled("not-answered").empty());
    const std::vector<BYTE> other = ca.IssueForNewKey(L"Other Quorvan Enroll Test");
    ASSERT_FALSE(other.empty());
    const std::string replies[] = {
        "",
        "this is not Base64!",
        "QUJDRA==",                                // Base64 of "ABCD"
        CertificateReply(other),                   // a certificate for another key
        Pkcs7Reply({other, ca.Der()}, true),       // the same inside PKCS#7
        Pkcs7Reply({ca.Der()}, false),             // the authority alone
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(reply.substr(0, 40));
        LONG result = 7;
        EXPECT_FALSE(CoreAcceptPKCS7(reply.c_str(), &result));
        EXPECT_EQ(0, result);
    }
    EXPECT_FALSE(FindInMy(other).installed);
    EXPECT_EQ(1u, PendingRequests().size());
}

// The authority is never trusted here, so even a correct reply for the pending request must be
// refused and leave the request pending.
TEST_F(Accept, ReplyFromAnUntrustedAuthorityIsRefused) {
    const std::vector<BYTE> cert = Enrolled("untrusted");
    LONG result = 7;
    EXPECT_FALSE(CoreAcceptPKCS7(Pkcs7Reply({cert, ca.Der()}, true).c_str(), &result));
    EXPECT_EQ(0, result);
    EXPECT_FALSE(FindInMy(cert).installed);
    EXPECT_EQ(1u, PendingRequests().size());
}

// On this system InstallPKCS7 must refuse at once: false and 0, with no logged call and nothing
// installed.
TEST_F(Accept, InstallPKCS7GivesZeroWithoutTouchingThePlatform) {
    ASSERT_TRUE(ca.Trust());
    const std::vector<BYTE> cert = Enrolled("install");
    log.Clear();
    LONG result = 7;
    EXPECT_FALSE(CoreInstallPKCS7(Pkcs7Reply({cert, ca.Der()}, true).c_str(), &result));
    EXPECT_EQ(0, result);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(FindInMy(cert).installed);
}

TEST_F(Accept, WorkerRunsEachOperationAndWritesItsOutputs) {
    ASSERT_TRUE(ca.Trust());
    const std::string container = Container("worker");
    char* text = nullptr;
    int length = 0;
    EnrollTask create =
        CreateRequestTask("CN", "Worker Quorvan Enroll Test", kProvider, container.c_str(), 1024, &text, &length);
    // RunWorker returns the worker thread's exit code, which is 0 for every operation here.
    EXPECT_EQ(0, RunWorker(create));
    ASSERT_NE(nullptr, text);
    const std::string request = text;
    // The worker hands over a buffer released with delete[], just as Create releases the back
    // ends' text.
    delete[] text;
    EXPECT_EQ(static_cast<int>(request.size()) + 1, length);
    EXPECT_EQ(Calls(kCertEnrollSteps), log.Lines());
    const Request r = DecodeRequest(request);
    // The block carries only country and common name, so the subject holds those two attributes.
    ASSERT_EQ(2u, r.subject.size());
    EXPECT_EQ(L"Worker Quorvan Enroll Test", r.subject[0].value);

    // Operation 1 with an empty common name leaves the text pointer null and the length 0.
    text = nullptr;
    length = 0;
    // field[7] holds the common name in this block; making it empty must leave both outputs at
    // their reset values.
    create.field[7] = reinterpret_cast<intptr_t>("");
    EXPECT_EQ(0, RunWorker(create));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, length);

    // Operations 2 to 4 always write their result.
    const std::string reply = Pkcs7Reply({ca.Issue(r), ca.Der()}, false);
    const std::string garbage = "garbage";
    struct Case {
        intptr_t operation;
        const std::string* text;
        LONG expected;
    } cases[] = {
        {EnrollAcceptPKCS7, &garbage, 0},
        {EnrollAcceptPKCS7, &reply, 1},
        {EnrollInstallPKCS7, &reply, 0},  // nothing to install with on this version
    };
    for (const Case& k : cases) {
        LONG result = 7;
        EnrollTask task = ReplyTask(k.operation, k.text->c_str(), &result);
        EXPECT_EQ(0, RunWorker(task));
        EXPECT_EQ(k.expected, result) << "operation " << k.operation;
    }
    LONG deleted = 7;
    // Operation 4 with an issuer and subject that match nothing. field[3] is where it writes, and
    // 0 shows that nothing was deleted.
    EnrollTask remove;
    remove.field[0] = EnrollDeleteCertificate;
    remove.field[1] = reinterpret_cast<intptr_t>("No Such Quorvan Issuer");
    remove.field[2] = reinterpret_cast<intptr_t>("No Such Quorvan Subject");
    remove.field[3] = reinterpret_cast<intptr_t>(&deleted);
    EXPECT_EQ(0, RunWorker(remove));
    EXPECT_EQ(0, deleted);
}

TEST_F(Enroll, WorkerLeavesEveryOutputAloneForAnUnknownOperation) {
    // Zero, one past the last operation, a negative value and a large one. The result pointer sits
    // in both fields any known operation writes, so a stray write would show up.
    for (intptr_t operation : {intptr_t{0}, intptr_t{5}, intptr_t{-1}, intptr_t{0x7FFFFFFF}}) {
        char marker = 0;
        char* text = &marker;
        int length = kUntouchedLength;
        LONG result = 7;
        EnrollTask task = CreateRequestTask("CN", "Quorvan Enroll Test", kProvider, "", 1024, &text, &length);
        task.field[0] = operation;
        task.field[2] = reinterpret_cast<intptr_t>(&result);  // where operations 2 and 3 write
        task.field[3] = reinterpret_cast<intptr_t>(&result);  // where operation 4 writes
        EXPECT_EQ(0, RunWorker(task));
        EXPECT_EQ(&marker, text);
        EXPECT_EQ(kUntouchedLength, length);
        EXPECT_EQ(7, result);
    }
    // No case may reach the platform's enrollment objects.
    EXPECT_TRUE(log.Lines().empty());
}

// The software USB key as the CSP: the key pair is made on the token with the length asked
// for, and a length the token cannot make is refused.
TEST_F(Enroll, KeyIsMadeOnTheSoftwareUsbKey) {
    std::string output;
    // Switches the token to pre-authenticated with the PIN so key generation needs no prompt; it
    // is switched off again at the end.
    ASSERT_EQ(0, certtest::RunTool("preauth --pin 1234", output)) << output;
    const std::wstring token = certtest::Widen(softtoken::kProviderName);
    for (const BackEndCase& b : kBackEnds) {
        SCOPED_TRACE(b.label);
        Fields f;
        f.csp = softtoken::kProviderName;
        f.container = std::string("enroll-") + b.label;
        // These container names are not handed out by Container, so TearDown would not delete
        // them. They are deleted here before the key is made and again after the refused length.
        DeleteContainer(token, certtest::Widen(f.container));
        Created c = Create(b.backEnd, f);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(1024u, DecodeRequest(c.request).keyBits);
        const KeyFacts key = InspectKey(token, certtest::Widen(f.container), AT_KEYEXCHANGE);
        EXPECT_TRUE(key.exists);
        EXPECT_EQ(1024u, key.bits);
        EXPECT_EQ(b.exportable, key.exportable);
        CleanUp(kMarker, {});

        // A length the token cannot generate must fail with outputs untouched.
        f.keylen = 8192;  // beyond what the token makes
        c = Create(b.backEnd, f);
        EXPECT_FALSE(c.ok);
        EXPECT_TRUE(c.outputsUntouched);
        DeleteContainer(token, certtest::Widen(f.container));
    }
    certtest::RunTool("preauth --off", output);
}

}  // namespace
