// report.cpp - the report tier: one measuring analysis, with every stage's reason kept.
//
// The values come from the same driver and readout as ZR_SDK_IQ_GetResolution; the reasons
// are what the stages themselves recorded (the BMP reader's outcome, the locator's outcome,
// the tracker's status per slot, the readout's decision per wedge). Nothing here repeats a
// threshold of a stage.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "api/analyze.h"
#include "api/measure_found.h"
#include "api/reasons.h"
#include "chart/chart.h"
#include "context/context.h"
#include "find/find.h"
#include "find/level.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "iq_work.h"
#include "modulation/modulation.h"
#include "readout/readout.h"
#include "zr_sdk_iq_report.h"

namespace {

// ---- Names and sentences ----

// A reason as a report carries it: the result, the name (reasons.h) and a sentence.
struct Reason {
    int32_t result;
    IqReason name;
    const char* text;
};

constexpr Reason kMeasured = {ZR_SDK_IQ_REPORT_MEASURED, IQ_REASON_MEASURED,
                              "The chart was found and its wedges were read."};
constexpr const char* kMeasuredGiven =
    "The wedges were read at the regions given, without locating the chart.";
constexpr Reason kBadArgument = {ZR_SDK_IQ_REPORT_BAD_ARGUMENT, IQ_REASON_BAD_ARGUMENT,
                                 "A required argument is missing or the pixel layout is wrong."};
constexpr Reason kNoMemory = {ZR_SDK_IQ_REPORT_NO_MEMORY, IQ_REASON_OUT_OF_MEMORY,
                              "Memory ran out during the analysis."};
constexpr Reason kFailed = {ZR_SDK_IQ_REPORT_FAILED, IQ_REASON_ANALYSIS_FAILED,
                            "A stage of the analysis failed on this image."};
constexpr Reason kChartNotFound = {
    ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_CHART_NOT_FOUND,
    "No chart was found at any quarter turn or size: no leaning bar of the chart's shape in a "
    "frame that the chart locator accepts and in which a group reads."};
// A bad size whose height is negative: the rows are stored top-down, which the reader refuses.
constexpr Reason kTopDown = {
    ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_BAD_BMP_SIZE,
    "The BMP stores its rows top-down (a negative height in its header); the library reads "
    "only bottom-up 24-bit BMPs."};
constexpr Reason kRowsUnreadable = {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_ANALYSIS_FAILED,
                                    "The picture's rows could not be had from its reader."};
constexpr Reason kTooLarge = {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_IMAGE_TOO_LARGE,
                              "The image holds more than 4 GiB of pixels."};

// Indexed by IqBmpOutcome: one entry per outcome.
constexpr Reason kBmpReasons[] = {
    {ZR_SDK_IQ_REPORT_FAILED, IQ_REASON_ANALYSIS_FAILED, "The file was not read."},
    {ZR_SDK_IQ_REPORT_MEASURED, IQ_REASON_MEASURED, "The file was read."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_FILE_NOT_FOUND, "There is no file at this path."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_NOT_WRITABLE,
     "The file cannot be opened for reading and updating, as the library opens it; a "
     "read-only file is refused."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_CANNOT_OPEN,
     "The file cannot be opened, or is not a regular file (a folder, a pipe or a device)."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_NOT_A_BMP, "The file is not a BMP (no BM signature)."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_NOT_24_BIT,
     "The BMP is not an uncompressed 24-bit image, the only depth the library reads."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_BAD_BMP_SIZE,
     "The BMP's size is top-down, absurd or beyond 4 GiB of pixels."},
    {ZR_SDK_IQ_REPORT_NO_MEMORY, IQ_REASON_OUT_OF_MEMORY,
     "The pixel buffer could not be allocated."},
    {ZR_SDK_IQ_REPORT_UNREADABLE, IQ_REASON_ROWS_MISSING,
     "The BMP file holds less than half of the rows its header claims (cut short?)."},
};

// Indexed by IqLocateOutcome: one entry per outcome.
constexpr Reason kLocateReasons[] = {
    {ZR_SDK_IQ_REPORT_FAILED, IQ_REASON_ANALYSIS_FAILED, "The chart locator did not run."},
    {ZR_SDK_IQ_REPORT_MEASURED, IQ_REASON_MEASURED, "The chart was found."},
    {ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_IMAGE_TOO_SMALL,
     "The image is smaller than 640 x 480 pixels, the least the chart locator accepts."},
    {ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_IMAGE_TOO_NARROW,
     "The image is too narrow for its height to hold the chart."},
    {ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_NO_REFERENCE_BAR,
     "No reference bar was found: no run of rows with a dark stretch of the bar's width near "
     "the top of the frame's middle."},
    {ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_BAR_IMPLAUSIBLE_SIZE,
     "A dark bar was found, but its width or height does not fit the chart filling the frame "
     "height (upright bars are refused too)."},
    {ZR_SDK_IQ_REPORT_NO_CHART, IQ_REASON_ANCHOR_OUTSIDE_IMAGE,
     "The anchor beside the bar, which places the last diagonal wedge, lies outside the image."},
};

static_assert(sizeof kBmpReasons / sizeof kBmpReasons[0] == IQ_BMP_ROWS_MISSING + 1,
              "a reason for every outcome of the BMP reader");
static_assert(sizeof kLocateReasons / sizeof kLocateReasons[0] == IQ_LOCATE_ANCHOR_OUTSIDE + 1,
              "a reason for every outcome of the chart locator");

// Like Reason but without a result, because a wedge's outcome does not change what the call
// returns.
struct Name {
    const char* name;
    const char* text;
};

// What the report says of a wedge's track.
enum TrackOutcome : uint32_t {
    kTracked,
    kNoStartRow,
    kFirstRowMismatch,
    kUnfinished,
    kRegionOutside,
    kNotTracked,
    kTrackerFailed,
    kTrackOutcomes
};

// Indexed by TrackOutcome.
constexpr Name kTrackNames[kTrackOutcomes] = {
    {"tracked", "Followed until its lines merged or ended."},
    {"no_start_row", "No row with the wedge's lines was found."},
    {"first_row_mismatch", "The first tracked row did not show the wedge's number of lines."},
    {"unfinished", "The lines were still resolved in the wedge image's last row."},
    {"region_outside_image", "The wedge's region does not lie inside the image."},
    {"not_tracked", "The analysis stopped before this wedge."},
    {"tracker_failed", "The tracker failed on this wedge."},
};

// Indexed by IqReadoutDecision.
constexpr Name kReadouts[] = {
    {"accepted", "The reading at the first loss counts for its group."},
    {"no_loss", "Passed over: the lines were never lost, so there is no reading."},
    {"no_end", "Passed over: the wedge has no tracked length."},
    {"not_a_value", "Passed over: the reading is not a usable number."},
    {"above_limit", "Passed over: the reading exceeds the largest value a wedge can show."},
};
constexpr Name kNotRead = {"not_read", "The analysis stopped before the readout."};
constexpr const char* kNoLossFirstRow =
    "Passed over: the first tracked row did not show the wedge's lines, so it was not "
    "followed and there is no reading.";
constexpr const char* kNoLossUnfinished =
    "Passed over: the lines were still resolved in the wedge image's last row, so there is "
    "no reading (at least the top of what the image holds).";
constexpr const char* kNoLossNotTracked =
    "Passed over: the wedge was not followed, so there is no reading.";

const char* const kVerdictNames[] = {"not_measured", "confirmed", "lower_bound", "disputed"};
const char* const kLimitNames[] = {"not_measured", "fell", "never_fell", "below_at_start"};
const char* const kEndNames[] = {"scale_end", "image_end", "sampling_limit"};

void SetReason(ZR_SDK_IQ_Report* report, const Reason& r) {
    report->result = r.result;
    report->reason = kIqReasonNames[r.name];
    report->message = r.text;
}

// ---- Wedge geometry ----

// The photograph's pixel that wedge-image pixel (r, c) of `slot` was taken from, by the
// slot geometry's own inverse.
ZR_SDK_IQ_Point MapPixel(const GrayImage& gray, uint32_t slot, const Rect& region, uint32_t r,
                         uint32_t c) {
    // The status of the inverse mapping is dropped, so DescribeGeometry asks for points only after
    // IQ_SlotCutRect accepted the region and the wedge image has a size. Note that the mapping
    // takes the column before the row.
    uint32_t x = 0;
    uint32_t y = 0;
    (void)IQ_WedgeToImage(slot, &region, c, r, gray.width, gray.height, &x, &y);
    return {x, y};
}

// One wedge-image row as a line between its first and last column. It needs a wedge image of at
// least 1 x 1, because both "- 1u" would wrap around on zero.
ZR_SDK_IQ_Line MapRow(const GrayImage& gray, uint32_t slot, const Rect& region,
                      const ZR_SDK_IQ_WedgeReport& w, uint32_t row) {
    // A row at or past the end is drawn on the last row: with a height of 200, row 200 becomes
    // 199.
    if (row >= w.image_height) row = w.image_height - 1u;
    return {MapPixel(gray, slot, region, row, 0),
            MapPixel(gray, slot, region, row, w.image_width - 1u)};
}

// Region, cut, turn and the photograph's positions of one slot.
void DescribeGeometry(const AnalysisContext& ctx, uint32_t slot, ZR_SDK_IQ_WedgeReport* w) {
    const Rect& region = ctx.slots[slot].region;
    w->region = {region.x, region.y, region.width, region.height};
    Rect cut = {0, 0, 0, 0};
    // On a refused cut, cut_inside keeps the 0 from Clear, which makes TrackName report the region
    // as outside; the image size and all mapped points stay zero as well.
    if (!IQ_SlotCutRect(slot, &region, ctx.gray.width, ctx.gray.height, &cut)) return;
    w->cut_inside = 1;
    w->cut = {cut.x, cut.y, cut.width, cut.height};
    // As the driver built it (0 x 0 when the analysis stopped before this slot).
    w->image_width = ctx.wedgeWidth[slot];
    w->image_height = ctx.wedgeHeight[slot];
    // Without this the subtractions below would wrap to 4294967295 and ask for pixels far outside
    // the wedge image.
    if (w->image_width == 0 || w->image_height == 0) return;
    const uint32_t lastRow = w->image_height - 1u;
    const uint32_t lastCol = w->image_width - 1u;
    const GrayImage& g = ctx.gray;
    // The corners go round the wedge image, so joining each point to the next, and the last to the
    // first, draws its border without crossing lines.
    w->outline[0] = MapPixel(g, slot, region, 0, 0);
    w->outline[1] = MapPixel(g, slot, region, 0, lastCol);
    w->outline[2] = MapPixel(g, slot, region, lastRow, lastCol);
    w->outline[3] = MapPixel(g, slot, region, lastRow, 0);
    // Tells readers of the report that the outline and the three lines hold real points;
    // ToPhotograph converts only wedges with this set.
    w->rows_mapped = 1;
    // These rows are read from *w, so DescribeWedges has to copy them from the track before it
    // calls this function.
    w->start_line = MapRow(g, slot, region, *w, w->start_row);
    w->loss_line = MapRow(g, slot, region, *w, w->first_loss_row);
    w->end_line = MapRow(g, slot, region, *w, w->end_row);
}

// ---- Filling the report ----

TrackOutcome TrackOutcomeOf(int32_t status, bool cutInside) {
    if (!cutInside) return kRegionOutside;
    switch (status) {
        case IQ_OK:
            return kTracked;
        case IQ_ERR_NO_START_ROW:
            return kNoStartRow;
        case IQ_ERR_FIRST_ROW_MISMATCH:
            return kFirstRowMismatch;
        case IQ_ERR_WEDGE_UNFINISHED:
            return kUnfinished;
        default:
            return kTrackerFailed;
    }
}

// The wedges' fields and track names; `tracks` (may be null) gets each slot's outcome.
void DescribeWedges(const AnalysisContext& ctx, bool tracked, ZR_SDK_IQ_Report* report,
                    TrackOutcome* tracks = nullptr) {
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        ZR_SDK_IQ_WedgeReport& w = report->wedges[slot];
        const WedgeTrack& t = ctx.slots[slot].track;
        w.group = slot / 2u;
        w.wedge = slot % 2u;
        w.lines = w.wedge == 0 ? 9u : 5u;
        TrackOutcome outcome = kNotTracked;
        w.readout = kNotRead.name;
        w.readout_text = kNotRead.text;
        w.modulation_result = kLimitNames[0];
        w.modulation_end = "";
        w.verdict = kVerdictNames[0];
        w.verdict_reason = "no_reading";
        if (tracked) {
            w.start_row = t.startRow;
            w.track_from_row = t.trackFromRow;
            w.first_loss_row = t.firstLossRow;
            w.end_row = t.endRow;
            w.mean_gray = t.meanGray;
            w.contrast = t.contrast;
            w.contrast_threshold = t.contrastThreshold;
            DescribeGeometry(ctx, slot, &w);
            outcome = TrackOutcomeOf(ctx.trackStatus[slot], w.cut_inside != 0);
        }
        w.track = kTrackNames[outcome].name;
        w.track_text = kTrackNames[outcome].text;
        if (tracks != nullptr) tracks[slot] = outcome;
    }
}

