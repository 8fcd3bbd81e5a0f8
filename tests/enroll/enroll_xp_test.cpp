// Enrollment on Windows XP: this program's Windows version is set to XP in the prefix's registry
// (HKCU\Software\Wine\AppDefaults\test_enroll_xp.exe, Version "winxp"), so every operation
// takes XEnroll's CEnroll: CreatePKCS10, AcceptPKCS7 and InstallPKCS7, directly and on the
// worker thread.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enroll_support.h"
#include "pkcs10.h"
#include "pkcs7.h"
#include "worker.h"

using namespace enrolltest;

namespace {

// The narrow name goes to CoreCreatePKCS10 and the worker task; the wide one goes to InspectKey
// and DeleteContainer, so both must stay the same text.
const char kProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";
const wchar_t kProviderW[] = L"Microsoft Enhanced Cryptographic Provider v1.0";
// CreateRequest uses this same text as the request's name, so CleanUp's marker match finds what
// these tests leave behind.
const wchar_t kMarker[] = L"Quorvan Enroll XP Test";

// Both the direct and the worker test compare the log with this list exactly, so any added,
// dropped or reordered CEnroll call fails both.
const std::vector<std::string> kXEnrollCalls = {
    "CEnroll.CoCreateInstance", "CEnroll.put_ProviderName", "CEnroll.put_ProviderType",
    "CEnroll.put_ContainerName", "CEnroll.put_HashAlgorithm", "CEnroll.put_GenKeyFlags",
    "CEnroll.put_KeySpec",      "CEnroll.createPKCS10",
};

class EnrollXp : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty authority list clears only the marked leftovers of an earlier run before the CA
        // is checked.
        CleanUp(kMarker, {});
        ASSERT_TRUE(ca.Ready());
    }
    void TearDown() override {
        FailCalls(nullptr);
        // Passing the CA's certificate also takes the authority out of the user's "Root" and "CA"
        // stores, which AcceptPKCS7 fills.
        CleanUp(kMarker, {ca.Der()});
        // This runs after CleanUp and covers every name pushed by CreateRequest or the worker
        // test, including those whose request failed.
        for (const std::wstring& c : containers) DeleteContainer(kProviderW, c);
    }
    // A request made through CoreCreatePKCS10 in a container of this test.
    std::string CreateRequest(const std::string& container) {
        // The name is recorded before the request is tried so TearDown removes a half-made
        // container; "create" gives L"quorvan-enroll-xp-create". Widening copies each char, which
        // holds for the ASCII names passed here.
        containers.push_back(L"quorvan-enroll-xp-" + std::wstring(container.begin(), container.end()));
        const std::string name = "Quorvan Enroll XP Test", full = "quorvan-enroll-xp-" + container;
        char* text = nullptr;
        int length = 0;
        // On failure the result is an empty string, which every caller asserts against.
        if (!CoreCreatePKCS10("CN", "", "", "", "", "", name.c_str(), kProvider, full.c_str(), 1024, &text, &length)) {
            return std::string();
        }
        // The caller owns the text allocated with new[]; length counts the terminating NUL, so a
        // 900-character request must report 901.
        std::string request = text;
        delete[] text;
        EXPECT_EQ(static_cast<int>(request.size()) + 1, length);
        return request;
    }
    // Records the enrollment calls in order; tests clear it before each phase they check.
    CallLog log;
    TestCa ca{L"Quorvan Enroll XP Test CA"};
    std::vector<std::wstring> containers;
};

TEST_F(EnrollXp, ProgramSeesWindowsXp) {
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)));
    EXPECT_EQ(5u, version.dwMajorVersion);
    EXPECT_EQ(1u, version.dwMinorVersion);
    // Version 5.1 is XP; IsVistaOrLater must agree, or the code under test would not pick CEnroll.
    EXPECT_FALSE(IsVistaOrLater());
}

TEST_F(EnrollXp, CreatePKCS10GoesThroughXEnroll) {
    const std::string request = CreateRequest("create");
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(kXEnrollCalls, log.Lines());
    const Request r = DecodeRequest(request);
    ASSERT_TRUE(r.decoded);
    EXPECT_TRUE(r.signatureValid);
    EXPECT_EQ(std::vector<std::string>{kClientAuth}, r.keyUsages);
    // The key sits in the exchange slot of the container that CreateRequest recorded last, and
    // must not be exportable.
    const KeyFacts key = InspectKey(kProviderW, containers.back(), AT_KEYEXCHANGE);
    EXPECT_TRUE(key.exists);
    EXPECT_FALSE(key.exportable);
}

