// reframe.cpp - the chart's frame in the photograph, its pixels copied, and values scaled.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "find/find.h"
#include "find/level.h"
#include "find/view.h"
#include "image/turns.h"
#include "iq_alloc.h"
#include "iq_num.h"

using iq_find::TurnedView;
using iq_find::View;

// ---- The frame in the photograph ----

void IQ_FrameInPhotograph(uint32_t width, uint32_t height, const ChartFrame* frame, Rect* rect,
                          uint32_t* chartTop) {
    // Without a frame neither output is written, so the caller's values stay as they were.
    if (frame == nullptr) return;
    const Rect& r = frame->rect;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Two opposite corners are enough, since a quarter turn keeps the rectangle aligned to the
    // axes. It can swap which corner comes first, hence the minima and absolute differences below.
    // Both corners are inclusive: columns 10 and 14 differ by 4 and give a width of 5.
    IQ_UnturnPoint(width, height, frame->turn, r.x, r.y, &x0, &y0);
    IQ_UnturnPoint(width, height, frame->turn, r.x + r.width - 1u, r.y + r.height - 1u, &x1, &y1);
    if (rect != nullptr) {
        *rect = {std::min(x0, x1), std::min(y0, y1), (x0 > x1 ? x0 - x1 : x1 - x0) + 1u,
                 (y0 > y1 ? y0 - y1 : y1 - y0) + 1u};
    }
    // A clockwise quarter turn brings the left side up.
    static const uint32_t kTop[4] = {0, 3, 2, 1};
    if (chartTop != nullptr) *chartTop = kTop[frame->turn & 3u];
}

// ---- Re-framing ----

IqStatus IQ_CheckFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                       const ChartFrame* frame) {
    if (bgr == nullptr || frame == nullptr) return IQ_BAD_PARAM;
    // Widened to 64 bits so that three times a large width cannot wrap and pass the check.
    if (uint64_t{stride} < uint64_t{width} * 3u) return IQ_BAD_PARAM;
    if (frame->turn > 3u || width == 0 || height == 0) return IQ_FAIL;
    uint32_t tw = 0, th = 0;
    // The rectangle is in coordinates of the turned picture, so its bounds are checked against the
    // turned size.
    IQ_TurnedSize(width, height, frame->turn, &tw, &th);
    const Rect& r = frame->rect;
    if (r.width == 0 || r.height == 0 || !IQ_FitsWithin(r.x, r.width, tw) ||
        !IQ_FitsWithin(r.y, r.height, th)) {
        return IQ_FAIL;
    }
    if (uint64_t{r.width} * r.height * 3u > IQ_MAX32) return IQ_FAIL;
    return IQ_OK;
}

IqStatus IQ_ReframeChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         const ChartFrame* frame, ColorImage* out) {
    if (out == nullptr) return IQ_BAD_PARAM;
    const IqStatus st = IQ_CheckFrame(bgr, width, height, stride, frame);
    if (st != IQ_OK) return st;
    // The frame is checked before this branch, so both paths start from the same validated input.
    if (IQ_FrameResampled(frame)) return IQ_ResampleFrame(bgr, width, height, stride, frame, out);
    const Rect& r = frame->rect;
    const uint64_t count = uint64_t{r.width} * r.height;
    uint8_t* pixels = static_cast<uint8_t*>(IQ_AllocArray(count, 3u));
    if (pixels == nullptr) return IQ_NO_MEMORY;

    const View v = TurnedView(bgr, width, height, stride, 3u, frame->turn);
    for (uint32_t row = 0; row < r.height; ++row) {
        uint8_t* line = pixels + static_cast<size_t>(row) * r.width * 3u;
        const uint8_t* src = v.At(r.x, r.y + row);
        // A step of 3 bytes means the row's pixels lie side by side in reading order, so one copy
        // does. Other turns walk the source by stepX, keeping each pixel's three bytes in order.
        if (v.stepX == 3) {
            memcpy(line, src, static_cast<size_t>(r.width) * 3u);
            continue;
        }
        for (uint32_t c = 0; c < r.width; ++c, src += v.stepX) {
            line[3u * c] = src[0];
            line[3u * c + 1u] = src[1];
            line[3u * c + 2u] = src[2];
        }
    }
    *out = IQ_ColorImageOf(pixels, r.width, r.height);
    return IQ_OK;
}

// ---- Values ----

uint32_t IQ_ScaleToPicture(uint32_t value, const ChartFrame* frame) {
    // A zero height would divide by zero below, so the value comes back unscaled.
    if (frame == nullptr || frame->rect.height == 0) return value;
    // With turnedHeight 1000 and a frame 300 rows tall, 10 becomes 10000 / 300 = 33, the fraction
    // dropped.
    const uint64_t v = uint64_t{value} * frame->turnedHeight / frame->rect.height;
    return v > IQ_MAX32 ? static_cast<uint32_t>(IQ_MAX32) : static_cast<uint32_t>(v);
}
