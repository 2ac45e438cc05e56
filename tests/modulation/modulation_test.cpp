// The modulation stage: the profile of drawn wedges, limits and verdicts from tables, failed
// allocations.
#include "modulation/modulation.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "fault_alloc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- The scale ----

TEST(ModulationScale, ReadsAsTheReadout) {
    // Height 1080, start row 10, end row 333: tracked length 324, base 1. Row 172 lies 162
    // rows down: 1250 on wedge 0 of groups 0 and 1, 350 on wedge 1, 530.25 and 247.45 on
    // the diagonal ones (times 0.707).
    WedgeTrack t;
    memset(&t, 0, sizeof t);
    t.startRow = 10;
    t.endRow = 333;
    const double want[IQ_SLOT_COUNT] = {1250.0, 350.0, 1250.0, 350.0, 530.25, 247.45};
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        const ModulationScale s = IQ_WedgeScale(slot, &t, 1080.0, 300.0);
        EXPECT_NEAR(IQ_ScaleReading(&s, 172.0), want[slot], 1e-9) << slot;
    }
    // Never shorter than the chart gives the wedge: a wedge that ended early (or has no end)
    // is read over the bar's span.
    t.endRow = 50;
    const ModulationScale s = IQ_WedgeScale(0, &t, 1080.0, 324.0);
    EXPECT_DOUBLE_EQ(s.scaleRows, 324.0);
    t.endRow = 10;
    EXPECT_DOUBLE_EQ(IQ_WedgeScale(4, &t, 1080.0, 324.0).scaleRows, 324.0 * 0.707);
}

// ---- The profile of a drawn wedge ----

// A wedge image whose row r carries `lines` equal lines and gaps at the period the scale
// gives row r, centred on `centre`, their contrast such that the fundamental's peak-to-peak
// is amp(reading) x (paper - ink) around the middle level, as blurred lines stand in a gray
// band; paper elsewhere, and blank rows above `top`. With `marks`, a dark tick every 12 rows
// at the right edge and a numeral-like block beside the lines.
struct Drawn {
    GrayImage image;
    std::vector<uint8_t> pixels;
};

