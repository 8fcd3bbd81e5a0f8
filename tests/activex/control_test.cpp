// The control through ISign's vtable and the COM rules of its module, as a compiled client sees
// them; no registration needed (nothing here goes through IDispatch).
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_client.h"

using namespace axtest;

namespace {

// The com member is constructed before SetUp and destroyed after TearDown, so the control is
// created and released inside the apartment. Each test gets a fresh control.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Dll(), nullptr);
        control = NewControl();
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override {
        if (control) control->Release();
        // Runs after the control's Release, so any interface a test forgot to release shows up
        // here as S_FALSE.
        EXPECT_EQ(CallDllCanUnloadNow(), S_OK) << "every object released";
    }
    // Base64Encode of a VARIANT through the vtable.
    std::wstring Encode(VARIANT data) {
        CBstrHolder result;
        // result.out() frees any earlier string and hands over a null slot, so a call that writes
        // nothing yields an empty text().
        EXPECT_EQ(control->Base64Encode(data, result.out()), S_OK);
        return result.text();
    }
    CComScope com;
    ISign* control = nullptr;
};

// Builds a one-dimensional SAFEARRAY with the given element type and lower bound. The returned
// VARIANT owns the array, and the caller must VariantClear it. Element i goes to index lower+i, so
// three bytes with lower -2 land at -2, -1 and 0.
VARIANT ByteArray(VARTYPE type, const std::vector<unsigned char>& bytes, LONG lower = 0) {
    SAFEARRAYBOUND bound = {static_cast<ULONG>(bytes.size()), lower};
    SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
    for (size_t i = 0; i < bytes.size(); ++i) {
        LONG index = lower + static_cast<LONG>(i);
        SafeArrayPutElement(array, &index, const_cast<unsigned char*>(&bytes[i]));
    }
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | type;
    V_ARRAY(&v) = array;
    return v;
}

// ---- the module and its class factory ----

TEST(Module, ClassObjectOnlyForTheControl) {
    CComScope com;
    // The output starts non-null so the test can see that a refused request clears it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CallDllGetClassObject(IID_IStream, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr) << "output cleared";
    // A null output pointer gives E_POINTER even for the control's own class.
    EXPECT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, nullptr), E_POINTER);
    object = reinterpret_cast<void*>(1);
    // The class object answers IClassFactory and IUnknown but not IDispatch.
    EXPECT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IClassFactory* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    // Compared as IUnknown*: both requests return one object, so the factory is kept between calls
    // rather than made per request.
    EXPECT_EQ(static_cast<IUnknown*>(first), second) << "one cached factory";
    // Each reference to the factory counts on its own: the module stays until both first and
    // second are released.
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE) << "a held factory keeps the module";
    first->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE);
    second->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
}

TEST(Module, CreateInstanceRules) {
    CComScope com;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A null output pointer is refused before any object is made.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ISign, nullptr), E_POINTER);
    // Any interface the control lacks: no object, nothing left alive.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // An aggregating outer object may only ask for IUnknown.
    IUnknown* outer = factory;  // any unknown will do: the factory refuses before using it
    object = reinterpret_cast<void*>(1);
    // Aggregation is refused when the outer asks for ISign. The Aggregation test below shows that
    // asking for IUnknown with an outer succeeds.
    EXPECT_EQ(factory->CreateInstance(outer, IID_ISign, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    factory->Release();
    // S_OK here shows that none of the refused CreateInstance calls left an object alive.
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
}

TEST(Module, CanUnloadOnlyWithoutObjectsAndLocks) {
    CComScope com;
    // Checked before any object exists, so every earlier test in the process must have released
    // all it took.
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
    ISign* a = NewControl();
    ISign* b = NewControl();
    ASSERT_TRUE(a && b);
    // Two live controls keep the module, and so does each one alone.
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE);
    a->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE) << "one control still lives";
    b->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // LockServer keeps a count: two locks need two unlocks. The count alone keeps the module after
    // the factory reference is released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE) << "locked twice";
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE) << "locked once";
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
}

