#include "drawing.h"

#include <cstdint>
#include <cstring>

const char kSignCaption[] = "Orvalen\xC7\xA9\xC3\xFB\xBF\xD8\xBC\xFE";

HRESULT SignDraw(HDC dc, const RECTL& bounds) {
    RECT rect = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    if (GetDeviceCaps(dc, TECHNOLOGY) == DT_METAFILE) {
        return SignOnDraw(dc, rect);
    }
    LPtoDP(dc, reinterpret_cast<POINT*>(&rect), 2);
    const int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    const HRESULT hr = SignOnDraw(dc, rect);
    // Only the state saved here: a failed SaveDC must not pop a state of the caller's.
    if (saved != 0) {
        RestoreDC(dc, saved);
    }
    return hr;
}

HRESULT SignOnDraw(HDC dc, const RECT& bounds) {
    // GetClipRgn copies the clip region into a region that exists already (1: copied, 0: the DC
    // has none).
    HRGN saved = CreateRectRgn(0, 0, 0, 0);
    const bool hadClip = saved != nullptr && GetClipRgn(dc, saved) == 1;
    // Narrowed, not replaced: the picture stays inside a clip region the caller has set.
    bool clipped = false;
    if (HRGN clip = CreateRectRgnIndirect(&bounds)) {
        clipped = (hadClip ? ExtSelectClipRgn(dc, clip, RGN_AND) : SelectClipRgn(dc, clip)) != ERROR;
        DeleteObject(clip);  // the DC keeps a copy
    }

    Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    // The middle, without overflow for any coordinates.
    const int x = static_cast<int>((static_cast<int64_t>(bounds.left) + bounds.right) / 2);
    const int y = static_cast<int>((static_cast<int64_t>(bounds.top) + bounds.bottom) / 2);
    TextOutA(dc, x, y, kSignCaption, static_cast<int>(std::strlen(kSignCaption)));

    if (clipped) {
        SelectClipRgn(dc, hadClip ? saved : nullptr);
    }
    if (saved != nullptr) {
        DeleteObject(saved);
    }
    return S_OK;
}
