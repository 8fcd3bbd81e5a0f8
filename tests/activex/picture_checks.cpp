#include "picture_checks.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "control_client.h"

namespace axtest {

RECT InkBox(const dialoguser::Picture& picture, const RECT& r, DWORD other) {
    RECT box = {r.right, r.bottom, r.left, r.top};
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            const DWORD p = picture.At(x, y);
            if (p != kWhite && p != other) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
        }
    }
    return box;
}

void ExpectSignPicture(const dialoguser::Picture& picture, const RECT& bounds, HDC dc) {
    const LONG right = bounds.right - 1, bottom = bounds.bottom - 1;
    const LONG midX = (bounds.left + bounds.right) / 2, midY = (bounds.top + bounds.bottom) / 2;
    // The outline on the bounds' edges.
    for (LONG x : {bounds.left, midX, right}) {
        EXPECT_EQ(picture.At(x, bounds.top), kBlack) << "top edge at " << x;
        EXPECT_EQ(picture.At(x, bottom), kBlack) << "bottom edge at " << x;
    }
    EXPECT_EQ(picture.At(bounds.left, midY), kBlack) << "left edge";
    EXPECT_EQ(picture.At(right, midY), kBlack) << "right edge";
    EXPECT_EQ(picture.At(bounds.left + 3, bounds.top + 3), kWhite) << "the inside";

    // The caption, in the characters a reader sees (the control writes their GBK bytes): as wide
    // as their own extent, centred on the middle, its baseline on the middle line. The Latin
    // letters have no descenders; the Chinese ones reach a little below the baseline.
    const RECT inside = {bounds.left + 1, bounds.top + 1, right, bottom};
    const RECT ink = InkBox(picture, inside, kWhite);
    ASSERT_LT(ink.left, ink.right) << "no caption";
    const std::wstring caption = W("Orvalen签名控件");
    SIZE extent = {};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent));
    EXPECT_GE(ink.right - ink.left, extent.cx - 6) << "the whole caption, its Chinese characters included";
    EXPECT_LE(ink.right - ink.left, extent.cx + 1);
    EXPECT_LE(std::abs(ink.left + ink.right - 2 * midX), 4) << "centred: ink " << ink.left << ".." << ink.right;
    EXPECT_GE(ink.bottom, midY - 1) << "on the baseline";
    EXPECT_LE(ink.bottom, midY + 4) << "on the baseline";
    EXPECT_LT(ink.top, midY - 6) << "above the baseline";
}

}  // namespace axtest
