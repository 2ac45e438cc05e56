// annotate.h - the photograph with what the analysis found drawn over it, as a PNG.
#ifndef ZRIQ_ANNOTATE_H
#define ZRIQ_ANNOTATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "out_file.h"
#include "zr_sdk_iq_report.h"

namespace zriq {

// Colours of the marks (R, G, B), also named in the README and checked by the tests.
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBarColour = {255, 220, 0};  // the reference bar's outline
constexpr Rgb kGroupColour[3] = {{0, 200, 255}, {255, 0, 255}, {0, 230, 0}};  // regions
constexpr Rgb kStartColour = {40, 90, 255};                                   // start row
constexpr Rgb kEndColour = {255, 140, 0};                                     // end row
constexpr Rgb kLossColour = {255, 0, 0};       // first-loss row, with the reading beside it
constexpr Rgb kFrameColour = {255, 255, 255};  // the frame the finder read, "top" at its top
// The verdict on a wedge's reading: its modulation-limit row (dashed) and its label.
constexpr Rgb kConfirmedColour = {0, 255, 120};
constexpr Rgb kLowerBoundColour = {120, 180, 255};
constexpr Rgb kDisputedColour = {255, 90, 200};
constexpr Rgb kNotMeasuredColour = {170, 170, 170};

// What an output may replace: an existing regular file only with `replace`, never an input.
struct OutputRules {
    bool replace = false;
    std::vector<FileId> inputs;
};

// The most pixels of an annotated picture unless it is drawn at full size: a 1920 x 1080
// frame's.
constexpr uint64_t kAnnotatedPixels = 1920u * 1080u;

// The smallest whole factor by which a width x height picture shrinks to at most `maxPixels`
// pixels (ceil(width / k) x ceil(height / k)); 1 when it holds no more, or for 0.
uint32_t AnnotationShrink(uint32_t width, uint32_t height, uint64_t maxPixels);

// Shrinks the B, G, R picture at `bgr` by `shrink` in its own buffer: afterwards the buffer
// starts with the ceil(width / shrink) x ceil(height / shrink) picture whose every pixel is
// the rounded mean of the block of up to shrink x shrink pixels it stands for (what follows
// is left over). A shrink of 0 or 1 changes nothing.
void ShrinkBgr(uint8_t* bgr, uint32_t width, uint32_t height, uint32_t shrink);

// Draws the marks of `report` over the B, G, R picture (width * 3 bytes per row) and
// writes it as a PNG (EncodePng, written whole by WriteWhole under `rules`), shrunk
// by AnnotationShrink(width, height, maxPixels) (0: at full size). The picture in `bgr` is
// used up: shrunk in its place and drawn over. `title` heads the legend. False with `error` set
// when the file was not written. `shrunk`: `bgr` holds the width x height photograph already
// shrunk by that factor (ceil(width / shrunk) x ceil(height / shrunk), as a DCT-scaled
// decode gives it), which must divide the shrink; only the rest is shrunk by block means.
// `workers`: the PNG is encoded in bands on them (EncodePng), the same pixels.
bool WriteAnnotated(const std::string& outPath, std::vector<uint8_t>* bgr, uint32_t width,
                    uint32_t height, const ZR_SDK_IQ_Report& report, const std::string& title,
                    uint64_t maxPixels, const OutputRules& rules, std::string* error,
                    uint32_t shrunk = 1, const ZR_SDK_IQ_Workers* workers = nullptr);

// Writes B, G, R rows as a PNG under `rules`; false with `error` set on failure.
bool WritePng(const std::string& outPath, const uint8_t* bgr, uint32_t width, uint32_t height,
              const OutputRules& rules, std::string* error);

}  // namespace zriq

#endif  // ZRIQ_ANNOTATE_H
