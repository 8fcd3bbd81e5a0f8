// The control's picture through IViewObject::Draw into a bitmap of the test's own, and through
// IDataObject as a metafile: the rectangle, the caption centred on its baseline, the clip region
// and the DC given back as they were; the view sink; hit tests.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>

#include <gtest/gtest.h>

#include "control_client.h"
#include "picture_checks.h"
#include "test_container.h"

using namespace axtest;

namespace {

// A colour the control draws with neither as outline nor fill, so untouched pixels stay
// distinguishable from black and white.
constexpr DWORD kBackground = 0x008080;  // what the bitmap holds before drawing (0x00RRGGBB)

// A 32-bit top-down bitmap in a memory DC, filled with kBackground.
class CCanvas {
public:
    CCanvas(int width, int height) : width(width), height(height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes the DIB top-down, so the pixel at (x, y) is m_bits[y * width +
        // x].
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_bits), nullptr, 0);
        m_old = SelectObject(dc, m_bitmap);
        // Written straight into the section's memory before any GDI call touches the DC.
        for (int i = 0; i < width * height; ++i) m_bits[i] = kBackground;
    }
    ~CCanvas() {
        // The original bitmap is selected back first, because a bitmap still selected into a DC
        // cannot be deleted.
        SelectObject(dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(dc);
    }
    // What the bitmap holds now.
    dialoguser::Picture Snapshot() const {
        // Flushes queued GDI drawing so the bits read below include it.
        GdiFlush();
        dialoguser::Picture picture;
        picture.width = width;
        picture.height = height;
        picture.pixels.assign(m_bits, m_bits + width * height);
        // The top byte is masked off so pixels compare against 0x00RRGGBB constants whatever GDI
        // left there.
        for (DWORD& p : picture.pixels) p &= 0xFFFFFF;
        return picture;
    }
    DWORD At(int x, int y) const { return Snapshot().At(x, y); }
    // Pixels changed outside a rectangle.
    int Changed(const RECT& outside) const {
        const dialoguser::Picture picture = Snapshot();
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const POINT p = {x, y};
                if (!PtInRect(&outside, p) && picture.At(x, y) != kBackground) ++n;
            }
        return n;
    }
    const int width, height;
    HDC dc = nullptr;

private:
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    DWORD* m_bits = nullptr;
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Dll(), nullptr);
        // The code page is checked before any drawing, because the picture checks run on a system
        // using code page 936.
        ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese code page";
        control = NewControl();
        ASSERT_NE(control, nullptr);
        view = Query<IViewObjectEx>(control, IID_IViewObjectEx);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        if (view) view->Release();
        if (control) control->Release();
        // After both releases, DllCanUnloadNow returning S_OK shows that the test left no object
        // or lock alive in the DLL.
        EXPECT_EQ(CallDllCanUnloadNow(), S_OK);
    }
    HRESULT Draw(HDC dc, const RECTL& bounds, DWORD aspect = DVASPECT_CONTENT) {
        // lindex -1 draws the whole picture. There is no target device, no information DC and no
        // continue callback, and bounds are in the DC's logical units.
        return view->Draw(aspect, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
    }
    CComScope com;
    ISign* control = nullptr;
    IViewObjectEx* view = nullptr;
};

TEST_F(ViewTest, DrawsTheRectangleWithTheCaptionCentredOnItsBaseline) {
    CCanvas canvas(300, 100);
    const RECTL bounds = {20, 10, 280, 90};
    ASSERT_EQ(Draw(canvas.dc, bounds), S_OK);
    ExpectSignPicture(canvas.Snapshot(), {20, 10, 280, 90}, canvas.dc);
    EXPECT_EQ(canvas.Changed({20, 10, 280, 90}), 0) << "nothing outside the bounds";
}

