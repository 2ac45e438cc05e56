// locate_chart.cpp - finds the reference bar and lays out the six wedge regions.
#include <stddef.h>
#include <stdint.h>

#include "chart/chart.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "track/track.h"

namespace {

// Gray levels: the bar scan counts 100 as dark, the mark search only values below 100.
constexpr uint8_t kBarDarkMax = 100;
constexpr uint8_t kMarkDarkBelow = 100;

// Row contrast below which a column of the anchor window holds no dark detail.
constexpr double kBlankContrast = 20.0;

// The diagonal group is scaled by 0.707 exactly (not the square root of one half).
constexpr double kDiagonalFactor = 0.707;

// Bright pixels after which a dark stretch counts as ended.
constexpr uint32_t kMaxBridgedGap = 3;

// What the bar scan measured, in window coordinates.
struct BarScan {
    uint32_t topRow;
    uint32_t leftCol;
    uint32_t lastRow;
    uint32_t rightCol;
};

// ---- Bar scan ----

// Rows of the bar scan window converted to gray at a time when there is no whole gray image.
constexpr uint32_t kScanFillRows = 64;

// The rows the bar scan reads: straight from the whole gray image, or (gray on demand) from
// a window buffer of its own, filled a block of rows at a time just before the scan reaches
// them, so that a scan ending at the bar's foot converts nothing below it.
struct ScanSource {
    AnalysisContext* ctx;
    const uint8_t* base;  // pixel (originRow, originCol) of the rows
    uint32_t rowLength;
    uint32_t originRow;
    uint32_t originCol;
    uint8_t* window;     // the window buffer (on demand), else null
    uint32_t filledTo;   // image rows below this one are in the window
    uint32_t windowEnd;  // the image row after the window's last
    uint32_t columns;
};

// Pointer to `columns` scan pixels of image row `imageRow` (inside the image), from column
// originCol on; null when the conversion failed.
const uint8_t* ScanRow(ScanSource* src, uint32_t imageRow) {
    if (src->window != nullptr && imageRow >= src->filledTo) {
        const uint32_t end =
            src->windowEnd - imageRow < kScanFillRows ? src->windowEnd : imageRow + kScanFillRows;
        const Rect block = {src->originCol, imageRow, src->columns, end - imageRow};
        uint8_t* at = src->window + static_cast<size_t>(imageRow - src->originRow) * src->columns;
        if (IQ_ConvertRect(src->ctx, &block, at, src->columns) != IQ_OK) return nullptr;
        src->filledTo = end;
    }
    return src->base + static_cast<size_t>(imageRow - src->originRow) * src->rowLength;
}

// Runs the scan over the window whose column 0 is image column src->originCol and whose row 0
// is image row scanRowOffset - 1. A window row outside the image (only possible when
// H * 58 wraps so that scanRowOffset is 0) reads as bright: it holds no hit, exactly as a
// blank row of the image would. False when a row could not be converted.
bool ScanForBar(ScanSource* src, uint32_t H, uint32_t scanRowOffset, uint32_t scanColumns,
                uint32_t scanRows, uint32_t minRun, uint32_t maxRun, BarScan* out) {
    const uint32_t firstRow = scanRowOffset - 1u;  // wraps when scanRowOffset is 0

    bool started = false;
    bool darkSeen = false;
    bool leftSet = false;
    uint32_t foundRows = 0;
    uint32_t savedLeftCol = 0;
    uint32_t savedLastRow = 0;
    BarScan bar = {0, 0, 0, 0};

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
            if (p <= kBarDarkMax) {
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
                if (brightRun > kMaxBridgedGap) {
                    darkCount = 0;
                    darkSeen = false;
                    leftSet = false;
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
            break;
        } else {
            started = false;
            darkSeen = false;
            leftSet = false;
            foundRows = 0;
        }
    }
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

}  // namespace

// ---- Locator ----

IqStatus IQ_LocateChart(AnalysisContext* ctx) {
    if (ctx == nullptr) return IQ_BAD_PARAM;
    const GrayImage& gray = ctx->gray;
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    if (W < 640u || H < 480u) return IQ_FAIL;

    // Search sizes scale with the height against a 1080-row frame; the products are formed
    // in 32 bits before the division.
    const uint32_t scanHalfWidth = H * 132u / 1080u;
    if (4u * scanHalfWidth > W) return IQ_FAIL;
    // An image of this size with no pixels can only be a broken context.
    const bool onDemand = ctx->grayMode == IQ_GRAY_ON_DEMAND;
    if (onDemand ? ctx->color.pixels == nullptr && ctx->rowFile == nullptr
                 : gray.pixels == nullptr) {
        return IQ_BAD_PARAM;
    }

    const uint32_t scanRowOffset = H * 58u / 1080u;
    const uint32_t scanLeft = W / 2u - scanHalfWidth;
    const uint32_t scanColumns = 2u * scanHalfWidth + 1u;
    const uint32_t scanRows = H * 3u / 10u + 3u * scanRowOffset;
    const uint32_t minRun = H * 45u / 1080u;
    const uint32_t maxRun = H * 65u / 1080u;

    ScanSource src = {ctx, nullptr, W, 0, scanLeft - 1u, nullptr, 0, 0, scanColumns};
    if (onDemand) {
        // The window's rows inside the image (all of them unless the row offset wrapped).
        const uint32_t top = scanRowOffset == 0 ? 0u : scanRowOffset - 1u;
        const uint64_t end = static_cast<uint64_t>(top) + scanRows;
        src.originRow = top;
        src.filledTo = top;
        src.windowEnd = top >= H ? top : static_cast<uint32_t>(end < H ? end : H);
        src.window = static_cast<uint8_t*>(IQ_AllocArray(src.windowEnd - top, scanColumns));
        if (src.window == nullptr) return IQ_NO_MEMORY;
        src.base = src.window;
        src.rowLength = scanColumns;
    } else {
        src.base = gray.pixels + src.originCol;
    }
    BarScan scan = {0, 0, 0, 0};
    const bool scanned =
        ScanForBar(&src, H, scanRowOffset, scanColumns, scanRows, minRun, maxRun, &scan);
    IQ_Free(src.window);
    if (!scanned) return IQ_BAD_PARAM;

    // barLeft and barTop are one more than the image column and row they stand for.
    const uint32_t barLeft = scanLeft + scan.leftCol;
    const uint32_t barTop = scanRowOffset + scan.topRow;
    const uint32_t barWidth = scan.rightCol - scan.leftCol + 1u;
    const uint32_t barHeight = scan.lastRow - scan.topRow + 1u;
    const uint32_t barRight = barLeft + barWidth;
    const uint32_t barBottom = barTop + barHeight;

    // A run holds fewer than maxRun pixels, so only a leaning bar is wide enough.
    if (!(H * 70u / 1080u < barWidth && barWidth < H * 100u / 1080u)) return IQ_FAIL;
    if (!(H * 300u / 1080u < barHeight && barHeight < H * 350u / 1080u)) return IQ_FAIL;

    // One chart unit is barHeight / 324 pixels; span is the length of the upright wedges.
    const double rowScale = IQ_Dbl(H) / 1080.0;
    const double chartScale = IQ_Dbl(barHeight) / (rowScale * 324.0);
    const double unit = rowScale * chartScale;
    const double heightTenths3 = (IQ_Dbl(H) * 3.0) / 10.0;
    const double span = heightTenths3 * chartScale;

    // ---- Regions of slots 0 to 4 (differences wrap on purpose) ----
    Rect* region[IQ_SLOT_COUNT];
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) region[k] = &ctx->slots[k].region;