// ---- identity and the interfaces answered ----

const IID* const kAnswered[] = {
    &IID_IUnknown, &IID_ISign, &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
    &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow, &IID_IOleInPlaceActiveObject,
    &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist, &IID_ISupportErrorInfo,
    &IID_IConnectionPointContainer, &IID_ISpecifyPropertyPages, &IID_IQuickActivate, &IID_IPersistStorage,
    &IID_IDataObject, &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IObjectSafety};

// Interfaces QueryInterface must refuse. These include the control's event dispinterface and
// IClassFactory, which the factory answers but the control does not.
const IID* const kNotAnswered[] = {&IID_IStream, &IID_IMarshal, &IID_IConnectionPoint, &IID_IPersistPropertyBag,
                                   &IID_IOleCache, &IID_IRunnableObject, &IID_IClassFactory, &IID_IProvideMultipleClassInfo,
                                   &DIID__ISignEvents, &IID_IOleInPlaceSite, &IID_IPointerInactive};

// Checks COM identity over the whole answered list. Every interface reaches every other, and each
// gives back the same IUnknown pointer as the control. With 23 entries this makes 23 x 23 inner
// queries.
TEST_F(ControlTest, EveryListedInterfaceIsTheSameObject) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID* iid : kAnswered) {
        IUnknown* face = nullptr;
        ASSERT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
        // From each interface, every other one is reachable and IUnknown is the same pointer.
        for (const IID* other : kAnswered) {
            IUnknown* again = nullptr;
            EXPECT_EQ(face->QueryInterface(*other, reinterpret_cast<void**>(&again)), S_OK);
            // Released only when set, so a refused query does not crash the loop, and TearDown's
            // unload check still catches a leaked reference.
            if (again) again->Release();
        }
        IUnknown* unknown = nullptr;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        // identity is held for the whole loop, so the pointer it is compared with cannot be freed
        // and reused in between.
        EXPECT_EQ(unknown, identity);
        unknown->Release();
        face->Release();
    }
    identity->Release();
}

// Each pair is an interface and one it inherits from. Both queries must return the very same
// pointer, so one vtable serves the pair.
TEST_F(ControlTest, InterfacesOfOneFamilyShareTheirPointer) {
    struct Pair {
        const IID& a;
        const IID& b;
    } pairs[] = {{IID_ISign, IID_IDispatch},
                 {IID_IViewObjectEx, IID_IViewObject},
                 {IID_IViewObjectEx, IID_IViewObject2},
                 {IID_IOleInPlaceObjectWindowless, IID_IOleWindow},
                 {IID_IOleInPlaceObjectWindowless, IID_IOleInPlaceObject},
                 {IID_IPersistStreamInit, IID_IPersist},
                 {IID_IProvideClassInfo2, IID_IProvideClassInfo}};
    // ASSERT on either query stops the test before a null a or b could be released.
    for (const Pair& p : pairs) {
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        ASSERT_EQ(control->QueryInterface(p.a, reinterpret_cast<void**>(&a)), S_OK);
        ASSERT_EQ(control->QueryInterface(p.b, reinterpret_cast<void**>(&b)), S_OK);
        EXPECT_EQ(a, b);
        a->Release();
        b->Release();
    }
}

TEST_F(ControlTest, OtherInterfacesAreRefused) {
    for (const IID* iid : kNotAnswered) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(control->QueryInterface(*iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    // A null output pointer is refused even for an interface the control has.
    EXPECT_EQ(control->QueryInterface(IID_ISign, nullptr), E_POINTER);
}

// An outer object that aggregates the control and hands out the control's interfaces as its own.
class COuter final : public IUnknown {
public:
    // Creates the control aggregated, with this object as its outer unknown. An aggregating
    // creator asks for IUnknown and gets the inner object's own unknown, which is kept in inner
    // and is the only reference the outer holds.
    HRESULT Init() {
        IClassFactory* factory = nullptr;
        HRESULT hr = CallDllGetClassObject(CLSID_Sign, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(hr)) {
            hr = factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner));
            factory->Release();
        }
        return hr;
    }
    // Only IUnknown is answered here. Every other request is forwarded to the inner object, so the
    // outer hands out the control's interfaces as its own.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        // Init must have set inner before any interface other than IUnknown is asked for.
        return inner->QueryInterface(riid, object);
    }
    // refs starts at 1 for the reference returned by new.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        if (--refs == 0) {
            ++refs;  // guard against re-entry while the inner object goes
            // Releasing the inner unknown ends the control; it happens before this object is
            // deleted.
            inner->Release();
            delete this;
            return 0;
        }
        return refs;
    }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