TEST_F(ViewTest, GivesTheClipRegionAndTheDcBackAsTheyWere) {
    CCanvas canvas(300, 100);
    // Without a clip region: none afterwards.
    ASSERT_EQ(Draw(canvas.dc, {20, 10, 280, 90}), S_OK);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // GetClipRgn returns 0 when the DC has no clip region. The text alignment and map mode are
    // checked at the DC's defaults, so any change made while drawing was undone.
    EXPECT_EQ(GetClipRgn(canvas.dc, region), 0);
    EXPECT_EQ(GetTextAlign(canvas.dc), static_cast<UINT>(TA_LEFT | TA_TOP));
    EXPECT_EQ(GetMapMode(canvas.dc), MM_TEXT);

    // With one: the same one afterwards, and nothing drawn outside it.
    CCanvas clipped(300, 100);
    // Only x below 150 may be painted. The top edge at y = 10 runs through both test points, so
    // (100,10) turns black and (200,10) must keep the background.
    HRGN clip = CreateRectRgn(0, 0, 150, 100);
    SelectClipRgn(clipped.dc, clip);
    ASSERT_EQ(Draw(clipped.dc, {20, 10, 280, 90}), S_OK);
    ASSERT_EQ(GetClipRgn(clipped.dc, region), 1);
    RECT box = {};
    GetRgnBox(region, &box);
    const RECT expected = {0, 0, 150, 100};
    EXPECT_TRUE(EqualRect(&box, &expected));
    EXPECT_EQ(clipped.At(200, 10), kBackground) << "the caller's clip held";
    EXPECT_EQ(clipped.At(100, 10), kBlack);
    DeleteObject(clip);
    DeleteObject(region);
}

TEST_F(ViewTest, ClipsTheCaptionToTheBounds) {
    CCanvas canvas(300, 100);
    // Bounds narrower than the caption: the caption is cut at them.
    ASSERT_EQ(Draw(canvas.dc, {130, 20, 170, 80}), S_OK);
    EXPECT_EQ(canvas.Changed({130, 20, 170, 80}), 0);
    // Searched one pixel inside the bounds, so the outline itself is left out and only the
    // caption's ink counts.
    const RECT ink = InkBox(canvas.Snapshot(), {131, 21, 169, 79}, kBackground);
    EXPECT_LT(ink.left, ink.right) << "the middle of the caption is there";
}

// Logical coordinates of a DC with its own origin are drawn where they lie on the device.
TEST_F(ViewTest, DrawsInTheCallersCoordinates) {
    CCanvas canvas(300, 100);
    // With the viewport origin at (40,5), logical (0,0) lands on device (40,5), and the last
    // logical pixel (199,79) lands on (239,84). The outline corners are checked there.
    SetViewportOrgEx(canvas.dc, 40, 5, nullptr);
    ASSERT_EQ(Draw(canvas.dc, {0, 0, 200, 80}), S_OK);
    EXPECT_EQ(canvas.At(40, 5), kBlack);
    EXPECT_EQ(canvas.At(239, 84), kBlack);
    EXPECT_EQ(canvas.Changed({40, 5, 240, 85}), 0);
    POINT origin = {};
    GetViewportOrgEx(canvas.dc, &origin);
    EXPECT_EQ(origin.x, 40) << "the caller's origin given back";
}

TEST_F(ViewTest, RefusesWhatItCannotDraw) {
    CCanvas canvas(50, 50);
    // Null bounds are refused, because a control drawn this way has no other source for where to
    // draw.
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG)
        << "a windowed control is told where to draw";
    EXPECT_EQ(Draw(canvas.dc, {0, 0, 50, 50}, DVASPECT_ICON), DV_E_DVASPECT);
    // The opaque aspect is accepted and drawn like the content.
    EXPECT_EQ(Draw(canvas.dc, {0, 0, 50, 50}, DVASPECT_OPAQUE), S_OK);
}

