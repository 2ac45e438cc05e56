// analyze.h - the driver of one analysis and the bodies of the two exported calls.
#ifndef IQ_API_ANALYZE_H
#define IQ_API_ANALYZE_H

#include <stdint.h>

#include "iq_types.h"

// Values of IQ_Analyze's mode: optimize is 0, every other value measures.
constexpr int32_t IQ_MODE_OPTIMIZE = 0;
constexpr int32_t IQ_MODE_MEASURE = 1;

// Zeroes the context, reads the BMP file and runs one pass (measure) or three passes
// (optimize) of locating, tracking and, when optimizing, repairing and applying edits.
// Whatever it built stays in the context for the caller to release (IQ_ReleaseAnalysis).
IqStatus IQ_Analyze(const char* path, int32_t mode, AnalysisContext* ctx);

// The same analysis on an image already loaded (a 24-bit ColorImage whose pixels came from
// IQ_Alloc): the context takes the pixels in its first pass, exactly as from IQ_ReadBmp.
IqStatus IQ_AnalyzeImage(const ColorImage* image, int32_t mode, AnalysisContext* ctx);
// The two ways through an analysis, with the same results on every input.
// IQ_VIA_REFERENCE: the whole file read into memory, the whole gray image converted by the
// double formula, as plain as the algorithm reads; the tests and fuzzers hold the other
// way against it. IQ_VIA_FAST: what the exported functions use; every stage converts only
// the gray pixels it reads, a measurement reads only those pixels' rows from the file,
// and the retouch writes in large blocks.
constexpr uint32_t IQ_VIA_REFERENCE = 0;
constexpr uint32_t IQ_VIA_FAST = 1;

// IQ_Analyze by the given way (IQ_Analyze itself goes IQ_VIA_FAST).
IqStatus IQ_AnalyzeVia(const char* path, int32_t mode, uint32_t via, AnalysisContext* ctx);

// The bodies of the two exported functions, with the same arguments and public results.
int32_t IQ_GetResolution(const char* path, uint32_t results[3]);
int32_t IQ_OptimizeResolution(const char* path);

// The same by the given way (IQ_VIA_REFERENCE or IQ_VIA_FAST).
int32_t IQ_GetResolutionVia(const char* path, uint32_t results[3], uint32_t via);
int32_t IQ_OptimizeResolutionVia(const char* path, uint32_t via);

#endif  // IQ_API_ANALYZE_H