// Builds an outer object around the control and checks that the control's interfaces count and
// report identity through the outer. The module may unload only once the outer's last reference
// goes.
TEST(Aggregation, ControlTakesTheOuterIdentity) {
    CComScope com;
    auto* outer = new COuter;
    ASSERT_EQ(outer->Init(), S_OK);
    ASSERT_NE(outer->inner, nullptr);
    // The inner unknown is a separate object, not the outer pointer handed back.
    EXPECT_NE(outer->inner, static_cast<IUnknown*>(outer));

    ISign* sign = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_ISign, reinterpret_cast<void**>(&sign)), S_OK);
    // refs was 1 after new. A query forwarded into the control raises the outer's count to 2,
    // because the aggregated control's AddRef goes to the outer object.
    EXPECT_EQ(outer->refs, 2u) << "the control's interfaces count on the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(sign->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // IUnknown asked through the control comes back as the outer pointer, not the control's own.
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
    identity->Release();
    // An interface the control lacks but the outer object has is found through the control.
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(sign->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
    safety->Release();

    CBstrHolder result;
    VARIANT data;
    VariantInit(&data);
    CBstrHolder abc(L"abc");
    V_VT(&data) = VT_BSTR;
    V_BSTR(&data) = abc.get();
    EXPECT_EQ(sign->Base64Encode(data, result.out()), S_OK);
    // The same encoding of "abc" as the unaggregated cases give.
    EXPECT_EQ(result.text(), L"YWJj");
    sign->Release();
    // sign is released, but the outer still holds inner, so the module stays.
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE);
    outer->Release();
    // The outer's count reaching 0 releases inner, which leaves no object alive.
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
}

// ---- safety, error info, class info ----

TEST_F(ControlTest, ObjectSafetyOptions) {
    IObjectSafety* safety = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
    // Both outputs start at 99 so the test can see that both are written.
    DWORD supported = 99, enabled = 99;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // Only the two low bits can be supported, giving a mask of 3.
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 0u) << "nothing enabled at first";
    // A mask naming only bit 4, outside the supported 3, fails.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 7, 3), E_FAIL) << "any bit outside 3";
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 3), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistStorage, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u) << "one setting for every interface";
    // Only the masked bits change.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_ISign, 1, 0), S_OK);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_ISign, &supported, &enabled), S_OK);
    // enabled was 3. Mask 1 with value 0 clears bit 1 only, so 3 & ~1 = 2.
    EXPECT_EQ(enabled, 2u);
    // Interfaces the control lacks: both outputs 0 and the QueryInterface error; setting gives
    // E_NOINTERFACE before the mask is looked at.
    supported = enabled = 99;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IStream, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IStream, 4, 4), E_NOINTERFACE);
    // A null pointer for either output gives E_POINTER.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
    safety->Release();
}

