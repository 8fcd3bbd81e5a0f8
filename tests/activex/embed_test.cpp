// The control in the platform's ATL control host (atl.dll: a window of class "AtlAxWin" named by
// the ProgID "Quorvan.Sign", as a page developer's container makes it): created from the
// registration, activated in place with its own window, painted on the display, resized,
// deactivated and released with the host window.
#include <windows.h>
#include <ocidl.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ax_host.h"
#include "control_client.h"
#include "dialog_user.h"
#include "picture_checks.h"

using namespace axtest;

namespace {

class AtlHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Dll(), nullptr) << "the DLL that the registration names";
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_TRUE(axhost::InitAtlHost()) << "atl.dll with its AtlAxWin window class";
    }
    void TearDown() override {
        frame.Destroy();
        EXPECT_EQ(CallDllCanUnloadNow(), S_OK) << "the host released the control";
        OleUninitialize();
    }
    // The host 320 x 100 inside a frame at (60, 60).
    void Embed() {
        ASSERT_TRUE(frame.Create(L"Quorvan.Sign", 60, 60, 340, 120));
        ASSERT_NE(frame.ControlWindow(), nullptr) << "the control is embedded and has its window";
    }
    // What the display shows of the control's window, once its picture is there (its four
    // corners in the outline's black).
    dialoguser::Picture Painted(HWND window) {
        dialoguser::Picture picture;
        auto painted = [&] {
            return dialoguser::CaptureWindow(window, &picture) && picture.width > 1 && picture.At(0, 0) == kBlack &&
                   picture.At(picture.width - 1, 0) == kBlack && picture.At(0, picture.height - 1) == kBlack &&
                   picture.At(picture.width - 1, picture.height - 1) == kBlack;
        };
        EXPECT_TRUE(axhost::PumpUntil(painted, 20000)) << "the control did not paint";
        return picture;
    }
    axhost::CHostFrame frame;
};

TEST_F(AtlHostTest, CreatedByProgIdAndActivatedInPlaceWithItsOwnWindow) {
    Embed();
    HWND window = frame.ControlWindow();
    IOleInPlaceObject* inPlace = nullptr;
    ASSERT_EQ(frame.Control(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
    HWND given = nullptr;
    EXPECT_EQ(inPlace->GetWindow(&given), S_OK);
    EXPECT_EQ(given, window) << "the host's child is the control's own window";
    inPlace->Release();

    EXPECT_EQ(GetParent(window), frame.Host());
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), 0x56000000u)
        << "WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN";
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), 0) << "no extended style";
    // Wine's host offers no ambient properties (its site has no IDispatch): an older OLE
    // container, in which in-place activation activates the user interface too.
    EXPECT_EQ(GetFocus(), window);
    RECT client = {}, host = {};
    GetClientRect(window, &client);
    GetClientRect(frame.Host(), &host);
    EXPECT_EQ(client.right, host.right);
    EXPECT_EQ(client.bottom, host.bottom);

    // The hosted object is the control, and the host can find its events the way containers do.
    IOleObject* ole = nullptr;
    ASSERT_EQ(frame.Control(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Sign));
    LPOLESTR type = nullptr;
    EXPECT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &type), S_OK);
    EXPECT_EQ(std::wstring(type ? type : L""), L"Sign Class") << "from the registration";
    CoTaskMemFree(type);
    IEnumOLEVERB* verbs = reinterpret_cast<IEnumOLEVERB*>(1);
    EXPECT_EQ(ole->EnumVerbs(&verbs), OLEOBJ_E_NOVERBS) << "the class registers no verbs";
    EXPECT_EQ(verbs, nullptr);
    IID events = GUID_NULL;
    EXPECT_EQ(axhost::DefaultSourceInterface(ole, &events), S_OK);
    EXPECT_TRUE(IsEqualIID(events, DIID__ISignEvents));
    ole->Release();
}

TEST_F(AtlHostTest, PaintsTheRectangleAndTheCentredCaption) {
    Embed();
    HWND window = frame.ControlWindow();
    const dialoguser::Picture picture = Painted(window);
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 100);
    HDC dc = GetDC(window);  // its default font is the one the control painted with
    ExpectSignPicture(picture, {0, 0, 320, 100}, dc);
    ReleaseDC(window, dc);
    if (const char* folder = std::getenv("QUORVAN_SCREENSHOTS")) {
        const std::wstring path = WindowsPath(W(folder)) + L"\\activex_embedded.png";
        EXPECT_TRUE(dialoguser::SaveScreenshot(frame.Frame(), path));
    }
}

TEST_F(AtlHostTest, ResizedWithItsHostAndPaintedAnew) {
    Embed();
    HWND window = frame.ControlWindow();
    Painted(window);
    frame.ResizeHost(200, 60);
    RECT client = {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 60);

    // The host tells the control its new extent, which the control keeps. Windows' host gives it
    // in HIMETRIC (pixels * 2540 / dpi); Wine's atl.dll computes it as pixels * 100 / dpi.
    IOleObject* ole = nullptr;
    ASSERT_EQ(frame.Control(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
    SIZEL extent = {};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    HDC screen = GetDC(nullptr);
    const int dpiX = GetDeviceCaps(screen, LOGPIXELSX), dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    auto hostExtent = [](LONG given, int pixels, int dpi) {
        return std::abs(given - MulDiv(pixels, 2540, dpi)) <= 1 || given == pixels * 100 / dpi;
    };
    EXPECT_TRUE(hostExtent(extent.cx, 200, dpiX)) << extent.cx;
    EXPECT_TRUE(hostExtent(extent.cy, 60, dpiY)) << extent.cy;
    ole->Release();

    const dialoguser::Picture picture = Painted(window);
    ASSERT_EQ(picture.width, 200);
    HDC dc = GetDC(window);
    ExpectSignPicture(picture, {0, 0, 200, 60}, dc);
    ReleaseDC(window, dc);
}

TEST_F(AtlHostTest, DestroyingTheHostDeactivatesAndReleasesTheControl) {
    Embed();
    HWND window = frame.ControlWindow();
    IOleInPlaceObject* inPlace = nullptr;
    ASSERT_EQ(frame.Control(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
    frame.Destroy();
    EXPECT_FALSE(IsWindow(window)) << "deactivated with the host";
    HWND given = reinterpret_cast<HWND>(1);
    EXPECT_EQ(inPlace->GetWindow(&given), E_FAIL);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(CallDllCanUnloadNow(), S_FALSE) << "still held here";
    inPlace->Release();
}

}  // namespace