template <typename Amp>
Drawn DrawWedge(uint32_t width, uint32_t height, uint32_t top, uint32_t lines,
                const ModulationScale& s, double centre, Amp amp, bool marks) {
    Drawn d;
    d.pixels.assign(static_cast<size_t>(width) * height, 200);
    const double paper = 200.0, ink = 20.0;
    for (uint32_t r = top; r < height; ++r) {
        const double p = 2.0 * s.pictureHeight * s.columnsPerPixel / IQ_ScaleReading(&s, r);
        const double h = 0.5 * amp(IQ_ScaleReading(&s, r)) * (kPi / 4.0) * (paper - ink);
        const double mid = 0.5 * (paper + ink);
        const double first = centre - 0.5 * (lines - 1) * p;  // the first line's centre
        for (uint32_t c = 0; c < width; ++c) {
            // Pixel c covers [c - 0.5, c + 0.5): its share of line, by 8 subsamples.
            double dark = 0.0;
            bool inBand = false;
            for (int k = 0; k < 8; ++k) {
                const double x = c - 0.5 + (k + 0.5) / 8.0;
                const double u = (x - first) / p + 0.25;  // 0..0.5 of each period is line
                if (u < 0.0 || u > lines - 0.5) continue;
                inBand = true;
                if (u - floor(u) < 0.5) dark += 1.0 / 8.0;
            }
            if (!inBand) continue;
            const double v = (mid + h) - 2.0 * h * dark;
            d.pixels[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(v + 0.5);
        }
        if (marks && r % 12 == 0) {
            for (uint32_t c = width - 8; c < width - 1; ++c) {
                d.pixels[static_cast<size_t>(r) * width + c] = 20;
            }
        }
        if (marks && r > top + 20 && r < top + 40) {
            for (uint32_t c = width - 20; c < width - 12; ++c) {
                d.pixels[static_cast<size_t>(r) * width + c] = 30;
            }
        }
    }
    d.image = {width, height, d.pixels.data()};
    return d;
}

ModulationScale Scale(uint32_t startRow, double rows) {
    ModulationScale s;
    memset(&s, 0, sizeof s);
    s.pictureHeight = 1080.0;
    s.startValue = 100.0;
    s.spanValue = 500.0;
    s.factor = 1.0;
    s.scaleRows = rows;
    s.columnsPerPixel = 1.0;
    s.startRow = startRow;
    return s;
}

WedgeTrack TrackFrom(uint32_t startRow) {
    WedgeTrack t;
    memset(&t, 0, sizeof t);
    t.startRow = startRow;
    t.trackFromRow = startRow + 4;
    return t;
}

TEST(ModulationProfile, FollowsTheDrawnContrastAndFindsWhereItFades) {
    // Contrast falling linearly from 0.9 at 100 to 0 at 500 lines per picture height: below
    // 0.07 from 469 on; beside the lines scale marks and a numeral that must stay out.
    const ModulationScale s = Scale(10, 324.0);
    auto amp = [](double v) { return std::max(0.0, 0.9 * (500.0 - v) / 400.0); };
    const Drawn d = DrawWedge(200, 360, 10, 5, s, 80.0, amp, true);
    const WedgeTrack t = TrackFrom(10);
    ModulationProfile p;
    ASSERT_EQ(IQ_MeasureModulationReference(&d.image, &t, 5, &s, 200.0, 20.0, &p), IQ_OK);
    EXPECT_EQ(p.firstRow, 14u);
    EXPECT_EQ(p.startRow, 10u);
    ASSERT_GT(p.count, 200u);
    for (uint32_t i = 0; i < p.count; i += 10) {
        const double want = std::min(1.0, amp(p.reading[i]));
        EXPECT_NEAR(p.modulation[i], want, 0.03) << p.reading[i];
        // Within a period of the lines' centre: the window of the wedge's periods less one
        // keeps to the lines (and off the marks beside them).
        EXPECT_NEAR(p.centre[i], 80.0, 2160.0 / p.reading[i]) << p.reading[i];
    }
    const ModulationLimit lim = IQ_FindModulationLimit(&p, 0.07);
    EXPECT_EQ(lim.kind, IQ_LIMIT_FELL);
    EXPECT_NEAR(lim.reading, 469.0, 8.0);
    IQ_FreeModulation(&p);
    EXPECT_EQ(p.reading, nullptr);
    EXPECT_EQ(p.count, 0u);
}

TEST(ModulationProfile, CountsFromTheLinesOwnTopWhenTheTrackerStartedLate) {
    // The lines begin at row 10, the tracker said 120: the scale is counted from row 10.
    const ModulationScale drawn = Scale(10, 324.0);
    auto amp = [](double) { return 0.5; };
    const Drawn d = DrawWedge(200, 360, 10, 5, drawn, 100.0, amp, false);
    const WedgeTrack late = TrackFrom(120);
    ModulationScale s = drawn;
    s.startRow = 120;
    ModulationProfile p;
    ASSERT_EQ(IQ_MeasureModulationReference(&d.image, &late, 5, &s, 200.0, 20.0, &p), IQ_OK);
    EXPECT_NEAR(p.startRow, 10.0, 2.0);
    EXPECT_NEAR(p.reading[0], IQ_ScaleReading(&drawn, p.firstRow), 1e-9);
    EXPECT_EQ(IQ_FindModulationLimit(&p, 0.07).kind, IQ_LIMIT_NEVER_FELL);
    IQ_FreeModulation(&p);
}

TEST(ModulationProfile, EndsWhereThePatternEndsOrTheSamplingLimitIs) {
    // Lines drawn down to row 200 only: the profile stops there and the wedge never fell.
    const ModulationScale s = Scale(10, 324.0);
    auto amp = [](double) { return 0.6; };
    Drawn d = DrawWedge(200, 360, 10, 5, s, 100.0, amp, false);
    for (size_t i = 200u * 200u; i < d.pixels.size(); ++i) d.pixels[i] = 200;
    const WedgeTrack t = TrackFrom(10);
    ModulationProfile p;
    ASSERT_EQ(IQ_MeasureModulationReference(&d.image, &t, 5, &s, 200.0, 20.0, &p), IQ_OK);
    EXPECT_EQ(p.end, IQ_PROFILE_SCALE_END);
    EXPECT_LE(p.firstRow + p.count, 203u);
    EXPECT_EQ(IQ_FindModulationLimit(&p, 0.07).kind, IQ_LIMIT_NEVER_FELL);
    IQ_FreeModulation(&p);
    // A scale that reaches 2100 lines per picture height of 1080 rows: from 1026 on the
    // period is below 2.1 pixels, which the samples no longer hold.
    ModulationScale fine = s;
    fine.spanValue = 2000.0;
    const Drawn sharp = DrawWedge(200, 360, 10, 5, fine, 100.0, amp, false);
    ASSERT_EQ(IQ_MeasureModulationReference(&sharp.image, &t, 5, &fine, 200.0, 20.0, &p), IQ_OK);
    EXPECT_EQ(p.end, IQ_PROFILE_SAMPLING_LIMIT);
    EXPECT_LT(p.reading[p.count - 1], 0.475 * 2160.0);
    EXPECT_GT(p.reading[p.count - 1], 0.46 * 2160.0);
    IQ_FreeModulation(&p);
}

TEST(ModulationProfile, RefusesWhatCannotBeMeasured) {
    const ModulationScale s = Scale(10, 324.0);
    auto amp = [](double) { return 0.6; };
    const Drawn d = DrawWedge(200, 360, 10, 5, s, 100.0, amp, false);
    const WedgeTrack t = TrackFrom(10);
    ModulationProfile p;
    EXPECT_EQ(IQ_MeasureModulationReference(nullptr, &t, 5, &s, 200.0, 20.0, &p), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_MeasureModulationReference(&d.image, &t, 5, &s, 20.0, 20.0, &p),
              IQ_FAIL);  // no contrast
    const WedgeTrack none = TrackFrom(0);
    EXPECT_EQ(IQ_MeasureModulationReference(&d.image, &none, 5, &s, 200.0, 20.0, &p), IQ_FAIL);
    const WedgeTrack low = TrackFrom(357);
    EXPECT_EQ(IQ_MeasureModulationReference(&d.image, &low, 5, &s, 200.0, 20.0, &p), IQ_FAIL);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.reading, nullptr);
}

