// located.h - a rendered picture located by the library's own stages, for the renderer's tests.
#ifndef IQ_TEST_LOCATED_H
#define IQ_TEST_LOCATED_H

#include <stdint.h>
#include <string.h>

#include "chart/chart.h"
#include "chartgen.h"
#include "context/context.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "track/track.h"

namespace iqtest {

// A context holding a rendered picture, as the analysis builds it, located and released on
// destruction; the color buffer is the context's, freed as the exported function does.
class Located {
public:
    explicit Located(const chartgen::Picture& p) {
        memset(&ctx_, 0, sizeof ctx_);
        ColorImage color;
        color.width = p.width;
        color.height = p.height;
        color.bytesPerPixel = 3;
        color.pixelCount = p.width * p.height;
        color.dataSize = color.pixelCount * 3u;
        color.pixels = static_cast<uint8_t*>(IQ_Alloc(color.dataSize));
        if (color.pixels == nullptr) return;
        memcpy(color.pixels, p.bgr.data(), color.dataSize);
        init_ = IQ_InitContext(&color, &ctx_);
        if (ctx_.color.pixels == nullptr) IQ_Free(color.pixels);
        if (init_ == IQ_OK) locate_ = IQ_LocateChart(&ctx_);
    }
    ~Located() { (void)IQ_ReleaseAnalysis(&ctx_); }
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;

    IqStatus init() const { return init_; }
    IqStatus locate() const { return locate_; }
    AnalysisContext& ctx() { return ctx_; }

    // Cuts and turns the wedge image of a slot as the driver does and tracks it.
    IqStatus Track(uint32_t slot) {
        GrayImage wedge = {};
        bool inside = false;
        IqStatus st = IQ_CutWedge(&ctx_.gray, slot, &ctx_.slots[slot].region, &wedge, &inside);
        if (st == IQ_OK && !inside) st = IQ_FAIL;  // the crop's answer to a region outside
        if (st == IQ_OK) st = IQ_TrackWedge(&wedge, &ctx_.slots[slot].track);
        wedgeWidth_[slot] = wedge.width;
        (void)IQ_FreeGray(&wedge);
        return st;
    }
    // Cuts and turns the wedge image of a slot as the driver does, into the empty `wedge`.
    bool Cut(uint32_t slot, GrayImage* wedge) {
        bool inside = false;
        const bool ok =
            IQ_CutWedge(&ctx_.gray, slot, &ctx_.slots[slot].region, wedge, &inside) == IQ_OK &&
            inside;
        wedgeWidth_[slot] = wedge->width;
        return ok;
    }
    // The width of the wedge image of a slot, once cut or tracked.
    uint32_t wedgeWidth(uint32_t slot) const { return wedgeWidth_[slot]; }

private:
    AnalysisContext ctx_;
    IqStatus init_ = IQ_FAIL;
    IqStatus locate_ = IQ_FAIL;
    uint32_t wedgeWidth_[IQ_SLOT_COUNT] = {};
};

// The frame row (of the renderer's frame of `slot`) at the middle of row `row` of the located
// wedge image, at its middle column: where the library's row lies on the drawing.
inline double DrawnRowOf(const chartgen::ChartLayout& layout, Located& located, uint32_t slot,
                         uint32_t row) {
    const AnalysisContext& ctx = located.ctx();
    uint32_t x = 0, y = 0;
    if (!IQ_WedgeToImage(slot, &ctx.slots[slot].region, located.wedgeWidth(slot) / 2u, row,
                         ctx.gray.width, ctx.gray.height, &x, &y)) {
        return -1e9;
    }
    const chartgen::WedgeFrame& f = layout.wedges[slot].frame;
    return f.r0 + f.rx * (x + 0.5) + f.ry * (y + 0.5);
}

}  // namespace iqtest

#endif  // IQ_TEST_LOCATED_H
