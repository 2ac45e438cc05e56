// level.h - levelled and exposure-normalised frames: the chart's rectangle resampled.
//
// A chart photographed a few degrees off level, or too dark, too bright or too flat for the
// analysis, can still be read from a resampled copy of its rectangle: turned back by the
// tilt its bar shows (windowed-sinc interpolation around the bar's centre) and its levels
// mapped from the chart's own ink and paper onto the levels the analysis expects. Such frames are
// only proposed when the chart does not read well as it stands; a photograph that reads as
// it stands, level, is never resampled.
#ifndef IQ_FIND_LEVEL_H
#define IQ_FIND_LEVEL_H

#include <stdint.h>

#include "find/find.h"
#include "find/view.h"
#include "image/gray_source.h"
#include "iq_types.h"

// A chart that the locator accepts is read as it stands up to this tilt, and beyond it a
// levelled frame that reads as well is preferred to it: the real photograph turned 0.25
// degree reads within 1 % of its straight values, turned 0.5 degree its upright group reads
// 3 % low, turned 0.75 degree its quarter-turned group reads a wrong value (103, not 1718).
constexpr double IQ_LEVEL_TOLERANCE_DEGREES = 0.7;

// A chart that the locator does not accept as it is framed is levelled from this tilt on.
constexpr double IQ_LEVEL_MIN_DEGREES = 0.3;

// Frames are levelled up to this tilt; beyond it the bar is not taken for the chart's.
constexpr double IQ_LEVEL_MAX_DEGREES = 5.0;

// The levels the analysis expects of a chart: the ink and paper of the real photograph,
// which reads as it stands, measured as IQ_MeasureLevels measures them around its bar.
constexpr double IQ_EXPECTED_INK = 57.0;
constexpr double IQ_EXPECTED_PAPER = 217.0;

// Exposure (the paper's level against the expected one; a clipped paper, 250 or more, is not
// mapped) and contrast (the paper-to-ink distance against the paper's level, relative to
// the expected chart's) a normalised frame undoes: x0.3 to x2 and down to x0.4, with a
// margin for the measurement.
constexpr double IQ_NORMALISE_MIN_EXPOSURE = 0.25;
constexpr double IQ_NORMALISE_MAX_EXPOSURE = 2.5;
constexpr double IQ_NORMALISE_MIN_CONTRAST = 0.35;

// Whether a frame's pixels are resampled (levelled or normalised), not copied.
bool IQ_FrameResampled(const ChartFrame* frame);

// Appends to `found` a levelled copy of `base` (same turn and rectangle, turned back by its
// tilt around the bar's centre) when the tilt lies beyond IQ_LEVEL_TOLERANCE_DEGREES (a frame
// the locator `accepted`) or IQ_LEVEL_MIN_DEGREES (one it did not) and up to
// IQ_LEVEL_MAX_DEGREES, there is room, and no such frame is there yet. Returns whether it was
// added.
bool IQ_ProposeLevelled(const ChartFrame& base, bool accepted, ChartFind* found);

// The chart's ink and paper levels from the histogram of gray pixels around its bar (the bar
// candidate's box with a margin): the ink as the darkest tenth's mean, the paper as the
// brightest half's.
void IQ_LevelsOfHistogram(const uint64_t hist[256], double* ink, double* paper);

// Sets the frame's levels mapping, ink and paper onto the expected levels, with the exposure and
// contrast they show, and returns true, when these lie in the range undone and the mapping moves a
// level by a gray level or more; otherwise the frame is left as it is.
bool IQ_SetLevels(double ink, double paper, ChartFrame* frame);

// The frame's pixels of the photograph (width x height, `stride` bytes per row, B G R),
// resampled: each pixel of the frame's rectangle of the turned photograph taken from the
// point its levelled position turns back to (each channel interpolated with a six-lobe
// windowed sinc, down the columns and then across, each direction once; a sample beyond the
// photograph takes its nearest edge pixel), then mapped through the levels. `out` is an
// empty image; the caller owns out->pixels on IQ_OK. IQ_FAIL for a frame that is not
// resampled or a rectangle that does not lie in the turned photograph; IQ_NO_MEMORY.
IqStatus IQ_ResampleFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          const ChartFrame* frame, ColorImage* out);

