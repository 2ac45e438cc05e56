// entry.cpp - the two public calls: argument checks, one analysis, release on every path,
// and the mapping of internal statuses to public results.

#include "api/analyze.h"
#include "context/context.h"
#include "image/bmp_file.h"
#include "iq_alloc.h"
#include "readout/readout.h"
#include "zr_sdk_iq.h"

namespace {

// Results of ZR_SDK_IQ_GetResolution.
constexpr int32_t kMeasured = 0;
constexpr int32_t kMeasureFailed = 1;    // any failure; the results are left untouched
constexpr int32_t kMissingArgument = 2;  // path or results is null

}  // namespace

int32_t IQ_GetResolution(const char* path, uint32_t results[3]) {
    return IQ_GetResolutionVia(path, results, IQ_VIA_FAST);
}

int32_t IQ_OptimizeResolution(const char* path) {
    return IQ_OptimizeResolutionVia(path, IQ_VIA_FAST);
}

int32_t IQ_GetResolutionVia(const char* path, uint32_t results[3], uint32_t via) {
    if (path == nullptr || results == nullptr) return kMissingArgument;
    AnalysisContext ctx;
    const AnalysisSource source = IQ_FileSource(path, via);
    IqStatus st = IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx);
    if (st == IQ_OK) st = IQ_ComputeResolution(&ctx, results);
    (void)IQ_ReleaseAnalysis(&ctx);
    return st == IQ_OK ? kMeasured : kMeasureFailed;
}

int32_t IQ_OptimizeResolutionVia(const char* path, uint32_t via) {
    if (path == nullptr) return ZR_ERR_IQ_INVALID_PARAM;
    AnalysisContext ctx;
    const AnalysisSource source = IQ_FileSource(path, via);
    IqStatus st = IQ_Analyze(&source, IQ_MODE_OPTIMIZE, &ctx);
    // Written only after all three passes succeeded; the writer replaces the file whole.
    // The exported way hands the file many rows a write, straight from the edited picture.
    if (st == IQ_OK) {
        st = via == IQ_VIA_REFERENCE ? IQ_WriteBmp(path, &ctx.color)
                                     : IQ_WriteBmpGathered(path, &ctx.color);
    }
    (void)IQ_ReleaseAnalysis(&ctx);
    switch (st) {
        case IQ_OK:
            return 0;
        case IQ_BAD_PARAM:
            return ZR_ERR_IQ_INVALID_PARAM;
        case IQ_NO_MEMORY:
            return ZR_ERR_IQ_NO_MEMORY;
        default:
            return ZR_ERR_IQ_FAILED;
    }
}