TEST(ModulationProfile, EveryFailedAllocationIsReportedAndLeaksNothing) {
    const ModulationScale s = Scale(10, 324.0);
    auto amp = [](double v) { return std::max(0.0, (500.0 - v) / 400.0); };
    const Drawn d = DrawWedge(200, 360, 10, 5, s, 80.0, amp, true);
    const WedgeTrack t = TrackFrom(10);
    const ModulationUse use = {0.07, 48, false};
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "reference" : "for a use");
        const long live = iqtest::LiveBlocks();
        IqStatus st = IQ_OK;
        ModulationProfile p;
        const long runs = iqtest::SweepAllocationFailures(
            [&] {
                st = reference ? IQ_MeasureModulationReference(&d.image, &t, 5, &s, 200.0, 20.0, &p)
                               : IQ_MeasureModulation(&d.image, &t, 5, &s, 200.0, 20.0, &use, &p);
                if (st == IQ_OK) IQ_FreeModulation(&p);
            },
            [&](long n) {
                EXPECT_EQ(st, IQ_NO_MEMORY) << n;
                EXPECT_EQ(p.reading, nullptr) << n;
                EXPECT_EQ(iqtest::LiveBlocks(), live) << n;
            });
        EXPECT_GE(runs, 5);
    }
}

// ---- Limits from tables ----

