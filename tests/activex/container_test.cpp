// The control in a container of the tests' own, which offers windowless activation and logs
// what the control tells it: activation with the control's own window, the window's messages
// (WM_UKEY_EVENT and the CallBack event, reflected notifications, mouse activation) and the
// connection point rules.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ax_host.h"
#include "control_client.h"
#include "test_container.h"

using namespace axtest;
using Calls = std::vector<std::string>;

namespace {

// The value a sink receives travels in wParam: the tests send 1 and 0 and see "name(1)" and
// "name(0)", and 0xFFFFFFFF arrives as -1.
constexpr UINT kKeyEvent = WM_USER + 100;  // WM_UKEY_EVENT, as the key monitor posts it

// Linear search of a recorded call log for an exact string; position and repeats in the log do not
// matter.
bool Has(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A control with the test container as its client site; released (and checked to let go of the
// container and of the module) at the end.
class Embedded {
public:
    // Creates the control and queries its two OLE interfaces; if NewControl fails every pointer
    // stays null, which is why the plain-site test asserts on ole before using it. After
    // SetClientSite the container counts the references the control takes on it, which the Refs
    // checks later compare with 0.
    explicit Embedded(CTestContainer& container) : m_container(container) {
        control = NewControl();
        if (control == nullptr) return;
        ole = Query<IOleObject>(control, IID_IOleObject);
        inPlace = Query<IOleInPlaceObject>(control, IID_IOleInPlaceObject);
        if (ole) ole->SetClientSite(&container);
    }
    ~Embedded() { Release(); }
    // Releases the in-place interface, then IOleObject, then the control pointer, and nulls each,
    // so a second call (the destructor after TearDown, or after a sink already dropped the
    // control) does nothing.
    void Release() {
        if (inPlace) inPlace->Release();
        if (ole) ole->Release();
        if (control) control->Release();
        inPlace = nullptr;
        ole = nullptr;
        control = nullptr;
    }
    // Runs the verb with no message, the container as active site and its window and pos rectangle
    // as parent and position; ole must be non-null.
    HRESULT Verb(LONG verb) {
        return ole->DoVerb(verb, nullptr, &m_container, 0, m_container.Window(), &m_container.pos);
    }
    // The control's window as IOleWindow gives it; null when it has none.
    HWND Window() {
        HWND window = nullptr;
        // The out value is only taken when GetWindow returns S_OK, so a control without a window
        // gives null rather than a stale handle.
        return inPlace != nullptr && inPlace->GetWindow(&window) == S_OK ? window : nullptr;
    }

    // Public raw interface pointers, each null when creation or its query failed or after Release.
    ISign* control = nullptr;
    IOleObject* ole = nullptr;
    IOleInPlaceObject* inPlace = nullptr;

private:
    // Held by reference: the container must outlive this object, which the fixture ensures by
    // declaring container before embedded.
    CTestContainer& m_container;
};

// Members are built in declaration order, so COM is set up before the container and the control
// and torn down after them; TearDown releases the control first so the reference and unload checks
// see a fully released control.
class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Dll(), nullptr); }
    void TearDown() override {
        embedded.Release();
        EXPECT_EQ(container.Refs(), 0) << "the control let go of every interface of its container";
        EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
    }
    CComScope com;
    CTestContainer container;
    Embedded embedded{container};
};

// Maps both corners of the screen rectangle at once (a RECT is two POINTs) into the parent's
// client coordinates, so it compares directly with container.pos.
RECT RectInParent(HWND window) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// ---- activation ----

