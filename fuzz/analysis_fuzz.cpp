// analysis_fuzz.cpp - the two public calls, measure and retouch, on a BMP file made from
// the input.
//
// Input: a mode byte (bits 0-1: 0 the rest is the file; 1 a valid 24-bit header of the
// given size and layout, then the rest as pixel bytes; 2 or 3 a rendered chart photograph,
// chosen from a few cached ones, changed by small drawing operations aimed at its wedges,
// bar and anchor window), a fault word (2 bytes: bit 0 picks the call, measure or retouch,
// the rest the number of the allocation to fail, 0 none), then the mode's bytes. Image
// sizes are capped at 1.5M pixels, except that mode 1 with layout bit 5 then claims a width
// and a height of up to 2^24 each in the header of the small file it built.
//
// Checked: measuring gives 0 or 1, leaves the results as they were on failure, never
// changes the file, and the reference way (whole file, whole gray image) gives the same
// code and values; retouching gives 0, 357 or 359 (359 only when an allocation failed), on
// failure leaves the file byte for byte as it was, leaves no other file behind, on success
// writes a 54-byte-header file of the same size, succeeds only where measuring does, and
// the reference way gives the same code and writes the same bytes; no block outlives a
// call. A file that holds less than half of the padded rows its header claims is refused
// by both calls, which ask for no more than twice the file's size in all.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "chartgen.h"
#include "fuzz_common.h"
#include "image/image.h"

namespace {

using iqfuzz::Le32;

constexpr uint64_t kMaxPixels = 1536u * 1024u;
constexpr uint64_t kMaxRows = 4096;
constexpr uint32_t kUnset = 0xC3C3C3C3u;

// ---- Files from the input ----

std::vector<uint8_t> HeaderFile(iqfuzz::ByteReader& in) {
    const uint32_t w = in.U16() % 1601u;
    uint32_t h = in.U16() % 1201u;
    if (w != 0 && static_cast<uint64_t>(w) * h > kMaxPixels)
        h = static_cast<uint32_t>(kMaxPixels / w);
    const uint8_t layout = in.U8();
    const uint32_t stride = (w * 3 + 3) / 4 * 4;
    const uint32_t pixelBytes = stride * h;

    uint32_t imageSize = pixelBytes;
    switch (layout & 3) {
        case 1:
            imageSize = 0;
            break;  // the file size decides
        case 2:
            imageSize = in.U8();
            break;
        case 3:
            imageSize = pixelBytes + 7;
            break;
        default:
            break;
    }
    std::vector<uint8_t> file = iqfuzz::BmpHeader24(w, h, imageSize);
    if ((layout & 4) != 0) {  // a longer information header
        file.resize(70, 0);
        iqfuzz::PutLe32(file, 10, 70);
        iqfuzz::PutLe32(file, 14, 56);
    }
    if ((layout & 16) != 0) iqfuzz::PutLe32(file, 30, 3);  // compression, ignored
    if ((layout & 32) != 0) {  // a claimed size far beyond the rows the file will hold
        const uint32_t cw = in.U16() | static_cast<uint32_t>(in.U8()) << 16;
        const uint32_t ch = in.U16() | static_cast<uint32_t>(in.U8()) << 16;
        iqfuzz::PutLe32(file, 18, cw);
        iqfuzz::PutLe32(file, 22, ch);
    }
    const size_t n = in.RestSize();
    if ((layout & 8) != 0 && n != 0) {  // the bytes tiled over every row
        const size_t at = file.size();
        file.resize(at + pixelBytes);
        for (size_t i = 0; i < pixelBytes; ++i) file[at + i] = in.Rest()[i % n];
    } else {
        file.insert(file.end(), in.Rest(), in.Rest() + n);
    }
    if (imageSize == 0) iqfuzz::PutLe32(file, 2, static_cast<uint32_t>(file.size()));
    return file;
}

struct Rendered {
    chartgen::Picture picture;
    chartgen::ChartLayout layout;
};

struct Variant {
    uint32_t w, h;
    double scale, blur, noise;
};

constexpr Variant kVariants[] = {
    {640, 480, 1.0, 0.8, 0.0},  {640, 480, 1.0, 1.8, 2.0}, {720, 540, 0.96, 1.0, 0.0},
    {800, 600, 1.04, 0.6, 1.0}, {800, 600, 1.0, 2.6, 4.0}, {704, 480, 1.07, 1.2, 0.0},
    {800, 480, 0.94, 0.3, 0.0}, {672, 630, 1.0, 1.0, 0.5},
};
constexpr uint32_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

// Renders each variant once per process.
const Rendered& RenderedVariant(uint32_t k) {
    static std::unique_ptr<Rendered> cache[kVariantCount];
    if (!cache[k]) {
        const Variant& v = kVariants[k];
        chartgen::ChartOptions o;
        o.width = v.w;
        o.height = v.h;
        o.scale = v.scale;
        o.blur = v.blur;
        o.noise = v.noise;
        o.seed = k + 1;
        auto r = std::make_unique<Rendered>();
        std::string error;
        if (!chartgen::RenderChart(o, &r->picture, &r->layout, &error)) {
            fprintf(stderr, "chart variant %u: %s\n", k, error.c_str());
            abort();
        }
        cache[k] = std::move(r);
    }
    return *cache[k];
}

// The box an operation aims at: the bounds of a wedge's lines, the bar or the anchor, in
// image pixels, as the renderer drew them.
Rect TargetBox(const chartgen::ChartLayout& l, uint32_t target) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (target < IQ_SLOT_COUNT) {
        double c[4][2];
        chartgen::DrawnCorners(l, target, c);
        x0 = x1 = c[0][0];
        y0 = y1 = c[0][1];
        for (const auto& p : c) {
            x0 = std::min(x0, p[0]);
            x1 = std::max(x1, p[0]);
            y0 = std::min(y0, p[1]);
            y1 = std::max(y1, p[1]);
        }
    } else if (target == 6) {
        x0 = l.barLeftX;
        x1 = l.barRightX;
        y0 = l.barTopEdge;
        y1 = l.barBottomEdge;
    } else {
        x0 = l.anchorLeft;
        y0 = l.anchorTop;
        x1 = x0 + l.anchorSide;
        y1 = y0 + l.anchorSide;
    }
    x0 = std::max(0.0, x0);
    y0 = std::max(0.0, y0);
    x1 = std::min(static_cast<double>(l.width), x1);
    y1 = std::min(static_cast<double>(l.height), y1);
    const uint32_t x = static_cast<uint32_t>(x0), y = static_cast<uint32_t>(y0);
    const uint32_t w = std::max(1u, static_cast<uint32_t>(x1) - x);
    const uint32_t h = std::max(1u, static_cast<uint32_t>(y1) - y);
    return {x, y, w, h};
}

