// chartgen.h - draws synthetic photographs of the resolution chart the library reads.
//
// The chart is drawn from its printed geometry (printed_chart.h) at continuous positions,
// scaled to the frame: the bar, the six wedges in their fields, the anchor beside the sixth.
// Nothing of the library's layout rules is evaluated here; the layout handed back is the
// ground truth of the drawing (where each wedge's lines lie and the resolution printed at
// every point along them), against which the tests hold what the library locates and reads.
#ifndef IQ_CHARTGEN_H
#define IQ_CHARTGEN_H

#include <stdint.h>

#include <string>
#include <vector>

namespace chartgen {

// The wedges: three orientation groups of two, slot = group * 2 + wedge.
constexpr uint32_t kSlotCount = 6;

// What SavePicture returns when the file was written.
constexpr int32_t kSaved = 0;

struct ChartOptions {
    uint32_t width = 1920, height = 1080;  // frame, any from 640x480 to 6000x4000
    double scale = 1.0;  // chart size in the frame against its design size (bar 324 rows at
                         // 1080 rows), 0.93 to 1.075
    double blur = 0.0;   // Gaussian sigma of the simulated lens, in output pixels
    double noise = 0.0;  // standard deviation of additive gray noise, in 8-bit levels
    uint32_t seed = 1;   // noise seed; the same options always give the same bytes
    double castR = 1.0, castG = 1.0, castB = 1.0;  // colour cast: channel gains
    // The chart (shapes and paper) drawn turned by this many degrees clockwise about the
    // frame's centre, -10 to 10; 0 draws it level. The layout stays that of the level chart.
    double rotate = 0.0;
    // Store linear light (8-bit levels proportional to reflectance) instead of the sRGB-like
    // encoding, so that the relative modulation of the pixels is that of the optics.
    bool linear = false;
    // Draw the printed chart's scale beside each wedge: a tick every 100 of its reading and
    // the reading in hundreds beside every tick of the coarse and diagonal wedges and every
    // other one of the fine upright and quarter-turned ones, on the side where the printed
    // chart has them. Off by default: the charts drawn without it keep every byte.
    bool marks = false;
    // Draws the four corner squares turned by kSlantDegrees, as the printed chart has them, so
    // that their sides are slanted edges (off: upright squares, the default's bytes).
    bool slantedSquares = false;
};

// The turn of the slanted corner squares, degrees clockwise.
constexpr double kSlantDegrees = 5.0;

// Rows top to bottom, B, G, R per pixel, width * 3 bytes per row.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

// An image point's place in a wedge's frame: frame row r = r0 + rx x + ry y and column
// c = c0 + cx x + cy y, x and y continuous image coordinates (pixel (i, j) spans [i, i + 1) x
// [j, j + 1)). Rows run along the wedge, the way its lines draw together, and columns across
// it; a row or column is a pixel (upright and quarter-turned wedges) or a pixel's diagonal
// over 2, 0.707 pixels (diagonal ones). The frame's row 0 and column 0 are the printed
// field's starting edge and side.
struct WedgeFrame {
    double r0, rx, ry;
    double c0, cx, cy;
};

// One wedge as drawn, in its frame.
struct WedgeLayout {
    uint32_t group = 0, wedge = 0;
    uint32_t lines = 0;  // 9 for wedge 0, 5 for wedge 1
    WedgeFrame frame = {0, 0, 0, 0, 0, 0};
    double frameRows = 0;        // the printed field's extent along the wedge, in frame rows
    double frameColumns = 0;     // and across it
    double patternTop = 0;       // first frame row (edge) of the drawn lines: the scale's zero
    double drawnRows = 0;        // rows over which lines are drawn, from patternTop
    double leadRows = 0;         // the first of them drawn faint (a step of about 30 levels)
    double closingRows = 0;      // the last of them, where lines 2 to n widen to close up
    double lineLeft = 0;         // frame columns the lines (and slot 5's head) cover, at
    double lineRight = 0;        // their widest
    double scaleRows = 0;        // frame rows of the printed scale's length
    double startValue = 0;       // printed at patternTop (lines per picture height at the
    double spanValue = 0;        // design size), gained over scaleRows
    double columnsPerPixel = 1;  // frame columns per image pixel across the lines
    double convergeColumn = 0;   // the column the lines draw together to
};

// Where everything lands, computed from the options alone.
struct ChartLayout {
    uint32_t width = 0, height = 0;
    double chartScale = 0;  // the chart's size against its design size (the option)
    double unit = 0;        // pixels per chart unit: chartScale x height / 1080
    // The bar as drawn: its top and bottom edges (rows), the x of its left side at the bottom
    // edge and its right side at the top edge, and its run across a row, in pixels.
    double barTopEdge = 0, barBottomEdge = 0, barLeftX = 0, barRightX = 0, barRun = 0;
    // The square beside the bar in which the anchor lies: left, top, side.
    double anchorLeft = 0, anchorTop = 0, anchorSide = 0;
    WedgeLayout wedges[kSlotCount];
};

// Lays the chart out. False (with a reason) for options outside the supported range: a
// frame outside 640x480 to 6000x4000 or too narrow for the chart's wedges (about 0.85 times
// its height at scale 1), a chart scale outside 0.93 to 1.075, a blur outside 0 to 20
// pixels, noise outside 0 to 128 levels, a cast gain outside (0, 4].
bool ComputeLayout(const ChartOptions& options, ChartLayout* layout, std::string* error);

// Draws the chart. False (with a reason) for options outside the supported range.
bool RenderChart(const ChartOptions& options, Picture* out, std::string* error);

// The same, also handing back the layout it drew.
bool RenderChart(const ChartOptions& options, Picture* out, ChartLayout* layout,
                 std::string* error);

// Resolution in lines per picture height of the frame printed at frame row `row` of `slot`:
// the printed scale's value there, divided by the chart's scale.
double DrawnResolution(const ChartLayout& layout, uint32_t slot, double row);

// The same at image point (x, y), by its frame row.
double PrintedResolutionAt(const ChartLayout& layout, uint32_t slot, double x, double y);

// The image point of frame point (row, column) of `slot`.
void FrameToImage(const ChartLayout& layout, uint32_t slot, double row, double column, double* x,
                  double* y);

// The four image corners of the box the lines of `slot` are drawn in: frame rows patternTop to
// patternTop + drawnRows, columns lineLeft to lineRight; in the order top-left, top-right,
// bottom-right, bottom-left of the frame.
void DrawnCorners(const ChartLayout& layout, uint32_t slot, double corners[4][2]);

// The optics model's modulation of a pattern of period-equal lines and gaps of duty `duty`
// (line width over period; 0.5 for equal lines and gaps) at `f` cycles per pixel, relative
// to full contrast, for a Gaussian blur of `sigma` pixels in linear light followed by the
// pixel aperture: m(f) = (4/pi) sum over odd k of sin(k pi duty) / k x MTF(k f), with
// MTF(f) = exp(-2 pi^2 sigma^2 f^2) x A(f), A the aperture's transfer: sinc(f) across rows
// or columns, sinc(f / sqrt 2)^2 along a diagonal.
double PatternModulation(double f, double sigma, double duty, bool diagonal);

// The analytic modulation limit of the wedge of `slot` drawn with `options`: the first
// reading (lines per picture height) on its scale at which PatternModulation of its lines,
// at f = reading / (2 x height), falls below `threshold`; 0 when it stays above to the end
// of the scale. `asDrawn` uses the duty the renderer draws (its lines are at most 2.4
// columns wide), else equal lines and gaps.
double AnalyticLimit(const ChartOptions& options, const ChartLayout& layout, uint32_t slot,
                     double threshold, bool asDrawn);

// The optics model's depth of line `line` (1 to the wedge's count) of `slot` at frame row
// `row` of the drawing, in 8-bit gray levels below bare paper, seen by a sample `off` pixels
// from the line's centre: the line's drawn width across its own direction (its width along
// the frame row over sqrt(1 + slope^2), its slope in columns per row) blurred by the
// Gaussian of options.blur with the pixel aperture taken as a Gaussian of variance 1/12 per
// axis, in linear light, then encoded as drawn (sRGB-like or linear). 0 outside the lines'
// rows or for a line the wedge does not have. A model for blurs of half a pixel and more: on
// a sharp chart the square aperture of a pixel can hold a line of about its width whole,
// which the Gaussian spreads.
double LineDepth(const ChartOptions& options, uint32_t slot, uint32_t line, double row, double off);

// Bare paper minus full ink, in 8-bit gray levels as drawn with `options`.
double InkStep(const ChartOptions& options);

// Places `chart` into a new width x height canvas filled with `background` (B, G, R), its
// top-left pixel at (x, y): a photograph taken from further away, the chart filling
// chart.height / height of the frame. The chart's pixels are copied as they are. False
// (with a reason) when the chart does not fit.
bool PastePicture(const Picture& chart, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                  const uint8_t background[3], Picture* out, std::string* error);

// Turns the picture `quarterTurns` quarter turns clockwise (any count; 4 is none): pixel
// (x, y) of a W x H picture turned once lands at (H - 1 - y, x). Exact, no resampling.
void TurnPicture(Picture* picture, uint32_t quarterTurns);

// Stores the picture as a 24-bit BMP with the library's own writer (ZR_SDK_IQ_WriteBmp of
// the report tier): kSaved, or that call's failure code.
int32_t SavePicture(const char* path, const Picture& picture);

}  // namespace chartgen

#endif  // IQ_CHARTGEN_H