TEST_F(ContainerTest, WindowlessOfferStillGivesTheControlItsOwnWindow) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    const Calls calls = container.Take();
    EXPECT_FALSE(Has(calls, "QI(IOleInPlaceSiteWindowless)")) << "the control does not ask to go windowless";
    EXPECT_FALSE(Has(calls, "CanWindowlessActivate"));
    EXPECT_TRUE(Has(calls, "OnInPlaceActivateEx(0)")) << "activated with a window (no ACTIVATE_WINDOWLESS)";
    EXPECT_TRUE(Has(calls, "ShowObject"));
    EXPECT_FALSE(Has(calls, "OnUIActivate")) << "in-place activation alone, in a container with ambient properties";

    HWND window = embedded.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), container.Window());
    // 0x40000000 | 0x10000000 | 0x04000000 | 0x02000000 sums to 0x56000000.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), 0x56000000u)
        << "WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN";
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), 0);
    const RECT rect = RectInParent(window);
    EXPECT_TRUE(EqualRect(&rect, &container.pos)) << rect.left << "," << rect.top << "," << rect.right << ","
                                                   << rect.bottom;

    // Activating again keeps the window.
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    EXPECT_EQ(embedded.Window(), window);
}

// Each case pairs the plain site's CanInPlaceActivate answer with the DoVerb result and whether a
// window appears: S_OK activates, S_FALSE turns into E_FAIL, and an error is passed back
// unchanged.
TEST(PlainSite, IsAskedWhetherTheControlMayActivate) {
    const struct {
        HRESULT answer;
        HRESULT verb;
        bool window;
    } cases[] = {{S_OK, S_OK, true}, {S_FALSE, E_FAIL, false}, {E_UNEXPECTED, E_UNEXPECTED, false}};
    CComScope com;
    for (const auto& c : cases) {
        // A fresh container per case, so neither its log nor its reference count carries over
        // between answers.
        CTestContainer plain(CTestContainer::Site::Plain);
        plain.canInPlaceActivate = c.answer;
        {
            Embedded embedded(plain);
            ASSERT_NE(embedded.ole, nullptr);
            EXPECT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), c.verb) << std::hex << c.answer;
            const Calls calls = plain.Take();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls[0], "CanInPlaceActivate");
            EXPECT_EQ(Has(calls, "OnInPlaceActivate"), c.window);
            EXPECT_EQ(embedded.Window() != nullptr, c.window);
        }
        // Checked after the inner block, where the Embedded destructor has already released every
        // control interface.
        EXPECT_EQ(plain.Refs(), 0);
    }
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
}

