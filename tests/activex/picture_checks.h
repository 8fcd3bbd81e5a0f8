// Checks of the control's picture in a bitmap, drawn into one by the test or captured from the
// display: the rectangle's outline in the DC's black pen, its inside in the white brush, and the
// caption "Orvalen签名控件" centred on its baseline in the middle.
#pragma once

#include <windows.h>

#include "dialog_user.h"

namespace axtest {

constexpr DWORD kBlack = 0x000000;
constexpr DWORD kWhite = 0xFFFFFF;

// The box of the pixels inside r that are neither white nor other (the caption's ink); empty
// (left >= right) when there are none.
RECT InkBox(const dialoguser::Picture& picture, const RECT& r, DWORD other);

// Expects the control's picture over bounds (picture coordinates). dc holds the font the
// control drew with (a DC's default), to measure the caption's width.
void ExpectSignPicture(const dialoguser::Picture& picture, const RECT& bounds, HDC dc);

}  // namespace axtest
