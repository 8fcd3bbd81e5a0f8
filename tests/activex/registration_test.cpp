// Registration of the control in this process's registry view: the keys DllRegisterServer
// writes and DllUnregisterServer removes, the type library and what dispatch by name needs of
// it, and the platform's registrar as the DLL declares it. Runs with the control registered
// (fixture) and leaves it registered.
#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_client.h"
#include "quorvan_ids.h"
#include "registrar.h"

using namespace axtest;

namespace {

// StringFromGUID2 writes the braced form used in registry paths, 38 characters plus the
// terminator, so 40 is enough. If it fails, the zeroed buffer gives back an empty text.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// Any failure to open for reading counts as absent, whether the key is missing or access is
// denied. The key is closed at once, since only its presence matters.
bool KeyExists(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// A string value (under HKEY_CLASSES_ROOT unless root says otherwise); name null for the default
// value. "<none>" when absent.
std::wstring Value(const std::wstring& path, const wchar_t* name = nullptr, HKEY root = HKEY_CLASSES_ROOT) {
    wchar_t data[1024] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
        return L"<none>";
    }
    // Only REG_SZ passes. A value written as REG_EXPAND_SZ or any other type compares as "<not a
    // string>", so its expectation fails even when the text matches.
    return type == REG_SZ ? std::wstring(data) : L"<not a string>";
}

// Built once during static initialisation from the class GUID. Every class-key path below is
// appended to it.
const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_Sign);
const std::wstring kLibraryKey = L"TypeLib\\" + GuidText(LIBID_QuorvanLib) + L"\\1.0";
// The type library's platform subkey follows the pointer width of the test build, which must match
// the DLL it loads.
const wchar_t* const kSyskind = sizeof(void*) == 8 ? L"win64" : L"win32";

// Compares every listed value as an exact string. The server and toolbox entries must therefore
// equal DllPath() character for character. Programmable and Control are checked only for
// existence, since no value is expected under them.
void ExpectRegistered() {
    const std::wstring clsid = GuidText(CLSID_Sign);
    const std::wstring path = DllPath();
    struct Expected {
        std::wstring key;
        const wchar_t* name;
        std::wstring value;
    } values[] = {
        {L"AppID\\" + std::wstring(QUORVAN_APPID_TEXT), nullptr, L"Quorvan"},
        {L"AppID\\Quorvan.DLL", L"AppID", QUORVAN_APPID_TEXT},
        {L"Quorvan.Sign.1", nullptr, L"Sign Class"},
        {L"Quorvan.Sign.1\\CLSID", nullptr, clsid},
        {L"Quorvan.Sign", nullptr, L"Sign Class"},
        {L"Quorvan.Sign\\CLSID", nullptr, clsid},
        {L"Quorvan.Sign\\CurVer", nullptr, L"Quorvan.Sign.1"},
        {kClassKey, nullptr, L"Sign Class"},
        {kClassKey, L"AppID", QUORVAN_APPID_TEXT},
        {kClassKey + L"\\ProgID", nullptr, L"Quorvan.Sign.1"},
        {kClassKey + L"\\VersionIndependentProgID", nullptr, L"Quorvan.Sign"},
        {kClassKey + L"\\InprocServer32", nullptr, path},
        {kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {kClassKey + L"\\ToolboxBitmap32", nullptr, path + L", 102"},
        {kClassKey + L"\\MiscStatus", nullptr, L"0"},
        {kClassKey + L"\\MiscStatus\\1", nullptr, L"131473"},
        {kClassKey + L"\\TypeLib", nullptr, GuidText(LIBID_QuorvanLib)},
        {kClassKey + L"\\Version", nullptr, L"1.0"},
        {kLibraryKey, nullptr, L"Quorvan 1.0 " + W("类型库")},
        {kLibraryKey + L"\\0\\" + kSyskind, nullptr, path},
    };
    for (const Expected& e : values) {
        // The key is narrowed one wide character at a time for the failure message, which reads
        // right only for ASCII keys.
        EXPECT_EQ(Value(e.key, e.name), e.value) << std::string(e.key.begin(), e.key.end());
    }
    // The leading backslash is part of each suffix, so plain concatenation with kClassKey gives
    // the subkey path.
    for (const wchar_t* key : {L"\\Programmable", L"\\Control"}) {
        EXPECT_TRUE(KeyExists(kClassKey + key));
    }
}

// Each test may unregister or re-register. TearDown registers again whatever happened, so the
// tests that follow start from a registered control.
class RegistrationTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp skips the test body when the DLL could not be loaded, so no test calls
    // into a null module.
    void SetUp() override { ASSERT_NE(Dll(), nullptr); }
    void TearDown() override {
        // The fixture's state for the tests that follow.
        EXPECT_EQ(CallDllRegisterServer(), S_OK);
    }
    CComScope com;
};

