// sfr_test.cpp - the slanted-edge response against edges whose response is known.
//
// The edges are drawn in linear light: a straight edge through the region's centre, blurred
// by a Gaussian of sigma pixels and integrated over each pixel's square aperture (exactly
// across the edge, by 16 subsamples along it). Such an edge's response along its normal is
// exp(-2 pi^2 sigma^2 f^2) sinc(f).
#include "sfr/sfr.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "fault_alloc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double Phi(double z) { return 0.5 * erfc(-z / sqrt(2.0)); }
// The integral of Phi from -inf to z.
double PhiIntegral(double z) { return z * Phi(z) + exp(-0.5 * z * z) / sqrt(2.0 * kPi); }

struct EdgeSpec {
    double sigma;     // Gaussian optics, pixels
    double degrees;   // tilt from the axis the edge runs along
    bool horizontal;  // the edge runs across the columns
    bool falling;     // bright to dark with increasing column (row)
    double noise;     // standard deviation, linear light
    uint32_t across, along;
};

// Linear light, dark 0.2 and bright 0.8 (4:1).
std::vector<double> DrawEdge(const EdgeSpec& s, uint32_t* width, uint32_t* height) {
    const uint32_t w = s.horizontal ? s.along : s.across;
    const uint32_t h = s.horizontal ? s.across : s.along;
    std::vector<double> px(static_cast<size_t>(w) * h);
    const double t = tan(s.degrees * kPi / 180.0);
    const double c = 1.0 / sqrt(1.0 + t * t);
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0.0, 1.0);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t q = 0; q < w; ++q) {
            // u across the edge, v along it, pixel centre at (u + 0.5, v + 0.5).
            const double u0 = s.horizontal ? r : q, v0 = s.horizontal ? q : r;
            const double cu = (s.horizontal ? h : w) * 0.5, cv = (s.horizontal ? w : h) * 0.5;
            double cover = 0.0;
            constexpr int kSub = 16;
            for (int k = 0; k < kSub; ++k) {
                const double v = v0 + (k + 0.5) / kSub;
                // The edge passes through (cu + t (v - cv), v); distance along u scaled by c
                // is the distance along the normal.
                const double e = cu + t * (v - cv);
                const double z0 = (u0 - e) * c / s.sigma, z1 = (u0 + 1.0 - e) * c / s.sigma;
                cover += (PhiIntegral(z1) - PhiIntegral(z0)) * s.sigma / c;
            }
            cover /= kSub;
            if (s.falling) cover = 1.0 - cover;
            px[static_cast<size_t>(r) * w + q] = 0.2 + 0.6 * cover + s.noise * grain(rng);
        }
    }
    *width = w;
    *height = h;
    return px;
}

double TrueResponse(double sigma, double f) {
    const double sinc = f == 0.0 ? 1.0 : sin(kPi * f) / (kPi * f);
    return exp(-2.0 * kPi * kPi * sigma * sigma * f * f) * sinc;
}

