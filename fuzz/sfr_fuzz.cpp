// sfr_fuzz.cpp - the slanted-edge response on regions sized and filled from the input.
//
// Input: width and height (a byte each: 3 + byte % 94 pixels), a flag byte (bit 0: draw a
// slanted edge from parameters, else tile the remaining bytes as pixels), the number of the
// allocation to fail (a byte, 0: none), then the edge's parameters (angle, blur, the two
// levels, the direction and the noise shift) and noise bytes, or the pixels.
//
// Checked on every run: the status is one the stage can give (IQ_NO_MEMORY only when the
// armed failure fired), no block is left, and on IQ_OK every output is finite and in its
// range: the response 1 (or 0 for a degenerate line spread) at zero frequency, the crossings
// within 0 to 1 cycle per pixel, the rows within the region. A run with a failing
// allocation is followed by two clean runs, which must agree with each other exactly.
#include <math.h>
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "sfr/sfr.h"

namespace {

struct Run {
    IqStatus status;
    IqSfrEdge edge;
};

Run Measure(const std::vector<double>& px, uint32_t w, uint32_t h, long failAt) {
    const long live = iqfuzz::LiveBlocks();
    Run r;
    memset(&r.edge, 0, sizeof r.edge);
    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    r.status = IQ_MeasureEdge(px.data(), w, h, &r.edge);
    const bool fired = failAt > 0 && iqfuzz::FailureFired();
    iqfuzz::FailNone();
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    FUZZ_CHECK(r.status == IQ_OK || r.status == IQ_FAIL || r.status == IQ_NO_MEMORY);
    if (r.status == IQ_NO_MEMORY) FUZZ_CHECK(fired);
    if (r.status != IQ_OK) return r;
    const IqSfrEdge& e = r.edge;
    const uint32_t along = e.horizontal != 0 ? w : h;
    FUZZ_CHECK(e.polarity == 1 || e.polarity == -1);
    FUZZ_CHECK(isfinite(e.angleDegrees) && fabs(e.angleDegrees) < 90.0);
    FUZZ_CHECK(isfinite(e.position) && isfinite(e.fitResidual) && e.fitResidual >= 0.0);
    FUZZ_CHECK(isfinite(e.dark) && isfinite(e.bright) && e.bright > e.dark);
    FUZZ_CHECK(isfinite(e.noise) && e.noise >= 0.0 && isfinite(e.contrast));
    FUZZ_CHECK(e.rowsUsed >= 1 && e.rowsUsed <= along);
    FUZZ_CHECK(e.sfr[0] == 0.0 || fabs(e.sfr[0] - 1.0) < 1e-9);
    for (uint32_t k = 0; k < IQ_SFR_POINTS; ++k) FUZZ_CHECK(isfinite(e.sfr[k]) && e.sfr[k] >= 0);
    for (const double f : {e.mtf50, e.mtf10, e.mtf50p}) FUZZ_CHECK(f >= 0.0 && f <= 1.0);
    FUZZ_CHECK((e.mtf50 == 0.0) == ((e.warnings & IQ_SFR_NO_MTF50) != 0));
    return r;
}

bool Same(const Run& a, const Run& b) {
    if (a.status != b.status) return false;
    if (a.status != IQ_OK) return true;
    const IqSfrEdge &x = a.edge, &y = b.edge;
    return x.horizontal == y.horizontal && x.polarity == y.polarity &&
           x.angleDegrees == y.angleDegrees && x.mtf50 == y.mtf50 && x.mtf10 == y.mtf10 &&
           x.mtf50p == y.mtf50p && x.warnings == y.warnings && x.rowsUsed == y.rowsUsed &&
           memcmp(x.sfr, y.sfr, sizeof x.sfr) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    const uint32_t w = 3u + in.U8() % 94u;
    const uint32_t h = 3u + in.U8() % 94u;
    const uint8_t flags = in.U8();
    const long failAt = in.U8();
    std::vector<double> px(static_cast<size_t>(w) * h, 0.0);
    if ((flags & 1u) != 0) {
        const double slope = (static_cast<int>(in.U8()) - 128) / 256.0;
        const double blur = 0.3 + in.U8() / 64.0;
        const double dark = in.U8() / 255.0, bright = in.U8() / 255.0;
        const bool turned = (in.U8() & 1u) != 0;
        const uint32_t shift = in.U8() % 9u;  // 8: no noise
        const uint8_t* noise = in.Rest();
        const size_t n = in.RestSize();
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const double u = turned ? y : x, v = turned ? x : y;
                const double across = turned ? h : w, alongLen = turned ? w : h;
                const double d = u - (across * 0.5 + slope * (v - alongLen * 0.5));
                double value = dark + (bright - dark) * 0.5 * erfc(-d / (blur * sqrt(2.0)));
                const size_t i = static_cast<size_t>(y) * w + x;
                if (shift < 8 && n != 0) value += ((noise[i % n] - 128) >> shift) / 255.0;
                px[i] = value;
            }
        }
    } else {
        const uint8_t* bytes = in.Rest();
        const size_t n = in.RestSize();
        for (size_t i = 0; i < px.size() && n != 0; ++i) px[i] = bytes[i % n] / 255.0;
    }
    if (failAt > 0) (void)Measure(px, w, h, failAt);
    const Run a = Measure(px, w, h, 0);
    const Run b = Measure(px, w, h, 0);
    FUZZ_CHECK(Same(a, b));
    iqfuzz::Note("sfr %ux%u status %d mtf50 %g warnings %u", w, h, static_cast<int>(a.status),
                 a.edge.mtf50, a.edge.warnings);
    return 0;
}
