// Key events end to end: the control embedded in the platform's ATL host starts the monitor with
// the software USB key's PKCS#11 module; the softtoken tool pulls the key out and puts it back;
// the control fires CallBack(1) and CallBack(0) to the sinks connected to its events. The
// monitor starts once per process, so each case runs in a process of its own.
#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../softtoken/helpers.h"
#include "ax_host.h"
#include "control_client.h"
#include "test_container.h"

using namespace axtest;
using Calls = std::vector<std::string>;

namespace {

const std::wstring kSoftP11 = WindowsPath(W(SOFTTOKEN_P11_DLL));

HRESULT StartMonitoring(ISign* control, LONG delay, const std::wstring& library) {
    VARIANT callback;  // not read by the control
    VariantInit(&callback);
    V_VT(&callback) = VT_NULL;
    CBstrHolder dll(library.c_str());
    return control->StartUKeyMonitoring(callback, delay, dll.get());
}

// Lets the key's state settle while the thread's messages are delivered: the monitor polls every
// 50 ms, so nothing that was going to come stays away this long.
void Quiet() {
    axhost::PumpUntil([] { return false; }, 1500);
}

class KeyEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Dll(), nullptr);
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(RunToolCode("insert"), 0);
    }
    void TearDown() override {
        RunToolCode("insert");
        OleUninitialize();
    }
    // Pulls the key out or puts it back, and delivers messages until the log has grown to count
    // entries (or a generous time has passed).
    void Key(const char* action, size_t count) {
        ASSERT_EQ(RunToolCode(action), 0) << action;
        axhost::PumpUntil([&] { return log.size() >= count; }, 30000);
    }
    axhost::CEventSink* Sink(const char* name) { return new axhost::CEventSink(DIID__ISignEvents, name, &log); }
    Calls log;
};

TEST_F(KeyEvents, ReachEverySinkOfTheControlThatStartedTheMonitor) {
    ASSERT_TRUE(axhost::InitAtlHost());
    axhost::CHostFrame page;
    ASSERT_TRUE(page.Create(L"Quorvan.Sign", 60, 300, 260, 80));
    ISign* control = nullptr;
    ASSERT_EQ(page.Control(IID_ISign, reinterpret_cast<void**>(&control)), S_OK);
    // The events as a container finds them: the coclass's default source interface.
    IID events = GUID_NULL;
    ASSERT_EQ(axhost::DefaultSourceInterface(control, &events), S_OK);
    ASSERT_TRUE(IsEqualIID(events, DIID__ISignEvents));
    axhost::CEventSink* first = Sink("first");
    axhost::CEventSink* second = Sink("second");
    ASSERT_EQ(axhost::Connect(control, events, first), S_OK);
    ASSERT_EQ(axhost::Connect(control, events, second), S_OK);
    ASSERT_EQ(StartMonitoring(control, 50, kSoftP11), S_OK);

    // A second page, started later with its own settings, changes nothing and hears nothing.
    axhost::CHostFrame later;
    ASSERT_TRUE(later.Create(L"Quorvan.Sign", 360, 300, 260, 80));
    ISign* laterControl = nullptr;
    ASSERT_EQ(later.Control(IID_ISign, reinterpret_cast<void**>(&laterControl)), S_OK);
    axhost::CEventSink* other = Sink("other");
    ASSERT_EQ(axhost::Connect(laterControl, events, other), S_OK);
    ASSERT_EQ(StartMonitoring(laterControl, 10, L"Z:\\no\\such.dll"), S_OK);

    Key("remove", 2);
    Quiet();
    EXPECT_EQ(log, (Calls{"first(1)", "second(1)"})) << "pulled out: once per sink, in connection order";
    log.clear();

    // Clear leaves the monitor running; a sink that disconnects itself during the event does not
    // disturb the others.
    ASSERT_EQ(control->Clear(), S_OK);
    axhost::CEventSink* leaving = Sink("leaving");
    axhost::CEventSink* last = Sink("last");
    ASSERT_EQ(axhost::Connect(control, events, leaving), S_OK);
    ASSERT_EQ(axhost::Connect(control, events, last), S_OK);
    leaving->onCall = [&] { EXPECT_EQ(axhost::Disconnect(control, events, leaving), S_OK); };
    Key("insert", 4);
    Quiet();
    EXPECT_EQ(log, (Calls{"first(0)", "second(0)", "leaving(0)", "last(0)"})) << "put back: once per sink";
    log.clear();
    Key("remove", 3);
    Quiet();
    EXPECT_EQ(log, (Calls{"first(1)", "second(1)", "last(1)"}));
    log.clear();

    // The first page closes: its window is gone, and no other control takes its events over.
    control->Release();
    page.Destroy();
    ASSERT_EQ(RunToolCode("insert"), 0);
    Quiet();
    EXPECT_TRUE(log.empty()) << log.front();

    laterControl->Release();
    later.Destroy();
    for (axhost::CEventSink* sink : {first, second, other, leaving, last}) sink->Release();
    EXPECT_EQ(CallDllCanUnloadNow(), S_OK) << "the monitor thread holds no lock on the module";
}

// A control that starts the monitor before it is activated has no window to give it, so its
// page never hears of the key, even once the control has a window.
TEST_F(KeyEvents, MonitorStartedBeforeTheWindowExistsReachesNoSink) {
    CTestContainer container;
    ISign* control = NewControl();
    ASSERT_NE(control, nullptr);
    axhost::CEventSink* sink = Sink("sink");
    ASSERT_EQ(axhost::Connect(control, DIID__ISignEvents, sink), S_OK);
    ASSERT_EQ(StartMonitoring(control, 50, kSoftP11), S_OK);

    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    ASSERT_EQ(ole->SetClientSite(&container), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &container, 0, container.Window(), &container.pos), S_OK);
    IOleWindow* window = Query<IOleWindow>(control, IID_IOleWindow);
    HWND hwnd = nullptr;
    EXPECT_EQ(window->GetWindow(&hwnd), S_OK);
    window->Release();

    ASSERT_EQ(RunToolCode("remove"), 0);
    Quiet();
    ASSERT_EQ(RunToolCode("insert"), 0);
    Quiet();
    EXPECT_TRUE(log.empty()) << log.front();

    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    ole->Release();
    control->Release();
    sink->Release();
}

}  // namespace
