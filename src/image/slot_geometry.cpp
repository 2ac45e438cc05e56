// slot_geometry.cpp - the cut and turn of each slot's wedge image, and its inverse.
#include "image/slot_geometry.h"

#include "image/gray.h"
#include "image/turns.h"
#include "iq_num.h"

namespace {

// How each slot's wedge image is turned after the cut.
struct SlotTurn {
    bool turn;
    uint32_t direction;
    uint32_t kind;
};

constexpr SlotTurn kSlotTurns[IQ_SLOT_COUNT] = {
    {false, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},          // group 0, wedge 0: as it stands
    {false, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},          // group 0, wedge 1: as it stands
    {true, IQ_TURN_COUNTER_CLOCKWISE, IQ_TURN_QUARTER},   // group 1, wedge 0
    {true, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},           // group 1, wedge 1
    {true, IQ_TURN_CLOCKWISE, IQ_TURN_DIAGONAL},          // group 2, wedge 0
    {true, IQ_TURN_COUNTER_CLOCKWISE, IQ_TURN_DIAGONAL},  // group 2, wedge 1
};

// Gray image position of the wedge pixel (x, y) of `slot`, the inverse of the sampling
// above applied after the cut, worked out in 64 bits without wrap.
void WedgeToImage(uint32_t slot, const Rect& region, uint32_t x, uint32_t y, int64_t* outX,
                  int64_t* outY) {
    const int64_t rx = region.x;
    const int64_t ry = region.y;
    const int64_t rw = region.width;
    const int64_t rh = region.height;
    const int64_t xs = x;
    const int64_t ys = y;
    // Half steps of the 45-degree resampling, in unsigned integer division.
    const int64_t hx = x / 2u;
    const int64_t hy = static_cast<int64_t>((static_cast<uint64_t>(y) + 1u) / 2u);
    const bool xOdd = (x & 1u) != 0;
    const bool yOdd = (y & 1u) != 0;
    int64_t px = 0;
    int64_t py = 0;
    switch (slot) {
        case 0:
        case 1:
            px = rx + xs;
            py = ry + ys;
            break;
        case 2:  // quarter turn counter-clockwise
            px = rx + rw - 1 - ys;
            py = ry + xs;
            break;
        case 3:  // quarter turn clockwise
            px = rx + ys;
            py = ry + rh - 1 - xs;
            break;
        case 4:  // 45 degrees clockwise, from the square whose top-left is (rx, ry - rw + 1)
            px = rx + hx + hy;
            py = ry - hx + hy;
            if (xOdd && yOdd) py -= 1;
            if (xOdd && !yOdd) px += 1;
            break;
        default:  // 5: 45 degrees counter-clockwise, same square
            px = rx + rw - 1 + hx - hy;
            py = ry - rw + 1 + hx + hy;
            if (xOdd && yOdd) px += 1;
            if (xOdd && !yOdd) py += 1;
            break;
    }
    *outX = px;
    *outY = py;
}

}  // namespace

bool IQ_SlotCutRect(uint32_t slot, const Rect* region, uint32_t width, uint32_t height, Rect* cut) {
    if (region == nullptr || cut == nullptr || slot >= IQ_SLOT_COUNT) return false;
    if (region->width == 0 || region->height == 0) return false;
    if (slot / 2u < 2u) {
        *cut = *region;
    } else {
        const uint64_t side = static_cast<uint64_t>(region->width) + region->height - 1;
        if (static_cast<uint64_t>(region->y) + 1 < region->width) return false;
        if (side > IQ_MAX32) return false;
        cut->x = region->x;
        cut->y = region->y + 1 - region->width;
        cut->width = static_cast<uint32_t>(side);
        cut->height = static_cast<uint32_t>(side);
    }
    return IQ_FitsWithin(cut->x, cut->width, width) && IQ_FitsWithin(cut->y, cut->height, height);
}

namespace {

// The cut (by `cut`, a crop of the gray image's rectangle) and the turn of a slot's wedge
// image, for both kinds of source.
template <typename Cut>
IqStatus CutAndTurn(uint32_t width, uint32_t height, uint32_t slot, const Rect* region,
                    GrayImage* wedge, bool* inside, Cut cut) {
    Rect rect;
    *inside = IQ_SlotCutRect(slot, region, width, height, &rect);
    if (!*inside) return IQ_OK;
    IqStatus st = cut(&rect);
    if (st == IQ_OK && slot / 2u == 2u) {
        // The square stays the buffer; the resampling reads it with row length w + h - 1.
        wedge->width = region->width;
        wedge->height = region->height;
    }
    if (st == IQ_OK && kSlotTurns[slot].turn) {
        st = IQ_RotateGray(wedge, kSlotTurns[slot].direction, kSlotTurns[slot].kind);
    }
    if (st != IQ_OK) (void)IQ_FreeGray(wedge);
    return st;
}

}  // namespace

IqStatus IQ_CutWedge(const GrayImage* gray, uint32_t slot, const Rect* region, GrayImage* wedge,
                     bool* inside) {
    if (gray == nullptr) return IQ_BAD_PARAM;
    const GraySource whole = IQ_WholeGraySource(gray);
    return IQ_CutWedgeFrom(&whole, slot, region, wedge, inside);
}

IqStatus IQ_CutWedgeFrom(const GraySource* src, uint32_t slot, const Rect* region, GrayImage* wedge,
                         bool* inside) {
    uint32_t width = 0;
    uint32_t height = 0;
    if (!IQ_GraySourceSize(src, &width, &height) || region == nullptr || wedge == nullptr ||
        inside == nullptr) {
        return IQ_BAD_PARAM;
    }
    return CutAndTurn(width, height, slot, region, wedge, inside,
                      [&](const Rect* rect) { return IQ_CutGrayFrom(src, rect, wedge); });
}

bool IQ_WedgeToImage(uint32_t slot, const Rect* region, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t* outX, uint32_t* outY) {
    if (region == nullptr || outX == nullptr || outY == nullptr) return false;
    int64_t px = 0;
    int64_t py = 0;
    WedgeToImage(slot, *region, x, y, &px, &py);
    if (px < 0 || py < 0 || px >= static_cast<int64_t>(width) ||
        py >= static_cast<int64_t>(height)) {
        return false;
    }
    *outX = static_cast<uint32_t>(px);
    *outY = static_cast<uint32_t>(py);
    return true;
}