void DescribeReadout(const WedgeReading readings[IQ_SLOT_COUNT],
                     const TrackOutcome tracks[IQ_SLOT_COUNT], ZR_SDK_IQ_Report* report) {
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        ZR_SDK_IQ_WedgeReport& w = report->wedges[slot];
        const WedgeReading& r = readings[slot];
        const uint32_t d =
            static_cast<uint32_t>(r.decision) < 5u ? static_cast<uint32_t>(r.decision) : 3u;
        w.readout = kReadouts[d].name;
        w.readout_text = kReadouts[d].text;
        // Never lost because never followed: say what happened instead.
        if (r.decision == IQ_READ_NO_LOSS && tracks[slot] == kFirstRowMismatch) {
            w.readout_text = kNoLossFirstRow;
        } else if (r.decision == IQ_READ_NO_LOSS && tracks[slot] == kUnfinished) {
            w.readout_text = kNoLossUnfinished;
        } else if (r.decision == IQ_READ_NO_LOSS && tracks[slot] != kTracked) {
            w.readout_text = kNoLossNotTracked;
        }
        w.accepted = r.decision == IQ_READ_ACCEPTED ? 1 : 0;
        w.has_value = r.decision == IQ_READ_ACCEPTED || r.decision == IQ_READ_ABOVE_LIMIT ? 1 : 0;
        w.value = w.has_value != 0 ? r.value : 0u;
        w.reading = r.reading;
        // Still resolved where the wedge image ends, or lost only in the last row before the
        // pattern ended (where its lines close up): the reading is the top of the wedge's
        // scale, and the camera resolves at least that much.
        const bool unfinished = tracks[slot] == kUnfinished;
        const bool lostAtEnd = w.accepted != 0 && w.first_loss_row + 1u >= w.end_row;
        if (unfinished || lostAtEnd) w.flags |= ZR_SDK_IQ_FLAG_LOWER_BOUND;
    }
}

void DescribeGroups(const TrackOutcome tracks[IQ_SLOT_COUNT], ZR_SDK_IQ_Report* report) {
    for (uint32_t g = 0; g < 3; ++g) {
        uint32_t flags = 0;
        const ZR_SDK_IQ_WedgeReport& a = report->wedges[2 * g];
        const ZR_SDK_IQ_WedgeReport& b = report->wedges[2 * g + 1];
        if (a.accepted == 0 && b.accepted == 0) flags |= ZR_SDK_IQ_FLAG_NOT_MEASURED;
        // A lower bound when the wedge the value comes from reads the top of its scale, or
        // when a wedge was still resolved at its image's end (it has no reading at all).
        for (uint32_t k = 0; k < 2; ++k) {
            const ZR_SDK_IQ_WedgeReport* w = k == 0 ? &a : &b;
            const bool gives = w->accepted != 0 && w->value == report->values[g];
            const bool unfinished = tracks[2 * g + k] == kUnfinished;
            if ((gives || unfinished) && (w->flags & ZR_SDK_IQ_FLAG_LOWER_BOUND) != 0) {
                flags |= ZR_SDK_IQ_FLAG_LOWER_BOUND;
            }
        }
        if (report->values[g] > report->height) flags |= ZR_SDK_IQ_FLAG_ABOVE_SAMPLING_LIMIT;
        report->group_flags[g] = flags;
        report->flags |= flags;
    }
}

// ---- The modulation reading and the verdicts ----