TEST_F(ContainerTest, UiActivationAndDeactivationTellTheContainer) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    HWND window = embedded.Window();
    ASSERT_NE(window, nullptr);
    // The exact order matters: the site is queried for IOleInPlaceSiteEx before activation, and
    // the focus and active object are set before ShowObject.
    EXPECT_EQ(container.Take(), (Calls{"QI(IOleInPlaceSiteEx)", "OnInPlaceActivateEx(0)", "OnUIActivate", "OnFocus(1)",
                                       "SetActiveObject(control)", "ShowObject"}));
    EXPECT_EQ(GetFocus(), window) << "the active control has the keyboard focus";

    ASSERT_EQ(embedded.inPlace->UIDeactivate(), S_OK);
    EXPECT_EQ(container.Take(), (Calls{"SetActiveObject(null)", "OnUIDeactivate"}));
    EXPECT_TRUE(IsWindow(window)) << "still in place";

    ASSERT_EQ(embedded.inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(container.Take(), (Calls{"OnInPlaceDeactivate"}));
    EXPECT_FALSE(IsWindow(window)) << "the window lives until deactivation";
    EXPECT_EQ(embedded.Window(), nullptr);
    // A second in-place deactivation still returns S_OK but must not notify the container again.
    EXPECT_EQ(embedded.inPlace->InPlaceDeactivate(), S_OK);
    EXPECT_TRUE(container.Take().empty()) << "nothing to deactivate twice";

    // Activated again, it makes a new window; Close deactivates it too.
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    window = embedded.Window();
    ASSERT_NE(window, nullptr);
    // Clears the activation calls so only what Close causes is compared.
    container.Take();
    EXPECT_EQ(embedded.ole->Close(OLECLOSE_NOSAVE), S_OK);
    EXPECT_EQ(container.Take(), (Calls{"OnInPlaceDeactivate"}));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(ContainerTest, VerbsBesidesActivation) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    HWND window = embedded.Window();
    container.Take();
    // Hiding a UI-active control also ends its UI activation, while the window itself survives to
    // be shown again.
    EXPECT_EQ(embedded.Verb(OLEIVERB_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(Has(container.Take(), "OnUIDeactivate"));
    EXPECT_EQ(embedded.Verb(OLEIVERB_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(embedded.Window(), window) << "the same window shown again";

    EXPECT_EQ(embedded.Verb(OLEIVERB_PROPERTIES), S_OK) << "no property pages to show";
    EXPECT_EQ(embedded.Verb(OLEIVERB_OPEN), S_OK);
    EXPECT_EQ(embedded.Verb(-99), E_NOTIMPL) << "an unknown negative verb";
    container.Take();
    // The log is cleared first so that ShowObject here can only come from the primary verb run in
    // place of the unknown verb 7.
    EXPECT_EQ(embedded.Verb(7), OLEOBJ_S_INVALIDVERB) << "an unknown positive verb runs the primary verb";
    EXPECT_TRUE(Has(container.Take(), "ShowObject"));

}

TEST_F(ContainerTest, ObjectRectsMoveTheWindowAndClipItWhereTheContainerCutsItOff) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    ASSERT_NE(window, nullptr);
    // A 100 by 50 rectangle at (30,40) inside a 400 by 200 clip rectangle, so nothing is cut off.
    const RECT pos = {30, 40, 130, 90};
    const RECT everything = {0, 0, 400, 200};
    ASSERT_EQ(embedded.inPlace->SetObjectRects(&pos, &everything), S_OK);
    RECT rect = RectInParent(window);
    EXPECT_TRUE(EqualRect(&rect, &pos));
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn returns ERROR when the window has no region set at all.
    EXPECT_EQ(GetWindowRgn(window, region), ERROR) << "nothing cut off, no region";

    const RECT leftCut = {50, 0, 400, 200};
    ASSERT_EQ(embedded.inPlace->SetObjectRects(&pos, &leftCut), S_OK);
    ASSERT_EQ(GetWindowRgn(window, region), SIMPLEREGION);
    RECT box = {};
    GetRgnBox(region, &box);
    // The clip's left edge at 50 cuts 50 - 30 = 20 pixels off the window's left side; the region
    // is in window coordinates, so it spans x 20 to 100 and y 0 to 50.
    const RECT expected = {20, 0, 100, 50};
    EXPECT_TRUE(EqualRect(&box, &expected)) << box.left << "," << box.top << "," << box.right << "," << box.bottom;
    DeleteObject(region);

    // A null position rectangle is rejected with E_POINTER.
    EXPECT_EQ(embedded.inPlace->SetObjectRects(nullptr, &pos), E_POINTER);
}

// A click activates the control's user interface, but not in a container's design mode.
TEST_F(ContainerTest, MouseActivationActivatesTheUserInterfaceInUserModeOnly) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    // userMode is read by the control as the container's ambient property; the log is cleared
    // after changing it so only the click's calls are seen.
    container.userMode = false;
    container.Take();
    // HTCLIENT with WM_LBUTTONDOWN in lParam imitates a left click in the control's client area.
    SendMessageW(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(container.Window()),
                 MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_FALSE(Has(container.Take(), "OnUIActivate"));
    container.userMode = true;
    SendMessageW(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(container.Window()),
                 MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_TRUE(Has(container.Take(), "OnUIActivate"));
}

TEST_F(ContainerTest, AcceleratorsGoToTheContainer) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    IOleInPlaceActiveObject* active = Query<IOleInPlaceActiveObject>(embedded.control, IID_IOleInPlaceActiveObject);
    ASSERT_NE(active, nullptr);
    container.Take();
    // A Tab key-down aimed at the control's window; the container logs it with wParam 9, the value
    // of VK_TAB.
    MSG message = {embedded.Window(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    EXPECT_EQ(active->TranslateAccelerator(&message), S_FALSE) << "neither the control nor the container took it";
    EXPECT_EQ(container.Take(), (Calls{"TranslateAccelerator(9,0)"}));
    EXPECT_EQ(active->TranslateAccelerator(nullptr), E_POINTER);
    active->Release();
}

// Each changed case widens the extent by 10 so SetExtent really changes it. The unchanged second
// case only stays clean because the first case's Save with fClearDirty TRUE cleared the dirty
// state; reordering the cases would change what it tests.
TEST_F(ContainerTest, CloseSavesOnlyWhenAskedAndChanged) {
    SIZEL size = {1000, 500};
    const struct {
        DWORD option;
        bool change;
        bool saved;
    } cases[] = {{OLECLOSE_SAVEIFDIRTY, true, true},
                 {OLECLOSE_SAVEIFDIRTY, false, false},
                 {OLECLOSE_PROMPTSAVE, true, true},
                 {OLECLOSE_NOSAVE, true, false}};
    for (const auto& c : cases) {
        if (c.change) {
            size.cx += 10;
            ASSERT_EQ(embedded.ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        }
        container.Take();
        EXPECT_EQ(embedded.ole->Close(c.option), S_OK);
        EXPECT_EQ(Has(container.Take(), "SaveObject"), c.saved) << c.option << " " << c.change;
        if (c.saved) {
            // The container saves it, which makes it clean.
            IPersistStreamInit* persist = Query<IPersistStreamInit>(embedded.control, IID_IPersistStreamInit);
            IStream* stream = nullptr;
            ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
            EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
            stream->Release();
            persist->Release();
        }
    }
}

// ---- the window's messages ----

TEST_F(ContainerTest, KeyEventMessagesFireCallBackToEverySinkInConnectionOrder) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    Calls log;
    // Both sinks append "name(value)" to the same log, so the log shows delivery order across
    // sinks.
    auto* first = new axhost::CEventSink(DIID__ISignEvents, "first", &log);
    auto* second = new axhost::CEventSink(DIID__ISignEvents, "second", &log);
    ASSERT_EQ(axhost::Connect(embedded.control, DIID__ISignEvents, first), S_OK);
    ASSERT_EQ(axhost::Connect(embedded.control, DIID__ISignEvents, second), S_OK);

    EXPECT_EQ(SendMessageW(window, kKeyEvent, 1, 0), 0) << "handled, result 0";
    EXPECT_EQ(log, (Calls{"first(1)", "second(1)"}));
    log.clear();
    // Posted, as the monitor does: delivered by the thread's message loop.
    PostMessageW(window, kKeyEvent, 0, 0);
    // Pumps messages until both sinks have logged or the limit of 10000 passes.
    EXPECT_TRUE(axhost::PumpUntil([&] { return log.size() == 2; }, 10000));
    EXPECT_EQ(log, (Calls{"first(0)", "second(0)"}));
    log.clear();
    // wParam is read as a 32-bit signed value.
    SendMessageW(window, kKeyEvent, static_cast<WPARAM>(0xFFFFFFFFu), 0);
    EXPECT_EQ(log, (Calls{"first(-1)", "second(-1)"}));

    first->Release();
    second->Release();
}

TEST_F(ContainerTest, SinksThatChangeTheConnectionsDuringAnEvent) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    IUnknown* control = embedded.control;
    Calls log;
    auto sink = [&](const char* name) { return new axhost::CEventSink(DIID__ISignEvents, name, &log); };
    axhost::CEventSink* a = sink("a");  // disconnects itself
    axhost::CEventSink* b = sink("b");  // fails; the first time it connects e and f, disconnects d
    axhost::CEventSink* c = sink("c");
    axhost::CEventSink* d = sink("d");
    axhost::CEventSink* e = sink("e");
    axhost::CEventSink* f = sink("f");
    // Connected in order a, b, c, d, they get cookies 1 to 4.
    for (axhost::CEventSink* s : {a, b, c, d}) ASSERT_EQ(axhost::Connect(control, DIID__ISignEvents, s), S_OK);
    EXPECT_EQ(a->cookie, 1u);
    EXPECT_EQ(d->cookie, 4u);
    const DWORD cookieOfA = a->cookie;
    a->onCall = [&] { EXPECT_EQ(axhost::Disconnect(control, DIID__ISignEvents, a), S_OK); };
    b->answer = E_FAIL;
    // Lets b change the connections on the first event only, so the second event shows the
    // resulting order unchanged.
    bool once = true;
    b->onCall = [&] {
        if (!once) return;
        once = false;
        EXPECT_EQ(axhost::Connect(control, DIID__ISignEvents, e), S_OK);
        EXPECT_EQ(axhost::Connect(control, DIID__ISignEvents, f), S_OK);
        EXPECT_EQ(axhost::Disconnect(control, DIID__ISignEvents, d), S_OK);
    };

    // Trace: a fires and frees slot 1; b fires, fails, then connects e into slot 1 and f as cookie
    // 5 and disconnects d; c fires; d is skipped.
    SendMessageW(window, kKeyEvent, 1, 0);
    // a's slot went to e, behind the running event; f was added after the count was taken; d was
    // gone before its turn; b's failure stopped nothing.
    EXPECT_EQ(log, (Calls{"a(1)", "b(1)", "c(1)"}));
    EXPECT_EQ(e->cookie, cookieOfA) << "a freed slot is taken by the next connection";
    EXPECT_EQ(f->cookie, 5u);
    log.clear();
    SendMessageW(window, kKeyEvent, 0, 0);
    // Delivery follows slot order: e in slot 1, then b, c and f at 5; d is no longer connected.
    EXPECT_EQ(log, (Calls{"e(0)", "b(0)", "c(0)", "f(0)"}));

    for (axhost::CEventSink* s : {a, b, c, d, e, f}) s->Release();
}

TEST_F(ContainerTest, ASinkMayDropTheControlDuringTheEvent) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    Calls log;
    auto* dropper = new axhost::CEventSink(DIID__ISignEvents, "dropper", &log);
    auto* after = new axhost::CEventSink(DIID__ISignEvents, "after", &log);
    ASSERT_EQ(axhost::Connect(embedded.control, DIID__ISignEvents, dropper), S_OK);
    ASSERT_EQ(axhost::Connect(embedded.control, DIID__ISignEvents, after), S_OK);
    // The page goes away while it handles the event: the container closes and releases it.
    dropper->onCall = [&] {
        // Close, clearing the client site and releasing every pointer all happen while the control
        // is still firing the event to its sinks.
        embedded.ole->Close(OLECLOSE_NOSAVE);
        embedded.ole->SetClientSite(nullptr);
        embedded.Release();
    };
    EXPECT_EQ(SendMessageW(window, kKeyEvent, 1, 0), 0);
    // Firing continues to the sink connected after dropper even though the page released the
    // control inside the first sink's call.
    EXPECT_EQ(log, (Calls{"dropper(1)", "after(1)"})) << "the event ends for every sink";
    // The window is gone once the event has ended, since Close deactivated the control.
    EXPECT_FALSE(IsWindow(window));
    dropper->Release();
    after->Release();
}

TEST_F(ContainerTest, ReleasingAnActiveControlDestroysItsWindow) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_UIACTIVATE), S_OK);
    HWND window = embedded.Window();
    ASSERT_NE(window, nullptr);
    embedded.Release();  // without Close: the container simply lets go
    EXPECT_FALSE(IsWindow(window));
}

