// find.h - finds the chart in a photograph at any quarter turn and size, and re-frames it.
//
// The analysis expects the chart upright and filling the frame's height, its reference bar
// near the frame's middle column. The finder looks for that bar in a reduced gray copy of
// the photograph at each of the four quarter turns, measures it on the full-resolution
// pixels, and derives the rectangle that frames the chart the way the analysis expects it.
// Re-framing is lossless: the pixels of that rectangle of the turned photograph, copied;
// only the levelled and normalised frames of find/level.h are resampled.
#ifndef IQ_FIND_H
#define IQ_FIND_H

#include <stdint.h>

#include "image/gray_source.h"
#include "image/turns.h"  // IQ_TurnedSize, IQ_UnturnPoint for the frames
#include "iq_types.h"
#include "iq_work.h"

// Most frames the finder proposes for one photograph: exact ones, and with levelling the
// resampled ones beside them.
constexpr uint32_t IQ_FIND_MAX_FRAMES = 8;

// The printed chart's own lean: its bar's top lies a tenth of the bar's height right of its
// bottom, atan(0.1) in degrees (the real photograph, whose frame corners are level to 0.1
// degree, measures 5.71). The renderer draws the printed lean in whole pixels (32 in 323 rows
// at 1080), so a level rendering reads within about 0.1 degree of level.
constexpr double IQ_BAR_LEAN_DEGREES = 5.710593137499643;

// Tilts beyond this many degrees put some wedges beyond reading.
constexpr double IQ_TILT_LIMIT_DEGREES = 0.5;

// Where the chart stands in a photograph and how to frame it for the analysis.
struct ChartFrame {
    // Clockwise quarter turns (0 to 3) that stand the photograph's chart upright.
    uint32_t turn;
    // The photograph after that turn: its width and height swap for an odd turn.
    uint32_t turnedWidth;
    uint32_t turnedHeight;
    // The chart's frame, in pixels of the turned photograph (x, y its top-left pixel).
    Rect rect;
    // The reference bar as measured in the turned photograph: first and last row, rows.
    uint32_t barTop;
    uint32_t barHeight;
    // The bar's lean in degrees, top to the right positive, and the chart's tilt: the lean
    // less the chart's own lean (positive when the chart is turned clockwise).
    double leanDegrees;
    double tiltDegrees;
    // The photograph reads as it stands: turn 0, rect the whole photograph.
    bool asIs;
    // The bar's centre in the turned photograph (0, 0 when no bar was measured).
    double pivotX;
    double pivotY;
    // A resampled frame (find/level.h), never the frame of a photograph that reads as it
    // stands: levelled, the rectangle's pixels turned back by levelDegrees (the tilt,
    // clockwise positive) around the pivot; normalised, every channel mapped to
    // v x levelsGain + levelsOffset, from the chart's ink and paper levels measured, the
    // exposure and contrast they show against the expected chart's. With levelling on, the
    // ink and paper levels around the bar are measured for every frame (0 when not).
    bool levelled;
    double levelDegrees;
    bool normalised;
    double levelsGain;
    double levelsOffset;
    double inkLevel;
    double paperLevel;
    double exposure;
    double contrast;
};

// What a search found, best guess first, and the work it took.
struct ChartFind {
    uint32_t count;  // frames the chart locator accepts; 0: no chart found
    ChartFrame frames[IQ_FIND_MAX_FRAMES];
    // Pixels read or written by the search, full-resolution and reduced: the gray copy, the
    // reduced copy, two labelling passes over it, a copy per frame tried (at most 8) and the
    // rows around each bar measured. About 3 to 6 times the photograph's pixel count when it
    // does not read as it stands, little more than 1 when it does.
    uint64_t work;
    // With IQ_FIND_NORMALISE, when the photograph does not read as it stands: the ink and
    // paper levels of its middle half (as IQ_LevelsOfHistogram takes them from its gray
    // pixels), 0 when not measured.
    double photoInk;
    double photoPaper;
};

// Where the frame lies in the photograph as it stands (an upright rectangle there too), and
// which side of the photograph the chart's top faces: 0 top, 1 right, 2 bottom, 3 left.
// Either output may be null.
void IQ_FrameInPhotograph(uint32_t width, uint32_t height, const ChartFrame* frame, Rect* rect,
                          uint32_t* chartTop);

// Searches `bgr` (width x height pixels, rows top to bottom, `stride` bytes each, B G R) for
// the chart. When the chart locator accepts the photograph as it stands, the single frame
// is the whole photograph with asIs set, and nothing else is searched. Otherwise the frames
// are those in which the locator accepts the re-framed pixels, the whole turned photograph
// first, then rectangles derived from the bar. IQ_BAD_PARAM for a null pointer or a stride
// shorter than a row; IQ_FAIL for an image too large to address in 32 bits; IQ_NO_MEMORY.
IqStatus IQ_FindChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                      ChartFind* found);