// The chart's ink: the middle of the reference bar, far from its edges (0 when the bar is
// too small to hold the box). IQ_NO_MEMORY when the box could not be cut.
IqStatus InkLevel(AnalysisContext* ctx, double* inkOut) {
    *inkOut = 0.0;
    const ChartBar& b = ctx->bar;
    const double unit = b.unit;
    const double cx = IQ_Dbl(b.left) - 1.0 + 0.5 * IQ_Dbl(b.width);
    const double cy = IQ_Dbl(b.top) - 1.0 + 0.5 * IQ_Dbl(b.height);
    if (!(unit > 0.0) || cx < 10.0 * unit || cy < 60.0 * unit) return IQ_OK;
    const Rect box = {IQ_Trunc32(cx - 10.0 * unit), IQ_Trunc32(cy - 60.0 * unit),
                      IQ_Trunc32(20.0 * unit) + 1u, IQ_Trunc32(120.0 * unit) + 1u};
    if (!IQ_FitsWithin(box.x, box.width, ctx->color.width) ||
        !IQ_FitsWithin(box.y, box.height, ctx->color.height)) {
        return IQ_OK;
    }
    GrayImage cut = {0, 0, nullptr};
    const IqStatus st = IQ_CutContextGray(ctx, &box, &cut);
    if (st == IQ_OK) {
        const Rect all = {0, 0, cut.width, cut.height};
        *inkOut = IQ_GrayQuantile(&cut, &all, 0.5);
    }
    (void)IQ_FreeGray(&cut);
    return st == IQ_NO_MEMORY ? st : IQ_OK;
}

// The caller's threads as the stages take them (all null: none).
IqWorkers ThreadsOf(const ZR_SDK_IQ_Workers* w) {
    if (w == nullptr) return {nullptr, nullptr, nullptr};
    return {w->start, w->finish, w->user};
}

// The measurement of one wedge's modulation profile: all it reads (the wedge image, a copy
// of the slot's track, whose arrays stay as the tracker left them until the analysis is
// released, and what the report asks for) and its results, the paper level above the lines
// and the profile. It touches nothing else, so that it can run on a thread of the caller's
// while the analysis goes on with the next wedges.
struct ProfileWork {
    const GrayImage* wedge;
    WedgeTrack track;
    ModulationScale scale;
    ModulationUse use;
    uint32_t lines;
    double ink;
    double paper;
    IqStatus status;
    ModulationProfile profile;
};

ProfileWork ProfileWorkOf(const AnalysisContext* ctx, uint32_t slot, const GrayImage* wedge,
                          double ink, const ZR_SDK_IQ_Report* report) {
    ProfileWork w;
    memset(&w, 0, sizeof w);
    w.wedge = wedge;
    w.track = ctx->slots[slot].track;
    w.scale = IQ_WedgeScale(slot, &w.track, IQ_Dbl(ctx->color.height), ctx->chartSpan);
    w.use = {report->modulation_threshold, ZR_SDK_IQ_MODULATION_POINTS,
             report->points_rounded != 0};
    w.lines = slot % 2u == 0 ? 9u : 5u;
    w.ink = ink;
    return w;
}

void RunProfileWork(void* arg) {
    ProfileWork* w = static_cast<ProfileWork*>(arg);
    const Rect above = {0, 0, w->wedge->width, w->track.startRow > 0 ? w->track.startRow : 1u};
    w->paper = IQ_GrayQuantile(w->wedge, &above, 0.9);
    w->status = IQ_MeasureModulation(w->wedge, &w->track, w->lines, &w->scale, w->paper, w->ink,
                                     &w->use, &w->profile);
}

// The modulation profiles of an analysis's wedges, measured while the analysis had each
// wedge image (none is cut again): per slot whether it was measured, the status, the paper
// level and the profile; the ink level, read once before the first. With the caller's
// workers, each slot's profile is a work started with the wedge image taken over from the
// analysis, which runs while the analysis cuts and tracks the next wedge; it is finished
// (FinishEarly) when the next wedge's image comes, and the last one before the profiles
// are read, so that at most one image is kept beyond the analysis's own.
struct EarlyProfiles {
    IqWorkers workers;  // none: each profile measured at once
    bool inkRead;
    IqStatus inkStatus;
    double ink;
    bool measured[IQ_SLOT_COUNT];
    IqStatus status[IQ_SLOT_COUNT];
    double paper[IQ_SLOT_COUNT];
    ModulationProfile profile[IQ_SLOT_COUNT];
    bool started[IQ_SLOT_COUNT];
    IqPending pending[IQ_SLOT_COUNT];
    ProfileWork work[IQ_SLOT_COUNT];
    GrayImage taken[IQ_SLOT_COUNT];
};

// Waits for every work started and makes its results the slot's, freeing its wedge image.
void FinishEarly(EarlyProfiles* p) {
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        if (!p->started[slot]) continue;
        IQ_Finish(&p->pending[slot]);
        p->started[slot] = false;
        const ProfileWork& w = p->work[slot];
        p->status[slot] = w.status;
        p->paper[slot] = w.paper;
        p->profile[slot] = w.profile;
        p->measured[slot] = true;
        (void)IQ_FreeGray(&p->taken[slot]);
    }
}

// The profile of slot's wedge image for the report, and the paper level above its lines.
IqStatus ProfileOf(const AnalysisContext* ctx, uint32_t slot, const GrayImage* wedge, double ink,
                   const ZR_SDK_IQ_Report* report, double* paper, ModulationProfile* profile) {
    ProfileWork w = ProfileWorkOf(ctx, slot, wedge, ink, report);
    RunProfileWork(&w);
    *paper = w.paper;
    *profile = w.profile;
    return w.status;
}

// Measures the profile of one slot's wedge (the one measured early when there is one, else
// cut again from the context) and its limit. IQ_NO_MEMORY when an allocation failed; every
// other outcome is told in the report.
IqStatus MeasureSlot(AnalysisContext* ctx, uint32_t slot, TrackOutcome track, double ink,
                     const ZR_SDK_IQ_Report* report, EarlyProfiles* early, ZR_SDK_IQ_WedgeReport* w,
                     WedgeEvidence* e) {
    const double threshold = report->modulation_threshold;
    if (w->rows_mapped == 0 || track == kNoStartRow) return IQ_OK;
    ModulationProfile profile;
    double paper = 0.0;
    IqStatus st = IQ_OK;
    if (early != nullptr && early->measured[slot]) {
        profile = early->profile[slot];
        memset(&early->profile[slot], 0, sizeof profile);  // freed here from now on
        paper = early->paper[slot];
        st = early->status[slot];
    } else {
        GrayImage wedge = {0, 0, nullptr};
        bool inside = false;
        const IqStatus cut = IQ_CutSlotWedge(ctx, slot, &wedge, &inside);
        if (cut != IQ_OK || !inside) {
            (void)IQ_FreeGray(&wedge);
            return cut == IQ_NO_MEMORY ? cut : IQ_OK;
        }
        st = ProfileOf(ctx, slot, &wedge, ink, report, &paper, &profile);
        (void)IQ_FreeGray(&wedge);
    }
    w->paper_level = paper;
    w->ink_level = ink;
    e->profileEnd = profile.end;
    if (st != IQ_OK) return st == IQ_NO_MEMORY ? st : IQ_OK;
    const ModulationLimit lim = IQ_FindModulationLimit(&profile, threshold);
    e->limit = lim;
    e->profileEnd = profile.end;
    w->modulation_result = kLimitNames[lim.kind];
    w->modulation_end = kEndNames[profile.end];
    if (lim.kind == IQ_LIMIT_FELL || lim.kind == IQ_LIMIT_NEVER_FELL) {
        w->modulation_limit = lim.reading;
        w->has_modulation_limit = lim.kind == IQ_LIMIT_FELL ? 1 : 0;
    }
    if (lim.kind == IQ_LIMIT_FELL) {
        w->modulation_line = MapRow(ctx->gray, slot, ctx->slots[slot].region, *w, lim.row);
    }
    // Thinned evenly over the rows, the last row always kept.
    const uint32_t n = profile.count;
    const uint32_t points = n < ZR_SDK_IQ_MODULATION_POINTS ? n : ZR_SDK_IQ_MODULATION_POINTS;
    for (uint32_t k = 0; k < points; ++k) {
        const uint32_t i = IQ_ProfilePoint(k, points, n);
        w->modulation[k][0] = profile.reading[i];
        // Rounded: the measurement narrowed the point's bounds until both round alike.
        w->modulation[k][1] = report->points_rounded != 0 ? IQ_RoundedModulation(profile.low[i])
                                                          : profile.modulation[i];
    }
    w->modulation_points = points;
    IQ_FreeModulation(&profile);
    return IQ_OK;
}