// Registration runs under a US English thread locale and must hand that locale back unchanged.
TEST_F(RegistrationTest, RegisterWritesBothScriptsAndTheTypeLibrary) {
    const LCID english = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
    const LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(english));
    const HRESULT hr = CallDllRegisterServer();
    EXPECT_EQ(GetThreadLocale(), english) << "the caller's locale comes back";
    // The saved locale is restored before the ASSERT on hr. A failing ASSERT returns from the test
    // and would otherwise leave the thread in the English locale.
    SetThreadLocale(saved);
    ASSERT_EQ(hr, S_OK);
    ExpectRegistered();
}

TEST_F(RegistrationTest, RegisteringAgainRebuildsTheClassKey) {
    ASSERT_EQ(CallDllRegisterServer(), S_OK);
    HKEY stray = nullptr;
    // Creates an extra subkey that no script writes, between two registrations.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kClassKey + L"\\Stray").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &stray, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stray);
    ASSERT_EQ(CallDllRegisterServer(), S_OK);
    // If registration only merged values into the existing class key, the stray subkey would
    // survive and fail this check.
    EXPECT_FALSE(KeyExists(kClassKey + L"\\Stray")) << "the class key is rebuilt from nothing";
    ExpectRegistered();
}

TEST_F(RegistrationTest, UnregisterRemovesWhatTheScriptsWrote) {
    ASSERT_EQ(CallDllRegisterServer(), S_OK);
    ASSERT_EQ(CallDllUnregisterServer(), S_OK);
    for (const std::wstring& gone : {std::wstring(L"Quorvan.Sign"), std::wstring(L"Quorvan.Sign.1"), kClassKey,
                                     L"AppID\\" + std::wstring(QUORVAN_APPID_TEXT), std::wstring(L"AppID\\Quorvan.DLL"),
                                     kLibraryKey + L"\\0\\" + kSyskind}) {
        EXPECT_FALSE(KeyExists(gone)) << std::string(gone.begin(), gone.end());
    }
    // The shared parent keys must outlive the unregistration; only the control's own subkeys go.
    EXPECT_TRUE(KeyExists(L"AppID"));
    EXPECT_TRUE(KeyExists(L"CLSID"));
    CLSID clsid = GUID_NULL;
    // Once the ProgID key is gone, the ProgID no longer resolves to a class.
    EXPECT_NE(CLSIDFromProgID(L"Quorvan.Sign", &clsid), S_OK);
}