// Reflected notifications get what their ordinary messages would get by default.
TEST_F(ContainerTest, ReflectedNotificationsAnswerAsTheOrdinaryMessages) {
    ASSERT_EQ(embedded.Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
    HWND window = embedded.Window();
    HDC dc = GetDC(window);
    const LRESULT ordinary = DefWindowProcW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(window));
    // DefWindowProc answers WM_CTLCOLORSTATIC with a brush handle, so a non-zero value is the
    // baseline the reflected form must match.
    EXPECT_NE(ordinary, 0) << "the default brush of a static control";
    EXPECT_EQ(SendMessageW(window, OCM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)),
              ordinary);
    ReleaseDC(window, dc);
}

// ---- the connection point ----

TEST_F(ContainerTest, OneConnectionPointForTheEventsOnly) {
    IConnectionPointContainer* points = Query<IConnectionPointContainer>(embedded.control, IID_IConnectionPointContainer);
    ASSERT_NE(points, nullptr);
    // Preset to a non-null dummy that is never dereferenced, so the test sees FindConnectionPoint
    // write null on failure.
    IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(points->FindConnectionPoint(IID_IPropertyNotifySink, &other), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(other, nullptr);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->FindConnectionPoint(DIID__ISignEvents, &point), S_OK);
    IID iid = GUID_NULL;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID__ISignEvents));
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, points) << "the control's own container";
    back->Release();

    IEnumConnectionPoints* all = nullptr;
    ASSERT_EQ(points->EnumConnectionPoints(&all), S_OK);
    IConnectionPoint* listed[2] = {};
    // Preset to 9 so the test sees Next overwrite it: asking for 2 yields 1 and S_FALSE.
    ULONG fetched = 9;
    EXPECT_EQ(all->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u) << "exactly one connection point";
    EXPECT_EQ(listed[0], point);
    listed[0]->Release();
    // The enumerator is exhausted; Reset goes back to the start, and then only one Skip(1)
    // succeeds.
    EXPECT_EQ(all->Next(1, listed, nullptr), S_FALSE);
    EXPECT_EQ(all->Reset(), S_OK);
    EXPECT_EQ(all->Skip(1), S_OK);
    EXPECT_EQ(all->Skip(1), S_FALSE);
    all->Release();
    points->Release();

    // The point keeps the control alive while it is held.
    embedded.Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    point->Release();
}