TEST_F(ControlTest, ErrorInfoOnlyForISignAndNoDefaultSourceGuid) {
    ISupportErrorInfo* errors = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
    // Error info is claimed for ISign alone; each other interface, including IDispatch, answers
    // S_FALSE.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ISign), S_OK);
    for (const IID* iid : {&IID_IDispatch, &IID_IUnknown, &IID_IObjectSafety, &IID_IStream}) {
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*iid), S_FALSE);
    }
    errors->Release();

    IProvideClassInfo2* info = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)), S_OK);
    // Each kind fails: the default-source kind because the control names no default source, and 0
    // and 7 as well. guid starts as IID_ISign so the test can see it cleared to GUID_NULL.
    for (DWORD kind : {DWORD{GUIDKIND_DEFAULT_SOURCE_DISP_IID}, DWORD{0}, DWORD{7}}) {
        GUID guid = IID_ISign;
        EXPECT_EQ(info->GetGUID(kind, &guid), E_FAIL);
        EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
    }
    // Null outputs give E_POINTER for both GetGUID and GetClassInfo.
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    EXPECT_EQ(info->GetClassInfo(nullptr), E_POINTER);
    info->Release();
}

// The OLE faces answer what needs no container.
TEST_F(ControlTest, OleFacesAnswerWithoutEmbedding) {
    IOleObject* ole = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    DWORD misc = 0;
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // Compared with one fixed value, so any change to the status bits the control reports fails
    // here.
    EXPECT_EQ(misc, 0x20191u);
    CLSID clsid = GUID_NULL;
    // The user class ID is the control's own CLSID.
    EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Sign));
    // In-place activation is refused while no client site has been set.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr), E_UNEXPECTED)
        << "no client site to activate in";
    ole->Release();

    IViewObjectEx* view = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view)), S_OK);
    DWORD status = 0;
    EXPECT_EQ(view->GetViewStatus(&status), S_OK);
    EXPECT_EQ(status, 3u);
    view->Release();

    IOleWindow* window = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
    HWND hwnd = reinterpret_cast<HWND>(1);
    EXPECT_EQ(window->GetWindow(&hwnd), E_FAIL) << "no window before in-place activation";
    // The output is cleared as well as the call failing.
    EXPECT_EQ(hwnd, nullptr);
    window->Release();

    IPersistStorage* storage = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&storage)), S_OK);
    clsid = GUID_NULL;
    // IPersistStorage reports the same CLSID as IOleObject.
    EXPECT_EQ(storage->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Sign));
    storage->Release();

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    // Both fields start as junk, so the test can see GetPages write an empty list rather than
    // leave them alone.
    CAUUID list = {5, reinterpret_cast<GUID*>(1)};
    EXPECT_EQ(pages->GetPages(&list), S_OK);
    EXPECT_EQ(list.cElems, 0u);
    EXPECT_EQ(list.pElems, nullptr);
    pages->Release();

    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)), S_OK);
    // point starts non-null: the control has no property-notify connection point, and the output
    // is cleared.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(points->FindConnectionPoint(IID_IPropertyNotifySink, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    points->Release();
}

// ---- data arguments ----