    region[0]->x = IQ_Trunc32(unit * 60.0 + IQ_Dbl(barRight));
    region[0]->y = IQ_Trunc32(unit * 30.0 + IQ_Dbl(barTop));
    region[0]->width = IQ_Trunc32(unit * 62.0);
    region[0]->height = IQ_Trunc32(unit * 28.0 + span);

    region[1]->width = IQ_Trunc32(unit * 150.0);
    region[1]->x = IQ_Trunc32(IQ_Dbl(barLeft) - unit * 25.0) - region[1]->width;
    region[1]->y = region[0]->y;
    region[1]->height = IQ_Trunc32(unit * 28.0 + span);

    region[2]->width = IQ_Trunc32(span + unit * 48.0);
    region[2]->x = IQ_Trunc32(IQ_Dbl(barRight) + unit * 360.0) - region[2]->width;
    region[2]->y = IQ_Trunc32(unit * 66.0 + IQ_Dbl(barBottom));
    region[2]->height = IQ_Trunc32(unit * 70.0);

    region[3]->width = IQ_Trunc32(span + unit * 48.0);
    region[3]->x = barLeft - region[3]->width;
    region[3]->y = IQ_Trunc32(IQ_Dbl(barBottom) + unit * 25.0);
    region[3]->height = IQ_Trunc32(unit * 144.0);

    region[4]->x = IQ_Trunc32(IQ_Dbl(barLeft) - unit * 380.0);
    region[4]->y = IQ_Trunc32(unit * 56.0 + IQ_Dbl(barTop));
    region[4]->width = IQ_Trunc32((unit * 62.0) * kDiagonalFactor);
    region[4]->height =
        IQ_Trunc32(((chartScale * (heightTenths3 * 0.5)) * kDiagonalFactor) + unit * 32.0);

    ctx->chartSpan = span;

    // ---- Anchor search for slot 5 ----
    // A square 365 units right of the bar's right end and 77 units below its top.
    const uint32_t side = IQ_Trunc32(unit * 40.0);
    const Rect window = {IQ_Trunc32(IQ_Dbl(barLeft) + (unit * 365.0 + IQ_Dbl(barWidth))),
                         IQ_Trunc32(IQ_Dbl(barTop) + unit * 77.0), side, side};
    if (side < 1u || !IQ_FitsWithin(window.x, side, W) || !IQ_FitsWithin(window.y, side, H)) {
        return IQ_FAIL;
    }

    GrayImage copy = {0, 0, nullptr};
    IqStatus status = IQ_CutGray(ctx, &window, &copy);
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

    const uint32_t diagonal = IQ_Trunc32((unit * 110.0) * kDiagonalFactor);
    const uint32_t diagonalWidth = region[4]->height;
    region[5]->x = window.x + window.width - diagonalWidth - diagonal - gapCentre + 2u;
    region[5]->y = window.y + markCentre + diagonalWidth - diagonal;
    region[5]->width = diagonalWidth;
    region[5]->height = diagonal;
    return IQ_OK;
}
