// context.h - the analysis context and the wedge edit lists: what every stage reads and
// writes, below the stages and above the image layer.
#ifndef IQ_CONTEXT_H
#define IQ_CONTEXT_H

#include <stdint.h>

#include "image/image.h"
#include "iq_types.h"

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
//
// With IQ_GRAY_WHOLE the stages read ctx->gray; with IQ_GRAY_ON_DEMAND no gray image of the
// whole frame exists and these convert what a stage reads straight from the color pixels
// or the file's rows (ctx->rowFile), with the same values and statuses.

// The source of the context's gray pixels on demand.
GraySource IQ_GraySourceOf(const AnalysisContext* ctx);

// The wedge image of `slot` (its region in ctx->slots), as IQ_CutWedge cuts it from
// ctx->gray.
IqStatus IQ_CutSlotWedge(AnalysisContext* ctx, uint32_t slot, GrayImage* wedge, bool* inside);

// A copy of `rect` of the gray image, as IQ_CropGray makes it from ctx->gray.
IqStatus IQ_CutContextGray(AnalysisContext* ctx, const Rect* rect, GrayImage* dst);

// Appends an edit at the newest end of `list` (a sentinel; never null). Keeps the low 8
// bits of `value`. On IQ_NO_MEMORY the list is unchanged.
IqStatus IQ_PushEdit(PixelEditList list, uint32_t x, uint32_t y, uint32_t value);

// Removes and frees every edit of row `row` with fromX < x < toX (strict, unsigned).
IqStatus IQ_RemoveEdits(PixelEditList list, uint32_t row, uint32_t fromX, uint32_t toX);

#endif  // IQ_CONTEXT_H