TEST_F(ControlTest, DataArgumentKinds) {
    CBstrHolder abc(L"abc");
    // Length 5 keeps the embedded zero inside the BSTR.
    CBstrHolder withZero(L"ab\0cd", 5);
    // W converts the UTF-8 source literal, and the case label says the control encodes it in GBK
    // before Base64.
    CBstrHolder chinese(W("中文").c_str());
    // A character that the case label names as having no GBK form, so the default character takes
    // its place.
    CBstrHolder thai(L"\x0E01");
    // abcRef and nullRef are BSTR variables whose addresses the by-reference cases pass.
    BSTR abcRef = abc.get();
    BSTR nullRef = nullptr;
    VARIANT inner;
    VariantInit(&inner);
    V_VT(&inner) = VT_BSTR;
    // inner holds a real string, yet the VT_BYREF|VT_VARIANT case expects empty output: a variant
    // pointing to a variant gives no data.
    V_BSTR(&inner) = abc.get();

    // value goes into V_BYREF, which shares storage with V_BSTR and V_ARRAY, so one pointer field
    // serves the string, reference and array cases.
    struct Case {
        const char* label;
        VARTYPE type;
        void* value;
        const wchar_t* expected;
    } cases[] = {
        {"VT_BSTR", VT_BSTR, abc.get(), L"YWJj"},
        {"VT_BSTR cut at its first zero", VT_BSTR, withZero.get(), L"YWI="},
        {"VT_BSTR null", VT_BSTR, nullptr, L""},
        {"VT_BSTR in GBK", VT_BSTR, chinese.get(), L"1tDOxA=="},
        {"VT_BSTR without GBK form: the default character", VT_BSTR, thai.get(), L"Pw=="},
        {"VT_BYREF|VT_BSTR", VT_BYREF | VT_BSTR, &abcRef, L"YWJj"},
        {"VT_BYREF|VT_BSTR to null", VT_BYREF | VT_BSTR, &nullRef, L""},
        {"VT_BYREF|VT_BSTR null pointer", VT_BYREF | VT_BSTR, nullptr, L""},
        {"VT_BYREF|VT_VARIANT", VT_BYREF | VT_VARIANT, &inner, L""},
        {"VT_EMPTY", VT_EMPTY, nullptr, L""},
        {"VT_NULL", VT_NULL, nullptr, L""},
        {"VT_ARRAY|VT_UI1 null array", VT_ARRAY | VT_UI1, nullptr, L""},
    };
    for (const Case& c : cases) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = c.type;
        // Writing the union's pointer member: for VT_BSTR it is read back as the BSTR, for
        // VT_ARRAY as the SAFEARRAY, and for VT_EMPTY and VT_NULL it is ignored.
        V_BYREF(&v) = c.value;
        EXPECT_EQ(Encode(v), c.expected) << c.label;
    }
    VARIANT number;
    VariantInit(&number);
    V_VT(&number) = VT_I4;
    V_I4(&number) = 0x636261;
    // A numeric variant gives empty output rather than its bytes.
    EXPECT_EQ(Encode(number), L"") << "a number is no data";
}

// Each case runs Base64Encode and HashData with algorithm 0 over one array. The same digest for
// lower bounds 0, 5 and -2, and for VT_I1 and VT_UI1, shows that neither the bound nor the
// signedness changes what is read. The zero-byte case shows that byte arrays are not cut at a
// zero, unlike BSTRs.
TEST_F(ControlTest, ByteArraysAreReadWhole) {
    struct Case {
        const char* label;
        VARTYPE type;
        std::vector<unsigned char> bytes;
        LONG lower;
        const wchar_t* base64;
        const wchar_t* md5;
    } cases[] = {
        {"61 62 63", VT_UI1, {0x61, 0x62, 0x63}, 0, L"YWJj", L"kAFQmDzST7DWlj99KOF/cg=="},
        {"VT_I1", VT_I1, {0x61, 0x62, 0x63}, 0, L"YWJj", L"kAFQmDzST7DWlj99KOF/cg=="},
        {"zero bytes kept", VT_UI1, {0x00, 0x61, 0x00}, 0, L"AGEA", L"VoIJH+n/qejTnIFCaJ1G/g=="},
        {"bytes that are no text", VT_I1, {0xFF, 0x00, 0x80}, 0, L"/wCA", L"YM3M1AAFgKPDlLitbqm4mQ=="},
        {"lower bound 5", VT_UI1, {0x61, 0x62, 0x63}, 5, L"YWJj", L"kAFQmDzST7DWlj99KOF/cg=="},
        {"lower bound -2", VT_UI1, {0x61, 0x62, 0x63}, -2, L"YWJj", L"kAFQmDzST7DWlj99KOF/cg=="},
        {"empty", VT_UI1, {}, 0, L"", L"1B2M2Y8AsgTpgAmY7PhCfg=="},
    };
    for (const Case& c : cases) {
        VARIANT v = ByteArray(c.type, c.bytes, c.lower);
        EXPECT_EQ(Encode(v), c.base64) << c.label;
        CBstrHolder digest;
        EXPECT_EQ(control->HashData(v, 0, digest.out()), S_OK);
        EXPECT_EQ(digest.text(), c.md5) << c.label;
        // v owns the array ByteArray made, and VariantClear destroys it.
        VariantClear(&v);
    }
}