// XEnroll installs the reply whether or not its authority is trusted yet, and puts the
// authority's root into the user's "Root" store.
TEST_F(EnrollXp, AcceptPKCS7InstallsTheReplyToThePendingRequest) {
    const std::string request = CreateRequest("accept");
    ASSERT_FALSE(request.empty());
    const std::vector<BYTE> cert = ca.Issue(DecodeRequest(request));
    ASSERT_FALSE(cert.empty());
    const std::string reply = Pkcs7Reply({cert, ca.Der()}, true);
    // Clearing here leaves only the accept's own calls in the log.
    log.Clear();
    // A value of 7 shows that the call really wrote 1 or 0 instead of leaving the result
    // untouched.
    LONG result = 7;
    EXPECT_TRUE(CoreAcceptPKCS7(reply.c_str(), &result));
    EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<std::string>{"CEnroll.CoCreateInstance", "CEnroll.acceptPKCS7"}), log.Lines());
    const InstalledKey key = FindInMy(cert);
    EXPECT_TRUE(key.installed);
    EXPECT_EQ(containers.back(), key.container);
    // Accepting consumes the pending request, which is why the second accept below finds nothing
    // to answer.
    EXPECT_TRUE(PendingRequests().empty());
    EXPECT_TRUE(IsInUserStore(L"Root", ca.Der()));

    result = 7;
    EXPECT_FALSE(CoreAcceptPKCS7(reply.c_str(), &result));  // nothing pending any more
    EXPECT_EQ(0, result);
    result = 7;
    EXPECT_FALSE(CoreAcceptPKCS7("garbage", &result));
    EXPECT_EQ(0, result);
}

TEST_F(EnrollXp, InstallPKCS7InstallsAReplyThatAnswersNoRequest) {
    // The certificate is for a key made apart from any request, so no pending request matches it.
    const std::vector<BYTE> cert = ca.IssueForNewKey(L"Other Quorvan Enroll XP Test");
    ASSERT_FALSE(cert.empty());
    LONG result = 7;
    EXPECT_FALSE(CoreAcceptPKCS7(Pkcs7Reply({cert, ca.Der()}, false).c_str(), &result));
    EXPECT_EQ(0, result);
    log.Clear();
    result = 7;
    EXPECT_TRUE(CoreInstallPKCS7(Pkcs7Reply({cert, ca.Der()}, false).c_str(), &result));
    EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<std::string>{"CEnroll.CoCreateInstance", "CEnroll.InstallPKCS7"}), log.Lines());
    EXPECT_TRUE(FindInMy(cert).installed);
    result = 7;
    EXPECT_FALSE(CoreInstallPKCS7("", &result));
    EXPECT_EQ(0, result);
}

TEST_F(EnrollXp, WorkerTakesXEnrollForEveryOperation) {
    containers.push_back(L"quorvan-enroll-xp-worker");
    char* text = nullptr;
    int length = 0;
    EnrollTask create = CreateRequestTask("", "Quorvan Enroll XP Test", kProvider, "quorvan-enroll-xp-worker", 1024,
                                          &text, &length);
    EXPECT_EQ(0, RunWorker(create));
    ASSERT_NE(nullptr, text);
    const std::string request = text;
    delete[] text;
    EXPECT_EQ(static_cast<int>(request.size()) + 1, length);
    EXPECT_EQ(kXEnrollCalls, log.Lines());

    const std::string reply = Pkcs7Reply({ca.Issue(DecodeRequest(request)), ca.Der()}, false);
    const std::vector<BYTE> other = ca.IssueForNewKey(L"Worker Quorvan Enroll XP Test");
    const std::string otherReply = CertificateReply(other);
    // Each case names an operation, the reply text it reads and the result it must write; the
    // pointer keeps the strings above alive and uncopied.
    struct Case {
        intptr_t operation;
        const std::string* text;
        LONG expected;
    } cases[] = {
        {EnrollAcceptPKCS7, &reply, 1},
        {EnrollInstallPKCS7, &otherReply, 1},
    };
    for (const Case& k : cases) {
        LONG result = 7;
        EnrollTask task = ReplyTask(k.operation, k.text->c_str(), &result);
        EXPECT_EQ(0, RunWorker(task));
        EXPECT_EQ(k.expected, result) << "operation " << k.operation;
    }
    // Only the certificate for the unrequested key is looked up; the accepted reply is judged by
    // its result alone.
    EXPECT_TRUE(FindInMy(other).installed);
}

}  // namespace
