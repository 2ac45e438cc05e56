// measure_found.h - measures a photograph through the chart finder: turn, frame, read, scale.
#ifndef IQ_API_MEASURE_FOUND_H
#define IQ_API_MEASURE_FOUND_H

#include <stdint.h>

#include "api/analyze.h"
#include "context/context.h"
#include "find/find.h"
#include "iq_types.h"
#include "iq_work.h"

// What a measurement through the finder gave.
struct FoundReading {
    ChartFrame frame;        // the frame read: turn, rectangle, bar, tilt
    uint32_t rectValues[3];  // lines per rectangle height, as the analysis reads them
    // Lines per picture height of the turned photograph: IQ_ScaleToPicture of rectValues.
    uint32_t values[3];
    uint32_t framesTried;  // frames the finder proposed and that were measured
    uint64_t findWork;     // the search's work (ChartFind::work)
    // The photograph's own ink and paper levels where the search measured them
    // (ChartFind::photoInk, photoPaper; 0 when not), kept when no frame holds a chart.
    double photoInk;
    double photoPaper;
    uint32_t frameIndex;  // which of the finder's frames was read (0 when none was)
    // The analysis of the frame read (its context with the re-framed pixels, the tracks and
    // every stage's outcome), for the caller to describe without analysing it again and to
    // release with IQ_ReleaseAnalysis. Zeroed when no frame holds a chart. An exact frame
    // (a crop and a turn) reads `bgr` where its pixels lie: the caller keeps it until this
    // is released.
    AnalysisContext analysis;
};

// The locator's decision on a resampled frame of the photograph, as the analysis of the
// whole resampled frame takes it, from only the pixels the locator reads, each made as
// IQ_ResampleFrame makes it (the bar scan's window settled block by block from bounds where
// they tell each pixel's side of the dark limit: IQ_ResampledDarkSource): IQ_OK when it accepts the
// frame, IQ_FAIL when it refuses it (or IQ_ResampleFrame would), IQ_BAD_PARAM, IQ_NO_MEMORY.
// `located` (may be null) gets the context's plain fields once it decided (the slots' regions, the
// bar, the chart's span, the locator's outcome), nothing allocated.
IqStatus IQ_LocateResampled(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                            const ChartFrame* frame, AnalysisContext* located);

// Finds the chart in `bgr` (width x height, `stride` bytes per row, B G R), measures every
// frame the finder proposes on its exact re-framed pixels, and keeps the one whose reading
// has the most groups with a value, then the most wedges followed, then the earliest; a
// re-framed frame in which no group reads does not count. A photograph the locator accepts
// as it stands is read exactly as the analysis of its file reads it. IQ_FAIL (*out zeroed
// but framesTried, findWork and the photograph's levels) when no frame holds a chart; IQ_BAD_PARAM,
// IQ_NO_MEMORY. Whatever the status, out->analysis is released with IQ_ReleaseAnalysis.
IqStatus IQ_MeasureFound(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         FoundReading* out);

// IQ_MeasureFound with the finder's options (IQ_FIND_LEVEL, IQ_FIND_NORMALISE): resampled
// frames are measured like any other; a levelled frame beyond IQ_LEVEL_TOLERANCE_DEGREES of tilt
// is kept over the tilted frame it was made from when it reads as well, and once a levelled
// frame reads every group and follows every wedge, the frames after it are not measured
// (none could replace it): a turned chart is resampled once.
IqStatus IQ_MeasureFoundWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                             uint32_t options, FoundReading* out);

// IQ_MeasureFoundWith with the caller's threads (`workers`; null: none) for the search's
// independent parts and the frames' measurements, and the search's copies made ahead
// (`made`, may be null: see IQ_FindChartOn): the same frames, choice and reading. With
// workers, the first frame is measured on the calling thread with `first` (may be null) as
// its analysis's inspector, whose `inspect` must end whatever its `wedge` started: the
// frame may be released once the analysis returned.
IqStatus IQ_MeasureFoundOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                           uint32_t options, const IqWorkers* workers, FindCopies* made,
                           FoundReading* out, const AnalysisInspector* first = nullptr);

#endif  // IQ_API_MEASURE_FOUND_H