TEST_F(ControlTest, TwoDimensionalArrayGivesItsFirstDimensionOnly) {
    // 3 x 2 bytes; element (i, j) holds 0x10 * i + j, j running from 1.
    SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 2, bounds);
    ASSERT_NE(array, nullptr);
    for (LONG i = 0; i < 3; ++i) {
        for (LONG j = 1; j <= 2; ++j) {
            LONG index[2] = {i, j};
            unsigned char value = static_cast<unsigned char>(0x10 * i + j);
            ASSERT_EQ(SafeArrayPutElement(array, index, &value), S_OK);
        }
    }
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = array;
    // The second index stays at its lower bound 1 while the first runs over all three rows.
    EXPECT_EQ(Encode(v), L"AREh") << "01 11 21: the first dimension, the second at its lower bound";
    VariantClear(&v);
}

TEST_F(ControlTest, ArrayWhoseElementsAreNotBytesGivesNoData) {
    // A variant that calls an array of 4-byte integers a byte array: reading it byte-wise would
    // write 4 bytes for each element.
    SAFEARRAYBOUND bound = {3, 0};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 1, &bound);
    ASSERT_NE(array, nullptr);
    VARIANT v;
    VariantInit(&v);
    // The variant's declared type and the array's own element type disagree. Empty output shows
    // the control checks the array itself before reading.
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = array;
    EXPECT_EQ(Encode(v), L"");
    // Destroyed directly rather than by VariantClear, since the variant's type tag does not match
    // the array.
    SafeArrayDestroy(array);
}

// ---- results ----

TEST_F(ControlTest, NullResultPointersAreNeverWritten) {
    CBstrHolder abc(L"abc");
    CBstrHolder empty(L"");
    VARIANT data;
    VariantInit(&data);
    V_VT(&data) = VT_BSTR;
    V_BSTR(&data) = abc.get();
    BSTR b = abc.get();
    BSTR none = empty.get();
    // Each method returns S_OK with a null result pointer, and the test only passes if none writes
    // through it.
    EXPECT_EQ(control->Base64Encode(data, nullptr), S_OK);
    EXPECT_EQ(control->Base64Decode(b, nullptr), S_OK);
    EXPECT_EQ(control->HashData(data, 1, nullptr), S_OK);
    EXPECT_EQ(control->HashFile(b, 1, nullptr), S_OK);
    EXPECT_EQ(control->P7SignData(b, data, nullptr), S_OK);
    EXPECT_EQ(control->GetCert(b, b, nullptr), S_OK);
    EXPECT_EQ(control->GetCertList(b, nullptr), S_OK);
    EXPECT_EQ(control->GetCSPList(nullptr), S_OK);
    EXPECT_EQ(control->ImportP12Cert(b, b, b, b, nullptr), S_OK);
    EXPECT_EQ(control->UpdateCert(b, b, b, nullptr), S_OK);
    EXPECT_EQ(control->DelCert(b, b, nullptr), S_OK);
    EXPECT_EQ(control->GetLastErrorCode(nullptr), S_OK);
    EXPECT_EQ(control->GetLastErrorString(nullptr), S_OK);
    EXPECT_EQ(control->DelContainer(b, b, nullptr), S_OK);
    EXPECT_EQ(control->CreatePKCS10(b, b, b, b, b, b, none, b, b, 1024, nullptr), S_OK);
    EXPECT_EQ(control->AcceptPKCS7(b, nullptr), S_OK);
    EXPECT_EQ(control->InstallPKCS7(b, nullptr), S_OK);
}

