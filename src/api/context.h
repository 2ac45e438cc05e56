// context.h - the analysis context, the wedge edit lists and the exported entry points.
#ifndef IQ_API_CONTEXT_H
#define IQ_API_CONTEXT_H

#include <stdint.h>

#include "iq_types.h"

// Takes the loaded image into the context (only while the context holds no pixels: from
// then on the context owns the buffer), builds the gray image if there is none, and gives
// each slot its group, expectedEdges and an empty edit list. Nothing else is touched.
IqStatus IQ_InitContext(const ColorImage* image, AnalysisContext* ctx);

// Frees the gray pixels and every slot's edit list and edge table; the color pixels, the
// sizes and the plain fields stay. Safe on a zeroed or an already released context.
IqStatus IQ_ReleaseContext(AnalysisContext* ctx);

// Frees a gray image's pixels and zeroes its sizes.
IqStatus IQ_FreeGray(GrayImage* image);

// Appends an edit at the newest end of `list` (a sentinel; never null). Keeps the low 8
// bits of `value`. On IQ_NO_MEMORY the list is unchanged.
IqStatus IQ_PushEdit(PixelEditList list, uint32_t x, uint32_t y, uint32_t value);

// Removes and frees every edit of row `row` with fromX < x < toX (strict, unsigned).
IqStatus IQ_RemoveEdits(PixelEditList list, uint32_t row, uint32_t fromX, uint32_t toX);

// Values of IQ_Analyze's mode: optimize is 0, every other value measures.
constexpr int32_t IQ_MODE_OPTIMIZE = 0;
constexpr int32_t IQ_MODE_MEASURE = 1;

// Zeroes the context, reads the BMP file and runs one pass (measure) or three passes
// (optimize) of locating, tracking and, when optimizing, repairing and applying edits.
// Whatever it built stays in the context for the caller to release.
IqStatus IQ_Analyze(const char* path, int32_t mode, AnalysisContext* ctx);

// The two ways through an analysis, with the same results on every input.
// IQ_VIA_REFERENCE: the whole file read into memory, the whole gray image converted by the
// double formula, as plain as the algorithm reads; the tests and fuzzers hold the other
// way against it. IQ_VIA_FAST: what the exported functions use; every stage converts only
// the gray pixels it reads.
constexpr uint32_t IQ_VIA_REFERENCE = 0;
constexpr uint32_t IQ_VIA_FAST = 1;

// IQ_Analyze by the given way.
IqStatus IQ_AnalyzeVia(const char* path, int32_t mode, uint32_t via, AnalysisContext* ctx);

// The bodies of the two exported functions, with the same arguments and public results.
int32_t IQ_GetResolution(const char* path, uint32_t results[3]);
int32_t IQ_OptimizeResolution(const char* path);

// The same by the given way (IQ_VIA_REFERENCE or IQ_VIA_FAST).
int32_t IQ_GetResolutionVia(const char* path, uint32_t results[3], uint32_t via);
int32_t IQ_OptimizeResolutionVia(const char* path, uint32_t via);

#endif  // IQ_API_CONTEXT_H