TEST_F(ViewTest, DataObjectGivesThePictureAsAMetafile) {
    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    // The metafile's extents follow the extent set here, as the checks on xExt and yExt show.
    SIZEL extent = {2000, 1000};
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    ole->Release();
    IDataObject* data = Query<IDataObject>(control, IID_IDataObject);
    ASSERT_NE(data, nullptr);
    // The fields are format, target device, aspect, lindex and storage medium.
    FORMATETC picture = {CF_METAFILEPICT, nullptr, DVASPECT_CONTENT, -1, TYMED_MFPICT};
    FORMATETC text = {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&picture), S_OK);
    EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
    STGMEDIUM medium = {};
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    ASSERT_EQ(data->GetData(&picture, &medium), S_OK);
    ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_MFPICT));
    auto* pict = static_cast<METAFILEPICT*>(GlobalLock(medium.hMetaFilePict));
    ASSERT_NE(pict, nullptr);
    EXPECT_EQ(pict->mm, MM_ANISOTROPIC);
    EXPECT_EQ(pict->xExt, 2000);
    EXPECT_EQ(pict->yExt, 1000);

    // Played over a 200 x 100 bitmap: the rectangle's outline on its edges.
    CCanvas canvas(200, 100);
    // A window of 2000 x 1000 logical units over a viewport of 200 x 100 pixels turns every 10
    // units into one pixel. The outline falls on the bitmap's left and top edges, and (10,10) lies
    // in the white inside.
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    SetWindowExtEx(canvas.dc, 2000, 1000, nullptr);
    SetViewportExtEx(canvas.dc, 200, 100, nullptr);
    EXPECT_TRUE(PlayMetaFile(canvas.dc, pict->hMF));
    GlobalUnlock(medium.hMetaFilePict);
    EXPECT_EQ(canvas.At(0, 50), kBlack);
    EXPECT_EQ(canvas.At(100, 0), kBlack);
    EXPECT_EQ(canvas.At(10, 10), kWhite);
    // With no release object in the medium, ReleaseStgMedium frees the metafile and its global
    // handle.
    ReleaseStgMedium(&medium);
    data->Release();
}

// Resized while inactive, the control tells the container's view sink that its picture changed.
TEST_F(ViewTest, ViewSinkHearsOfANewSize) {
    // A stack object whose reference count never frees it. Only content-aspect view changes are
    // counted.
    struct CSink : IAdviseSink {
        int changes = 0;
        LONG refs = 0;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            *object = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IAdviseSink) ? this : nullptr;
            if (*object) AddRef();
            return *object ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
        void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG) override { changes += aspect == DVASPECT_CONTENT; }
        void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
        void STDMETHODCALLTYPE OnSave() override {}
        void STDMETHODCALLTYPE OnClose() override {}
    } sink;
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST, &sink), S_OK);
    DWORD aspects = 0, flags = 0;
    IAdviseSink* given = nullptr;
    EXPECT_EQ(view->GetAdvise(&aspects, &flags, &given), S_OK);
    EXPECT_EQ(given, &sink);
    EXPECT_EQ(aspects, static_cast<DWORD>(DVASPECT_CONTENT));
    EXPECT_EQ(flags, static_cast<DWORD>(ADVF_PRIMEFIRST));
    // GetAdvise hands back the sink with a reference added; this release balances it.
    given->Release();

    IOleObject* ole = Query<IOleObject>(control, IID_IOleObject);
    SIZEL size = {3000, 1000};
    // A size different from the control's current one produces exactly one view change. The same
    // size again produces none, and the icon aspect is refused.
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(sink.changes, 1);
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
    EXPECT_EQ(sink.changes, 1) << "the same size again changes nothing";
    EXPECT_EQ(ole->SetExtent(DVASPECT_ICON, &size), E_FAIL);
    EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
    // Zero shows that every reference taken by SetAdvise was released by Close.
    EXPECT_EQ(sink.refs, 0) << "closing lets go of the view sink";
    ole->Release();
}

TEST_F(ViewTest, HitTestsCoverTheWholeRectangle) {
    const RECT bounds = {10, 10, 110, 60};
    DWORD hit = 0;
    // A point anywhere inside the bounds hits, not only on drawn ink. (5,35) lies left of the
    // bounds.
    EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, {60, 35}, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_HIT));
    EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, {5, 35}, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_OUTSIDE));
    // The overlapping rectangle shares x 100 to 109 and y 50 to 59 with the bounds; the other lies
    // wholly apart.
    const RECT overlapping = {100, 50, 200, 100}, apart = {200, 200, 210, 210};
    EXPECT_EQ(view->QueryHitRect(DVASPECT_CONTENT, &bounds, &overlapping, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_HIT));
    EXPECT_EQ(view->QueryHitRect(DVASPECT_CONTENT, &bounds, &apart, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_OUTSIDE));
    EXPECT_EQ(view->QueryHitPoint(DVASPECT_ICON, &bounds, {60, 35}, 0, &hit), E_FAIL);
    // The fields are structure size, extent mode and proposed size. Only the natural width is
    // checked.
    DVEXTENTINFO info = {sizeof(info), DVEXTENT_CONTENT, {0, 0}};
    SIZEL natural = {};
    EXPECT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &natural), S_OK);
    EXPECT_EQ(natural.cx, 5080);
}

}  // namespace
