// locate_chart.cpp - finds the reference bar and lays out the six wedge regions.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "chart/chart.h"
#include "context/context.h"
#include "image/gray_source.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "track/row_stats.h"

namespace {

// Gray levels: the bar scan counts IQ_BAR_DARK_MAX (100) as dark, the mark search only values
// below 100.
constexpr uint8_t kMarkDarkBelow = 100;

// Row contrast below which a column of the anchor window holds no dark detail.
constexpr double kBlankContrast = 20.0;

// What the bar scan measured, in window coordinates.
struct BarScan {
    uint32_t topRow;
    uint32_t leftCol;
    uint32_t lastRow;
    uint32_t rightCol;
    bool barSeen;  // more than H / 10 consecutive hit rows (the positions describe a bar)
};

// ---- Bar scan ----

// Rows of the bar scan window read from the gray source at a time.
constexpr uint32_t kScanFillRows = 64;

// The rows the bar scan reads: in place when the source holds the whole gray image, else a
// window buffer of its own, filled from the source a block of rows at a time just before
// the scan reaches them, so that a scan ending at the bar's foot converts nothing below it.
struct ScanSource {
    GraySource source;
    const uint8_t* inPlace;  // pixel (0, originCol) of the whole gray image, or null
    uint32_t imageWidth;
    uint8_t* window;  // pixel (originRow, originCol) of the rows
    uint32_t originRow;
    uint32_t originCol;
    uint32_t filledTo;   // image rows below this one are in the window
    uint32_t windowEnd;  // the image row after the window's last
    uint32_t columns;
    uint32_t readEnd;  // the image row after the last one the scan had
};

// Pointer to `columns` scan pixels of image row `imageRow` (inside the image), from column
// originCol on; null when the source could not give them.
const uint8_t* ScanRow(ScanSource* src, uint32_t imageRow) {
    if (imageRow + 1u > src->readEnd) src->readEnd = imageRow + 1u;
    if (src->inPlace != nullptr) {
        return src->inPlace + static_cast<size_t>(imageRow) * src->imageWidth;
    }
    uint8_t* at = src->window + static_cast<size_t>(imageRow - src->originRow) * src->columns;
    if (imageRow >= src->filledTo) {
        const uint32_t end =
            src->windowEnd - imageRow < kScanFillRows ? src->windowEnd : imageRow + kScanFillRows;
        const Rect block = {src->originCol, imageRow, src->columns, end - imageRow};
        if (IQ_ReadGray(&src->source, &block, at, src->columns) != IQ_OK) return nullptr;
        src->filledTo = end;
        src->readEnd = end;
    }
    return at;
}

// The first column from `from` on (up to `end`) of a scan row whose pixel is dark; `end`
// when there is none or the row lies outside the image (null). Eight pixels at a time: a
// word holds a byte below 101 exactly when (x - 101 per byte) & ~x & the bytes' high bits is
// not 0, and such a word is then read pixel by pixel.
uint32_t NextDark(const uint8_t* row, uint32_t from, uint32_t end) {
    static_assert(IQ_BAR_DARK_MAX < 128, "the word test finds bytes below 128 only");
    if (row == nullptr) return end;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kBelow = kOnes * (uint64_t{IQ_BAR_DARK_MAX} + 1u);
    uint32_t c = from;
    while (c + 8u <= end) {
        uint64_t x;
        memcpy(&x, row + c, sizeof x);
        if (((x - kBelow) & ~x & kHigh) != 0) break;
        c += 8u;
    }
    while (c < end && row[c] > IQ_BAR_DARK_MAX) ++c;
    return c;
}

// Runs the scan over the window whose column 0 is image column src->originCol and whose
// row 0 is image row scanRowOffset - 1. A window row outside the image (only possible when
// H * 58 wraps so that scanRowOffset is 0) reads as bright: it holds no hit, exactly as a
// blank row of the image would. False when a row could not be converted. Unless `plain`,
// a run of bright pixels is passed over once it has ended the dark stretch before it (every
// further bright pixel of the run leaves the scan as it is); `plain` reads each pixel.
bool ScanForBar(ScanSource* src, uint32_t H, uint32_t scanRowOffset, uint32_t scanColumns,
                uint32_t scanRows, uint32_t minRun, uint32_t maxRun, bool plain, BarScan* out) {
    const uint32_t firstRow = scanRowOffset - 1u;  // wraps when scanRowOffset is 0

    bool started = false;
    bool darkSeen = false;
    bool leftSet = false;
    uint32_t foundRows = 0;
    uint32_t savedLeftCol = 0;
    uint32_t savedLastRow = 0;
    BarScan bar = {0, 0, 0, 0, false};

    for (uint32_t r = 0; r < scanRows; ++r) {
        const uint32_t imageRow = firstRow + r;
        const uint8_t* row = nullptr;
        if (imageRow < H) {
            row = ScanRow(src, imageRow);
            if (row == nullptr) return false;
        }

        uint32_t darkCount = 0;
        uint32_t brightRun = 0;
        bool rowFound = false;
        for (uint32_t c = 0; c < scanColumns; ++c) {
            const uint8_t p = row != nullptr ? row[c] : 255;
            if (p <= IQ_BAR_DARK_MAX) {
                brightRun = 0;
                darkCount += 1u;
                if (!darkSeen && !started) {
                    darkSeen = true;
                    bar.topRow = r;
                } else if (!leftSet) {
                    leftSet = true;
                    bar.leftCol = c;
                    bar.lastRow = r;
                }
            } else {
                brightRun += 1u;
                if (minRun < darkCount && darkCount < maxRun) {
                    foundRows += 1u;
                    rowFound = true;
                    if (!started) {
                        bar.rightCol = c;
                        started = true;
                    }
                    break;
                }
                if (brightRun > IQ_BAR_BRIDGED_GAP) {
                    darkCount = 0;
                    darkSeen = false;
                    leftSet = false;
                    // Until the next dark pixel, each bright one finds no dark stretch to end
                    // and resets what is reset already; the run's length is not read again.
                    if (!plain) c = NextDark(row, c + 1u, scanColumns) - 1u;
                }
            }
        }

        if (!started) continue;
        if (rowFound) {
            savedLeftCol = bar.leftCol;
            savedLastRow = bar.lastRow;
        } else if (foundRows > H / 10u) {
            // The bar ended in the row before: forget what this row's dark pixels set.
            bar.leftCol = savedLeftCol;
            bar.lastRow = savedLastRow;
            bar.barSeen = true;
            break;
        } else {
            started = false;
            darkSeen = false;
            leftSet = false;
            foundRows = 0;
        }
    }
    if (started && foundRows > H / 10u) bar.barSeen = true;  // hits ran to the window's end
    *out = bar;
    return true;
}

// ---- Anchor search ----

// Copies the window into a new buffer turned a quarter counter-clockwise: turned row j is
// window column (width - 1 - j) read from top to bottom. Null when out of memory.
uint8_t* TurnCounterClockwise(const GrayImage& copy) {
    const uint32_t w = copy.width;
    const uint32_t h = copy.height;
    uint8_t* turned = static_cast<uint8_t*>(IQ_AllocArray(w, h));
    if (turned == nullptr) return nullptr;
    for (uint32_t j = 0; j < w; ++j) {
        uint8_t* out = turned + static_cast<size_t>(j) * h;
        const uint8_t* in = copy.pixels + (w - 1u - j);
        for (uint32_t i = 0; i < h; ++i) out[i] = in[static_cast<size_t>(i) * w];
    }
    return turned;
}

// The middle of the first band of blank columns, counted from the window's right edge, or 0.
// A bandStart of 0 also stands for "no band yet", so a band starting at the right-most column
// only counts from the next column on.
IqStatus FindGapCentre(const uint8_t* turned, uint32_t rows, uint32_t rowLength,
                       uint32_t* gapCentre) {
    uint32_t bandStart = 0;
    *gapCentre = 0;
    for (uint32_t j = 0; j < rows; ++j) {
        double contrast = 0.0;
        const IqStatus status =
            IQ_RowContrast(turned + static_cast<size_t>(j) * rowLength, rowLength, 0.0, &contrast);
        if (status != IQ_OK) return status;
        if (contrast < kBlankContrast) {
            if (bandStart == 0) bandStart = j;
        } else if (bandStart != 0) {
            *gapCentre = (bandStart + j) / 2u;
            break;
        }
    }
    return IQ_OK;
}

// The middle of the first dark run from the top of turned row `markRow`, or 0 when the row
// lies beyond the turned image or no run ends inside it. A markStart of 0 again also stands
// for "no run yet".
uint32_t FindMarkCentre(const uint8_t* turned, uint32_t rows, uint32_t rowLength,
                        uint32_t markRow) {
    if (markRow >= rows) return 0;
    const uint8_t* row = turned + static_cast<size_t>(markRow) * rowLength;
    uint32_t markStart = 0;
    for (uint32_t i = 0; i < rowLength; ++i) {
        if (row[i] < kMarkDarkBelow) {
            if (markStart == 0) markStart = i;
        } else if (markStart != 0) {
            return (i + markStart) / 2u;
        }
    }
    return 0;
}

// The bar as the scan measured it, in image terms. left and top are one more than the
// image column and row they stand for; right and bottom are left + width and top + height.
struct Bar {
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
    uint32_t right;
    uint32_t bottom;
};

// Scans the band above the image's middle for the leaning bar; *found is false when what the
// scan found is not of a bar's size, and *seen tells whether it found a run of bar rows at
// all. Other statuses than IQ_OK only when the window's gray pixels could not be had. The
// search sizes scale with the height against a 1080-row frame; the products are formed in
// 32 bits before the division.
IqStatus FindBar(AnalysisContext* ctx, const GraySource* barScan, bool plain,
                 uint32_t scanHalfWidth, Bar* bar, bool* found, bool* seen) {
    const GrayImage& gray = ctx->gray;
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    const uint32_t scanRowOffset = IQ_ScanRowOffset(H);
    const uint32_t scanLeft = W / 2u - scanHalfWidth;
    const uint32_t scanColumns = 2u * scanHalfWidth + 1u;
    const uint32_t scanRows = IQ_ScanRows(H);
    const uint32_t minRun = H * 45u / 1080u;
    const uint32_t maxRun = H * 65u / 1080u;

    // scanLeft >= 160 after the size refusals. The window's rows inside the image (all of
    // them unless the row offset wrapped).
    const uint32_t top = scanRowOffset == 0 ? 0u : scanRowOffset - 1u;
    const uint64_t end = static_cast<uint64_t>(top) + scanRows;
    ScanSource src = {barScan != nullptr ? *barScan : IQ_GraySourceOf(ctx),
                      nullptr,
                      W,
                      nullptr,
                      top,
                      scanLeft - 1u,
                      top,
                      0,
                      scanColumns,
                      top};
    const uint8_t* whole = IQ_GrayInPlace(&src.source);
    if (whole != nullptr) {
        src.inPlace = whole + src.originCol;
    } else {
        src.windowEnd = top >= H ? top : static_cast<uint32_t>(end < H ? end : H);
        src.window = static_cast<uint8_t*>(IQ_AllocArray(src.windowEnd - top, scanColumns));
        if (src.window == nullptr) return IQ_NO_MEMORY;
    }
    BarScan scan = {0, 0, 0, 0, false};
    const bool scanned =
        ScanForBar(&src, H, scanRowOffset, scanColumns, scanRows, minRun, maxRun, plain, &scan);
    // Kept only when they are the context's own gray pixels (a bar scan source of its own
    // answers no more than which pixels are dark).
    if (ctx->keepScanRows && barScan == nullptr && src.window != nullptr && src.filledTo > top) {
        IQ_Free(ctx->scanRows.pixels);
        ctx->scanRows = {scanColumns, src.filledTo - top, src.window};
        ctx->scanRowsAt = {src.originCol, top, scanColumns, src.filledTo - top};
    } else {
        IQ_Free(src.window);
    }
    if (src.readEnd > top)
        ctx->locateRead[0] = {src.originCol, top, scanColumns, src.readEnd - top};
    if (!scanned) return IQ_BAD_PARAM;

    bar->left = scanLeft + scan.leftCol;
    bar->top = scanRowOffset + scan.topRow;
    bar->width = scan.rightCol - scan.leftCol + 1u;
    bar->height = scan.lastRow - scan.topRow + 1u;
    bar->right = bar->left + bar->width;
    bar->bottom = bar->top + bar->height;
    *seen = scan.barSeen;

    // A run holds fewer than maxRun pixels, so only a leaning bar is wide enough.
    *found = H * 70u / 1080u < bar->width && bar->width < H * 100u / 1080u &&
             IQ_BarHeightFits(bar->height, H);
    return IQ_OK;
}

// The chart's scale from the bar: one chart unit is barHeight / 324 pixels; span is the
// length of the upright wedges.
struct ChartScale {
    double chartScale;
    double unit;
    double heightTenths3;
    double span;
};

ChartScale ScaleOf(uint32_t imageHeight, const Bar& bar) {
    ChartScale c;
    const double rowScale = IQ_Dbl(imageHeight) / 1080.0;
    c.chartScale = IQ_Dbl(bar.height) / (rowScale * 324.0);
    c.unit = rowScale * c.chartScale;
    c.heightTenths3 = (IQ_Dbl(imageHeight) * 3.0) / 10.0;
    c.span = c.heightTenths3 * c.chartScale;
    return c;
}

// The regions of slots 0 to 4, placed from the bar (differences wrap on purpose).
void PlaceRegions(const Bar& bar, const ChartScale& c, WedgeSlot* slots) {
    const double unit = c.unit;
    const double span = c.span;
    Rect* region[5];
    for (uint32_t k = 0; k < 5; ++k) region[k] = &slots[k].region;

    region[0]->x = IQ_Trunc32(unit * 60.0 + IQ_Dbl(bar.right));
    region[0]->y = IQ_Trunc32(unit * 30.0 + IQ_Dbl(bar.top));
    region[0]->width = IQ_Trunc32(unit * 62.0);
    region[0]->height = IQ_Trunc32(unit * 28.0 + span);

    region[1]->width = IQ_Trunc32(unit * 150.0);
    region[1]->x = IQ_Trunc32(IQ_Dbl(bar.left) - unit * 25.0) - region[1]->width;
    region[1]->y = region[0]->y;
    region[1]->height = IQ_Trunc32(unit * 28.0 + span);

    region[2]->width = IQ_Trunc32(span + unit * 48.0);
    region[2]->x = IQ_Trunc32(IQ_Dbl(bar.right) + unit * 360.0) - region[2]->width;
    region[2]->y = IQ_Trunc32(unit * 66.0 + IQ_Dbl(bar.bottom));
    region[2]->height = IQ_Trunc32(unit * 70.0);

    region[3]->width = IQ_Trunc32(span + unit * 48.0);
    region[3]->x = bar.left - region[3]->width;
    region[3]->y = IQ_Trunc32(IQ_Dbl(bar.bottom) + unit * 25.0);
    region[3]->height = IQ_Trunc32(unit * 144.0);

    region[4]->x = IQ_Trunc32(IQ_Dbl(bar.left) - unit * 380.0);
    region[4]->y = IQ_Trunc32(unit * 56.0 + IQ_Dbl(bar.top));
    region[4]->width = IQ_Trunc32((unit * 62.0) * IQ_DIAGONAL_FACTOR);
    region[4]->height =
        IQ_Trunc32(((c.chartScale * (c.heightTenths3 * 0.5)) * IQ_DIAGONAL_FACTOR) + unit * 32.0);
}

// Places slot 5 by the anchor beside the bar: a square window 365 units right of the bar's
// right end and 77 units below its top, in which the gap between two stripes and a mark
// fix the region's corner. Slot 5 is as wide as slot 4 is high. IQ_FAIL, slot 5 untouched,
// when the window does not lie inside the image.
IqStatus PlaceAnchoredRegion(AnalysisContext* ctx, const Bar& bar, const ChartScale& c,
                             uint32_t diagonalWidth, Rect* region) {
    const GrayImage& gray = ctx->gray;
    const double unit = c.unit;
    const uint32_t side = IQ_Trunc32(unit * 40.0);
    const Rect window = {IQ_Trunc32(IQ_Dbl(bar.left) + (unit * 365.0 + IQ_Dbl(bar.width))),
                         IQ_Trunc32(IQ_Dbl(bar.top) + unit * 77.0), side, side};
    if (side < 1u || !IQ_FitsWithin(window.x, side, gray.width) ||
        !IQ_FitsWithin(window.y, side, gray.height)) {
        return IQ_FAIL;
    }

    GrayImage copy = {0, 0, nullptr};
    const GraySource source = IQ_GraySourceOf(ctx);
    ctx->locateRead[1] = window;
    IqStatus status = IQ_CutGrayFrom(&source, &window, &copy);
    if (status != IQ_OK) {
        IQ_FreeNull(&copy.pixels);
        return status;
    }
    const uint32_t turnedRows = copy.width;
    const uint32_t turnedLength = copy.height;
    uint8_t* turned = TurnCounterClockwise(copy);
    IQ_FreeNull(&copy.pixels);
    if (turned == nullptr) return IQ_NO_MEMORY;

    uint32_t gapCentre = 0;
    status = FindGapCentre(turned, turnedRows, turnedLength, &gapCentre);
    if (status != IQ_OK) {
        IQ_FreeNull(&turned);
        return status;
    }
    // The mark lies 8 units further left in the window than the gap's centre.
    const uint32_t markRow = IQ_Trunc32(unit * 8.0 + IQ_Dbl(gapCentre));
    const uint32_t markCentre = FindMarkCentre(turned, turnedRows, turnedLength, markRow);
    IQ_FreeNull(&turned);

    const uint32_t diagonal = IQ_Trunc32((unit * 110.0) * IQ_DIAGONAL_FACTOR);
    region->x = window.x + window.width - diagonalWidth - diagonal - gapCentre + 2u;
    region->y = window.y + markCentre + diagonalWidth - diagonal;
    region->width = diagonalWidth;
    region->height = diagonal;
    return IQ_OK;
}

}  // namespace