// A rendered chart changed by operations of 5 bytes: target, column and row within the
// target (in 256ths), shape, gray value.
std::vector<uint8_t> ChartFile(iqfuzz::ByteReader& in) {
    const Rendered& base = RenderedVariant(in.U8() % kVariantCount);
    const uint32_t W = base.picture.width;
    const uint32_t H = base.picture.height;
    std::vector<uint8_t> bgr = base.picture.bgr;
    auto set = [&](uint64_t x, uint64_t y, uint8_t v, int channel) {
        if (x >= W || y >= H) return;
        uint8_t* p = &bgr[(static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 3];
        for (int c = 0; c < 3; ++c) {
            if (channel < 0 || channel == c) p[c] = v;
        }
    };
    for (int ops = 0; ops < 256 && in.RestSize() >= 5; ++ops) {
        const Rect box = TargetBox(base.layout, in.U8() % 8u);
        const uint64_t x = box.x + static_cast<uint64_t>(in.U8()) * box.width / 256;
        const uint64_t y = box.y + static_cast<uint64_t>(in.U8()) * box.height / 256;
        const uint8_t shape = in.U8();
        const uint8_t value = in.U8();
        const uint32_t len = 1 + (shape >> 2) % 16u;
        switch (shape & 3) {
            case 0:  // a row of pixels
                for (uint32_t i = 0; i < len; ++i) set(x + i, y, value, -1);
                break;
            case 1:  // a column of pixels
                for (uint32_t i = 0; i < len; ++i) set(x, y + i, value, -1);
                break;
            case 2:  // a square
                for (uint32_t i = 0; i < len / 2 + 1; ++i) {
                    for (uint32_t j = 0; j < len / 2 + 1; ++j) set(x + j, y + i, value, -1);
                }
                break;
            default:  // one channel of one pixel
                set(x, y, value, static_cast<int>(len % 3));
                break;
        }
    }
    return iqfuzz::EncodeBmp24(W, H, bgr.data());
}

// True when the file is a 24-bit BMP whose padded rows would fit 32 bits but of which less
// than half is present: both calls must refuse it before taking any large buffer.
bool RowsMostlyAbsent(const std::vector<uint8_t>& file) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return false;
    if (iqfuzz::Le16(file, 28) != 24) return false;
    const uint64_t w = Le32(file, 18);
    const uint64_t h = Le32(file, 22);
    if (((w | h) & 0x80000000u) != 0) return false;
    const uint64_t padded = (w * 3 + 3) / 4 * 4 * h;
    const uint64_t offset = Le32(file, 10);
    const uint64_t present = file.size() > offset ? file.size() - offset : 0;
    return padded <= 0xFFFFFFFFu && padded > 2 * present;
}

// ---- Calls ----

struct Measured {
    int32_t code;
    uint32_t values[3];
};

