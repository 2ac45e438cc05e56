// resolution.cpp - turns the tracked rows of the six wedges into three resolution values.
#include <math.h>
#include <stdint.h>

#include "context/context.h"
#include "iq_num.h"
#include "readout/readout.h"

namespace {

// The scale printed along one wedge: `start` at its start row, `start` + `span` at the end of
// its tracked length.
struct WedgeScale {
    double start;
    double span;
};

// Indexed by slot (group * 2 + wedge). The diagonal wedge 0 spans 500, not 1500.
constexpr WedgeScale kScales[IQ_SLOT_COUNT] = {
    {500.0, 1500.0}, {100.0, 500.0}, {500.0, 1500.0},
    {100.0, 500.0},  {500.0, 500.0}, {100.0, 500.0},
};

// Readings above this are beyond any wedge's scale and are not trusted.
constexpr uint32_t kMaxValue = 10000;

// The value of one wedge in out->value, with the decision whether it counts.
void WedgeValue(const WedgeTrack& track, uint32_t group, const WedgeScale& scale,
                double imageHeight, double chartSpan, WedgeReading* out) {
    const uint32_t s = track.startRow;
    const uint32_t f = track.firstLossRow;
    const uint32_t e = track.endRow;
    *out = {IQ_READ_NO_LOSS, 0, 0.0};
    if (!(s < f)) return;
    out->decision = IQ_READ_NO_END;
    if (!(s < e)) return;

    // Tracked length in rows (wraps to 0 only for a wedge running over all 2^32 rows).
    double tracked = IQ_Dbl(e - s + 1u);
    const double lost = IQ_Dbl(f - s);

    // A wedge lost soon after its start would otherwise read far beyond its own scale: never
    // divide by less than the length the chart itself gives the wedge.
    const double shortest = group == 2 ? chartSpan * IQ_DIAGONAL_FACTOR : chartSpan;
    if (tracked < shortest) tracked = shortest;

    const double base = (imageHeight * 0.3) / tracked;
    const double reading = (lost * scale.span) / tracked + scale.start;
    double r = base * reading;
    if (group == 2) r = r * IQ_DIAGONAL_FACTOR;
    out->reading = r;

    // Not a number, negative, or too large for 32 bits: keeping the low bits would give an
    // arbitrary value.
    out->decision = IQ_READ_NOT_A_VALUE;
    if (isnan(r) || r < 0.0 || r >= IQ_TWO_TO_32) return;
    out->value = IQ_Trunc32(r);
    out->decision = out->value > kMaxValue ? IQ_READ_ABOVE_LIMIT : IQ_READ_ACCEPTED;
}

}  // namespace

IqStatus IQ_ComputeResolution(const AnalysisContext* ctx, uint32_t results[3]) {
    return IQ_ComputeResolutionDetail(ctx, results, nullptr);
}

IqStatus IQ_ComputeResolutionDetail(const AnalysisContext* ctx, uint32_t results[3],
                                    WedgeReading readings[IQ_SLOT_COUNT]) {
    if (ctx == nullptr || results == nullptr) return IQ_BAD_PARAM;

    const double imageHeight = IQ_Dbl(ctx->color.height);
    uint32_t values[3];
    for (uint32_t g = 0; g < 3; ++g) {
        values[g] = 0;
        for (uint32_t w = 0; w < 2; ++w) {
            const uint32_t slot = g * 2 + w;
            WedgeReading reading;
            WedgeValue(ctx->slots[slot].track, g, kScales[slot], imageHeight, ctx->chartSpan,
                       &reading);
            if (readings != nullptr) readings[slot] = reading;
            if (reading.decision != IQ_READ_ACCEPTED) continue;
            if (reading.value > values[g]) values[g] = reading.value;
        }
    }
    for (uint32_t g = 0; g < 3; ++g) results[g] = values[g];
    return IQ_OK;
}