namespace {

IqStatus Locate(AnalysisContext* ctx, const GraySource* barScan, bool plain) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    const GrayImage& gray = ctx->gray;
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    // Each refusal leaves its reason in locateOutcome for the report.
    ctx->locateRead[0] = {0, 0, 0, 0};
    ctx->locateRead[1] = {0, 0, 0, 0};
    ctx->locateOutcome = IQ_LOCATE_TOO_SMALL;
    if (W < IQ_CHART_MIN_WIDTH || H < IQ_CHART_MIN_HEIGHT) return IQ_FAIL;
    const uint32_t scanHalfWidth = IQ_ScanHalfWidth(H);
    ctx->locateOutcome = IQ_LOCATE_TOO_NARROW;
    if (4u * scanHalfWidth > W) return IQ_FAIL;
    ctx->locateOutcome = IQ_LOCATE_NOT_RUN;
    // An image of this size with no pixels can only be a broken context.
    const GraySource source = IQ_GraySourceOf(ctx);
    if (!IQ_GraySourceHasPixels(&source)) return IQ_BAD_PARAM;

    Bar bar;
    bool found = false;
    bool seen = false;
    IqStatus st = FindBar(ctx, barScan, plain, scanHalfWidth, &bar, &found, &seen);
    if (st != IQ_OK) return st;
    const ChartScale scale = ScaleOf(H, bar);
    ctx->bar = {bar.left, bar.top, bar.width, bar.height, scale.chartScale, scale.unit};
    if (!found) {
        ctx->locateOutcome = seen ? IQ_LOCATE_BAR_SIZE : IQ_LOCATE_NO_BAR;
        return IQ_FAIL;
    }
    PlaceRegions(bar, scale, ctx->slots);
    ctx->chartSpan = scale.span;
    st = PlaceAnchoredRegion(ctx, bar, scale, ctx->slots[4].region.height, &ctx->slots[5].region);
    // IQ_FAIL comes only from the anchor window leaving the image.
    ctx->locateOutcome = st == IQ_OK     ? IQ_LOCATE_FOUND
                         : st == IQ_FAIL ? IQ_LOCATE_ANCHOR_OUTSIDE
                                         : IQ_LOCATE_NOT_RUN;
    return st;
}

}  // namespace

IqStatus IQ_LocateChart(AnalysisContext* ctx) { return Locate(ctx, nullptr, false); }

IqStatus IQ_LocateChartWith(AnalysisContext* ctx, const GraySource* barScan) {
    return Locate(ctx, barScan, false);
}

IqStatus IQ_LocateChartReference(AnalysisContext* ctx) { return Locate(ctx, nullptr, true); }

IqStatus IQ_PlaceGivenChart(AnalysisContext* ctx, const GivenChart* given) {
    if (ctx == nullptr || given == nullptr || given->barHeight == 0) return IQ_BAD_PARAM;
    const Bar bar = {given->barLeft, given->barTop, given->barWidth, given->barHeight, 0, 0};
    const ChartScale scale = ScaleOf(ctx->gray.height, bar);
    ctx->bar = {bar.left, bar.top, bar.width, bar.height, scale.chartScale, scale.unit};
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        ctx->slots[slot].region = given->regions[slot];
    }
    ctx->chartSpan = scale.span;
    ctx->locateOutcome = IQ_LOCATE_FOUND;
    return IQ_OK;
}