// The modulation reading of every wedge and the verdicts on wedges and groups;
// IQ_NO_MEMORY when an allocation failed.
IqStatus DescribeModulationOf(AnalysisContext* ctx, const TrackOutcome tracks[IQ_SLOT_COUNT],
                              EarlyProfiles* early, ZR_SDK_IQ_Report* report) {
    if (early != nullptr) FinishEarly(early);
    double ink = 0.0;
    if (early != nullptr && early->inkRead) {
        if (early->inkStatus != IQ_OK) return IQ_NO_MEMORY;
        ink = early->ink;
    } else if (InkLevel(ctx, &ink) != IQ_OK) {
        return IQ_NO_MEMORY;
    }
    WedgeEvidence evidence[IQ_SLOT_COUNT];
    Verdict verdicts[IQ_SLOT_COUNT];
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        ZR_SDK_IQ_WedgeReport& w = report->wedges[slot];
        WedgeEvidence& e = evidence[slot];
        memset(&e, 0, sizeof e);
        e.hasValue = w.accepted;
        e.value = IQ_Dbl(w.value);
        e.textLowerBound = (w.flags & ZR_SDK_IQ_FLAG_LOWER_BOUND) != 0 ? 1 : 0;
        e.unfinished = tracks[slot] == kUnfinished ? 1 : 0;
        e.firstRowFailed = tracks[slot] == kFirstRowMismatch ? 1 : 0;
        if (MeasureSlot(ctx, slot, tracks[slot], ink, report, early, &w, &e) != IQ_OK) {
            return IQ_NO_MEMORY;
        }
        verdicts[slot] = IQ_JudgeWedge(&e);
        w.verdict = kVerdictNames[verdicts[slot].verdict];
        w.verdict_reason = verdicts[slot].reason;
    }
    for (uint32_t g = 0; g < 3; ++g) {
        const ZR_SDK_IQ_WedgeReport& a = report->wedges[2 * g];
        const uint32_t giver = a.accepted != 0 && a.value == report->values[g] ? 0u : 1u;
        double limit = 0.0;
        int32_t has = 0;
        const Verdict v = IQ_JudgeGroup(report->values[g], giver, &evidence[2 * g],
                                        &verdicts[2 * g], &limit, &has);
        report->group_verdicts[g] = kVerdictNames[v.verdict];
        report->group_verdict_reasons[g] = v.reason;
        report->group_has_modulation_limit[g] = has;
        report->group_modulation_limit[g] = limit;
    }
    return IQ_OK;
}

void FreeEarly(EarlyProfiles* p);

// With workers and no profiles measured during the analysis (a frame the finder kept, read
// after its search): each wedge MeasureSlot will read is cut again now, on this thread, and
// its profile started as a work, all of them before any is waited for. A cut that fails
// leaves it and the wedges after it to MeasureSlot, which cuts and measures them itself.
void StartProfiles(AnalysisContext* ctx, const TrackOutcome tracks[IQ_SLOT_COUNT],
                   const ZR_SDK_IQ_Report* report, EarlyProfiles* p) {
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        if (report->wedges[slot].rows_mapped == 0 || tracks[slot] == kNoStartRow) continue;
        GrayImage wedge = {0, 0, nullptr};
        bool inside = false;
        const IqStatus cut = IQ_CutSlotWedge(ctx, slot, &wedge, &inside);
        if (cut != IQ_OK || !inside) {
            (void)IQ_FreeGray(&wedge);
            if (cut != IQ_OK) return;
            continue;
        }
        p->taken[slot] = wedge;
        p->work[slot] = ProfileWorkOf(ctx, slot, &p->taken[slot], p->ink, report);
        p->started[slot] = true;
        p->pending[slot] = IQ_Start(&p->workers, RunProfileWork, &p->work[slot]);
    }
}

// DescribeModulationOf, with `workers` (may be null) measuring the wedges' profiles at once
// when the analysis measured none.
IqStatus DescribeModulation(AnalysisContext* ctx, const TrackOutcome tracks[IQ_SLOT_COUNT],
                            EarlyProfiles* early, const ZR_SDK_IQ_Workers* workers,
                            ZR_SDK_IQ_Report* report) {
    if (early != nullptr || workers == nullptr) {
        return DescribeModulationOf(ctx, tracks, early, report);
    }
    EarlyProfiles now;
    memset(&now, 0, sizeof now);
    now.workers = ThreadsOf(workers);
    now.inkRead = true;
    now.inkStatus = InkLevel(ctx, &now.ink);
    if (now.inkStatus == IQ_OK) StartProfiles(ctx, tracks, report, &now);
    const IqStatus st = DescribeModulationOf(ctx, tracks, &now, report);
    FreeEarly(&now);
    return st;
}

// The report of an analysis that ran on a loaded image (whatever its status); `early` (may be
// null) holds the profiles measured during the analysis; without them, `workers` (may be
// null) measure the profiles.
void DescribeAnalysis(IqStatus st, AnalysisContext* ctx, ZR_SDK_IQ_Report* report,
                      EarlyProfiles* early = nullptr, const ZR_SDK_IQ_Workers* workers = nullptr) {
    report->width = ctx->color.width;
    report->height = ctx->color.height;
    const int32_t located = ctx->locateOutcome;
    // The bar's fields hold a measurement once the scan found a bar (refused or not).
    if (located == IQ_LOCATE_FOUND || located == IQ_LOCATE_BAR_SIZE ||
        located == IQ_LOCATE_ANCHOR_OUTSIDE) {
        report->bar_measured = 1;
        report->bar = {ctx->bar.left,       ctx->bar.top,  ctx->bar.width, ctx->bar.height,
                       ctx->bar.chartScale, ctx->bar.unit, ctx->chartSpan};
    }
    const bool found = located == IQ_LOCATE_FOUND;
    report->chart_found = found ? 1 : 0;
    if (found && ctx->bar.height < 324u) report->flags |= ZR_SDK_IQ_FLAG_SMALL_CHART;
    TrackOutcome tracks[IQ_SLOT_COUNT];
    DescribeWedges(*ctx, found, report, tracks);

    if (st == IQ_OK) {
        WedgeReading readings[IQ_SLOT_COUNT];
        memset(readings, 0, sizeof readings);
        uint32_t values[3] = {0, 0, 0};
        st = IQ_ComputeResolutionDetail(ctx, values, readings);
        if (st == IQ_OK) {
            for (uint32_t g = 0; g < 3; ++g) report->values[g] = values[g];
            DescribeReadout(readings, tracks, report);
            DescribeGroups(tracks, report);
            if (DescribeModulation(ctx, tracks, early, workers, report) == IQ_NO_MEMORY) {
                SetReason(report, kNoMemory);
                return;
            }
            SetReason(report, kMeasured);
            if (report->regions_given != 0) report->message = kMeasuredGiven;
            return;
        }
    }
    if (st == IQ_NO_MEMORY) {
        SetReason(report, kNoMemory);
    } else if (st == IQ_FAIL && located > IQ_LOCATE_FOUND &&
               static_cast<uint32_t>(located) < sizeof kLocateReasons / sizeof kLocateReasons[0]) {
        SetReason(report, kLocateReasons[located]);
    } else if (st == IQ_BAD_PARAM) {
        SetReason(report, kBadArgument);
    } else {
        SetReason(report, kFailed);
    }
}

// The reader's refusal of a file, in the report.
void DescribeRefusal(IqStatus st, int32_t outcome, const ColorImage& image,
                     ZR_SDK_IQ_Report* report) {
    const uint32_t k = static_cast<uint32_t>(outcome);
    if (outcome != IQ_BMP_READ && k < sizeof kBmpReasons / sizeof kBmpReasons[0]) {
        SetReason(report, kBmpReasons[k]);
    } else {
        SetReason(report, st == IQ_NO_MEMORY ? kNoMemory : kFailed);
    }
    // Sizes the header gave are worth telling also when the file was refused; a top-down
    // file's height is told as its number of rows.
    if (outcome >= IQ_BMP_NOT_24_BIT) {
        report->width = image.width;
        report->height = image.height;
    }
    const bool topDown = (image.height & 0x80000000u) != 0 && (image.width & 0x80000000u) == 0;
    if (outcome == IQ_BMP_BAD_SIZE && topDown) {
        SetReason(report, kTopDown);
        report->height = 0u - image.height;
    }
}

// Runs the analysis on a source and fills the report.
// Described while the analysis's source is open; each wedge's modulation profile while the
// analysis has the wedge's image.
struct Describing {
    ZR_SDK_IQ_Report* report;
    bool done;
    EarlyProfiles early;
};