struct LimitCase {
    const char* name;
    std::vector<double> modulation;  // at readings 100, 110, 120, ...
    int32_t kind;
    double reading;
};

TEST(ModulationLimit, FromTables) {
    // Threshold 0.1; a fall must hold up to a reading 3 % higher and over 3 rows.
    const LimitCase cases[] = {
        {"falls between 130 and 140",
         {0.5, 0.4, 0.3, 0.2, 0.05, 0.04, 0.03, 0.02, 0.01},
         IQ_LIMIT_FELL,
         136.6667},
        {"a noisy row below does not end it",
         {0.5, 0.08, 0.4, 0.3, 0.2, 0.05, 0.04, 0.03, 0.02, 0.01},
         IQ_LIMIT_FELL,
         146.6667},
        {"a pattern coming back later is not resolved",
         {0.5, 0.3, 0.05, 0.04, 0.03, 0.02, 0.3, 0.3, 0.3},
         IQ_LIMIT_FELL,
         118.0},
        {"below at the start", {0.05, 0.04, 0.03, 0.02, 0.01}, IQ_LIMIT_BELOW_AT_START, 100.0},
        {"never below", {0.5, 0.4, 0.3, 0.2, 0.15}, IQ_LIMIT_NEVER_FELL, 140.0},
        {"a fall in the last row counts", {0.5, 0.4, 0.3, 0.2, 0.05}, IQ_LIMIT_FELL, 136.6667},
        {"the threshold itself is not below",
         {0.5, 0.1, 0.1, 0.1, 0.1},
         IQ_LIMIT_NEVER_FELL,
         140.0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> readings, modulation = c.modulation;
        for (size_t i = 0; i < modulation.size(); ++i) {
            readings.push_back(100.0 + 10.0 * static_cast<double>(i));
        }
        ModulationProfile p;
        memset(&p, 0, sizeof p);
        p.firstRow = 20;
        p.count = static_cast<uint32_t>(modulation.size());
        p.reading = readings.data();
        p.modulation = modulation.data();
        const ModulationLimit lim = IQ_FindModulationLimit(&p, 0.1);
        EXPECT_EQ(lim.kind, c.kind);
        EXPECT_NEAR(lim.reading, c.reading, 1e-3);
    }
    EXPECT_EQ(IQ_FindModulationLimit(nullptr, 0.1).kind, IQ_LIMIT_NONE);
}

// ---- Verdicts from tables ----

struct WedgeCase {
    const char* name;
    int32_t hasValue;
    double value;
    int32_t textLowerBound, unfinished, firstRowFailed;
    int32_t limitKind;
    double limitReading;
    int32_t profileEnd;
    int32_t verdict;
    const char* reason;
};

TEST(WedgeVerdict, FromTables) {
    const WedgeCase cases[] = {
        {"agree", 1, 1789, 0, 0, 0, IQ_LIMIT_FELL, 1880, 0, IQ_VERDICT_CONFIRMED,
         "fades_at_reading"},
        {"text lost early", 1, 105, 0, 0, 0, IQ_LIMIT_FELL, 488, 0, IQ_VERDICT_DISPUTED,
         "lost_while_modulated"},
        {"text read past the fade", 1, 900, 0, 0, 0, IQ_LIMIT_FELL, 700, 0, IQ_VERDICT_DISPUTED,
         "modulation_fell_earlier"},
        {"both to the end", 1, 987, 1, 0, 0, IQ_LIMIT_NEVER_FELL, 985, IQ_PROFILE_SCALE_END,
         IQ_VERDICT_LOWER_BOUND, "resolved_to_scale_end"},
        {"near the end of the profile", 1, 1960, 0, 0, 0, IQ_LIMIT_NEVER_FELL, 1945,
         IQ_PROFILE_SAMPLING_LIMIT, IQ_VERDICT_LOWER_BOUND, "resolved_to_sampling_limit"},
        {"still resolved at the image end", 0, 0, 0, 1, 0, IQ_LIMIT_NEVER_FELL, 1500,
         IQ_PROFILE_IMAGE_END, IQ_VERDICT_LOWER_BOUND, "resolved_to_image_end"},
        {"lost at the start, modulated throughout", 1, 105, 0, 0, 0, IQ_LIMIT_NEVER_FELL, 593,
         IQ_PROFILE_SCALE_END, IQ_VERDICT_DISPUTED, "lost_while_modulated"},
        {"first row failed, modulated", 0, 0, 0, 0, 1, IQ_LIMIT_FELL, 535, 0, IQ_VERDICT_DISPUTED,
         "first_row_failed"},
        {"no reading, modulated", 0, 0, 0, 0, 0, IQ_LIMIT_FELL, 535, 0, IQ_VERDICT_DISPUTED,
         "no_reading_while_modulated"},
        {"faded before start, a reading", 1, 307, 0, 0, 0, IQ_LIMIT_BELOW_AT_START, 100, 0,
         IQ_VERDICT_DISPUTED, "faded_before_start"},
        {"faded before start, no reading", 0, 0, 0, 0, 1, IQ_LIMIT_BELOW_AT_START, 500, 0,
         IQ_VERDICT_NOT_MEASURED, "faded_before_start"},
        {"no profile, a reading", 1, 500, 0, 0, 0, IQ_LIMIT_NONE, 0, IQ_PROFILE_SCALE_END,
         IQ_VERDICT_NOT_MEASURED, "no_modulation_profile"},
        {"beyond the sampling limit", 0, 0, 0, 0, 1, IQ_LIMIT_NONE, 0, IQ_PROFILE_SAMPLING_LIMIT,
         IQ_VERDICT_NOT_MEASURED, "beyond_sampling_limit"},
        {"nothing", 0, 0, 0, 0, 0, IQ_LIMIT_NONE, 0, IQ_PROFILE_SCALE_END, IQ_VERDICT_NOT_MEASURED,
         "no_reading"},
        {"agreement is within a tenth", 1, 1718, 0, 0, 0, IQ_LIMIT_FELL, 1905, 0,
         IQ_VERDICT_CONFIRMED, "fades_at_reading"},
        {"beyond a tenth is not", 1, 1718, 0, 0, 0, IQ_LIMIT_FELL, 1915, 0, IQ_VERDICT_DISPUTED,
         "lost_while_modulated"},
    };
    for (const WedgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WedgeEvidence e;
        memset(&e, 0, sizeof e);
        e.hasValue = c.hasValue;
        e.value = c.value;
        e.textLowerBound = c.textLowerBound;
        e.unfinished = c.unfinished;
        e.firstRowFailed = c.firstRowFailed;
        e.limit = {c.limitKind, c.limitReading, 0};
        e.profileEnd = c.profileEnd;
        const Verdict v = IQ_JudgeWedge(&e);
        EXPECT_EQ(v.verdict, c.verdict);
        EXPECT_STREQ(v.reason, c.reason);
        // Every reason is one of the documented names.
        bool listed = false;
        for (const char* const* r = IQ_VerdictReasons(); *r != nullptr; ++r) {
            listed = listed || strcmp(*r, v.reason) == 0;
        }
        EXPECT_TRUE(listed) << v.reason;
    }
}

struct GroupCase {
    const char* name;
    uint32_t value, giver;
    int32_t kinds[2];
    double readings[2];
    int32_t verdicts[2];
    int32_t verdict;
    const char* reason;
    int32_t hasLimit;
    double limit;
};

TEST(GroupVerdict, FromTables) {
    constexpr int32_t C = IQ_VERDICT_CONFIRMED, D = IQ_VERDICT_DISPUTED, L = IQ_VERDICT_LOWER_BOUND,
                      N = IQ_VERDICT_NOT_MEASURED;
    const GroupCase cases[] = {
        {"the fine wedge confirmed",
         1789,
         0,
         {IQ_LIMIT_FELL, IQ_LIMIT_NEVER_FELL},
         {1880, 593},
         {C, D},
         C,
         "fades_at_reading",
         1,
         1880},
        {"the coarse wedge's early loss",
         103,
         1,
         {IQ_LIMIT_BELOW_AT_START, IQ_LIMIT_FELL},
         {500, 488},
         {N, D},
         D,
         "lost_while_modulated",
         1,
         488},
        {"confirmed coarse, the fine one resolves further",
         560,
         1,
         {IQ_LIMIT_FELL, IQ_LIMIT_FELL},
         {900, 566},
         {D, C},
         D,
         "other_wedge_resolves_further",
         1,
         900},
        {"lower bound where the furthest never fell",
         987,
         0,
         {IQ_LIMIT_NEVER_FELL, IQ_LIMIT_NEVER_FELL},
         {985, 588},
         {L, D},
         L,
         "resolved_to_scale_end",
         0,
         0},
        {"no value",
         0,
         0,
         {IQ_LIMIT_BELOW_AT_START, IQ_LIMIT_FELL},
         {500, 504},
         {N, D},
         N,
         "not_measured_by_text",
         1,
         504},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        WedgeEvidence e[2];
        Verdict v[2];
        for (int k = 0; k < 2; ++k) {
            memset(&e[k], 0, sizeof e[k]);
            e[k].limit = {c.kinds[k], c.readings[k], 0};
            v[k] = {c.verdicts[k], c.verdicts[k] == C   ? "fades_at_reading"
                                   : c.verdicts[k] == L ? "resolved_to_scale_end"
                                   : c.verdicts[k] == D ? "lost_while_modulated"
                                                        : "faded_before_start"};
        }
        double limit = -1.0;
        int32_t has = -1;
        const Verdict g = IQ_JudgeGroup(c.value, c.giver, e, v, &limit, &has);
        EXPECT_EQ(g.verdict, c.verdict);
        EXPECT_STREQ(g.reason, c.reason);
        EXPECT_EQ(has, c.hasLimit);
        EXPECT_DOUBLE_EQ(limit, c.limit);
    }
}

// ---- The level below which a share of a rectangle's pixels lie ----

// Against the same level found by sorting the rectangle's pixels, on rectangles of every
// width from 1 to 9 (runs of one level and mixed ones), clipped at the image's edges, and
// shares from none to all.
TEST(GrayQuantile, IsTheLevelASortOfThePixelsGives) {
    const uint32_t w = 23, h = 7;
    std::vector<uint8_t> px(w * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        // Long runs of 200 (paper) broken by darker pixels.
        px[i] = (i * 7u) % 11u < 8u ? 200 : static_cast<uint8_t>((i * 37u) % 256u);
    }
    const GrayImage image = {w, h, px.data()};
    for (uint32_t x = 0; x < 4; ++x) {
        for (uint32_t width = 1; width <= 9; ++width) {
            for (const uint32_t y : {0u, 5u}) {
                const Rect r = {x * 6u, y, width, 4u};  // x = 18: clipped on the right
                std::vector<uint8_t> seen;
                for (uint32_t yy = r.y; yy < r.y + r.height && yy < h; ++yy) {
                    for (uint32_t xx = r.x; xx < r.x + r.width && xx < w; ++xx) {
                        seen.push_back(px[yy * w + xx]);
                    }
                }
                std::sort(seen.begin(), seen.end());
                for (const double share : {0.0, 0.25, 0.5, 0.9, 1.0}) {
                    // The first level whose count reaches share x the pixels (at least one).
                    const double want = share * static_cast<double>(seen.size());
                    size_t k = 0;
                    while (k + 1 < seen.size() && static_cast<double>(k + 1) < want) ++k;
                    EXPECT_EQ(IQ_GrayQuantile(&image, &r, share), seen[k])
                        << r.x << "," << r.y << " " << r.width << " share " << share;
                }
            }
        }
    }
    const Rect outside = {w, 0, 3, 3};
    EXPECT_EQ(IQ_GrayQuantile(&image, &outside, 0.5), 0.0);
}

}  // namespace
