// context.h - the analysis context and the wedge edit lists: what every stage reads and
// writes, below the stages and above the image layer.
#ifndef IQ_CONTEXT_H
#define IQ_CONTEXT_H

#include <stdint.h>

#include "image/gray_source.h"
#include "iq_types.h"

// What one analysis holds: the picture, the slots and every stage's diagnostics.
struct AnalysisContext {
    ColorImage color;
    GrayImage gray;
    WedgeSlot slots[IQ_SLOT_COUNT];
    // Length of the upright wedges in pixels as the locator measured the chart; the readout
    // never divides by a tracked length shorter than this (0 while no chart was located).
    double chartSpan;
    // What the tracker returned for each slot in the last pass (IQ_ERR_NO_START_ROW for a
    // slot whose region did not lie inside the image); read by diagnostics only.
    int32_t trackStatus[IQ_SLOT_COUNT];
    // The size of the wedge image each slot's tracker was given in the last pass (0 x 0 for
    // a slot that was not cut); diagnostics only.
    uint32_t wedgeWidth[IQ_SLOT_COUNT];
    uint32_t wedgeHeight[IQ_SLOT_COUNT];
    // What the locator decided in the last pass and the bar it measured; diagnostics only.
    int32_t locateOutcome;
    ChartBar bar;
    // The rectangles of gray pixels the locator read in the last pass (width 0: none): the
    // rows of the bar scan's window it had, and the anchor window. Its every decision rests
    // on these pixels and the picture's size alone.
    Rect locateRead[2];
    // Where the stages read their gray pixels, set and owned by the driver for the length
    // of an analysis. Null: the whole gray image `gray`, which IQ_InitContext then converts
    // by the reference formula. Otherwise `gray` gets its sizes but no pixels and each
    // stage has the rectangles it reads converted straight from the source's backend
    // (after the analysis, IQ_GraySourceOf falls back on the color pixels).
    const GraySource* source;
    // What the BMP reader decided (IqBmpOutcome) when the analysis read a file; diagnostics.
    int32_t readOutcome;
    // A measurement of the caller's pixels read where they lie: the view they are seen
    // through (base null otherwise), `color` holding only the sizes. Never freed.
    PixelView view;
    // Set by the driver for a measurement whose report reads more of the picture: the
    // locator then keeps the gray rows its bar scan converted (`scanRows`, at `scanRowsAt`
    // of the picture) instead of freeing them, and IQ_CutContextGray serves a rectangle
    // inside them from there while the analysis runs (the chart's ink, read from the middle
    // of the bar, lies inside them). Freed when the analysis ends and by IQ_ReleaseContext.
    bool keepScanRows;
    GrayImage scanRows;
    Rect scanRowsAt;
};
// Takes the loaded image into the context (only while the context holds no pixels: from
// then on the context owns the buffer), builds the gray image if there is none, and gives
// each slot its group, expectedEdges and an empty edit list. Nothing else is touched.
IqStatus IQ_InitContext(const ColorImage* image, AnalysisContext* ctx);

// Frees the gray pixels and every slot's edit list and edge table; the color pixels, the
// sizes and the plain fields stay. Safe on a zeroed or an already released context.
IqStatus IQ_ReleaseContext(AnalysisContext* ctx);

// Frees everything an analysis built: the color pixels (owned by the context since the
// first IQ_InitContext), then what IQ_ReleaseContext frees. Safe on a zeroed context.
IqStatus IQ_ReleaseAnalysis(AnalysisContext* ctx);

// ---- Gray pixels for the stages ----

// The source the stages read: ctx->source while the driver has set one; otherwise the whole
// gray image ctx->gray when it holds pixels, else the color pixels ctx->color or the view
// ctx->view (the context of a finished analysis on pixels in memory can still be read).
GraySource IQ_GraySourceOf(const AnalysisContext* ctx);

// A copy of `rect` of the context's gray image (IQ_CutGrayFrom of IQ_GraySourceOf).
IqStatus IQ_CutContextGray(AnalysisContext* ctx, const Rect* rect, GrayImage* dst);

// Frees the bar scan's kept rows once nothing more is cut from them (safe when none).
void IQ_FreeScanRows(AnalysisContext* ctx);

// The wedge image of `slot` (its region in ctx->slots), as IQ_CutWedge cuts it from the
// context's gray image.
IqStatus IQ_CutSlotWedge(AnalysisContext* ctx, uint32_t slot, GrayImage* wedge, bool* inside);

// Appends an edit at the newest end of `list` (a sentinel; never null). Keeps the low 8
// bits of `value`. On IQ_NO_MEMORY the list is unchanged.
IqStatus IQ_PushEdit(PixelEditList list, uint32_t x, uint32_t y, uint32_t value);

// Removes and frees every edit of row `row` with fromX < x < toX (strict, unsigned).
IqStatus IQ_RemoveEdits(PixelEditList list, uint32_t row, uint32_t fromX, uint32_t toX);

#endif  // IQ_CONTEXT_H
