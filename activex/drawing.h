// The control's picture: a rectangle with the control's name centred on its baseline, drawn the
// same way in the control's window, through IViewObject::Draw and into a metafile.
#pragma once

#include <windows.h>

// "Orvalen签名控件" in the system code page the control is made for (GBK).
extern const char kSignCaption[];

// Draws the picture into bounds (logical units of dc). A screen or printer DC is set to device
// units for the call and given back as it was; a metafile keeps its own mapping.
HRESULT SignDraw(HDC dc, const RECTL& bounds);

// The picture itself, in the DC's current units, pen, brush and font: the DC's clip region is
// narrowed to bounds while drawing (intersected with the caller's, when it has one) and put back
// as it was.
HRESULT SignOnDraw(HDC dc, const RECT& bounds);
