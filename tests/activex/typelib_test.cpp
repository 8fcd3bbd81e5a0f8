// The type library QuorvanLib as the DLL carries it (resource TYPELIB 1), read through the
// platform's type library interfaces: names, identifiers, flags, the vtable layout of ISign and
// the Chinese help strings, which must read back right on a GBK system.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include <gtest/gtest.h>

#include "control_client.h"

using namespace axtest;

namespace {

// Listed in dispatch-identifier order: entry i has identifier i + 1 and the i-th slot after the
// inherited ones.
const char* const kMethods[] = {"Base64Encode", "Base64Decode", "HashData", "HashFile", "SignData",
                                "SignFile", "P7SignData", "GetCert", "GetCertList", "GetCSPList",
                                "ImportP12Cert", "UpdateCert", "DelCert", "GetLastErrorCode",
                                "GetLastErrorString", "DelContainer", "CreatePKCS10", "AcceptPKCS7",
                                "InstallPKCS7", "Clear", "StartUKeyMonitoring"};
// Parameters of each method, the [out, retval] one included.
const UINT kParams[] = {2, 2, 3, 3, 3, 3, 3, 3, 2, 1, 5, 4, 3, 1, 1, 3, 11, 2, 2, 0, 3};

// The library is read straight from the DLL file with REGKIND_NONE. Loading it writes nothing to
// the registry, and the tests do not depend on it.
class TypeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, &library), S_OK);
    }
    void TearDown() override {
        // library is still null when LoadTypeLibEx failed in SetUp, so the release is guarded.
        if (library) library->Release();
    }
    // Name and help string of a type (index) or of the library (-1).
    void Documentation(INT index, std::wstring* name, std::wstring* help) {
        // Index -1 asks GetDocumentation about the library itself. A failed ASSERT returns only
        // from this helper, leaving name and help unchanged for the caller. SysFreeString accepts
        // null.
        BSTR n = nullptr, h = nullptr;
        ASSERT_EQ(library->GetDocumentation(index, &n, &h, nullptr, nullptr), S_OK);
        *name = n ? n : L"";
        *help = h ? h : L"";
        SysFreeString(n);
        SysFreeString(h);
    }
    ITypeInfo* Info(REFGUID guid) {
        ITypeInfo* info = nullptr;
        // EXPECT instead of ASSERT, so the helper can return the pointer; callers check it for
        // null themselves.
        EXPECT_EQ(library->GetTypeInfoOfGuid(guid, &info), S_OK);
        return info;
    }
    CComScope com;
    ITypeLib* library = nullptr;
};

TEST_F(TypeLibTest, LibraryIdentityAndHelpString) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_QuorvanLib));
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    // The library's platform must match the pointer width of the build that loads it.
    EXPECT_EQ(attributes->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    library->ReleaseTLibAttr(attributes);
    std::wstring name, help;
    Documentation(-1, &name, &help);
    EXPECT_EQ(name, L"QuorvanLib");
    EXPECT_EQ(help, W("Quorvan 1.0 类型库"));
}

TEST_F(TypeLibTest, TypesWithTheirFlagsAndHelpStrings) {
    struct Type {
        const GUID& guid;
        const wchar_t* name;
        const char* help;
        TYPEKIND kind;
        WORD flags;
    } types[] = {
        {IID_ISign, L"ISign", "ISign 接口", TKIND_DISPATCH,
         TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE},
        {DIID__ISignEvents, L"_ISignEvents", "_ISignEvents 接口", TKIND_DISPATCH, 0},
        {CLSID_Sign, L"Sign", "Sign Class", TKIND_COCLASS, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL},
    };
    for (const Type& t : types) {
        ITypeInfo* info = Info(t.guid);
        ASSERT_NE(info, nullptr) << t.help;
        BSTR name = nullptr, help = nullptr;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, t.name);
        EXPECT_EQ(std::wstring(help ? help : L""), W(t.help));
        SysFreeString(name);
        SysFreeString(help);
        TYPEATTR* a = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&a), S_OK);
        EXPECT_EQ(a->typekind, t.kind) << t.help;
        // Only the listed flags are required; any others may be set as well.
        EXPECT_EQ(a->wTypeFlags & t.flags, t.flags) << t.help;
        info->ReleaseTypeAttr(a);
        info->Release();
    }
}

// ISign's methods: dispatch identifiers 1 to 21 in order, each with its help string, and in the
// dual interface's vtable after the seven slots of IUnknown and IDispatch.
TEST_F(TypeLibTest, SignMethodsInDispatchOrder) {
    ITypeInfo* dispatch = Info(IID_ISign);
    ASSERT_NE(dispatch, nullptr);
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    // For a dual interface's dispatch type information, implementation index -1 leads to its
    // vtable interface, whose functions carry slot offsets.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, &vtable), S_OK);
    TYPEATTR* a = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&a), S_OK);
    EXPECT_EQ(a->typekind, TKIND_INTERFACE);
    EXPECT_EQ(a->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
    EXPECT_EQ(a->cFuncs, 21);
    // 7 inherited slots plus 21 methods: 28 pointers, 224 bytes in a 64-bit build and 112 in a
    // 32-bit one.
    EXPECT_EQ(a->cbSizeVft, 28 * sizeof(void*));
    vtable->ReleaseTypeAttr(a);
    for (UINT i = 0; i < 21; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &f), S_OK);
        EXPECT_EQ(f->memid, static_cast<MEMBERID>(i + 1)) << kMethods[i];
        // For example, the first method, Base64Encode, sits at 7 pointers: offset 56 in a 64-bit
        // build.
        EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << kMethods[i];
        EXPECT_EQ(f->cParams, static_cast<SHORT>(kParams[i])) << kMethods[i];
        // The last parameter must be flagged [retval], except that indexes 19 and 20 (Clear and
        // StartUKeyMonitoring) are not checked.
        if (kParams[i] > 0 && i != 19 && i != 20) {
            EXPECT_TRUE(f->lprgelemdescParam[kParams[i] - 1].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
                << kMethods[i];
        }
        BSTR name = nullptr, help = nullptr;
        ASSERT_EQ(vtable->GetDocumentation(f->memid, &name, &help, nullptr, nullptr), S_OK);
        EXPECT_EQ(std::wstring(name), W(kMethods[i]));
        EXPECT_EQ(std::wstring(help ? help : L""), W("方法") + W(kMethods[i]));
        SysFreeString(name);
        SysFreeString(help);
        vtable->ReleaseFuncDesc(f);
    }
    vtable->Release();
    dispatch->Release();
}

TEST_F(TypeLibTest, EventInterfaceHasCallBack) {
    ITypeInfo* events = Info(DIID__ISignEvents);
    ASSERT_NE(events, nullptr);
    MEMBERID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"CallBack");
    // ITypeInfo::GetIDsOfNames resolves the name within the event dispinterface alone, with no
    // object needed.
    ASSERT_EQ(events->GetIDsOfNames(&name, 1, &id), S_OK);
    EXPECT_EQ(id, 1);
    BSTR help = nullptr;
    ASSERT_EQ(events->GetDocumentation(1, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::wstring(help ? help : L""), W("方法CallBack"));
    SysFreeString(help);
    events->Release();
}

}  // namespace