void DescribeOpen(void* user, IqStatus st, AnalysisContext* ctx) {
    Describing* d = static_cast<Describing*>(user);
    DescribeAnalysis(st, ctx, d->report, &d->early);
    d->done = true;
}

// Measures slot's modulation profile into `p` while the analysis has the wedge's image: at
// once, or with workers as a work that takes the image over.
void MeasureEarly(EarlyProfiles* p, const ZR_SDK_IQ_Report* report, AnalysisContext* ctx,
                  uint32_t slot, GrayImage* image) {
    if (!p->inkRead) {
        p->inkStatus = InkLevel(ctx, &p->ink);
        p->inkRead = true;
        IQ_FreeScanRows(ctx);  // the ink was all the report read of them
    }
    if (p->inkStatus != IQ_OK || slot >= IQ_SLOT_COUNT || p->measured[slot] || p->started[slot]) {
        return;
    }
    if (!IQ_HaveWorkers(&p->workers)) {
        p->status[slot] =
            ProfileOf(ctx, slot, image, p->ink, report, &p->paper[slot], &p->profile[slot]);
        p->measured[slot] = true;
        return;
    }
    // The works of the wedges before this one ended while the analysis tracked it (a profile
    // takes a fraction of a wedge's cut and track): their images go before another is kept.
    FinishEarly(p);
    p->taken[slot] = *image;
    *image = {0, 0, nullptr};
    p->work[slot] = ProfileWorkOf(ctx, slot, &p->taken[slot], p->ink, report);
    p->started[slot] = true;
    p->pending[slot] = IQ_Start(&p->workers, RunProfileWork, &p->work[slot]);
}

// Ends every work started and frees every profile (before the analysis is released: the
// works read its tracks).
void FreeEarly(EarlyProfiles* p) {
    FinishEarly(p);
    for (ModulationProfile& profile : p->profile) IQ_FreeModulation(&profile);
}

// The caller's workers of `options`, null when there are none to use.
const ZR_SDK_IQ_Workers* WorkersOf(const ZR_SDK_IQ_ReportOptions* options) {
    if (options == nullptr || options->workers == nullptr) return nullptr;
    const ZR_SDK_IQ_Workers* w = options->workers;
    return w->start != nullptr && w->finish != nullptr ? w : nullptr;
}

void DescribeWedgeImage(void* user, AnalysisContext* ctx, uint32_t slot, GrayImage* image) {
    Describing* d = static_cast<Describing*>(user);
    MeasureEarly(&d->early, d->report, ctx, slot, image);
}

int32_t ReportSource(const AnalysisSource& source, ZR_SDK_IQ_Report* report,
                     const ZR_SDK_IQ_Workers* workers) {
    AnalysisContext ctx;
    Describing describing;
    memset(&describing, 0, sizeof describing);
    describing.report = report;
    describing.early.workers = ThreadsOf(workers);
    const AnalysisInspector inspector = {DescribeOpen, &describing, DescribeWedgeImage};
    const IqStatus st = IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx, &inspector);
    if (!describing.done) {
        if (source.path != nullptr && ctx.readOutcome != IQ_BMP_READ) {
            DescribeRefusal(st, ctx.readOutcome, ctx.color, report);
        } else {
            DescribeAnalysis(st, &ctx, report);
        }
    }
    FreeEarly(&describing.early);
    (void)IQ_ReleaseAnalysis(&ctx);
    return report->result;
}

// Runs the analysis on an image it takes over, and fills the report.
int32_t ReportImage(const ColorImage& image, ZR_SDK_IQ_Report* report, const GivenChart* given,
                    const ZR_SDK_IQ_Workers* workers) {
    AnalysisSource source = IQ_PixelSource(image);
    source.given = given;
    return ReportSource(source, report, workers);
}

// Runs the analysis on the caller's pixels, read where they lie, and fills the report.
int32_t ReportView(const PixelView& view, ZR_SDK_IQ_Report* report, const GivenChart* given,
                   const ZR_SDK_IQ_Workers* workers) {
    AnalysisSource source = IQ_ViewSource(&view);
    source.given = given;
    return ReportSource(source, report, workers);
}

// ---- Finding the chart first ----

// A pixel of the re-framed picture in the photograph as it stands.
ZR_SDK_IQ_Point InPhotograph(const ChartFrame& f, uint32_t width, uint32_t height,
                             const ZR_SDK_IQ_Point& p) {
    ZR_SDK_IQ_Point out = {0, 0};
    uint32_t tx = f.rect.x + p.x;
    uint32_t ty = f.rect.y + p.y;
    if (f.levelled) {
        // Where the tilted chart shows the levelled pixel, to the nearest pixel inside.
        const double a = f.levelDegrees * 0.017453292519943295;
        const double dx = IQ_Dbl(tx) - f.pivotX;
        const double dy = IQ_Dbl(ty) - f.pivotY;
        const double x = (dx * cos(a) - dy * sin(a)) + f.pivotX + 0.5;
        const double y = (dx * sin(a) + dy * cos(a)) + f.pivotY + 0.5;
        const double xmax = IQ_Dbl(f.turnedWidth) - 1.0;
        const double ymax = IQ_Dbl(f.turnedHeight) - 1.0;
        tx = IQ_Trunc32(x < 0.0 ? 0.0 : x > xmax ? xmax : x);
        ty = IQ_Trunc32(y < 0.0 ? 0.0 : y > ymax ? ymax : y);
    }
    IQ_UnturnPoint(width, height, f.turn, tx, ty, &out.x, &out.y);
    return out;
}

// A resampled frame in the report: how, and the flag on every group read from it.
void DescribeResampling(const ChartFrame& f, ZR_SDK_IQ_Report* report) {
    ZR_SDK_IQ_FrameReport& out = report->frame;
    out.levelled = f.levelled ? 1 : 0;
    out.levelled_degrees = f.levelled ? f.levelDegrees : 0.0;
    out.normalised = f.normalised ? 1 : 0;
    if (f.normalised) {
        out.levels_gain = f.levelsGain;
        out.levels_offset = f.levelsOffset;
        out.ink_level = f.inkLevel;
        out.paper_level = f.paperLevel;
        out.exposure = f.exposure;
        out.contrast = f.contrast;
    }
    if (!IQ_FrameResampled(&f) || report->result != ZR_SDK_IQ_REPORT_MEASURED) return;
    for (uint32_t g = 0; g < 3; ++g) {
        if ((report->group_flags[g] & ZR_SDK_IQ_FLAG_NOT_MEASURED) == 0) {
            report->group_flags[g] |= ZR_SDK_IQ_FLAG_RESAMPLED;
        }
    }
    report->flags |= ZR_SDK_IQ_FLAG_RESAMPLED;
}

void AddAdvice(ZR_SDK_IQ_Report* report, const char* text) {
    if (report->advice_count >= ZR_SDK_IQ_ADVICE_MAX) return;
    char* slot = report->advice[report->advice_count++];
    snprintf(slot, ZR_SDK_IQ_ADVICE_SIZE, "%s", text);
}

// Sentences for the person at the set-up: the tilt to undo, the exposure, the chart's fill.
void Advise(const ChartFrame& f, ZR_SDK_IQ_Report* report) {
    if (report->result != ZR_SDK_IQ_REPORT_MEASURED) return;
    char text[ZR_SDK_IQ_ADVICE_SIZE];
    const double tilt = f.tiltDegrees;
    if (f.barHeight != 0 && fabs(tilt) > IQ_TILT_LIMIT_DEGREES) {
        // A chart turned clockwise in the picture is turned back anticlockwise.
        snprintf(text, sizeof text,
                 "Level the chart or camera: turn it %.2f\xc2\xb0 %s as seen in the picture.",
                 fabs(tilt), tilt > 0.0 ? "anticlockwise" : "clockwise");
        AddAdvice(report, text);
    }
    if (f.paperLevel >= 250.0) {
        AddAdvice(report,
                  "The chart's paper is clipped to white: expose less, until the paper reads "
                  "below 240 of 255.");
    } else if (f.paperLevel > 0.0) {
        const double stops = log2(IQ_EXPECTED_PAPER / f.paperLevel);
        if (fabs(stops) >= 0.5) {
            snprintf(text, sizeof text,
                     "The chart's paper reads %.0f of 255: expose about %.1f stop%s %s.",
                     f.paperLevel, fabs(stops), fabs(stops) >= 1.05 ? "s" : "",
                     stops > 0.0 ? "more" : "less");
            AddAdvice(report, text);
        }
    }
    if (f.paperLevel > f.inkLevel && f.paperLevel < 250.0) {
        // Paper to ink against the paper, as a share of the expected chart's.
        const double contrast = ((f.paperLevel - f.inkLevel) / f.paperLevel) /
                                ((IQ_EXPECTED_PAPER - IQ_EXPECTED_INK) / IQ_EXPECTED_PAPER);
        if (contrast < 0.8) {
            snprintf(text, sizeof text,
                     "The chart shows %.0f %% of its contrast (ink %.0f, paper %.0f of 255): "
                     "light it evenly and keep glare and haze off it.",
                     100.0 * contrast, f.inkLevel, f.paperLevel);
            AddAdvice(report, text);
        }
    }
    if (f.turnedHeight != 0 && f.rect.height * 10u < f.turnedHeight * 9u) {
        const double fill = 100.0 * IQ_Dbl(f.rect.height) / IQ_Dbl(f.turnedHeight);
        snprintf(text, sizeof text,
                 "The chart fills %.0f %% of the picture height: move closer until it fills "
                 "the height, so that its finest lines cover more pixels.",
                 fill);
        AddAdvice(report, text);
    }
}

