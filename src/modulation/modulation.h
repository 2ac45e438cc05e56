// modulation.h - how strongly a wedge's lines stand out from their gaps, row by row, and
// where that contrast fades: a reading of the wedge independent of the tracker's line count.
//
// The stage works on the cut and turned wedge image the tracker followed. Each row's reading
// on the wedge's scale (lines per picture height) fixes the period of its lines: a pattern of
// v lines per picture height H repeats every 2 H / v pixels across the lines (times the
// wedge image's columns per pixel). The stage follows the centre of the line pattern from
// the first tracked row down and measures, over exactly the wedge's N periods around that
// centre (so scale marks, numerals and the region's border beside the lines stay out), the
// peak-to-peak amplitude of the row's component at that period, relative to the chart's
// full contrast (paper less ink). Nothing here is used by the exported calls.
#ifndef IQ_MODULATION_H
#define IQ_MODULATION_H

#include <stdint.h>

#include "iq_num.h"
#include "iq_types.h"

// The reading scale of one wedge, as the readout reads it: reading(row) = base x (D x K / E
// + A) x F with D = row - startRow, base = H x 0.3 / E.
struct ModulationScale {
    double pictureHeight;    // H: the image height the readout divides by
    double startValue;       // A
    double spanValue;        // K
    double factor;           // F: 0.707 for the diagonal group, else 1
    double scaleRows;        // E: the scale's length in wedge-image rows
    double columnsPerPixel;  // wedge-image columns per image pixel across the lines
    uint32_t startRow;
};

// The scale of `slot` as the readout uses it: its constants, and a length of the tracked
// rows (endRow - startRow + 1) but never less than the length the chart gives the wedge
// (chartSpan, times 0.707 for the diagonal group).
ModulationScale IQ_WedgeScale(uint32_t slot, const WedgeTrack* track, double pictureHeight,
                              double chartSpan);

// The reading (lines per picture height) at wedge-image row `row`.
double IQ_ScaleReading(const ModulationScale* scale, double row);

// Why a profile ends.
enum IqProfileEnd : int32_t {
    IQ_PROFILE_SCALE_END = 0,       // at the end of the wedge's scale (less its closing rows)
    IQ_PROFILE_IMAGE_END = 1,       // at the wedge image's last row
    IQ_PROFILE_SAMPLING_LIMIT = 2,  // where the lines' period reaches two pixels
};

// A wedge's profile: per row from firstRow on, the reading and the relative modulation
// (0 to 1: the peak-to-peak amplitude of the lines' fundamental over the full contrast,
// which for equal lines and gaps is the pattern's own modulation once the finer harmonics
// are blurred away, below about 0.5; capped at 1).
struct ModulationProfile {
    uint32_t firstRow;
    uint32_t count;
    double* reading;     // count values, from IQ_Alloc
    double* modulation;  // count values, from IQ_Alloc
    double* centre;      // count values: the pattern's centre column followed
    // Of a profile measured for a use (IQ_MeasureModulation), count values each: the
    // reference's modulation lies in [low, high], and is `modulation` where they are equal.
    // Null from IQ_MeasureModulationReference, whose values are all its own.
    double* low;
    double* high;
    double paper, ink;  // the full-contrast levels used
    uint32_t startRow;  // the row the scale was counted from: the lines' own top
    int32_t end;        // IqProfileEnd
};

// The level below which `fraction` (0 to 1) of the pixels of `rect` of `image` lie
// (clipped to the image); 0 for an empty rectangle.
double IQ_GrayQuantile(const GrayImage* image, const Rect* rect, double fraction);

// Measures the profile of the wedge image `wedge` with `lines` lines, from four rows below
// the lines' top down to the end of its scale, against the full contrast paper - ink. The
// scale is counted from the tracker's start row, or from the lines' own top where that lies
// above it (the tracker starts late on faint lines).
// IQ_FAIL (empty profile) when the wedge has no start row inside the image, the contrast is
// not positive or the lines are beyond the sampling limit from the start; IQ_NO_MEMORY when
// an array cannot be allocated (nothing stays allocated).
// The straightforward way: every window position of every row read with its own sums of
// cosines and sines. IQ_MeasureModulation holds its results to this.
IqStatus IQ_MeasureModulationReference(const GrayImage* wedge, const WedgeTrack* track,
                                       uint32_t lines, const ModulationScale* scale, double paper,
                                       double ink, ModulationProfile* out);

// What a caller reads of a profile: its limit at `threshold` (IQ_FindModulationLimit) and
// `points` values thinned evenly over its rows (IQ_ProfilePoint), each exactly or, with
// `rounded`, only as IQ_RoundedModulation gives it.
struct ModulationUse {
    double threshold;
    uint32_t points;
    bool rounded;
};