Measured Measure(const std::string& path, const std::vector<uint8_t>& bytes, long failAt,
                 uint32_t via = IQ_VIA_FAST) {
    const long live = iqfuzz::LiveBlocks();
    Measured m = {0, {kUnset, kUnset, kUnset}};
    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    m.code = IQ_GetResolutionVia(path.c_str(), m.values, via);
    iqfuzz::FailNone();
    FUZZ_CHECK(m.code == 0 || m.code == 1);
    if (m.code != 0) {
        FUZZ_CHECK(m.values[0] == kUnset && m.values[1] == kUnset && m.values[2] == kUnset);
    }
    FUZZ_CHECK(iqfuzz::ReadFileBytes(path) == bytes);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    return m;
}

// Retouches a fresh copy of `bytes` at `path`; returns the code, the file's bytes after.
int32_t Optimize(const std::string& path, const std::vector<uint8_t>& bytes, long failAt,
                 std::vector<uint8_t>* after, uint32_t via = IQ_VIA_FAST) {
    iqfuzz::WriteFileBytes(path, bytes);
    const std::vector<std::string> entries = iqfuzz::ScratchEntries();
    const long live = iqfuzz::LiveBlocks();
    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    const int32_t code = IQ_OptimizeResolutionVia(path.c_str(), via);
    const bool fired = failAt > 0 && iqfuzz::FailureFired();
    iqfuzz::FailNone();
    FUZZ_CHECK(code == 0 || code == 357 || (code == 359 && fired));
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    FUZZ_CHECK(iqfuzz::ScratchEntries() == entries);
    *after = iqfuzz::ReadFileBytes(path);
    if (code != 0) {
        FUZZ_CHECK(*after == bytes);
        return code;
    }
    // The image as read, stored with the 54-byte header.
    const uint32_t w = Le32(bytes, 18);
    const uint32_t h = Le32(bytes, 22);
    const uint32_t imageSize = static_cast<uint32_t>((uint64_t{w} * 3 + 3) / 4 * 4 * h);
    const std::vector<uint8_t> header = iqfuzz::BmpHeader24(w, h, imageSize);
    FUZZ_CHECK(after->size() == 54u + imageSize);
    FUZZ_CHECK(memcmp(after->data(), header.data(), header.size()) == 0);
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    const uint8_t mode = in.U8() & 3;
    const uint16_t fault = in.U16();
    const long failAt = fault >> 1;
    const bool failRetouch = (fault & 1) != 0;

    std::vector<uint8_t> file;
    if (mode == 0) {
        file.assign(in.Rest(), in.Rest() + in.RestSize());
        iqfuzz::CapBmpDimensions(file, kMaxPixels, kMaxRows);
    } else if (mode == 1) {
        file = HeaderFile(in);
    } else {
        file = ChartFile(in);
    }

    iqfuzz::ClearScratch();
    const std::string chart = iqfuzz::ScratchFile("chart.bmp");
    const std::string copy = iqfuzz::ScratchFile("retouched.bmp");
    iqfuzz::WriteFileBytes(chart, file);

    if (RowsMostlyAbsent(file)) {
        const unsigned long long before = iqfuzz::RequestedBytes();
        uint32_t values[3];
        FUZZ_CHECK(IQ_GetResolution(chart.c_str(), values) == 1);
        FUZZ_CHECK(IQ_OptimizeResolution(chart.c_str()) == 357);
        FUZZ_CHECK(iqfuzz::RequestedBytes() - before <= 2 * file.size());
        FUZZ_CHECK(iqfuzz::ReadFileBytes(chart) == file);
    }

    if (failAt > 0 && !failRetouch) (void)Measure(chart, file, failAt);
    const Measured m1 = Measure(chart, file, 0);
    const Measured m2 = Measure(chart, file, 0, IQ_VIA_REFERENCE);
    FUZZ_CHECK(m1.code == m2.code);
    FUZZ_CHECK(memcmp(m1.values, m2.values, sizeof m1.values) == 0);

    std::vector<uint8_t> out;
    if (failAt > 0 && failRetouch) (void)Optimize(copy, file, failAt, &out);
    const int32_t o1 = Optimize(copy, file, 0, &out);
    iqfuzz::Note("analysis mode %u: measure %d (%u %u %u), retouch %d", mode, m1.code, m1.values[0],
                 m1.values[1], m1.values[2], o1);
    FUZZ_CHECK(o1 == 0 || o1 == 357);
    std::vector<uint8_t> reference;
    FUZZ_CHECK(Optimize(copy, file, 0, &reference, IQ_VIA_REFERENCE) == o1);
    FUZZ_CHECK(reference == out);
    if (o1 != 0) return 0;
    FUZZ_CHECK(m1.code == 0);  // the first pass of retouching is a measurement
    iqfuzz::WriteFileBytes(copy, out);
    (void)Measure(copy, out, 0);  // the retouched photograph reads as any other
    return 0;
}