TEST_F(ContainerTest, ConnectionRules) {
    IUnknown* control = embedded.control;
    Calls log;
    IConnectionPointContainer* points = Query<IConnectionPointContainer>(control, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->FindConnectionPoint(DIID__ISignEvents, &point), S_OK);
    points->Release();
    // A sink that does not implement _ISignEvents cannot connect.
    DWORD cookie = 77;
    // A stack object with fixed AddRef and Release results that is never deleted; it answers only
    // IUnknown, so Advise cannot get the event interface from it.
    struct OnlyUnknown : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            *object = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
            return *object ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } onlyUnknown;
    EXPECT_EQ(point->Advise(&onlyUnknown, &cookie), CONNECT_E_CANNOTCONNECT);
    // The preset 77 is overwritten with 0 when Advise fails.
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
    // Neither 0 nor 99 was ever issued as a cookie.
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);

    auto* one = new axhost::CEventSink(DIID__ISignEvents, "one", &log);
    auto* two = new axhost::CEventSink(DIID__ISignEvents, "two", &log);
    ASSERT_EQ(axhost::Connect(control, DIID__ISignEvents, one), S_OK);
    ASSERT_EQ(axhost::Connect(control, DIID__ISignEvents, two), S_OK);
    // Lists cookies in enumeration order, releasing each pUnk the enumerator hands out; an empty
    // list if EnumConnections fails.
    auto cookies = [&] {
        std::vector<DWORD> listed;
        IEnumConnections* connections = nullptr;
        if (point->EnumConnections(&connections) != S_OK) return listed;
        CONNECTDATA data;
        while (connections->Next(1, &data, nullptr) == S_OK) {
            listed.push_back(data.dwCookie);
            data.pUnk->Release();
        }
        connections->Release();
        return listed;
    };
    EXPECT_EQ(cookies(), (std::vector<DWORD>{1, 2}));
    EXPECT_EQ(point->Unadvise(1), S_OK);
    EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION) << "already disconnected";
    EXPECT_EQ(cookies(), (std::vector<DWORD>{2}));
    // Reconnecting takes the freed slot 1 again, and enumeration follows slot order, so the list
    // is back to 1, 2.
    ASSERT_EQ(axhost::Connect(control, DIID__ISignEvents, one), S_OK);
    EXPECT_EQ(one->cookie, 1u) << "the freed slot again";
    EXPECT_EQ(cookies(), (std::vector<DWORD>{1, 2}));
    point->Release();
    one->Release();
    two->Release();
}

}  // namespace