// Sentences for a photograph in which no chart was found, from the levels of its middle
// half: clipped to white (the finest lines are lost with the paper: no mapping reads them)
// or more than a stop too dark to be normalised.
void AdviseRefused(const FoundReading& found, ZR_SDK_IQ_Report* report) {
    const double ink = found.photoInk;
    const double paper = found.photoPaper;
    if (!(paper > 0.0)) return;
    char text[ZR_SDK_IQ_ADVICE_SIZE];
    if (paper >= 250.0) {
        // The ink, below the clip, still shows the exposure.
        const double stops = ink > IQ_EXPECTED_INK ? log2(ink / IQ_EXPECTED_INK) : 0.0;
        if (stops >= 0.5) {
            snprintf(text, sizeof text,
                     "The picture's middle is clipped to white (its darkest tenth reads %.0f of "
                     "255): expose about %.1f stop%s less, until the paper reads below 240 of "
                     "255.",
                     ink, stops, stops >= 1.05 ? "s" : "");
        } else {
            snprintf(text, sizeof text,
                     "The picture's middle is clipped to white: expose less, until the paper "
                     "reads below 240 of 255.");
        }
        AddAdvice(report, text);
    } else if (paper < IQ_EXPECTED_PAPER * IQ_NORMALISE_MIN_EXPOSURE) {
        snprintf(text, sizeof text,
                 "The picture's middle reads %.0f of 255 at its brightest: expose about %.1f "
                 "stops more.",
                 paper, log2(IQ_EXPECTED_PAPER / paper));
        AddAdvice(report, text);
    }
}

// What the finder did, in the report; the photograph's size and the tilt flag.
void DescribeFrame(const FoundReading& found, uint32_t width, uint32_t height,
                   const uint32_t rectValues[3], ZR_SDK_IQ_Report* report) {
    const ChartFrame& f = found.frame;
    ZR_SDK_IQ_FrameReport& out = report->frame;
    out.searched = 1;
    out.found = 1;
    out.reframed = f.asIs ? 0 : 1;
    out.turn = f.turn;
    out.turned_width = f.turnedWidth;
    out.turned_height = f.turnedHeight;
    out.rect = {f.rect.x, f.rect.y, f.rect.width, f.rect.height};
    Rect inPhoto = {0, 0, 0, 0};
    IQ_FrameInPhotograph(width, height, &f, &inPhoto, &out.chart_top);
    out.rect_in_photo = {inPhoto.x, inPhoto.y, inPhoto.width, inPhoto.height};
    out.scale = IQ_Dbl(f.turnedHeight) / IQ_Dbl(f.rect.height);
    for (uint32_t g = 0; g < 3; ++g) out.rect_values[g] = rectValues[g];
    out.lean_degrees = f.leanDegrees;
    out.tilt_degrees = f.tiltDegrees;
    out.frames_tried = found.framesTried;
    if (fabs(f.tiltDegrees) > IQ_TILT_LIMIT_DEGREES) report->flags |= ZR_SDK_IQ_FLAG_TILTED;
    DescribeResampling(f, report);
    Advise(f, report);
    report->width = width;
    report->height = height;
}

// A report of the frame's analysis, made the photograph's: outlines and lines in its pixels,
// values per picture height of the turned photograph.
void ToPhotograph(const ChartFrame& f, uint32_t width, uint32_t height, ZR_SDK_IQ_Report* report) {
    for (uint32_t g = 0; g < 3; ++g) report->values[g] = IQ_ScaleToPicture(report->values[g], &f);
    const double groupScale = IQ_Dbl(f.turnedHeight) / IQ_Dbl(f.rect.height);
    for (double& limit : report->group_modulation_limit) limit = limit * groupScale;
    const double scale = IQ_Dbl(f.turnedHeight) / IQ_Dbl(f.rect.height);
    for (ZR_SDK_IQ_WedgeReport& w : report->wedges) {
        if (w.has_value != 0) w.value = IQ_ScaleToPicture(w.value, &f);
        w.reading = w.reading * scale;
        w.modulation_limit = w.modulation_limit * scale;
        for (uint32_t k = 0; k < w.modulation_points; ++k) {
            w.modulation[k][0] = w.modulation[k][0] * scale;
        }
        if (w.rows_mapped == 0) continue;
        for (ZR_SDK_IQ_Point& p : w.outline) p = InPhotograph(f, width, height, p);
        ZR_SDK_IQ_Line* lines[4] = {&w.start_line, &w.loss_line, &w.end_line, &w.modulation_line};
        for (ZR_SDK_IQ_Line* l : lines) {
            l->from = InPhotograph(f, width, height, l->from);
            l->to = InPhotograph(f, width, height, l->to);
        }
    }
}

// The report of a frame that reads, its analysis described into the report already: made
// the photograph's, and what the finder did.
void DescribeFound(const FoundReading& found, uint32_t width, uint32_t height,
                   ZR_SDK_IQ_Report* report) {
    uint32_t rectValues[3];
    for (uint32_t g = 0; g < 3; ++g) rectValues[g] = report->values[g];
    if (!found.frame.asIs && report->result == ZR_SDK_IQ_REPORT_MEASURED) {
        ToPhotograph(found.frame, width, height, report);
    }
    DescribeFrame(found, width, height, rectValues, report);
}

// The report of a photograph in which no frame holds a chart, its plain report (as it
// stands) made already: the locator's reason only where the image is too small anyway, and
// when levelling, advice on the exposure the photograph's own levels show.
void DescribeNotFound(const FoundReading& found, bool level, ZR_SDK_IQ_Report* report) {
    report->frame.searched = 1;
    report->frame.frames_tried = found.framesTried;
    if (report->result == ZR_SDK_IQ_REPORT_NO_CHART &&
        report->reason != kIqReasonNames[IQ_REASON_IMAGE_TOO_SMALL]) {
        SetReason(report, kChartNotFound);
        if (level) AdviseRefused(found, report);
    }
}

// A search stopped by a failure of its own (no memory, a bad argument).
void DescribeSearchFailure(IqStatus st, uint32_t width, uint32_t height, ZR_SDK_IQ_Report* report) {
    report->width = width;
    report->height = height;
    SetReason(report, st == IQ_NO_MEMORY ? kNoMemory : kBadArgument);
    report->frame.searched = 1;
}

// Reports what a search through the finder gave (status `st`, `found`, whose analysis this
// releases) for a width x height photograph; `plain` reports the photograph as it stands
// when no frame holds a chart. `first` (may be null) holds the profiles measured during the
// analysis of the finder's first frame, used when that frame is the one read; otherwise
// `workers` (may be null) measure the frame's profiles.
template <typename Plain>
int32_t ReportFoundReading(IqStatus st, FoundReading& found, uint32_t width, uint32_t height,
                           bool level, Plain plain, const ZR_SDK_IQ_Workers* workers,
                           EarlyProfiles* first, ZR_SDK_IQ_Report* report) {
    if (st == IQ_NO_MEMORY || st == IQ_BAD_PARAM) {
        (void)IQ_ReleaseAnalysis(&found.analysis);
        DescribeSearchFailure(st, width, height, report);
        return report->result;
    }
    if (st != IQ_OK) {
        (void)plain(report);
        DescribeNotFound(found, level, report);
        return report->result;
    }
    // As the photograph stands, this is exactly the plain report.
    EarlyProfiles* early = first != nullptr && found.frameIndex == 0 ? first : nullptr;
    DescribeAnalysis(IQ_OK, &found.analysis, report, early, early != nullptr ? nullptr : workers);
    (void)IQ_ReleaseAnalysis(&found.analysis);
    DescribeFound(found, width, height, report);
    return report->result;
}