namespace iq_level {

// How a frame's pixels are resampled. A levelled row is made in two passes of
// one-dimensional interpolation: the turn back by the angle (cos c, sin s) around the pivot
// takes the frame's point (X, Y) to (c dx - s dy, s dx + c dy) + pivot, dx and dy its
// offsets from the pivot. The first pass interpolates down each column A of the turned
// photograph that the row needs, at (s (A - pivotX) + dy) / c + pivotY, into `columns`
// (three channels each); the second across them at c dx - s dy + pivotX. Each direction is
// interpolated once. A frame that is only normalised maps the exact pixels through `lut`.
struct FrameResampling {
    iq_find::View view;
    bool levelled;
    double* kernel;
    double c;
    double s;
    double pivotX;
    double pivotY;
    double gain;
    double offset;
    double* columns;  // room for the frame's width + 14 columns
    uint8_t lut[256];
    // A bound on how far interpolation reaches beyond its samples' range: a levelled
    // channel lies within [lo - spill (hi - lo), hi + spill (hi - lo)] of the range lo .. hi
    // of the pixels it is interpolated from (before the levels and the rounding).
    double spill;
};

}  // namespace iq_level

// A resampled frame's gray pixels made as they are asked for: each pixel the gray of the
// pixel IQ_ResampleFrame makes at its place (its value depends on nothing else), so a stage
// reading a few rows and windows of a frame costs those pixels' resampling only.
struct ResampledGray {
    iq_level::FrameResampling resampling;
    Rect rect;         // the frame's rectangle of the turned photograph
    uint8_t* line;     // room for one row of the frame, B G R
    ColorImage sizes;  // the frame's sizes, no pixels
    GrayRectMaker maker;
    // The bar scan's source (IQ_OpenResampledDarkSource): its threshold and maker, and the
    // channel ranges of 8 x 8 cells of the turned photograph around its window, each
    // measured when first needed: 8 bytes a cell (measured, then the least and the most of
    // B, G and R), cell (i, j) from column cellX + 8 i and row cellY + 8 j on.
    uint8_t dark;
    GrayRectMaker darkMaker;
    uint8_t* cells;
    int64_t cellX;
    int64_t cellY;
    uint32_t cellsAcross;
    uint32_t cellsDown;
};

// Opens `out` on the frame of the photograph (which must stay there until it is closed), with
// IQ_ResampleFrame's checks and statuses; on IQ_OK the caller closes it.
IqStatus IQ_OpenResampledGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                              const ChartFrame* frame, ResampledGray* out);

// The gray source of an opened frame (which must stay where it is while the source is read).
GraySource IQ_ResampledGraySource(const ResampledGray* gray);

// A source of the opened frame's size for a reader that only asks of each pixel whether it
// lies at or below `dark` (the chart locator's bar scan): each pixel it gives does exactly
// where the frame's gray pixel (IQ_ResampledGraySource) does, and is 0 or 255 when its block
// was settled without it. A levelled frame is settled in blocks of pixels from bounds on what
// interpolation makes of the photograph's pixels around them (their range in each channel,
// widened by the kernel's spill, then the levels and the gray conversion, each monotonic);
// only the blocks the bounds leave open are resampled. Other frames give their gray pixels.
// The ranges the bounds take are kept per cell of the photograph around `window` (a
// rectangle of the frame; null: none kept), where the reader is to read. `gray` must stay
// where it is while the source is read; IQ_CloseResampledGray frees what this allocates.
// IQ_BAD_PARAM for a null pointer, IQ_NO_MEMORY.
IqStatus IQ_OpenResampledDarkSource(ResampledGray* gray, uint8_t dark, const Rect* window,
                                    GraySource* out);

// Frees what IQ_OpenResampledGray allocated; safe on a zeroed or closed one.
void IQ_CloseResampledGray(ResampledGray* gray);

#endif  // IQ_FIND_LEVEL_H
