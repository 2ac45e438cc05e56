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

}  // namespace
