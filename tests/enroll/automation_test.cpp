// Calls by member name through IDispatch, against an automation object the platform ships
// (Scripting.Dictionary): methods with arguments in order, property get and put, the object's
// own error codes, and unknown names.
#include "automation.h"

#include <gtest/gtest.h>

namespace {

class Automation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(apartment.Joined());
        CLSID clsid;
        ASSERT_EQ(S_OK, CLSIDFromProgID(L"Scripting.Dictionary", &clsid));
        ASSERT_EQ(S_OK, CreateAutomationObject(clsid, IID_IDispatch, CLSCTX_INPROC_SERVER, dictionary));
    }
    CApartment apartment;
    CDispatchRef dictionary;
};

TEST_F(Automation, MethodsTakeTheirArgumentsInOrderAndPropertiesReadBack) {
    CBstr key("alpha");
    ASSERT_EQ(S_OK, CallMethod(dictionary.Get(), L"Add", {VariantBstr(key.Get()), VariantLong(7)}));
    CVariant count;
    ASSERT_EQ(S_OK, GetProperty(dictionary.Get(), L"Count", &count));
    ASSERT_EQ(S_OK, VariantChangeType(&count, &count, 0, VT_I4));
    EXPECT_EQ(1, count.lVal);

    CVariant item;
    ASSERT_EQ(S_OK, InvokeByName(dictionary.Get(), L"Item", DISPATCH_PROPERTYGET, {VariantBstr(key.Get())}, &item));
    ASSERT_EQ(VT_I4, item.vt);
    EXPECT_EQ(7, item.lVal);

    CVariant exists;
    ASSERT_EQ(S_OK, CallMethod(dictionary.Get(), L"Exists", {VariantBstr(key.Get())}, &exists));
    ASSERT_EQ(VT_BOOL, exists.vt);
    EXPECT_EQ(VARIANT_TRUE, exists.boolVal);
}

TEST_F(Automation, PropertyPutChangesTheObject) {
    // CompareMode 1 (text) makes keys case-insensitive; it can be set only while empty.
    ASSERT_EQ(S_OK, PutProperty(dictionary.Get(), L"CompareMode", VariantLong(1)));
    CVariant mode;
    ASSERT_EQ(S_OK, GetProperty(dictionary.Get(), L"CompareMode", &mode));
    ASSERT_EQ(S_OK, VariantChangeType(&mode, &mode, 0, VT_I4));
    EXPECT_EQ(1, mode.lVal);
    CBstr upper("KEY"), lower("key");
    ASSERT_EQ(S_OK, CallMethod(dictionary.Get(), L"Add", {VariantBstr(upper.Get()), VariantLong(1)}));
    CVariant exists;
    ASSERT_EQ(S_OK, CallMethod(dictionary.Get(), L"Exists", {VariantBstr(lower.Get())}, &exists));
    EXPECT_EQ(VARIANT_TRUE, exists.boolVal);
}

TEST_F(Automation, FailuresComeBackAsFailingResults) {
    EXPECT_EQ(DISP_E_UNKNOWNNAME, CallMethod(dictionary.Get(), L"NoSuchMember", {}));
    CBstr key("twice");
    ASSERT_EQ(S_OK, CallMethod(dictionary.Get(), L"Add", {VariantBstr(key.Get()), VariantLong(1)}));
    // The object's own error (the key exists already), not a generic DISP_E_EXCEPTION.
    const HRESULT again = CallMethod(dictionary.Get(), L"Add", {VariantBstr(key.Get()), VariantLong(2)});
    EXPECT_TRUE(FAILED(again));
    EXPECT_NE(DISP_E_EXCEPTION, again);
    EXPECT_EQ(E_INVALIDARG, CallMethod(nullptr, L"Add", {}));
}

TEST(AutomationText, BstrAndAnsiConvertWithTheSystemCodePage) {
    // 中文 in GBK, the code page of the test prefix.
    const char gbk[] = "\xD6\xD0\xCE\xC4";
    CBstr wide(gbk);
    ASSERT_NE(nullptr, wide.Get());
    EXPECT_EQ(2u, SysStringLen(wide.Get()));
    EXPECT_EQ(L'\x4E2D', wide.Get()[0]);
    int length = -1;
    char* back = AnsiFromBstr(wide.Get(), &length);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(4, length);
    EXPECT_STREQ(gbk, back);
    delete[] back;

    char* empty = AnsiFromBstr(nullptr, &length);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, length);
    EXPECT_STREQ("", empty);
    delete[] empty;

    // Only up to the first zero character.
    BSTR withZero = SysAllocStringLen(L"ab\0cd", 5);
    char* cut = AnsiFromBstr(withZero, &length);
    EXPECT_EQ(2, length);
    EXPECT_STREQ("ab", cut);
    delete[] cut;
    SysFreeString(withZero);
}

// Objects handed out by properties, asked for another interface; anything else is refused.
TEST_F(Automation, ObjectsInVariantsAnswerTheirInterfaces) {
    CInterfaceRef<IUnknown> unknown;
    ASSERT_EQ(S_OK, QueryVariant(VariantDispatch(dictionary.Get()), IID_IUnknown, unknown));
    VARIANT asUnknown;
    VariantInit(&asUnknown);
    asUnknown.vt = VT_UNKNOWN;
    asUnknown.punkVal = unknown.Get();
    CDispatchRef again;
    EXPECT_EQ(S_OK, QueryVariant(asUnknown, IID_IDispatch, again));
    CInterfaceRef<IEnumVARIANT> items;
    EXPECT_EQ(E_NOINTERFACE, QueryVariant(asUnknown, IID_IEnumVARIANT, items));
    EXPECT_FALSE(items);

    for (const VARIANT& notAnObject : {VariantLong(1), VariantNull(), VariantDispatch(nullptr)}) {
        CDispatchRef none;
        EXPECT_EQ(DISP_E_TYPEMISMATCH, QueryVariant(notAnObject, IID_IDispatch, none));
        EXPECT_FALSE(none);
    }
}

TEST(AutomationText, WideTextConvertsWithTheSystemCodePage) {
    int length = -1;
    char* gbk = AnsiFromWide(L"CN=\x5F20\x4E09", &length);  // 张三
    ASSERT_NE(nullptr, gbk);
    EXPECT_EQ(7, length);
    EXPECT_STREQ("CN=\xD5\xC5\xC8\xFD", gbk);
    delete[] gbk;
    char* empty = AnsiFromWide(nullptr, &length);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, length);
    delete[] empty;
}

TEST(AutomationApartment, AMultithreadedThreadCannotJoin) {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
        CApartment apartment;
        EXPECT_FALSE(apartment.Joined());
        EXPECT_EQ(RPC_E_CHANGED_MODE, apartment.Result());
    }
    CoUninitialize();
}

}  // namespace
