// iq_types.h - records and status codes shared by every stage of the analysis.
#ifndef IQ_TYPES_H
#define IQ_TYPES_H

#include <stdint.h>

// Status of every internal operation. The tracker adds its own three reasons to skip a wedge.
// clang-format off
enum [[nodiscard]] IqStatus : int32_t {
    IQ_OK = 0,
    IQ_FAIL = 1,       // the input does not allow the operation
    IQ_BAD_PARAM = 2,  // a required pointer is missing
    IQ_NO_MEMORY = 3,  // an allocation failed
    IQ_ERR_NO_START_ROW = 7371,
    IQ_ERR_FIRST_ROW_MISMATCH = 7372,
    IQ_ERR_WEDGE_UNFINISHED = 7373,
};
// clang-format on

// Number of wedge slots: three orientation groups of two wedges, slot = group * 2 + wedge.
constexpr uint32_t IQ_SLOT_COUNT = 6;

// The diagonal group's scale: its rows lie 0.707 pixel apart, so its lengths and values are
// scaled by 0.707 exactly (not by the square root of one half).
constexpr double IQ_DIAGONAL_FACTOR = 0.707;

// A loaded 24-bit picture: rows top to bottom, back to back, width * 3 bytes each, B G R.
struct ColorImage {
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerPixel;
    uint32_t pixelCount;  // width * height
    uint32_t dataSize;    // bytes allocated for pixels, at least width * height * 3
    uint8_t* pixels;
};

// The W x H picture held by `pixels` (null for sizes alone), rows back to back; the caller
// has made sure that W x H x 3 bytes fit in 32 bits.
inline ColorImage IQ_ColorImageOf(uint8_t* pixels, uint32_t width, uint32_t height) {
    return ColorImage{width, height, 3u, width * height, width * height * 3u, pixels};
}

// One byte per pixel, rows top to bottom, `width` bytes per row. The one exception is the
// square source of a 45-degree resampling: S = width + height - 1 bytes per row, S rows.
struct GrayImage {
    uint32_t width;
    uint32_t height;
    uint8_t* pixels;
};

// For groups 0 and 1 an upright rectangle with (x, y) its top-left pixel. For group 2 a
// rectangle turned by 45 degrees: (x, y) its left-most corner, `width` pixels along the edge
// running up and to the right, `height` pixels along the edge running down and to the right.
struct Rect {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// A planned gray value for one pixel of a wedge image; a node of a circular doubly linked
// list whose sentinel is a node of the same shape with x, y and value 0.
struct PixelEdit {
    uint32_t x;
    uint32_t y;
    uint8_t value;
    PixelEdit* prev;  // older neighbour
    PixelEdit* next;  // newer neighbour
};

// The list is its sentinel: next is the oldest node, prev the newest. Null: no list yet.
typedef PixelEdit* PixelEditList;

// What the tracker found in one wedge image, and the per-row edge table the repair edits.
struct WedgeTrack {
    uint8_t expectedEdges;  // 9 for wedge 0, 5 for wedge 1
    uint32_t group;
    uint32_t startRow;
    uint32_t firstLossRow;
    uint32_t endRow;
    uint32_t trackFromRow;  // startRow + 4; first row with an edge array
    double meanGray;
    double contrast;
    double contrastThreshold;
    uint32_t rowCapacity;  // rows covered by edgeCounts and edgeRows
    uint8_t* edgeCounts;   // per row, the number of stored positions (8-bit, wraps)
    uint32_t** edgeRows;   // per row, expectedEdges + 1 columns; null below trackFromRow
    PixelEditList edits;
};

struct WedgeSlot {
    WedgeTrack track;
    Rect region;
};

// Why the chart locator refused an image; IQ_LOCATE_FOUND once it laid out the regions.
enum IqLocateOutcome : int32_t {
    IQ_LOCATE_NOT_RUN = 0,
    IQ_LOCATE_FOUND = 1,
    IQ_LOCATE_TOO_SMALL = 2,       // below 640 x 480
    IQ_LOCATE_TOO_NARROW = 3,      // the bar scan's window is wider than half the image
    IQ_LOCATE_NO_BAR = 4,          // no run of rows with a bar-sized dark stretch
    IQ_LOCATE_BAR_SIZE = 5,        // a bar was found, but its width or height is implausible
    IQ_LOCATE_ANCHOR_OUTSIDE = 6,  // the anchor window beside the bar leaves the image
};

// The reference bar as the locator measured it (left and top are one greater than the image
// column and row they stand for), and the scale derived from it. Written once the bar scan
// ran, also when the bar was then refused for its size.
struct ChartBar {
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
    double chartScale;
    double unit;  // pixels per chart unit
};
// The record every stage of one analysis reads and writes (context/context.h).
struct AnalysisContext;

#endif  // IQ_TYPES_H
