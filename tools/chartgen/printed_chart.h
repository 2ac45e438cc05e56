// printed_chart.h - the resolution chart as printed: the geometry the renderer draws, in chart
// units, and the line frequencies printed along each wedge.
//
// One chart unit is the reference bar's height divided by 324; at the chart's design size a
// 1080-row picture holds 1080 units, so a unit is scale x height / 1080 pixels. Positions are
// measured from the bar: x to the right of the bar's middle column (halfway between the left
// end of its bottom edge and the right end of its top edge), y down from its top edge.
//
// Nothing here is derived from the code that reads the chart: the renderer draws these shapes
// at these continuous positions, and the tests hold what the library finds against them.
#ifndef IQ_PRINTED_CHART_H
#define IQ_PRINTED_CHART_H

#include <stdint.h>

namespace chartgen {
namespace printed {

// The reference bar: 324 units tall, 55 units across a row, its top edge a tenth of its
// height (32.4 units) right of its bottom edge, so its sides lean atan(0.1) = 5.71 degrees
// from the vertical. It sits on a gray mat 8 units wide.
constexpr double kBarHeight = 324.0;
constexpr double kBarRun = 55.0;
constexpr double kBarLean = 32.4;
constexpr double kBarMat = 8.0;
// Its left end at the bottom edge and its right end at the top edge.
constexpr double kBarLeft = -0.5 * (kBarRun + kBarLean);
constexpr double kBarRight = 0.5 * (kBarRun + kBarLean);
constexpr double kBarBottom = kBarHeight;

// The printed paper, and where the camera frames it: the bar's top edge 396 units above the
// frame's middle row, its middle column on the middle of the frame's middle column.
constexpr double kPaperLeft = -812.0, kPaperRight = 812.0;
constexpr double kPaperTop = -124.0, kPaperBottom = 958.0;
constexpr double kBarTopAboveMiddle = 396.0;

// The factor of a diagonal: pixel steps along a 45-degree edge per unit of its length.
constexpr double kHalfSqrt2 = 0.70710678118654752;

// A wedge's field: the rectangle of the chart that holds it and its margins (the wedge's
// printed box). For the upright and quarter-turned wedges an axis-aligned box, (x, y) its
// top-left corner, `width` across and `height` down; for the diagonal ones a box turned by 45
// degrees, (x, y) its left-most corner, `width` units (in steps of one unit right and one up)
// along the edge running up and to the right and `height` along the edge running down and to
// the right. The lines run along the field: down (slots 0, 1), right to left (2), left to
// right (3), down and to the right (4), down and to the left (5).
struct Field {
    double x, y, width, height;
};

// One wedge as printed: its field, where its lines begin (`top`, units from the field's edge
// they start at, along the wedge), the frequency printed there and how it grows, and where
// its lines end.
struct Wedge {
    uint32_t group, wedge;
    uint32_t lines;  // 9 or 5 converging lines
    Field field;
    double top;  // units from the field's starting edge to the first row of the lines
    // The printed scale: `start` lines per picture height (at the chart's design size) at
    // the lines' first row, growing linearly by `span` over `length` units along the wedge.
    double start, span, length;
    // The lines end this many units after their first row; 0: four pixels before the end of
    // the scale.
    double linesEnd;
};

// The anchor beside the diagonal wedge of 5 lines: a column of bars (stripes) whose straight
// left edge faces the wedge's outer edge across a band of bare paper. The band's middle lies
// at column kAnchorX, which is the column of the wedge field's right-most corner, and that
// corner's row kAnchorY is the middle of the thick head the wedge's last line begins with,
// in the column kAnchorMark units left of the band's middle.
constexpr double kAnchorX = kBarRight + 385.0;
constexpr double kAnchorY = 97.0;
constexpr double kAnchorMark = 9.0;
// The square beside the bar in which the anchor lies (left, top, side).
constexpr double kAnchorBoxX = kBarRight + 365.0, kAnchorBoxY = 77.0, kAnchorBoxSide = 40.0;

// The diagonal wedges' fields: 62 units across (43.84 steps), the 5-line one 110 units
// (77.78 steps); along the wedge 162 units of scale (114.55 steps) and 32 steps of margin.
constexpr double kDiagonalAcross = 62.0 * kHalfSqrt2;
constexpr double kDiagonalAcross5 = 110.0 * kHalfSqrt2;
constexpr double kDiagonalAlong = 162.0 * kHalfSqrt2 + 32.0;

constexpr Wedge kWedges[6] = {
    // Upright, 9 lines: 60 units right of the bar, 500 to 2000 over the bar's height.
    {0, 0, 9, {kBarRight + 60.0, 30.0, 62.0, 352.0}, 10.0, 500.0, 1500.0, 324.0, 0.0},
    // Upright, 5 lines: 25 units left of the bar, 100 to 600; its lines end 6 units above
    // the field of the quarter-turned 5-line wedge below it.
    {0, 1, 5, {kBarLeft - 175.0, 30.0, 150.0, 352.0}, 10.0, 100.0, 500.0, 324.0, 303.0},
    // Quarter-turned, 9 lines: below the bar, running right to left from 360 units right of
    // the bar's right end.
    {1, 0, 9, {kBarRight - 12.0, kBarBottom + 66.0, 372.0, 70.0}, 24.0, 500.0, 1500.0, 324.0, 0.0},
    // Quarter-turned, 5 lines: left of the bar's foot, running left to right up to it.
    {1, 1, 5, {kBarLeft - 372.0, kBarBottom + 25.0, 372.0, 144.0}, 24.0, 100.0, 500.0, 324.0, 0.0},
    // Diagonal, 9 lines: its left corner 380 units left of the bar, 500 to 1000 over 162
    // units of its length.
    {2,
     0,
     9,
     {kBarLeft - 380.0, 56.0, kDiagonalAcross, kDiagonalAlong},
     28.0 * kHalfSqrt2,
     500.0,
     500.0,
     162.0,
     0.0},
    // Diagonal, 5 lines: right of the bar, its top corner on the anchor, 100 to 600 over 162
    // units; where its lines begin follows from the anchor's head.
    {2,
     1,
     5,
     {kAnchorX - kDiagonalAlong - kDiagonalAcross5, kAnchorY + kDiagonalAlong - kDiagonalAcross5,
      kDiagonalAlong, kDiagonalAcross5},
     0.0,
     100.0,
     500.0,
     162.0,
     0.0},
};

// The chart sizes the renderer draws, against the design size.
constexpr double kMinScale = 0.93;
constexpr double kMaxScale = 1.075;

}  // namespace printed
}  // namespace chartgen

#endif  // IQ_PRINTED_CHART_H