// The analysis of a photograph that reads as it stands, from its rows: its values computed
// while the rows can still be read, then described as the frame found (when they could be
// computed) or as the plain report (otherwise: no frame holds a chart).
struct FoundOpen {
    ZR_SDK_IQ_Report* report;
    IqStatus status;  // IQ_OK: the frame reads
    EarlyProfiles early;
};

void DescribeFoundOpen(void* user, IqStatus st, AnalysisContext* ctx) {
    FoundOpen* f = static_cast<FoundOpen*>(user);
    uint32_t values[3] = {0, 0, 0};
    f->status = st == IQ_OK ? IQ_ComputeResolution(ctx, values) : st;
    if (f->status == IQ_NO_MEMORY || f->status == IQ_BAD_PARAM) return;
    DescribeAnalysis(f->status == IQ_OK ? IQ_OK : st, ctx, f->report, &f->early);
}

void DescribeFoundWedge(void* user, AnalysisContext* ctx, uint32_t slot, GrayImage* image) {
    FoundOpen* f = static_cast<FoundOpen*>(user);
    MeasureEarly(&f->early, f->report, ctx, slot, image);
}

void Clear(ZR_SDK_IQ_Report* report, const ZR_SDK_IQ_ReportOptions* options);

// The finder's report of a photograph whose rows `rows` (sizes in `sizes`) the locator
// accepts as it stands, with `find` its single exact frame: the report the search on the
// whole picture gives, from one analysis of the rows its stages read.
int32_t ReportAsItStandsFromRows(const ColorRowReader* rows, const ColorImage& sizes,
                                 const ChartFind& find, const ZR_SDK_IQ_ReportOptions* options,
                                 ZR_SDK_IQ_Report* report) {
    FoundOpen open;
    memset(&open, 0, sizeof open);
    open.report = report;
    open.status = IQ_FAIL;
    open.early.workers = ThreadsOf(WorkersOf(options));
    const AnalysisInspector inspector = {DescribeFoundOpen, &open, DescribeFoundWedge};
    AnalysisContext ctx;
    const AnalysisSource source = IQ_ReaderSource(rows, sizes);
    (void)IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx, &inspector);
    FreeEarly(&open.early);
    (void)IQ_ReleaseAnalysis(&ctx);
    FoundReading found;
    memset(&found, 0, sizeof found);
    found.framesTried = 1;
    found.findWork = find.work;
    if (open.status == IQ_NO_MEMORY || open.status == IQ_BAD_PARAM) {
        Clear(report, options);
        DescribeWedges(AnalysisContext(), false, report);
        DescribeSearchFailure(open.status, sizes.width, sizes.height, report);
    } else if (open.status == IQ_OK) {
        found.frame = find.frames[0];
        DescribeFound(found, sizes.width, sizes.height, report);
    } else {
        DescribeNotFound(found, options != nullptr && options->no_level == 0, report);
    }
    return report->result;
}

uint32_t FindOptions(bool level) { return level ? IQ_FIND_LEVEL | IQ_FIND_NORMALISE : 0u; }

// The caller's row reader of a `width` pixels wide picture as the search's copies ask it
// (`rows` notes a failure).
struct SuppliedRows {
    ZR_SDK_IQ_RowReader reader;
    void* user;
    uint32_t width;
    ColorRowReader* rows;
};

// IQ_FAIL, the reader's failure noted, when the rows cannot be had.
IqStatus SupplyRows(void* user, uint32_t y, uint32_t n, const uint8_t** first, size_t* stride) {
    SuppliedRows* t = static_cast<SuppliedRows*>(user);
    *first = nullptr;
    *stride = 0;
    if (t->rows->failed || t->reader(t->user, y, n, first, stride) != 0 || *first == nullptr ||
        *stride < size_t{t->width} * 3u) {
        t->rows->failed = true;
        return IQ_FAIL;
    }
    return IQ_OK;
}

// The profiles of the finder's first frame, measured during its analysis for the report.
struct FirstFrame {
    const ZR_SDK_IQ_Report* report;
    EarlyProfiles early;
};

void FirstFrameWedge(void* user, AnalysisContext* ctx, uint32_t slot, GrayImage* image) {
    FirstFrame* f = static_cast<FirstFrame*>(user);
    MeasureEarly(&f->early, f->report, ctx, slot, image);
}

// The frame's analysis ended: every profile's work is ended before the frame may be
// released (the works read its tracks).
void EndFirstFrame(void* user, IqStatus, AnalysisContext*) {
    FinishEarly(&static_cast<FirstFrame*>(user)->early);
}

// Finds the chart in the caller's pixels (read where they lie) and reports the frame read,
// from the analysis the search kept for it: no frame is analysed twice. `refused`: the
// locator is known to refuse the photograph as it stands (IQ_FIND_REFUSED_AS_IT_STANDS).
// `workers`: the caller's threads (null: none); `made`: the search's copies made ahead
// (null: none).
int32_t ReportFound(const PixelView& view, bool level, bool refused,
                    const ZR_SDK_IQ_Workers* workers, FindCopies* made, ZR_SDK_IQ_Report* report) {
    FoundReading found;
    const uint32_t options = FindOptions(level) | (refused ? IQ_FIND_REFUSED_AS_IT_STANDS : 0u);
    const IqWorkers threads = ThreadsOf(workers);
    // With workers, the first frame (measured on this thread) has its wedges' profiles
    // measured while its analysis has each wedge image, as a report of it would.
    FirstFrame first;
    memset(&first, 0, sizeof first);
    first.report = report;
    first.early.workers = threads;
    const AnalysisInspector inspector = {EndFirstFrame, &first, FirstFrameWedge};
    const IqStatus st = IQ_MeasureFoundOn(
        view.base, view.width, view.height, static_cast<uint32_t>(view.stepY), options,
        workers != nullptr ? &threads : nullptr, made, &found, &inspector);
    const int32_t result = ReportFoundReading(
        st, found, view.width, view.height, level,
        [&view, workers](ZR_SDK_IQ_Report* r) { return ReportView(view, r, nullptr, workers); },
        workers, &first.early, report);
    FreeEarly(&first.early);
    return result;
}

bool Given(const ZR_SDK_IQ_ReportOptions* options) {
    return options != nullptr && options->regions_given != 0;
}

// Regions given by hand are the photograph's own: the finder does not run.
bool Finding(const ZR_SDK_IQ_ReportOptions* options) {
    return options != nullptr && options->find != 0 && !Given(options);
}

// The options' regions and bar as the driver takes them.
GivenChart GivenOf(const ZR_SDK_IQ_ReportOptions& o) {
    GivenChart g;
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        g.regions[slot] = {o.regions[slot].x, o.regions[slot].y, o.regions[slot].width,
                           o.regions[slot].height};
    }
    g.barLeft = o.bar.x;
    g.barTop = o.bar.y;
    g.barWidth = o.bar.width;
    g.barHeight = o.bar.height;
    return g;
}

bool Levelling(const ZR_SDK_IQ_ReportOptions* options) {
    return options != nullptr && options->no_level == 0;
}

void Clear(ZR_SDK_IQ_Report* report, const ZR_SDK_IQ_ReportOptions* options) {
    memset(report, 0, sizeof *report);
    SetReason(report, kFailed);
    const double t = options != nullptr ? options->modulation_threshold : 0.0;
    report->modulation_threshold = t > 0.0 && t < 1.0 ? t : ZR_SDK_IQ_DEFAULT_MODULATION_THRESHOLD;
    report->points_rounded = options != nullptr && options->round_points != 0 ? 1 : 0;
    for (uint32_t g = 0; g < 3; ++g) {
        report->group_verdicts[g] = "not_measured";
        report->group_verdict_reasons[g] = "not_measured_by_text";
    }
    report->regions_given = Given(options) ? 1 : 0;
}

}  // namespace

// ---- Report calls ----

extern "C" int32_t ZR_SDK_IQ_ReportFile(const char* path, ZR_SDK_IQ_Report* report) {
    return ZR_SDK_IQ_ReportFileWith(path, nullptr, report);
}