// Options of IQ_FindChartWith.
enum : uint32_t {
    // Also propose levelled frames where the bar shows a tilt (find/level.h).
    IQ_FIND_LEVEL = 1,
    // Where nothing is found, search again with the levels normalised.
    IQ_FIND_NORMALISE = 2,
    // The caller has learnt from IQ_FindAsItStands, with the same other options and pixels,
    // that the locator refuses the photograph as it stands: that step is not taken again
    // (it would refuse it again, adding nothing to the search).
    IQ_FIND_REFUSED_AS_IT_STANDS = 4,
};

// IQ_FindChart with options; IQ_FindChart proposes exact frames only (options 0).
IqStatus IQ_FindChartWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t options, ChartFind* found);

// The search's gray copy of a photograph and its reduced copy, made ahead of the search
// from rows as the caller hands them over (IQ_MakeFindCopies).
struct FindCopies {
    GrayImage gray;
    GrayImage small;
    bool counted;  // middle: the counts of the middle half (with IQ_FIND_NORMALISE)
    uint32_t middle[4][256];
    // The labels of the reduced copy's dark pixels, rows 0 .. labelled - 1 labelled as
    // they were made (null: none).
    int32_t* labels;
    uint32_t labelled;
};

// Rows of the photograph handed over by the caller: rows y .. y + n - 1, row y at *first,
// rows *stride bytes apart (B G R), staying valid and in place until the search is done.
// IQ_OK, or the status to stop with.
struct FindRowSupply {
    IqStatus (*rows)(void* user, uint32_t y, uint32_t n, const uint8_t** first, size_t* stride);
    void* user;
};

// Makes the copies IQ_FindChartOn with `options` (IQ_FIND_REFUSED_AS_IT_STANDS among
// them) would make of a width x height photograph, from its rows asked of `supply` a band at
// a time, from the band of row `from` on to the bottom, then from the top; each band made
// on the caller's threads (`workers`) while the next is asked for. IQ_FAIL (nothing made)
// for a photograph the search would not reduce; the supply's status when it fails;
// IQ_NO_MEMORY. Whatever the outcome, release with IQ_FreeFindCopies.
IqStatus IQ_MakeFindCopies(const FindRowSupply* supply, uint32_t width, uint32_t height,
                           uint32_t options, uint32_t from, const IqWorkers* workers,
                           FindCopies* copies);
void IQ_FreeFindCopies(FindCopies* copies);

// IQ_FindChartWith handing the parts of the search that do not depend on one another to
// the caller's threads (`workers`; null: none): the same frames, work and levels. With
// `made` (may be null; only with IQ_FIND_REFUSED_AS_IT_STANDS), the copies made of the same
// pixels by IQ_MakeFindCopies with the same options, taken over by the search.
IqStatus IQ_FindChartOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                        uint32_t options, const IqWorkers* workers, FindCopies* made,
                        ChartFind* found);

// The first step of IQ_FindChartWith, on the gray pixels of a width x height photograph
// read through `src`: whether the chart locator accepts it as it stands (*accepted), and
// then the frames IQ_FindChartWith gives (the exact one, with IQ_FIND_LEVEL its levels and
// a levelled frame beside it), the same work counted. Reads only the rows and columns the
// locator and the bar's measurement read. When not accepted, `found` holds no frame and
// the search must go on with the whole photograph (IQ_FindChartWith). IQ_BAD_PARAM,
// IQ_FAIL for an empty or too large size, IQ_NO_MEMORY.
IqStatus IQ_FindAsItStands(const GraySource* src, uint32_t width, uint32_t height, uint32_t options,
                           ChartFind* found, bool* accepted);

// Whether `frame` can be cut from the W x H photograph `bgr` (rows `stride` bytes apart):
// IQ_BAD_PARAM for no pixels, no frame or rows shorter than W pixels; IQ_FAIL for a turn
// beyond three quarters, an empty photograph or rectangle, a rectangle outside the turned
// photograph or one of more than 2^32 - 1 bytes; else IQ_OK.
IqStatus IQ_CheckFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                       const ChartFrame* frame);

// Copies the frame's rectangle of the turned photograph into `out` (an empty image; the
// caller owns out->pixels on IQ_OK): exact pixels, three bytes each, rows back to back; a
// resampled frame's pixels as IQ_ResampleFrame (find/level.h) makes them.
// IQ_FAIL when the rectangle does not lie in the turned photograph.
IqStatus IQ_ReframeChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         const ChartFrame* frame, ColorImage* out);

// A value read in lines per rectangle height, in lines per picture height of the turned
// photograph: value x turnedHeight / rect.height, truncated (unsigned 64-bit arithmetic,
// saturated at 2^32 - 1). 0 stays 0; a frame whose rectangle is the whole turned photograph
// changes no value.
uint32_t IQ_ScaleToPicture(uint32_t value, const ChartFrame* frame);

#endif  // IQ_FIND_H