// A relative modulation (0 to 1) rounded half up to 0.001, as a reader is shown it.
inline double IQ_RoundedModulation(double m) {
    return IQ_Dbl(IQ_Trunc32(m * 1000.0 + 0.5)) / 1000.0;
}

// The row of the k-th of `points` values thinned evenly over a profile of `count` rows, the
// first and the last row always among them.
uint32_t IQ_ProfilePoint(uint32_t k, uint32_t points, uint32_t count);

// The profile as IQ_MeasureModulationReference measures it, for `use`: the same statuses,
// count, rows, readings, centres, ends and full contrast; the same modulation at every row
// the use reads (the thinned points and the rows IQ_FindModulationLimit interpolates
// between), the same side of `use->threshold` at every row the limit depends on, and of the
// following threshold where it decided; elsewhere a value within [low, high] (NaN where
// nothing depended on it). With `use->rounded` a thinned point not known exactly instead
// has [low, high] narrowed until both round (IQ_RoundedModulation) as the reference's
// value. Each window is read approximately with a bound, and exactly where the bound leaves
// a decision open or a value is read.
IqStatus IQ_MeasureModulation(const GrayImage* wedge, const WedgeTrack* track, uint32_t lines,
                              const ModulationScale* scale, double paper, double ink,
                              const ModulationUse* use, ModulationProfile* out);

// Frees the profile's arrays (safe on a zeroed or freed profile).
void IQ_FreeModulation(ModulationProfile* profile);

// Where a profile falls below a threshold.
enum IqLimitKind : int32_t {
    IQ_LIMIT_NONE = 0,           // no profile
    IQ_LIMIT_FELL = 1,           // fell below and stayed below: `reading` is the limit
    IQ_LIMIT_NEVER_FELL = 2,     // above the threshold to the profile's end (`reading`)
    IQ_LIMIT_BELOW_AT_START = 3  // below the threshold already in its first row
};

struct ModulationLimit {
    int32_t kind;    // IqLimitKind
    double reading;  // the limit (FELL), the profile's last reading (NEVER_FELL), its first
    uint32_t row;    // the wedge-image row of `reading`
};

// A fall counts when the modulation stays below the threshold over the following rows up
// to a reading 3 % higher (at least 3 rows): a single noisy row does not end a wedge, and a
// pattern that only comes back after that is taken as spurious (phase-reversed or aliased)
// detail, not as resolved lines.
constexpr double IQ_STAY_BELOW_FRACTION = 0.03;
constexpr uint32_t IQ_STAY_BELOW_ROWS = 3;

// The default threshold: the modulation at which, on sharp rendered charts, the limit
// agrees with the readout where the readout is right.
constexpr double IQ_DEFAULT_MODULATION_THRESHOLD = 0.07;

// Finds the limit of `profile` at `threshold`; the limit's reading is interpolated between
// the last row above and the first row below.
ModulationLimit IQ_FindModulationLimit(const ModulationProfile* profile, double threshold);

// ---- Verdicts ----

enum IqVerdict : int32_t {
    IQ_VERDICT_NOT_MEASURED = 0,
    IQ_VERDICT_CONFIRMED = 1,
    IQ_VERDICT_LOWER_BOUND = 2,
    IQ_VERDICT_DISPUTED = 3,
};

// What the verdict of a wedge is judged from.
struct WedgeEvidence {
    int32_t hasValue;        // the readout accepted a value
    double value;            // that value (lines per picture height)
    int32_t textLowerBound;  // the readout's value is a lower bound (resolved to its end)
    int32_t unfinished;      // the tracker found the lines resolved at the image's end
    int32_t firstRowFailed;  // the tracker failed at its first row
    ModulationLimit limit;   // IQ_LIMIT_NONE when no profile was measured
    int32_t profileEnd;      // IqProfileEnd of the profile
};

struct Verdict {
    int32_t verdict;     // IqVerdict
    const char* reason;  // a stable snake_case name
};

// Readings within this fraction of each other agree.
constexpr double IQ_AGREE_FRACTION = 0.10;

Verdict IQ_JudgeWedge(const WedgeEvidence* e);

// The group's verdict from its value (0: not measured), the index (0 or 1) of the wedge that
// gives it, both wedges' evidence and verdicts. *limit gets the group's modulation limit
// (the limit of the wedge that resolves furthest) and *hasLimit whether there is one.
Verdict IQ_JudgeGroup(uint32_t value, uint32_t giver, const WedgeEvidence e[2], const Verdict v[2],
                      double* limit, int32_t* hasLimit);

// Every reason name a verdict can carry (null-terminated).
const char* const* IQ_VerdictReasons();

#endif  // IQ_MODULATION_H
