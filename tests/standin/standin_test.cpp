// The stand-in frame, through a sample stand-in registered with regsvr32 and called by name the
// way the product calls the platform's automation classes: registration under the class
// identifier and ProgID, calls by name with their arguments, the call log, the failure switch,
// and unregistration.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "automation.h"

#ifndef SAMPLE_STANDIN_DLL
#error SAMPLE_STANDIN_DLL must name the sample stand-in
#endif

namespace {

// Must equal the identifiers in sample_standin.cpp, or creation looks up a different class.
const CLSID CLSID_Sample = {0x6b1e4f50, 0x3c2a, 0x4f0d, {0x9a, 0x51, 0x2e, 0x7c, 0x0b, 0x9d, 0x4a, 0x11}};
const IID IID_ISample = {0x6b1e4f51, 0x3c2a, 0x4f0d, {0x9a, 0x51, 0x2e, 0x7c, 0x0b, 0x9d, 0x4a, 0x11}};

DWORD Regsvr32(const std::string& options) {
    // /s keeps regsvr32 from showing a dialog; the DLL path comes from the build as
    // SAMPLE_STANDIN_DLL.
    std::string command = "regsvr32 /s " + options + " \"" SAMPLE_STANDIN_DLL "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessA may write into the command line, hence a pointer into the string's own
    // buffer; a process that cannot start gives 0xFFFFFFFF.
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFF;
    // regsvr32's exit code, 0 when it succeeded, is what the tests assert on.
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class StandIn : public ::testing::Test {
protected:
    // Registers once for the whole suite; every test creates the class through that registration.
    static void SetUpTestSuite() { ASSERT_EQ(0u, Regsvr32("")); }
    static void TearDownTestSuite() { Regsvr32("/u"); }
    // The DLL runs in this process, so variables set here reach it; deleting the log first leaves
    // each test with a log of its own calls only.
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        log = std::string(dir) + "standin_test.log";
        DeleteFileA(log.c_str());
        SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", log.c_str());
        SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", nullptr);
    }
    void TearDown() override {
        SetEnvironmentVariableA("QUORVAN_STANDIN_LOG", nullptr);
        SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", nullptr);
    }
    std::string log;
};

TEST_F(StandIn, RegisteredClassAnswersCallsByNameAndLogsThem) {
    CApartment apartment;
    ASSERT_TRUE(apartment.Joined());
    CDispatchRef sample;
    ASSERT_EQ(S_OK, CreateAutomationObject(CLSID_Sample, IID_ISample, CLSCTX_INPROC_SERVER, sample));
    ASSERT_EQ(S_OK, PutProperty(sample.Get(), L"Value", VariantLong(42)));
    CVariant value;
    ASSERT_EQ(S_OK, GetProperty(sample.Get(), L"Value", &value));
    EXPECT_EQ(42, value.lVal);
    CBstr ab("ab");
    CVariant echoed;
    ASSERT_EQ(S_OK, CallMethod(sample.Get(), L"Echo", {VariantBstr(ab.Get()), VariantLong(3)}, &echoed));
    ASSERT_EQ(VT_BSTR, echoed.vt);
    EXPECT_STREQ(L"ababab", echoed.bstrVal);
    // An unknown name fails at name lookup with DISP_E_UNKNOWNNAME, before the object's Call, so
    // it is absent from the log.
    EXPECT_EQ(DISP_E_UNKNOWNNAME, CallMethod(sample.Get(), L"Missing", {}));
    EXPECT_EQ("Sample.put_Value\nSample.get_Value\nSample.Echo\n", ReadAll(log));

    // Created by ProgID as a script would.
    CLSID byName;
    ASSERT_EQ(S_OK, CLSIDFromProgID(L"Quorvan.SampleStandIn", &byName));
    EXPECT_TRUE(IsEqualCLSID(byName, CLSID_Sample));
}

TEST_F(StandIn, FailureSwitchFailsTheNamedCallOnly) {
    CApartment apartment;
    CDispatchRef sample;
    ASSERT_EQ(S_OK, CreateAutomationObject(CLSID_Sample, IID_ISample, CLSCTX_INPROC_SERVER, sample));
    // Entries are separated by commas; Class.call=code fails that call with the code, and
    // Other.Echo names another class, so Sample.Echo still succeeds.
    SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", "Sample.put_Value=0x80090016,Other.Echo");
    EXPECT_EQ(static_cast<HRESULT>(0x80090016), PutProperty(sample.Get(), L"Value", VariantLong(1)));
    CVariant value;
    ASSERT_EQ(S_OK, GetProperty(sample.Get(), L"Value", &value));
    // The put failed before reaching the object, so Value keeps its initial 0.
    EXPECT_EQ(0, value.lVal);  // the failed put changed nothing
    CBstr x("x");
    CVariant echoed;
    EXPECT_EQ(S_OK, CallMethod(sample.Get(), L"Echo", {VariantBstr(x.Get()), VariantLong(1)}, &echoed));
    // A bare call name without class or code fails Sample.Echo here with E_FAIL.
    SetEnvironmentVariableA("QUORVAN_STANDIN_FAIL", "Echo");
    EXPECT_EQ(E_FAIL, CallMethod(sample.Get(), L"Echo", {VariantBstr(x.Get()), VariantLong(1)}));
    // A call that failed by the switch is still logged.
    EXPECT_EQ("Sample.put_Value\nSample.get_Value\nSample.Echo\nSample.Echo\n", ReadAll(log));
}

TEST_F(StandIn, UnregisteredClassCannotBeCreated) {
    // Unregisters inside the test and registers again at its end, so later tests and
    // TearDownTestSuite still find the class.
    ASSERT_EQ(0u, Regsvr32("/u"));
    {
        // The apartment lives in this block, so it is closed before registration is restored.
        CApartment apartment;
        CDispatchRef sample;
        EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateAutomationObject(CLSID_Sample, IID_ISample, CLSCTX_INPROC_SERVER, sample));
        CLSID byName;
        EXPECT_NE(S_OK, CLSIDFromProgID(L"Quorvan.SampleStandIn", &byName));
    }
    ASSERT_EQ(0u, Regsvr32(""));
}

}  // namespace
