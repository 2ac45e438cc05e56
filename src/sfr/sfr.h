// sfr.h - the spatial frequency response of one slanted edge.
//
// The region holds linear light, one double per pixel, rows top to bottom. The edge may run
// about vertically (the response is measured across the columns) or about horizontally (the
// region is read transposed), in either polarity. The method:
//
// 1. per row, the derivative across the edge (central differences) and its centroid, first
//    over the whole row and then under a Hamming window centred on the previous fit; a
//    least-squares line through the centroids gives the edge's position and slope;
// 2. the rows kept span a whole number of phase cycles (the edge crosses a whole number of
//    columns over them); every pixel is projected onto the edge's normal and binned at a
//    quarter pixel into the oversampled edge spread function (empty bins interpolated);
// 3. its central derivative, under a Hamming window centred on its centroid, is the line
//    spread function; its discrete Fourier transform, normalised to zero frequency and
//    divided by the transfer of the central difference and of the quarter-pixel bin, is the
//    response. Frequencies are cycles per pixel along the edge's normal.
#ifndef IQ_SFR_H
#define IQ_SFR_H

#include <stdint.h>

#include "iq_types.h"

// Points of the response curve: frequency k * IQ_SFR_STEP cycles per pixel, k = 0 .. 100.
constexpr uint32_t IQ_SFR_POINTS = 101;
constexpr double IQ_SFR_STEP = 0.01;

// Oversampling of the edge spread function (bins per pixel).
constexpr uint32_t IQ_SFR_OVERSAMPLE = 4;

// The smallest region: rows along the edge and columns across it.
constexpr uint32_t IQ_SFR_MIN_ALONG = 8;
constexpr uint32_t IQ_SFR_MIN_ACROSS = 8;

// Warnings (IqSfrEdge::warnings).
// The two levels differ too little.
constexpr uint32_t IQ_SFR_LOW_CONTRAST = 1;
// Set by the caller, which sees the encoded bytes.
constexpr uint32_t IQ_SFR_CLIPPED = 2;
// The edge's tilt lies outside about 2 to 20 degrees.
constexpr uint32_t IQ_SFR_ANGLE = 4;
// The region spans less than one whole phase cycle.
constexpr uint32_t IQ_SFR_SHORT = 8;
// The flat parts scatter by more than a tenth of the step.
constexpr uint32_t IQ_SFR_NOISY = 16;
// The per-row edge positions scatter about the fitted line.
constexpr uint32_t IQ_SFR_POOR_FIT = 32;
// The response stays above one half up to 1 cycle per pixel.
constexpr uint32_t IQ_SFR_NO_MTF50 = 64;
// The edge comes within a fifth of the region of its sides.
constexpr uint32_t IQ_SFR_EDGE_NEAR_END = 128;
// The edge spread is not two flat levels joined by one rise within a sixth of the region:
// a second edge, shading, or a blur too wide for the region.
constexpr uint32_t IQ_SFR_NOT_TWO_LEVEL = 256;
// The region is narrow for the edge's blur: the window, which tapers the line spread's tails,
// lifts MTF50 by about 1 % or more (a Gaussian blur's lift is 2.27 s^2 / L^2, s its sigma
// and L half the region's width). Information only: the reading stands.
constexpr uint32_t IQ_SFR_NARROW = 512;

// Thresholds of the warnings.
constexpr double IQ_SFR_MIN_ANGLE = 2.0;      // degrees
constexpr double IQ_SFR_MAX_ANGLE = 20.0;     // degrees
constexpr double IQ_SFR_MIN_STEP = 0.02;      // bright - dark, linear light
constexpr double IQ_SFR_MIN_RATIO = 1.5;      // bright / dark
constexpr double IQ_SFR_MAX_NOISE = 0.1;      // of bright - dark
constexpr double IQ_SFR_MAX_RESIDUAL = 0.35;  // pixels, rms
constexpr double IQ_SFR_MAX_SLOPE = 0.05;     // of the step, between the outer eighths

struct IqSfrEdge {
    uint32_t horizontal;   // 1: the edge runs about horizontally (the response is vertical)
    int32_t polarity;      // +1: dark to bright with increasing column (row), -1 the other way
    double angleDegrees;   // tilt from the axis it runs along; positive: clockwise in the image
    double position;       // where the edge crosses the middle row (column), in region pixels
    double dark, bright;   // the two levels, linear light
    double contrast;       // bright / dark; 0 when dark is below a millionth of bright
    double noise;          // rms scatter of the flat parts about the edge spread, of the step
    double fitResidual;    // rms distance of the per-row positions from the line, pixels
    uint32_t rowsUsed;     // rows (columns) projected: a whole number of phase cycles
    uint32_t phaseCycles;  // columns (rows) the edge crosses over them
    double mtf50, mtf10;   // cycles per pixel; 0 when not reached within 1 cycle per pixel
    double mtf50p;         // where the response falls to half its peak
    double peak;           // the response's largest value up to its fall below one half
    double sfr[IQ_SFR_POINTS];
    uint32_t warnings;
};

// Measures the edge in a width x height region of linear light. IQ_FAIL for a region smaller
// than the minimum or without an edge (no step across it), IQ_BAD_PARAM for a null pointer,
// IQ_NO_MEMORY when a buffer cannot be had. `out` is written only on IQ_OK.
IqStatus IQ_MeasureEdge(const double* linear, uint32_t width, uint32_t height, IqSfrEdge* out);

// The response of the line spread `lsf` (n bins, `spacing` pixels apart, centred at bin
// `centre`) at frequency `f` cycles per pixel, normalised to zero frequency and corrected for
// the central difference and the bin width. Exposed for the tests.
double IQ_SfrResponseAt(const double* lsf, uint32_t n, double centre, double spacing, double f);

#endif  // IQ_SFR_H
