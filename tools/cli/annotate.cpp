// annotate.cpp - draws the bar, the six regions, the tracked rows and a legend; writes PNG.
#include "annotate.h"

#include <stb/stb_easy_font.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "out_file.h"
#include "png_encode.h"
#include "report_text.h"

namespace zriq {

namespace {

// The picture the marks are drawn on, B, G, R: the photograph itself, or the photograph
// shrunk by a whole factor (`shrink` photograph pixels to a side of one picture pixel). Marks
// are placed in the picture's own pixels; At maps a pixel of the photograph to it.
class Canvas {
public:
    Canvas(uint8_t* bgr, uint32_t w, uint32_t h, uint32_t shrink)
        : w_(w), h_(h), shrink_(shrink), bgr_(bgr) {}

    int64_t width() const { return w_; }
    int64_t height() const { return h_; }

    // The picture pixel that holds the photograph's pixel (x, y).
    ZR_SDK_IQ_Point At(uint32_t x, uint32_t y) const { return {x / shrink_, y / shrink_}; }
    ZR_SDK_IQ_Point At(const ZR_SDK_IQ_Point& p) const { return At(p.x, p.y); }

    void Put(int64_t x, int64_t y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        uint8_t* p = bgr_ + (static_cast<size_t>(y * w_ + x)) * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }

    // A filled square of side `t` around (x, y).
    void Dot(int64_t x, int64_t y, int t, Rgb c) {
        // The division truncates towards zero, so an even side reaches one pixel further right and
        // down: t = 3 covers -1 to 1, t = 2 covers 0 to 1, t = 4 covers -1 to 2.
        const int lo = -(t - 1) / 2;
        for (int dy = lo; dy < lo + t; ++dy) {
            for (int dx = lo; dx < lo + t; ++dx) Put(x + dx, y + dy, c);
        }
    }

