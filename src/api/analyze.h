// analyze.h - the driver of one analysis and the bodies of the two exported calls.
#ifndef IQ_API_ANALYZE_H
#define IQ_API_ANALYZE_H

#include <stdint.h>

#include "image/gray_source.h"
#include "iq_types.h"

// Values of IQ_Analyze's mode: optimize is 0, every other value measures.
constexpr int32_t IQ_MODE_OPTIMIZE = 0;
constexpr int32_t IQ_MODE_MEASURE = 1;

// The ways a BMP file is read, with the same results on every input.
// IQ_VIA_REFERENCE: the whole file read into memory, the whole gray image converted by the
// double formula, as plain as the algorithm reads; the tests and fuzzers hold the other
// way against it. IQ_VIA_FAST: what the exported functions and the report tier use; every
// stage converts only the gray pixels it reads, a measurement reads only those pixels' rows
// from the file, and the retouch writes in large blocks.
constexpr uint32_t IQ_VIA_REFERENCE = 0;
constexpr uint32_t IQ_VIA_FAST = 1;

// What an analysis reads: a BMP file (`path`, read `via` one of the ways above), or, with a
// null path, colour pixels already in memory (`pixels`: a 24-bit image whose buffer came
// from IQ_Alloc; the analysis takes it over, whatever its result).
// `given` (may be null): the wedges' regions given by hand, read instead of locating the
// chart (never set by the exported calls).
struct GivenChart;
struct AnalysisSource {
    const char* path;
    uint32_t via;
    ColorImage pixels;
    const GivenChart* given;
    // Not null (with a null path): the pixels are the caller's, seen through this view,
    // read where they lie by a measurement and never freed or written (a retouch is
    // refused with IQ_BAD_PARAM); `pixels` is unused.
    const PixelView* view;
    // Not null: the pixels come from this reader (`pixels` holds only the sizes, a null
    // path); a measurement asks it only for the rows its stages read. A retouch is refused.
    const ColorRowReader* reader;
};

AnalysisSource IQ_FileSource(const char* path, uint32_t via);
AnalysisSource IQ_PixelSource(const ColorImage& pixels);
// The caller's pixels seen through `view` (which need only last the call).
AnalysisSource IQ_ViewSource(const PixelView* view);
// A view of a whole picture of width x height pixels, rows `stride` bytes apart.
PixelView IQ_PictureView(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride);
// The rows of a `sizes.width` x `sizes.height` picture, asked of `reader` as they are read.
AnalysisSource IQ_ReaderSource(const ColorRowReader* reader, const ColorImage& sizes);

// Looks at an analysis once its passes ran (`status` their result), while its source is
// still open: the stages' gray pixels can still be read through the context. `wedge` (may
// be null), in a measurement, looks at each slot's cut and turned wedge image once the
// tracker followed it (its track in ctx->slots), before the image is freed; it may take the
// image over (its pixels then its own to free with IQ_FreeGray) by zeroing *image.
struct AnalysisInspector {
    void (*inspect)(void* user, IqStatus status, AnalysisContext* ctx);
    void* user;
    void (*wedge)(void* user, AnalysisContext* ctx, uint32_t slot, GrayImage* image);
};

// Zeroes the context, reads the source and runs one pass (measure) or three passes
// (optimize) of locating, tracking and, when optimizing, repairing and applying edits; then
// `inspector` (may be null) when the picture could be read. Whatever it built stays in the
// context for the caller to release (IQ_ReleaseAnalysis), the pixels of a pixel source
// included; ctx->readOutcome tells what the BMP reader decided for a file.
IqStatus IQ_Analyze(const AnalysisSource* source, int32_t mode, AnalysisContext* ctx,
                    const AnalysisInspector* inspector = nullptr);

// Loads the whole BMP file at `path` the fast way (the row reader, every row read straight
// into its place): the pixels IQ_ReadBmp loads, the same statuses, and in `outcome` (may be
// null) what the reader decided.
IqStatus IQ_LoadBmp(const char* path, ColorImage* image, int32_t* outcome);

// The bodies of the two exported functions, with the same arguments and public results.
int32_t IQ_GetResolution(const char* path, uint32_t results[3]);
int32_t IQ_OptimizeResolution(const char* path);

// The same by the given way (IQ_VIA_REFERENCE or IQ_VIA_FAST).
int32_t IQ_GetResolutionVia(const char* path, uint32_t results[3], uint32_t via);
int32_t IQ_OptimizeResolutionVia(const char* path, uint32_t via);

#endif  // IQ_API_ANALYZE_H