TEST_F(ControlTest, FailedOperationsLeaveTextResultsUnwritten) {
    // A text result that fails is not touched; CreatePKCS10 writes a null string instead.
    BSTR const sentinel = reinterpret_cast<BSTR>(static_cast<intptr_t>(0x5A5A));
    CBstrHolder missing(L"C:\\no\\such\\file.txt");
    CBstrHolder nobody(L"nobody qv7");
    CBstrHolder empty(L"");
    BSTR result = sentinel;
    // The file does not exist, so hashing fails: result keeps the sentinel while the call still
    // returns S_OK.
    EXPECT_EQ(control->HashFile(missing.get(), 0, &result), S_OK);
    EXPECT_EQ(result, sentinel);
    // A name that no certificate lookup here is expected to match, so the list and cert calls fail
    // in the same way.
    EXPECT_EQ(control->GetCertList(nobody.get(), &result), S_OK);
    EXPECT_EQ(result, sentinel);
    EXPECT_EQ(control->GetCert(nobody.get(), nobody.get(), &result), S_OK);
    EXPECT_EQ(result, sentinel);
    VARIANT data;
    VariantInit(&data);
    // data stays VT_EMPTY, so there is nothing to sign as well as no signer.
    EXPECT_EQ(control->P7SignData(nobody.get(), data, &result), S_OK);
    EXPECT_EQ(result, sentinel);
    BSTR e = empty.get();
    EXPECT_EQ(control->CreatePKCS10(e, e, e, e, e, e, e, e, e, 1024, &result), S_OK);
    EXPECT_EQ(result, nullptr) << "always written: no request is a null string";
    // A flag result is the operation's own.
    LONG flag = 77;
    EXPECT_EQ(control->ImportP12Cert(e, e, e, e, &flag), S_OK);
    // A failed import overwrites the 77 with 0.
    EXPECT_EQ(flag, 0);
    LONG code = 77;
    EXPECT_EQ(control->GetLastErrorCode(&code), S_OK);
    EXPECT_EQ(code, 0);
    CBstrHolder message;
    EXPECT_EQ(control->GetLastErrorString(message.out()), S_OK);
    // The error text is an allocated empty string, not a null one.
    ASSERT_NE(message.get(), nullptr);
    EXPECT_EQ(SysStringLen(message.get()), 0u);
}

TEST_F(ControlTest, Base64DecodeGivesAStringVariant) {
    struct Case {
        const wchar_t* text;
        std::wstring expected;
    } cases[] = {{L"YWJj", L"abc"}, {L"AGE=", L""}, {L"", L""}, {L"1tDOxA==", W("中文")}, {L"Y W\r\nJ j !", L"abc"}};
    for (const Case& c : cases) {
        CBstrHolder text(c.text);
        VARIANT result;
        V_VT(&result) = VT_I4;  // an [out] parameter: whatever it held is not read
        ASSERT_EQ(control->Base64Decode(text.get(), &result), S_OK);
        ASSERT_EQ(V_VT(&result), VT_BSTR) << c.text;
        // Even an empty result is an allocated string.
        ASSERT_NE(V_BSTR(&result), nullptr) << "the empty string, not a null one";
        EXPECT_EQ(std::wstring(V_BSTR(&result), SysStringLen(V_BSTR(&result))), c.expected) << c.text;
        VariantClear(&result);
    }
}

TEST_F(ControlTest, TextResultsFollowTheThreadCodePage) {
    // CP_THREAD_ACP: the decoded GBK bytes D6 D0 CE C4 read as Western European (1252) text.
    const LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)));
    CBstrHolder text(L"1tDOxA==");
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = control->Base64Decode(text.get(), &result);
    // The locale is restored before any ASSERT can return early, so a failure does not leave the
    // changed locale for later tests.
    SetThreadLocale(saved);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&result)), L"\x00D6\x00D0\x00CE\x00C4");
    VariantClear(&result);
}

TEST_F(ControlTest, MonitorAndClearAnswerOk) {
    VARIANT callback;
    VariantInit(&callback);
    CBstrHolder dll(L"none-qv7.dll");
    // The control has no window yet: the monitor gets none, and a second start changes nothing.
    EXPECT_EQ(control->StartUKeyMonitoring(callback, 1000, dll.get()), S_OK);
    EXPECT_EQ(control->StartUKeyMonitoring(callback, 5, nullptr), S_OK);
    // Clear must answer S_OK even with nothing cached yet.
    EXPECT_EQ(control->Clear(), S_OK);
}

}  // namespace