    // Bresenham's line, every step a dot of side t: both end pixels are drawn.
    void Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int t, Rgb c) {
        // dy is kept negative, so a single error term serves all directions. From (0, 0) to (3,
        // 1), dx = 3, dy = -1 and err starts at 2; the dots fall on (0, 0), (1, 0), (2, 1) and (3,
        // 1).
        const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
        const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int64_t err = dx + dy;
        for (;;) {
            Dot(x0, y0, t, c);
            if (x0 == x1 && y0 == y1) break;
            // Taken once, before err changes, so both tests below judge the same state; when both
            // pass, the step is diagonal.
            const int64_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    // The same line drawn in dashes of `dash` steps with gaps as long.
    void Dashed(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int t, int64_t dash, Rgb c) {
        const int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
        const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int64_t err = dx + dy;
        for (int64_t step = 0;; ++step) {
            if ((step / dash) % 2 == 0) Dot(x0, y0, t, c);
            if (x0 == x1 && y0 == y1) break;
            const int64_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    // The share of dark pixels (all channels below the middle) in a box; 1 outside.
    double DarkShare(int64_t x, int64_t y, int64_t w, int64_t h) const {
        if (x < 0 || y < 0 || x + w > w_ || y + h > h_ || w <= 0 || h <= 0) return 1.0;
        int64_t dark = 0;
        for (int64_t j = y; j < y + h; ++j) {
            for (int64_t i = x; i < x + w; ++i) {
                const uint8_t* p = bgr_ + (static_cast<size_t>(j * w_ + i)) * 3;
                if (p[0] < 128 && p[1] < 128 && p[2] < 128) ++dark;
            }
        }
        return static_cast<double>(dark) / static_cast<double>(w * h);
    }

    void Fill(int64_t x, int64_t y, int64_t w, int64_t h, Rgb c) {
        for (int64_t j = y; j < y + h; ++j) {
            for (int64_t i = x; i < x + w; ++i) Put(i, j, c);
        }
    }

    // Darkens a box so that text over it stays readable.
    void Shade(int64_t x, int64_t y, int64_t w, int64_t h) {
        for (int64_t j = std::max<int64_t>(y, 0); j < std::min<int64_t>(y + h, h_); ++j) {
            for (int64_t i = std::max<int64_t>(x, 0); i < std::min<int64_t>(x + w, w_); ++i) {
                uint8_t* p = bgr_ + (static_cast<size_t>(j * w_ + i)) * 3;
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] / 4);
            }
        }
    }

    // Text in stb_easy_font's segment font, each font unit `s` pixels; returns its width.
    int64_t Text(int64_t x, int64_t y, const std::string& text, int s, Rgb c) {
        std::string clean = text;
        // Bytes above 127 are caught whether char is signed or not: they are either negative or
        // greater than 126. Each byte of a multi-byte character becomes its own '?', and a line
        // break becomes one too, so the text stays on one row.
        for (char& ch : clean) {
            if (ch < 32 || ch > 126) ch = '?';  // the font has glyphs for printable ASCII only
        }
        // Up to 16 quads of 64 bytes per glyph (a "8" takes 9).
        std::vector<char> buf(clean.size() * 1024 + 64);
        // The text is laid out at the origin in font units; scaling and moving to (x, y) happen
        // per quad below. The 64 spare bytes keep the buffer non-empty for empty text.
        const int quads =
            stb_easy_font_print(0, 0, &clean[0], nullptr, buf.data(), static_cast<int>(buf.size()));
        for (int q = 0; q < quads; ++q) {
            // A vertex takes 16 bytes (three floats and a colour), so offset 32 is the third
            // vertex, the corner opposite the first. These two give the whole rectangle; the
            // colour in the buffer is ignored in favour of `c`.
            const float* v0 = reinterpret_cast<const float*>(buf.data() + q * 64);
            const float* v2 = reinterpret_cast<const float*>(buf.data() + q * 64 + 32);
            const int64_t qx = static_cast<int64_t>(v0[0] * static_cast<float>(s));
            const int64_t qy = static_cast<int64_t>(v0[1] * static_cast<float>(s));
            const int64_t qw = static_cast<int64_t>((v2[0] - v0[0]) * static_cast<float>(s));
            const int64_t qh = static_cast<int64_t>((v2[1] - v0[1]) * static_cast<float>(s));
            Fill(x + qx, y + qy, qw, qh, c);
        }
        return TextWidth(clean) * s;
    }

    // Width in font units, which callers multiply by their scale. It makes the same '?'
    // replacement as Text, so a box measured beforehand matches what is drawn.
    static int64_t TextWidth(const std::string& text) {
        std::string clean = text;
        for (char& ch : clean) {
            if (ch < 32 || ch > 126) ch = '?';
        }
        return stb_easy_font_width(&clean[0]);
    }

private:
    int64_t w_, h_;
    uint32_t shrink_;
    uint8_t* bgr_;
};

struct Box {
    int64_t x, y, w, h;
};

bool Overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The first row from box.y down at which the box overlaps none of `placed`.
int64_t FreeRow(const std::vector<Box>& placed, Box box) {
    // Moving below one box can run into another that was already checked, so passes repeat until
    // one moves nothing. Every move goes strictly down, which guarantees an end. With a placed box
    // at y = 10 of height 20, an overlapping box at y = 15 moves to 31.
    for (bool moved = true; moved;) {
        moved = false;
        for (const Box& p : placed) {
            if (box.x < p.x + p.w && p.x < box.x + box.w && box.y < p.y + p.h &&
                p.y < box.y + box.h) {
                box.y = p.y + p.h + 1;
                moved = true;
            }
        }
    }
    return box.y;
}

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlack = {0, 0, 0};

Rgb VerdictColour(const char* verdict) {
    if (verdict == nullptr) return kNotMeasuredColour;
    if (strcmp(verdict, "confirmed") == 0) return kConfirmedColour;
    if (strcmp(verdict, "lower_bound") == 0) return kLowerBoundColour;
    if (strcmp(verdict, "disputed") == 0) return kDisputedColour;
    return kNotMeasuredColour;
}

// A wedge's label: its reading and verdict, its modulation limit, or why it has none.
std::vector<std::string> WedgeLabel(const ZR_SDK_IQ_WedgeReport& w) {
    std::vector<std::string> out;
    std::string first = w.has_value != 0 ? std::to_string(w.value) : std::string("no reading");
    if (w.has_value != 0 && w.accepted == 0) first += " (passed over)";
    out.push_back(first + " " + w.verdict);
    if (w.has_modulation_limit != 0) {
        out.push_back("modulation " + std::to_string(static_cast<uint32_t>(w.modulation_limit)));
    } else if (strcmp(w.modulation_result, "never_fell") == 0) {
        out.push_back("modulated to " + std::to_string(static_cast<uint32_t>(w.modulation_limit)));
    }
    if (strcmp(w.verdict, "confirmed") != 0) out.push_back(w.verdict_reason);
    if (w.has_value == 0 && strcmp(w.track, "tracked") != 0) out.push_back(w.track);
    return out;
}

// Places a label box of w x h near the anchor (ax, ay): of the positions to the right, to
// the left, below and above, the first that stays inside the picture, overlaps no label
// placed before and covers the least of the chart's dark print (numerals, scale marks).
Box PlaceLabel(const Canvas& c, const std::vector<Box>& placed, int64_t ax, int64_t ay, int64_t w,
               int64_t h, int64_t gap) {
    const Box candidates[] = {
        {ax + gap, ay - h / 2, w, h},     {ax - gap - w, ay - h / 2, w, h},
        {ax - w / 2, ay + gap, w, h},     {ax - w / 2, ay - gap - h, w, h},
        {ax + gap, ay + gap, w, h},       {ax - gap - w, ay + gap, w, h},
        {ax + gap, ay - gap - h, w, h},   {ax - gap - w, ay - gap - h, w, h},
        {ax + 4 * gap, ay - h / 2, w, h}, {ax - 4 * gap - w, ay - h / 2, w, h},
        {ax - w / 2, ay + 4 * gap, w, h}, {ax - w / 2, ay - 4 * gap - h, w, h},
    };
    Box best = candidates[0];
    double bestScore = 1e9;
    for (const Box& b : candidates) {
        bool free = true;
        for (const Box& p : placed) free = free && !Overlaps(b, p);
        const double score = c.DarkShare(b.x, b.y, b.w, b.h) + (free ? 0.0 : 10.0);
        if (score < bestScore) {
            bestScore = score;
            best = b;
        }
    }
    if (bestScore >= 10.0) best.y = FreeRow(placed, best);
    return best;
}

// The outline through four corners given in the photograph's pixels.
void Polygon(Canvas& c, const ZR_SDK_IQ_Point* p, int t, Rgb colour) {
    for (int i = 0; i < 4; ++i) {
        const ZR_SDK_IQ_Point a = c.At(p[i]);
        const ZR_SDK_IQ_Point b = c.At(p[(i + 1) % 4]);
        c.Line(a.x, a.y, b.x, b.y, t, colour);
    }
}

// A row given in the photograph's pixels.
void Row(Canvas& c, const ZR_SDK_IQ_Line& l, int t, Rgb colour) {
    const ZR_SDK_IQ_Point a = c.At(l.from);
    const ZR_SDK_IQ_Point b = c.At(l.to);
    c.Line(a.x, a.y, b.x, b.y, t, colour);
}

// A pixel of the frame the finder read, in the photograph as it stands.
ZR_SDK_IQ_Point FromFrame(const ZR_SDK_IQ_FrameReport& f, uint32_t width, uint32_t height,
                          uint32_t x, uint32_t y) {
    const uint32_t tx = f.rect.x + x, ty = f.rect.y + y;
    switch (f.turn & 3u) {
        case 1:
            return {ty, height - 1 - tx};
        case 2:
            return {width - 1 - tx, height - 1 - ty};
        case 3:
            return {width - 1 - ty, tx};
        default:
            return {tx, ty};
    }
}

// The frame's outline, thicker than the other marks, and "top" inside its top side.
void DrawFrame(Canvas& c, const ZR_SDK_IQ_FrameReport& f, int t, int s, bool outlineOnly,
               const Box& advice) {
    const ZR_SDK_IQ_Rect& p = f.rect_in_photo;
    const ZR_SDK_IQ_Point corners[4] = {{p.x, p.y},
                                        {p.x + p.width - 1, p.y},
                                        {p.x + p.width - 1, p.y + p.height - 1},
                                        {p.x, p.y + p.height - 1}};
    Polygon(c, corners, 2 * t, kFrameColour);
    if (outlineOnly) return;
    // The label is placed in the picture's pixels.
    const ZR_SDK_IQ_Point lo = c.At(corners[0]);
    const ZR_SDK_IQ_Point hi = c.At(corners[2]);
    const ZR_SDK_IQ_Rect r = {lo.x, lo.y, hi.x - lo.x + 1, hi.y - lo.y + 1};
    const std::string label = "top";
    const int64_t w = Canvas::TextWidth(label) * 2 * s, h = 7 * 2 * s;
    const int64_t cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    const int64_t m = 6 * t;
    int64_t x = cx - w / 2, y = r.y + m;  // 0: top
    if (f.chart_top == 1) x = r.x + r.width - m - w, y = cy - h / 2;
    if (f.chart_top == 2) y = r.y + r.height - m - h;
    if (f.chart_top == 3) x = r.x + m, y = cy - h / 2;
    // Below the advice's box rather than under it.
    const Box mark = {x - s, y - s, w + 2 * s, h + 2 * s};
    if (advice.w > 0 && mark.x < advice.x + advice.w && advice.x < mark.x + mark.w &&
        mark.y < advice.y + advice.h && advice.y < mark.y + mark.h) {
        y = advice.y + advice.h + 2 * s;
    }
    c.Shade(x - s, y - s, w + 2 * s, h + 2 * s);
    c.Text(x, y, label, 2 * s, kFrameColour);
}

// The advice for the set-up as it is drawn in a box at the top-left corner: each sentence
// wrapped to the picture's width (the font draws ASCII: the degree sign as "deg"), and the
// box (empty without advice).
struct AdviceBox {
    std::vector<std::string> lines;
    Box box;
};

AdviceBox LayOutAdvice(const ZR_SDK_IQ_Report& report, uint32_t width, int s) {
    AdviceBox out = {{}, {0, 0, 0, 0}};
    const int64_t pad = 4 * s;
    const int64_t room = std::max<int64_t>(1, (static_cast<int64_t>(width) - 2 * pad) / s);
    for (std::string a : Advice(report)) {
        for (size_t at; (at = a.find("\xc2\xb0")) != std::string::npos;) a.replace(at, 2, " deg");
        std::string line;
        size_t from = 0;
        while (from < a.size()) {
            size_t to = a.find(' ', from);
            if (to == std::string::npos) to = a.size();
            const std::string word = a.substr(from, to - from);
            const std::string longer = line.empty() ? word : line + " " + word;
            if (!line.empty() && Canvas::TextWidth(longer) > room) {
                out.lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
            from = to + 1;
        }
        if (!line.empty()) out.lines.push_back(line);
    }
    if (out.lines.empty()) return out;
    int64_t boxW = 0;
    for (const std::string& l : out.lines) {
        boxW = std::max<int64_t>(boxW, Canvas::TextWidth(l) * s);
    }
    out.box = {0, 0, boxW + 2 * pad, static_cast<int64_t>(out.lines.size()) * 12 * s + 2 * pad};
    return out;
}

void DrawAdvice(Canvas* c, const AdviceBox& advice, int s) {
    if (advice.lines.empty()) return;
    const int64_t pad = 4 * s;
    c->Shade(advice.box.x, advice.box.y, advice.box.w, advice.box.h);
    for (size_t i = 0; i < advice.lines.size(); ++i) {
        c->Text(pad, pad + static_cast<int64_t>(i) * 12 * s, advice.lines[i], s, kWhite);
    }
}

}  // namespace

namespace {

// Encodes B, G, R rows (`size` bytes from `bgr`) as a PNG in memory (in bands on `workers`
// when there are any), then writes it whole (WriteWhole: a temporary file beside the output,
// every step checked, renamed when complete).
bool SavePng(const std::string& outPath, const uint8_t* bgr, uint64_t size, uint32_t width,
             uint32_t height, const OutputRules& rules, std::string* error,
             const ZR_SDK_IQ_Workers* workers = nullptr) {
    // A PNG's size fields hold at most 2^31 - 1; the rows must be in the buffer.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        size < static_cast<uint64_t>(width) * 3 * height) {
        *error = "the picture is too large for a PNG written by the tool";
        return false;
    }
    std::vector<uint8_t> png;
    png.reserve(static_cast<size_t>(size / 4));  // a photograph's PNG: a sixth to a half
    bool outOfMemory = false;
    if (!EncodePng(bgr, width, height, workers, &png, &outOfMemory)) {
        *error = outOfMemory ? "the PNG could not be encoded (out of memory)"
                             : "the PNG could not be encoded";
        return false;
    }
    *error = WriteWhole(outPath, png, rules.replace, rules.inputs);
    return error->empty();
}

}  // namespace

uint32_t AnnotationShrink(uint32_t width, uint32_t height, uint64_t maxPixels) {
    if (maxPixels == 0) return 1;
    uint32_t k = 1;
    while ((uint64_t{width} + k - 1) / k * ((uint64_t{height} + k - 1) / k) > maxPixels) ++k;
    return k;
}

namespace {

// ShrinkBgr with column sums of type Sum, which must hold shrink * 255.
template <typename Sum>
void ShrinkRows(uint8_t* bgr, uint32_t width, uint32_t height, uint32_t shrink) {
    const uint32_t w = (width + shrink - 1) / shrink;
    const uint32_t h = (height + shrink - 1) / shrink;
    // The rounded means of whole blocks looked up rather than divided (a division per byte
    // would cost more than all the sums); blocks cut by the picture's edge are divided.
    const uint32_t whole = shrink * shrink;
    std::vector<uint8_t> mean(shrink <= 64 ? static_cast<size_t>(whole) * 255 + 1 : 0);
    for (uint32_t sum = 0; sum < mean.size(); ++sum) {
        mean[sum] = static_cast<uint8_t>((sum + whole / 2) / whole);
    }
    // Each block of rows summed down the columns first (one add per input byte, over whole
    // rows), then across each block's columns once per output row. Output row j is written
    // only once input rows j * shrink ... are summed, and it ends before the first input row
    // of the next block, so the picture shrinks in its own buffer.
    const size_t inRow = static_cast<size_t>(width) * 3;
    std::vector<Sum> columns(inRow);
    for (uint32_t j = 0; j < h; ++j) {
        const uint32_t y0 = j * shrink;
        const uint32_t rows = std::min(shrink, height - y0);
        const uint8_t* first = bgr + inRow * y0;
        Sum* __restrict sums = columns.data();
        for (size_t x = 0; x < inRow; ++x) sums[x] = first[x];
        for (uint32_t y = 1; y < rows; ++y) {
            const uint8_t* __restrict p = first + inRow * y;
            for (size_t x = 0; x < inRow; ++x) sums[x] = static_cast<Sum>(sums[x] + p[x]);
        }
        uint8_t* o = bgr + static_cast<size_t>(j) * w * 3;
        const Sum* c = sums;
        for (uint32_t i = 0; i < w; ++i, o += 3) {
            const uint32_t cols = std::min(shrink, width - i * shrink);
            uint32_t b = 0, g = 0, r = 0;
            for (uint32_t k = 0; k < cols; ++k, c += 3) {
                b += c[0];
                g += c[1];
                r += c[2];
            }
            const uint32_t n = rows * cols;
            if (n == whole && !mean.empty()) {
                o[0] = mean[b];
                o[1] = mean[g];
                o[2] = mean[r];
            } else {
                o[0] = static_cast<uint8_t>((b + n / 2) / n);
                o[1] = static_cast<uint8_t>((g + n / 2) / n);
                o[2] = static_cast<uint8_t>((r + n / 2) / n);
            }
        }
    }
}

}  // namespace

void ShrinkBgr(uint8_t* bgr, uint32_t width, uint32_t height, uint32_t shrink) {
    if (shrink <= 1) return;
    // 16-bit sums (twice as many to an instruction) while a column of a block fits.
    if (shrink <= 257) {
        ShrinkRows<uint16_t>(bgr, width, height, shrink);
    } else {
        ShrinkRows<uint32_t>(bgr, width, height, shrink);
    }
}

bool WritePng(const std::string& outPath, const uint8_t* bgr, uint32_t width, uint32_t height,
              const OutputRules& rules, std::string* error) {
    return SavePng(outPath, bgr, static_cast<uint64_t>(width) * height * 3, width, height, rules,
                   error);
}

bool WriteAnnotated(const std::string& outPath, std::vector<uint8_t>* bgr, uint32_t width,
                    uint32_t height, const ZR_SDK_IQ_Report& report, const std::string& title,
                    uint64_t maxPixels, const OutputRules& rules, std::string* error,
                    uint32_t shrunk, const ZR_SDK_IQ_Workers* workers) {
    const uint32_t shrink = AnnotationShrink(width, height, maxPixels);
    if (shrunk == 0) shrunk = 1;
    uint32_t have = (width + shrunk - 1) / shrunk, haveHeight = (height + shrunk - 1) / shrunk;
    if (shrink % shrunk != 0 || bgr->size() < static_cast<uint64_t>(have) * haveHeight * 3) {
        *error = "the picture is not all there";
        return false;
    }
    // The marks are drawn over the photograph's pixels themselves, shrunk in their place
    // where they are: no copy of the picture.
    const uint32_t photoWidth = width, photoHeight = height;
    uint8_t* pixels = bgr->data();
    const uint32_t more = shrink / shrunk;
    if (more > 1) {
        ShrinkBgr(pixels, have, haveHeight, more);
        have = (have + more - 1) / more;
        haveHeight = (haveHeight + more - 1) / more;
    }
    width = have;
    height = haveHeight;
    Canvas c(pixels, width, height, shrink);
    // Lines and letters as thick as at full size, shrunk with the picture (rounded).
    const uint32_t full = photoHeight / 540;
    const int t = static_cast<int>(std::max<uint32_t>(1, (full + shrink / 2) / shrink));
    const int s = t;

    const ZR_SDK_IQ_FrameReport& frame = report.frame;
    if (report.bar_measured != 0) {
        const ZR_SDK_IQ_BarReport& b = report.bar;
        ZR_SDK_IQ_Point corners[4] = {{b.left - 1, b.top - 1},
                                      {b.left - 2 + b.width, b.top - 1},
                                      {b.left - 2 + b.width, b.top - 2 + b.height},
                                      {b.left - 1, b.top - 2 + b.height}};
        // A re-framed report gives the bar in the frame's pixels.
        if (frame.reframed != 0) {
            for (ZR_SDK_IQ_Point& p : corners) {
                p = FromFrame(frame, photoWidth, photoHeight, p.x, p.y);
            }
        }
        Polygon(c, corners, t, kBarColour);
    }
    struct Label {
        Box box;
        std::vector<std::string> lines;
        Rgb colour;
    };
    std::vector<Label> labels;
    if (report.chart_found != 0) {
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped != 0) Polygon(c, w.outline, t, kGroupColour[w.group]);
        }
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped == 0 || strcmp(w.track, "tracked") != 0) continue;
            Row(c, w.start_line, t, kStartColour);
            Row(c, w.end_line, t, kEndColour);
        }
        // The modulation limit, dashed in the verdict's colour.
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped == 0 || w.has_modulation_limit == 0) continue;
            const ZR_SDK_IQ_Point a = c.At(w.modulation_line.from);
            const ZR_SDK_IQ_Point b = c.At(w.modulation_line.to);
            c.Dashed(a.x, a.y, b.x, b.y, t + 1, 4 * t, VerdictColour(w.verdict));
        }
        // The loss rows last, so that they are never covered by another mark.
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped == 0 || w.first_loss_row == 0) continue;
            Row(c, w.loss_line, t, kLossColour);
        }
        // Each wedge's label, shaded so it reads over anything, kept off the chart's print.
        std::vector<Box> placed;
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped == 0) continue;
            const std::vector<std::string> label = WedgeLabel(w);
            int64_t lw = 0;
            for (const std::string& l : label) lw = std::max(lw, Canvas::TextWidth(l) * s);
            const int64_t lh = static_cast<int64_t>(label.size()) * 10 * s + 2 * s;
            const ZR_SDK_IQ_Point at =
                c.At(w.first_loss_row != 0 ? w.loss_line.to : w.start_line.to);
            const Box b = PlaceLabel(c, placed, at.x, at.y, lw + 2 * s, lh, 4 * t);
            placed.push_back(b);
            labels.push_back({b, label, VerdictColour(w.verdict)});
        }
        for (const Label& l : labels) {
            c.Shade(l.box.x, l.box.y, l.box.w, l.box.h);
            for (size_t i = 0; i < l.lines.size(); ++i) {
                c.Text(l.box.x + s, l.box.y + s + static_cast<int64_t>(i) * 10 * s, l.lines[i], s,
                       i == 0 ? l.colour : kWhite);
            }
        }
        // The loss rows drawn again over any label, so that they are never covered.
        for (const ZR_SDK_IQ_WedgeReport& w : report.wedges) {
            if (w.rows_mapped == 0 || w.first_loss_row == 0) continue;
            Row(c, w.loss_line, t, kLossColour);
        }
    }

    // The frame over the labels: it must stay whole.
    const AdviceBox advice = LayOutAdvice(report, width, s);
    if (frame.found != 0) DrawFrame(c, frame, t, s, false, advice.box);

    // ---- Legend ----
    struct Line {
        std::string text;
        Rgb colour;
    };
    std::vector<Line> lines;
    lines.push_back({"zriq " + title, kWhite});
    if (report.result == ZR_SDK_IQ_REPORT_MEASURED) {
        for (uint32_t g = 0; g < 3; ++g) {
            std::string line = std::string(GroupName(g)) + ": " + ValueText(report, g) + " LW/PH " +
                               report.group_verdicts[g];
            const std::string l = LimitText(report, g);
            if (!l.empty()) line += ", modulation " + l;
            // The verdict says lower bound already.
            uint32_t shown = report.group_flags[g];
            if (strcmp(report.group_verdicts[g], "lower_bound") == 0) {
                shown &= ~static_cast<uint32_t>(ZR_SDK_IQ_FLAG_LOWER_BOUND);
            }
            if (strcmp(report.group_verdicts[g], "not_measured") == 0) {
                shown &= ~static_cast<uint32_t>(ZR_SDK_IQ_FLAG_NOT_MEASURED);
            }
            const std::string f = FlagNames(shown, ", ");
            if (!f.empty()) line += "  [" + f + "]";
            lines.push_back({line, VerdictColour(report.group_verdicts[g])});
        }
        if ((report.flags & ZR_SDK_IQ_FLAG_SMALL_CHART) != 0)
            lines.push_back({"[small_chart]", kWhite});
        if ((report.flags & ZR_SDK_IQ_FLAG_TILTED) != 0) lines.push_back({"[tilted]", kWhite});
        char thr[96];
        snprintf(thr, sizeof thr, "dashed: modulation below %g of full contrast",
                 report.modulation_threshold);
        lines.push_back({thr, kWhite});
    } else {
        lines.push_back({std::string(report.reason) + ": " + report.message, kWhite});
    }
    if (frame.found != 0) lines.push_back({FrameText(report), kWhite});
    lines.push_back({"yellow bar, regions by group, blue start, red first loss,", kWhite});
    lines.push_back(
        {std::string("orange end") + (frame.found != 0 ? ", white frame read" : ""), kWhite});
    lines.push_back({"verdicts:", kWhite});
    lines.push_back({"confirmed", kConfirmedColour});
    lines.push_back({"lower bound", kLowerBoundColour});
    lines.push_back({"disputed", kDisputedColour});
    lines.push_back({"not measured", kNotMeasuredColour});
    // Whole at any size: long lines are wrapped at the picture's width, and the font is
    // made smaller when the legend would be taller than half the picture.
    int ls = s;
    const int64_t pad = 4;
    std::vector<Line> wrapped;
    for (;;) {
        wrapped.clear();
        const int64_t maxW = static_cast<int64_t>(width) - 2 * pad * ls;
        for (const Line& l : lines) {
            std::string rest = l.text;
            while (!rest.empty()) {
                size_t n = rest.size();
                while (n > 1 && Canvas::TextWidth(rest.substr(0, n)) * ls > maxW) {
                    const size_t sp = rest.rfind(' ', n - 1);
                    n = sp != std::string::npos && sp > 0 ? sp : n - 1;
                }
                wrapped.push_back({rest.substr(0, n), l.colour});
                rest = n < rest.size() ? rest.substr(rest[n] == ' ' ? n + 1 : n) : "";
            }
        }
        const int64_t h = static_cast<int64_t>(wrapped.size()) * 12 * ls + 2 * pad * ls;
        if (ls == 1 || h <= static_cast<int64_t>(height) / 2) break;
        --ls;
    }
    // The verdict key's entries side by side where the width allows.
    std::vector<std::vector<Line>> rows;
    for (const Line& l : wrapped) {
        const bool key = l.text == "confirmed" || l.text == "lower bound" || l.text == "disputed" ||
                         l.text == "not measured";
        if (key && !rows.empty()) {
            int64_t used = 0;
            for (const Line& k : rows.back()) used += Canvas::TextWidth(k.text + "  ") * ls;
            if (used + Canvas::TextWidth(l.text) * ls <=
                static_cast<int64_t>(width) - 2 * pad * ls) {
                rows.back().push_back(l);
                continue;
            }
        }
        rows.push_back({l});
    }
    auto rowWidth = [&](const std::vector<Line>& row) {
        int64_t w = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            w += Canvas::TextWidth(row[k].text + (k + 1 < row.size() ? "  " : "")) * ls;
        }
        return w;
    };
    int64_t boxW = 0;
    for (const auto& row : rows) boxW = std::max<int64_t>(boxW, rowWidth(row));
    // In the bottom-left corner, below the chart's wedges when it fills the frame height.
    const int64_t lineH = 12 * ls;
    const int64_t boxH = static_cast<int64_t>(rows.size()) * lineH + 2 * pad * ls;
    const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(height) - boxH);
    c.Shade(0, top, boxW + 2 * pad * ls, boxH);
    for (size_t i = 0; i < rows.size(); ++i) {
        int64_t x = pad * ls;
        for (size_t k = 0; k < rows[i].size(); ++k) {
            const Line& l = rows[i][k];
            c.Text(x, top + pad * ls + static_cast<int64_t>(i) * lineH, l.text, ls, l.colour);
            x += Canvas::TextWidth(l.text + "  ") * ls;
        }
    }
    // The frame's outline whole over the legend too.
    if (frame.found != 0) DrawFrame(c, frame, t, s, true, advice.box);
    DrawAdvice(&c, advice, s);
    return SavePng(outPath, pixels, static_cast<uint64_t>(width) * height * 3, width, height, rules,
                   error, workers);
}

}  // namespace zriq