// A DLL whose path holds a quote (a user folder such as O'Brien): the registry scripts quote
// their texts with it, so the path must reach them escaped to be written whole.
TEST_F(RegistrationTest, PathWithAQuoteIsRegisteredWhole) {
    wchar_t temp[MAX_PATH];
    // The folder can be left over from an earlier run. The result of CreateDirectoryW is ignored,
    // and CopyFileW with FALSE overwrites an existing copy.
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"Quorvan O'Brien";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\npQuorvan.dll";
    ASSERT_TRUE(CopyFileW(DllPath().c_str(), copy.c_str(), FALSE));
    // The copy loads as a separate module, and its DllRegisterServer registers its own file name.
    // This points the class key at the copy until TearDown registers the original again.
    HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_NE(module, nullptr);
    // The export is cast through void* to the function type DllRegisterServer has.
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    // The whole path must arrive, quote included. A text cut at the quote or missing it fails
    // here.
    EXPECT_EQ(Value(kClassKey + L"\\InprocServer32"), copy);
    EXPECT_EQ(Value(kClassKey + L"\\ToolboxBitmap32"), copy + L", 102");
    // The module is freed before its file is deleted, because Windows keeps a loaded DLL's file
    // from being deleted.
    FreeLibrary(module);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

// Without the registered type library the control is still made and answers through its
// vtable, but dispatch by name fails; after registration it works.
TEST_F(RegistrationTest, DispatchByNameNeedsTheRegisteredTypeLibrary) {
    ASSERT_EQ(CallDllUnregisterServer(), S_OK);
    // DllCanUnloadNow returning S_OK shows that no object or lock from earlier tests remains, so
    // the new control must look its type information up afresh.
    ASSERT_EQ(CallDllCanUnloadNow(), S_OK) << "no type information kept from earlier calls";
    ISign* control = NewControl();
    ASSERT_NE(control, nullptr);
    LPOLESTR name = const_cast<LPOLESTR>(L"Base64Encode");
    DISPID id = 0;
    // Without the registry entries, the name lookup reports the library as not registered instead
    // of finding the name.
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), TYPE_E_LIBNOTREGISTERED);
    VARIANT data;
    VariantInit(&data);
    // The holder owns the BSTR and the VARIANT only borrows it. data is therefore never cleared,
    // and the string is freed once.
    CBstrHolder abc(L"abc");
    V_VT(&data) = VT_BSTR;
    V_BSTR(&data) = abc.get();
    CBstrHolder result;
    // A call through the vtable needs no type information: "YWJj" is the Base64 of the three bytes
    // of "abc".
    EXPECT_EQ(control->Base64Encode(data, result.out()), S_OK);
    EXPECT_EQ(result.text(), L"YWJj");

    ASSERT_EQ(CallDllRegisterServer(), S_OK);
    // The same control, created while unregistered, now resolves the name, so the earlier failed
    // lookup was not remembered.
    ASSERT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 1);
    // The fields are argument array, named-argument ids, argument count and named count: one
    // positional argument, none named.
    DISPPARAMS params = {&data, nullptr, 1, 0};
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(V_VT(&out), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&out), L"YWJj");
    VariantClear(&out);
    // Any riid other than IID_NULL is refused with DISP_E_UNKNOWNINTERFACE, even a valid IID such
    // as IID_IDispatch.
    EXPECT_EQ(control->Invoke(id, IID_IDispatch, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &out, nullptr,
                              nullptr),
              DISP_E_UNKNOWNINTERFACE);
    UINT count = 0;
    EXPECT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The out pointer is preset to a non-null value, so the test can see that the failing call
    // clears it. Index 1 lies past the single type information the count reports.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(control->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    control->Release();
}

// IProvideClassInfo: containers find the event interface as the coclass's default source.
TEST_F(RegistrationTest, ClassInfoNamesTheEventsAsDefaultSource) {
    ISign* control = NewControl();
    ASSERT_NE(control, nullptr);
    IProvideClassInfo* provider = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)), S_OK);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(provider->GetClassInfo(&coclass), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_Sign));
    // The count is copied before ReleaseTypeAttr, because attributes must not be read after it is
    // released.
    const UINT implemented = attributes->cImplTypes;
    coclass->ReleaseTypeAttr(attributes);
    bool foundSource = false;
    for (UINT i = 0; i < implemented; ++i) {
        INT flags = 0;
        HREFTYPE ref = 0;
        ITypeInfo* implementedInfo = nullptr;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &implementedInfo), S_OK);
        TYPEATTR* a = nullptr;
        ASSERT_EQ(implementedInfo->GetTypeAttr(&a), S_OK);
        // Flags must equal default plus source exactly; an entry carrying any further flag is not
        // taken. Each matching entry overwrites foundSource, so the last one decides.
        if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
            foundSource = IsEqualGUID(a->guid, DIID__ISignEvents);
        }
        implementedInfo->ReleaseTypeAttr(a);
        implementedInfo->Release();
    }
    EXPECT_TRUE(foundSource);
    coclass->Release();
    provider->Release();
    control->Release();
}