extern "C" int32_t ZR_SDK_IQ_ReportPixels(const uint8_t* bgr, uint32_t width, uint32_t height,
                                          size_t stride, ZR_SDK_IQ_Report* report) {
    return ZR_SDK_IQ_ReportPixelsWith(bgr, width, height, stride, nullptr, report);
}

extern "C" int32_t ZR_SDK_IQ_ReportFileWith(const char* path,
                                            const ZR_SDK_IQ_ReportOptions* options,
                                            ZR_SDK_IQ_Report* report) {
    return ZR_SDK_IQ_ReportFileKeep(path, options, nullptr, nullptr, report);
}

extern "C" int32_t ZR_SDK_IQ_ReportFileKeep(const char* path,
                                            const ZR_SDK_IQ_ReportOptions* options,
                                            ZR_SDK_IQ_PixelSink sink, void* user,
                                            ZR_SDK_IQ_Report* report) {
    if (report == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    Clear(report, options);
    DescribeWedges(AnalysisContext(), false, report);
    if (path == nullptr || (Given(options) && options->bar.height == 0)) {
        SetReason(report, kBadArgument);
        return report->result;
    }
    GivenChart given;
    if (Given(options)) given = GivenOf(*options);
    const GivenChart* givenOrNull = Given(options) ? &given : nullptr;
    // Measured as it stands and with no one to see the pixels, the file is read the lean
    // way: only the rows the stages read.
    if (!Finding(options) && sink == nullptr) {
        AnalysisSource source = IQ_FileSource(path, IQ_VIA_FAST);
        source.given = givenOrNull;
        return ReportSource(source, report, WorkersOf(options));
    }
    ColorImage image;
    memset(&image, 0, sizeof image);
    int32_t outcome = IQ_BMP_NOT_RUN;
    const IqStatus st = IQ_LoadBmp(path, &image, &outcome);
    if (st != IQ_OK) {
        IQ_FreeNull(&image.pixels);
        DescribeRefusal(st, outcome, image, report);
        return report->result;
    }
    if (sink != nullptr) {
        sink(user, image.pixels, image.width, image.height, static_cast<size_t>(image.width) * 3u);
    }
    if (!Finding(options)) return ReportImage(image, report, givenOrNull, WorkersOf(options));
    (void)ReportFound(IQ_PictureView(image.pixels, image.width, image.height, image.width * 3u),
                      Levelling(options), false, WorkersOf(options), nullptr, report);
    IQ_FreeNull(&image.pixels);
    return report->result;
}

namespace {

// ZR_SDK_IQ_ReportPixelsWith; `refused` and `made` as ReportFound takes them.
int32_t ReportPixels(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
                     const ZR_SDK_IQ_ReportOptions* options, bool refused, FindCopies* made,
                     ZR_SDK_IQ_Report* report) {
    if (report == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    Clear(report, options);
    DescribeWedges(AnalysisContext(), false, report);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u;
    if ((bgr == nullptr && rowBytes * height != 0) || stride < rowBytes ||
        (Given(options) && options->bar.height == 0)) {
        SetReason(report, kBadArgument);
        return report->result;
    }
    report->width = width;
    report->height = height;
    const uint64_t bytes = rowBytes * height;
    if (bytes > 0xFFFFFFFFu) {
        SetReason(report, kTooLarge);
        return report->result;
    }
    // The pixels are read where they lie: a measurement never writes them.
    const PixelView view = IQ_PictureView(bgr, width, height, stride);
    if (!Finding(options)) {
        GivenChart given;
        if (Given(options)) given = GivenOf(*options);
        return ReportView(view, report, Given(options) ? &given : nullptr, WorkersOf(options));
    }
    if (stride > 0xFFFFFFFFu) {
        SetReason(report, kTooLarge);
        return report->result;
    }
    return ReportFound(view, Levelling(options), refused, WorkersOf(options), made, report);
}

}  // namespace

extern "C" int32_t ZR_SDK_IQ_ReportPixelsWith(const uint8_t* bgr, uint32_t width, uint32_t height,
                                              size_t stride, const ZR_SDK_IQ_ReportOptions* options,
                                              ZR_SDK_IQ_Report* report) {
    return ReportPixels(bgr, width, height, stride, options, false, nullptr, report);
}

extern "C" int32_t ZR_SDK_IQ_ReportRowsWith(uint32_t width, uint32_t height,
                                            ZR_SDK_IQ_RowReader reader, void* user,
                                            const ZR_SDK_IQ_ReportOptions* options,
                                            ZR_SDK_IQ_Report* report) {
    if (report == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    Clear(report, options);
    DescribeWedges(AnalysisContext(), false, report);
    if (reader == nullptr || (Given(options) && options->bar.height == 0)) {
        SetReason(report, kBadArgument);
        return report->result;
    }
    // Whatever an analysis made of the rows it had, a reader's failure is what counts.
    auto unreadable = [&]() {
        Clear(report, options);
        DescribeWedges(AnalysisContext(), false, report);
        report->width = width;
        report->height = height;
        SetReason(report, kRowsUnreadable);
        return report->result;
    };
    const uint64_t bytes = uint64_t{width} * 3u * height;
    if (bytes > 0xFFFFFFFFu) {
        report->width = width;
        report->height = height;
        SetReason(report, kTooLarge);
        return report->result;
    }
    ColorRowReader rows = {reader, user, false};
    const ColorImage sizes = IQ_ColorImageOf(nullptr, width, height);
    bool refused = false;  // the locator refuses the photograph as it stands
    if (Finding(options) && bytes != 0) {
        // A photograph that reads as it stands, with no levelled frame to try beside it, is
        // decided from the rows its stages read; any other is searched in every row.
        const GraySource src = IQ_ReaderGraySource(&rows, &sizes);
        ChartFind find;
        bool accepted = false;
        const IqStatus st = IQ_FindAsItStands(&src, width, height, FindOptions(Levelling(options)),
                                              &find, &accepted);
        const bool asItStands = st == IQ_OK && accepted && find.count == 1;
        if (asItStands && !rows.failed) {
            (void)ReportAsItStandsFromRows(&rows, sizes, find, options, report);
        }
        if (rows.failed) return unreadable();
        if (asItStands) return report->result;
        refused = st == IQ_OK && !accepted;
    }
    if (Finding(options) || bytes == 0) {
        // Rows that stay where they are handed, with threads to make the search's gray copies
        // on: the copies made band by band while the reader hands over the next, from the top
        // down (as a reader decoding ahead of the rows asked for has them).
        FindCopies copies;
        memset(&copies, 0, sizeof copies);
        bool made = false;
        const ZR_SDK_IQ_Workers* workers = WorkersOf(options);
        if (refused && options->rows_kept != 0 && workers != nullptr) {
            const IqWorkers threads = ThreadsOf(workers);
            SuppliedRows supplied = {reader, user, width, &rows};
            const FindRowSupply supply = {SupplyRows, &supplied};
            const IqStatus st =
                IQ_MakeFindCopies(&supply, width, height,
                                  FindOptions(Levelling(options)) | IQ_FIND_REFUSED_AS_IT_STANDS, 0,
                                  &threads, &copies);
            made = st == IQ_OK;
            if (!made) IQ_FreeFindCopies(&copies);
            if (rows.failed) return unreadable();
            if (st == IQ_NO_MEMORY) {
                DescribeSearchFailure(st, width, height, report);
                return report->result;
            }
        }
        // The finder looks at the whole picture: every row at once, measured in place.
        const uint8_t* first = nullptr;
        size_t stride = 0;
        if (height != 0 && (reader(user, 0, height, &first, &stride) != 0 || first == nullptr ||
                            stride < size_t{width} * 3u)) {
            IQ_FreeFindCopies(&copies);
            return unreadable();
        }
        // The search does not ask the locator again what it refused on these rows.
        (void)ReportPixels(first, width, height, stride, options, refused, made ? &copies : nullptr,
                           report);
        IQ_FreeFindCopies(&copies);
        return report->result;
    }
    GivenChart given;
    if (Given(options)) given = GivenOf(*options);
    AnalysisSource source = IQ_ReaderSource(&rows, sizes);
    source.given = Given(options) ? &given : nullptr;
    (void)ReportSource(source, report, WorkersOf(options));
    return rows.failed ? unreadable() : report->result;
}

extern "C" const char* const* ZR_SDK_IQ_ReportReasons(void) { return kIqReasonNames; }