double TrueCrossing(double sigma, double level) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double m = 0.5 * (lo + hi);
        (TrueResponse(sigma, m) >= level ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

IqSfrEdge Measure(const EdgeSpec& s) {
    uint32_t w = 0, h = 0;
    const std::vector<double> px = DrawEdge(s, &w, &h);
    IqSfrEdge e;
    EXPECT_EQ(IQ_MeasureEdge(px.data(), w, h, &e), IQ_OK);
    return e;
}

TEST(SfrEdge, Mtf50WithinOnePercentOfTheAnalyticResponse) {
    for (double sigma : {0.5, 1.0, 1.5, 2.0}) {
        for (double deg : {5.0, 8.0}) {
            for (int way = 0; way < 4; ++way) {
                const EdgeSpec s{sigma, deg, (way & 1) != 0, (way & 2) != 0, 0.002, 96, 128};
                const IqSfrEdge e = Measure(s);
                const double truth = TrueCrossing(sigma, 0.5);
                SCOPED_TRACE(testing::Message()
                             << "sigma " << sigma << " deg " << deg << " way " << way << " mtf50 "
                             << e.mtf50 << " truth " << truth);
                EXPECT_NEAR(e.mtf50 / truth, 1.0, 0.01);
                EXPECT_NEAR(e.mtf10 / TrueCrossing(sigma, 0.1), 1.0, 0.04);
                EXPECT_EQ(e.horizontal, s.horizontal ? 1u : 0u);
                EXPECT_EQ(e.polarity, s.falling ? -1 : 1);
                EXPECT_NEAR(fabs(e.angleDegrees), deg, 0.05);
                EXPECT_NEAR(e.contrast, 4.0, 0.05);
                EXPECT_EQ(e.warnings, 0u);
                printf("sigma %.1f deg %.0f way %d mtf50 %.5f truth %.5f err %+.3f%%\n", sigma, deg,
                       way, e.mtf50, truth, 100.0 * (e.mtf50 / truth - 1.0));
            }
        }
    }
}

// What a region that is no good slanted edge gives: the warning that says why, or no edge.
TEST(SfrEdge, WarningsAndRefusals) {
    struct Case {
        const char* name;
        EdgeSpec edge;
        double dark, bright;  // levels to draw between, replacing 0.2 and 0.8
        double second;        // a band of a third level this far beyond the edge (0: none)
        double third;         // the band's level against the bright one
        uint32_t warning;     // a warning it must carry (0: none), or IQ_FAIL below
        IqStatus status;
    };
    // clang-format off
    const Case cases[] = {
        {"upright: no phase cycle", {1.0, 0.0, false, false, 0.0, 64, 64}, 0.2, 0.8, 0, 1,
         IQ_SFR_ANGLE | IQ_SFR_SHORT, IQ_OK},
        {"too steep", {1.0, 30.0, false, false, 0.0, 64, 64}, 0.2, 0.8, 0, 1, IQ_SFR_ANGLE, IQ_OK},
        {"low contrast", {1.0, 5.0, false, false, 0.0, 64, 96}, 0.5, 0.51, 0, 1,
         IQ_SFR_LOW_CONTRAST, IQ_OK},
        {"noisy", {1.0, 5.0, true, false, 0.08, 64, 96}, 0.2, 0.8, 0, 1, IQ_SFR_NOISY, IQ_OK},
        {"a darker band beyond", {1.0, 5.0, false, false, 0.0, 96, 96}, 0.2, 0.8, 14, 0.5,
         IQ_SFR_NOT_TWO_LEVEL, IQ_OK},
        {"a brighter band beyond", {1.0, 5.0, false, false, 0.0, 96, 96}, 0.2, 0.8, 20, 1.4,
         IQ_SFR_NOT_TWO_LEVEL, IQ_OK},
        {"narrow for its blur", {2.0, 5.0, false, false, 0.0, 32, 96}, 0.2, 0.8, 0, 1,
         IQ_SFR_NARROW, IQ_OK},
        {"flat", {1.0, 5.0, false, false, 0.0, 64, 64}, 0.5, 0.5, 0, 1, 0, IQ_FAIL},
        {"too few columns", {1.0, 5.0, false, false, 0.0, 7, 64}, 0.2, 0.8, 0, 1, 0, IQ_FAIL},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t w = 0, h = 0;
        std::vector<double> px = DrawEdge(k.edge, &w, &h);
        for (uint32_t r = 0; r < h; ++r) {
            for (uint32_t q = 0; q < w; ++q) {
                double& v = px[static_cast<size_t>(r) * w + q];
                v = k.dark + (v - 0.2) / 0.6 * (k.bright - k.dark);
                // The second step: a band of a third level beyond `second` columns.
                if (k.second > 0.0 && q > w / 2 + k.second) v = k.dark + k.third * (v - k.dark);
            }
        }
        IqSfrEdge e;
        ASSERT_EQ(IQ_MeasureEdge(px.data(), w, h, &e), k.status);
        if (k.status == IQ_OK) {
            EXPECT_EQ(e.warnings & k.warning, k.warning) << e.warnings;
        }
    }
    IqSfrEdge e;
    const double px[64] = {};
    EXPECT_EQ(IQ_MeasureEdge(nullptr, 8, 8, &e), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_MeasureEdge(px, 8, 8, nullptr), IQ_BAD_PARAM);
}

// Every allocation failing in turn: IQ_NO_MEMORY, nothing left allocated, `out` untouched.
TEST(SfrEdge, EveryAllocationFailing) {
    for (const bool horizontal : {false, true}) {
        uint32_t w = 0, h = 0;
        const std::vector<double> px = DrawEdge({1.0, 5.0, horizontal, false, 0.0, 48, 64}, &w, &h);
        const long live = iqtest::LiveBlocks();
        IqSfrEdge e;
        IqStatus st = IQ_OK;
        const long runs = iqtest::SweepAllocationFailures(
            [&] {
                e.mtf50 = -1.0;
                st = IQ_MeasureEdge(px.data(), w, h, &e);
            },
            [&](long n) {
                SCOPED_TRACE(n);
                EXPECT_EQ(st, IQ_NO_MEMORY);
                EXPECT_EQ(iqtest::LiveBlocks(), live);
                EXPECT_EQ(e.mtf50, -1.0);
            });
        EXPECT_EQ(st, IQ_OK);
        EXPECT_EQ(runs, horizontal ? 6 : 5);
    }
}

}  // namespace