// The registrar object of the platform, called through the interface as the DLL declares it:
// each slot does what its name says.
TEST_F(RegistrationTest, RegistrarInterfaceMatchesThePlatformObject) {
    IQuorvanRegistrar* registrar = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_QuorvanRegistrar, nullptr, CLSCTX_INPROC_SERVER, IID_QuorvanIRegistrar,
                               reinterpret_cast<void**>(&registrar)),
              S_OK);
    // The script forces its own key under a Software key it must never remove, and gives it a
    // value and a child. %WHAT% and %WHERE% are filled in from the replacements.
    const wchar_t* script =
        L"HKCU\r\n{\r\n NoRemove Software\r\n {\r\n  ForceRemove 'QuorvanRegistrarCheck' = s '%WHAT%'\r\n"
        L"  {\r\n   val Where = s '%WHERE%'\r\n   'Child' = s 'x'\r\n  }\r\n }\r\n}\r\n";
    ASSERT_EQ(registrar->AddReplacement(L"WHAT", L"it works"), S_OK);
    // A quote inside a quoted text is written twice.
    ASSERT_EQ(registrar->AddReplacement(L"WHERE", L"C:\\O''Brien, 1"), S_OK);
    ASSERT_EQ(registrar->StringRegister(script), S_OK);
    EXPECT_EQ(Value(L"Software\\QuorvanRegistrarCheck", nullptr, HKEY_CURRENT_USER), L"it works");
    EXPECT_EQ(Value(L"Software\\QuorvanRegistrarCheck", L"Where", HKEY_CURRENT_USER), L"C:\\O'Brien, 1");
    EXPECT_EQ(Value(L"Software\\QuorvanRegistrarCheck\\Child", nullptr, HKEY_CURRENT_USER), L"x");
    // Unregistering the same script removes the ForceRemove key together with its Child.
    ASSERT_EQ(registrar->StringUnregister(script), S_OK);
    EXPECT_FALSE(KeyExists(L"Software\\QuorvanRegistrarCheck", HKEY_CURRENT_USER));
    EXPECT_TRUE(KeyExists(L"Software", HKEY_CURRENT_USER)) << "NoRemove kept";

    // Without its replacements a script cannot run; the DLL's own script by resource number.
    ASSERT_EQ(registrar->ClearReplacements(), S_OK);
    // With the replacements cleared, the script's markers are unknown. The run fails before
    // writing anything, which the next line checks.
    EXPECT_NE(registrar->StringRegister(script), S_OK);
    EXPECT_EQ(Value(L"Software\\QuorvanRegistrarCheck", nullptr, HKEY_CURRENT_USER), L"<none>");
    const std::wstring path = DllPath();
    // Resource 101 of type REGISTRY writes AppID\<APPID> with the default value checked below. A
    // GUID of the test's own keeps that run apart from the control's real AppID.
    ASSERT_EQ(registrar->AddReplacement(L"APPID", L"{00000000-0000-0000-0000-00000000C0DE}"), S_OK);
    ASSERT_EQ(registrar->ResourceRegister(path.c_str(), 101, L"REGISTRY"), S_OK);
    EXPECT_EQ(Value(L"AppID\\{00000000-0000-0000-0000-00000000C0DE}"), L"Quorvan");
    ASSERT_EQ(registrar->ResourceUnregister(path.c_str(), 101, L"REGISTRY"), S_OK);
    EXPECT_FALSE(KeyExists(L"AppID\\{00000000-0000-0000-0000-00000000C0DE}"));
    registrar->Release();
}

}  // namespace
