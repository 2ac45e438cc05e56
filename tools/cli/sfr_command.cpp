// sfr_command.cpp - `zriq sfr`: MTF50 and the response curve of slanted edges.
//
// Uses only the public headers (the report tier's zr_sdk_iq_sfr.h). Every picture is decoded
// into memory by the tool's decoders (decode.h; a JPEG turned upright by its EXIF orientation)
// and measured there: regions given with --roi, or else the chart's slanted edges laid out from its
// bar.
#include "sfr_command.h"

#include <stb/stb_easy_font.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "annotate.h"
#include "decode.h"
#include "out_file.h"
#include "zr_sdk_iq_report.h"
#include "zr_sdk_iq_sfr.h"

#ifndef ZRIQ_VERSION
// Used when the build defines no version; it ends up as the "version" of the JSON document.
#define ZRIQ_VERSION "0"
#endif

namespace zriq {

namespace {

// zriq's exit codes.
constexpr int kExitOk = 0;
// Returned when DecodePicture refuses the input; nothing has been measured or printed to stdout by
// then.
constexpr int kExitUnreadable = 1;
// Returned by Run when the library rejects a region as a bad argument, for example one that passed
// CheckRoi's test of the text alone.
constexpr int kExitUsage = 2;
// Covers a chart that was not found as well as a run whose edges gave nothing to use.
constexpr int kExitNoEdge = 3;
// Covers memory running out, a chart measurement that failed for another reason than a missing
// chart, and an annotated picture that could not be written.
constexpr int kExitFailed = 4;

// "X,Y,W,H" of non-negative integers, W and H at least 1.
std::string CheckRoi(const std::string& s) {
    unsigned long v[4] = {0, 0, 0, 0};
    const char* p = s.c_str();
    for (int i = 0; i < 4; ++i) {
        // strtoul by itself would skip spaces and accept a sign, turning "-1" into a huge number,
        // so each number has to start with a digit.
        if (*p < '0' || *p > '9') return "a region is X,Y,W,H in pixels, e.g. 100,200,64,128";
        char* end = nullptr;
        v[i] = strtoul(p, &end, 10);
        // ParseRoi casts the numbers to uint32_t, where a larger one would lose its high bits and
        // name another region.
        if (v[i] > 0xFFFFFFFFul) return "a region's numbers must fit in 32 bits";
        p = end;
        // A comma is required after the first three numbers only; what follows the fourth is
        // tested after the loop.
        if (i < 3) {
            if (*p != ',') return "a region is X,Y,W,H in pixels, e.g. 100,200,64,128";
            ++p;
        }
    }
    // Refuses anything left over, such as a fifth number or a unit: "1,2,3,4px" stops here at the
    // p.
    if (*p != 0) return "a region is X,Y,W,H in pixels, e.g. 100,200,64,128";
    if (v[2] == 0 || v[3] == 0) return "a region's width and height must be at least 1";
    // An empty string tells CLI11 that the value is valid; any other text becomes the error
    // message.
    return "";
}

// Checks nothing itself and relies on CheckRoi having accepted the string during parsing. For
// "100,200,64,128", each call leaves p on the comma after its number, and p + 1 starts the next
// one.
ZR_SDK_IQ_Rect ParseRoi(const std::string& s) {
    ZR_SDK_IQ_Rect r = {0, 0, 0, 0};
    // The cast is needed because strtoul hands back its end position as a char pointer; the text
    // itself is not written to.
    char* p = const_cast<char*>(s.c_str());
    r.x = static_cast<uint32_t>(strtoul(p, &p, 10));
    r.y = static_cast<uint32_t>(strtoul(p + 1, &p, 10));
    r.width = static_cast<uint32_t>(strtoul(p + 1, &p, 10));
    r.height = static_cast<uint32_t>(strtoul(p + 1, &p, 10));
    return r;
}

// Walks the bits from the lowest up. For 5 it takes 1, passes over 2, takes 4 and stops at 8,
// which is above the word. The test for 0 ends the loop when the highest bit is set, as the shift
// then runs out of the 32 bits.
std::vector<std::string> WarningNames(uint32_t warnings) {
    std::vector<std::string> out;
    for (uint32_t bit = 1; bit != 0 && bit <= warnings; bit <<= 1) {
        if ((warnings & bit) == 0) continue;
        const char* n = ZR_SDK_IQ_SfrWarningName(bit);
        // A bit the library has no name for is still listed, so an edge with a warning never looks
        // as if it had none.
        out.push_back(n != nullptr ? n : "unknown");
    }
    return out;
}

// Puts the separator before each item but the first; an empty list gives an empty string, which
// the table uses to decide on a space.
std::string Join(const std::vector<std::string>& v, const char* sep) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : sep) + x;
    return s;
}

// Formats with a set number of decimals, so 0.25 with 3 digits gives "0.250" and table columns
// keep their width.
std::string Fixed(double v, int digits) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Follows the same quoting rule as the function of that name in report_text.cpp, which is local to
// that file; a change to the rule has to be made in both.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

nlohmann::ordered_json RectJson(const ZR_SDK_IQ_Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// An edge that was not measured keeps only its name, region, result, message and usable flag. The
// remaining fields are written after the early return, so their absence tells a reader that there
// are no figures.
nlohmann::ordered_json EdgeJson(const ZR_SDK_IQ_SfrEdge& e) {
    nlohmann::ordered_json j = {{"name", e.name},
                                {"region", RectJson(e.region)},
                                {"result", e.reason},
                                {"message", e.message},
                                {"usable", e.usable != 0}};
    if (e.result != ZR_SDK_IQ_REPORT_MEASURED) return j;
    // A frequency of 0 or below means that none was found, and becomes null so that it cannot be
    // taken for a very soft edge.
    auto orNull = [](double v) { return v > 0.0 ? nlohmann::ordered_json(v) : nullptr; };
    j["orientation"] = e.horizontal != 0 ? "horizontal" : "vertical";
    j["polarity"] = e.polarity > 0 ? "dark_to_bright" : "bright_to_dark";
    j["angle"] = e.angle_degrees;
    j["position"] = e.position;
    j["dark"] = e.dark;
    j["bright"] = e.bright;
    j["contrast"] = e.contrast;
    j["clipped"] = e.clipped;
    j["noise"] = e.noise;
    j["fit_residual"] = e.fit_residual;
    j["rows_used"] = e.rows_used;
    j["phase_cycles"] = e.phase_cycles;
    j["mtf50"] = orNull(e.mtf50);
    j["mtf50_lw_ph"] = orNull(e.mtf50_lw_ph);
    j["mtf10"] = orNull(e.mtf10);
    j["mtf10_lw_ph"] = orNull(e.mtf10_lw_ph);
    j["mtf50p"] = orNull(e.mtf50p);
    j["mtf50p_lw_ph"] = orNull(e.mtf50p_lw_ph);
    j["peak"] = e.peak;
    j["picture_height"] = e.picture_height;
    j["warnings"] = WarningNames(e.warnings);
    nlohmann::ordered_json f = nlohmann::ordered_json::array();
    nlohmann::ordered_json s = nlohmann::ordered_json::array();
    // The two arrays run in parallel: entry k of sfr is the response at k times ZR_SDK_IQ_SFR_STEP
    // cycles per pixel, starting from 0.
    for (int k = 0; k < ZR_SDK_IQ_SFR_POINTS; ++k) {
        f.push_back(k * ZR_SDK_IQ_SFR_STEP);
        s.push_back(e.sfr[k]);
    }
    j["curve"] = {{"cycles_per_pixel", f}, {"sfr", s}};
    return j;
}

// ---- The annotated picture ----

struct Canvas {
    uint32_t w, h;
    // Rows from the top, w * 3 bytes each without padding, in the order blue, green, red. Put and
    // Text compute their offsets from this layout.
    std::vector<uint8_t> bgr;
    // Drops points outside the picture, so Fill and Outline can be given shapes that cross its
    // border. Signed 64-bit coordinates let a position left of or above the picture be negative
    // instead of wrapping round.
    void Put(int64_t x, int64_t y, const Rgb& c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        // Widened before multiplying, so the offset of a large picture does not overflow 32 bits.
        // In a picture 10 wide, x 2 and y 1 give (10 + 2) * 3 = 36.
        uint8_t* p = &bgr[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3u];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    // Covers x up to but not including x + fw, and likewise downwards; a width or height of 0 or
    // less draws nothing.
    void Fill(int64_t x, int64_t y, int64_t fw, int64_t fh, const Rgb& c) {
        for (int64_t j = y; j < y + fh; ++j) {
            for (int64_t i = x; i < x + fw; ++i) Put(i, j, c);
        }
    }
    // Draws the frame wholly outside the region, so the measured pixels stay visible. The top and
    // bottom bars include the corners: a region at x 10, 20 wide, with a thickness of 2 gets bars
    // from 8 that are 24 wide, and the side bars fill the height between them.
    void Outline(const ZR_SDK_IQ_Rect& r, int t, const Rgb& c) {
        const int64_t x = r.x, y = r.y, rw = r.width, rh = r.height;
        Fill(x - t, y - t, rw + 2 * t, t, c);
        Fill(x - t, y + rh, rw + 2 * t, t, c);
        Fill(x - t, y, t, rh, c);
        Fill(x + rw, y, t, rh, c);
    }
    // stb_easy_font's segment font, each unit `s` pixels, on a dark box.
    void Text(int64_t x, int64_t y, std::string text, int s, const Rgb& c) {
        // The font covers printable ASCII. Bytes outside it become "?", so a letter of several
        // bytes in a file name shows as several marks, and a line break cannot split the label.
        for (char& ch : text) {
            if (ch < 32 || ch > 126) ch = '?';
        }
        const int64_t tw = stb_easy_font_width(&text[0]) * s, th = 8 * s;
        // Darkens the box behind the text, with a margin of s at the top and sides, before any
        // letter is drawn; done afterwards it would dim the letters too. Drawing two labels over
        // each other darkens the shared part twice.
        for (int64_t j = y - s; j < y + th; ++j) {
            for (int64_t i = x - s; i < x + tw + s; ++i) {
                if (i < 0 || j < 0 || i >= w || j >= h) continue;
                uint8_t* p = &bgr[(static_cast<size_t>(j) * w + static_cast<size_t>(i)) * 3u];
                // Leaves a quarter of each channel, so 200 becomes 50 and the picture still shows
                // faintly through.
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(p[k] / 4);
            }
        }
        // Room for 16 quads of 64 bytes per character; the extra 64 keep the buffer from being
        // empty when the text is.
        std::vector<char> buf(text.size() * 1024 + 64);
        const int quads =
            stb_easy_font_print(0, 0, &text[0], nullptr, buf.data(), static_cast<int>(buf.size()));
        // Each quad is four vertices of 16 bytes, the position first. Bytes 0 and 32 are the first
        // and third vertices, which are opposite corners and so enough to give the rectangle.
        for (int q = 0; q < quads; ++q) {
            const float* v0 = reinterpret_cast<const float*>(buf.data() + q * 64);
            const float* v2 = reinterpret_cast<const float*>(buf.data() + q * 64 + 32);
            const float fs = static_cast<float>(s);
            // Position and size are scaled from font units to pixels: a stroke 3 units long at s 2
            // fills 6 pixels.
            Fill(x + static_cast<int64_t>(v0[0] * fs), y + static_cast<int64_t>(v0[1] * fs),
                 static_cast<int64_t>((v2[0] - v0[0]) * fs),
                 static_cast<int64_t>((v2[1] - v0[1]) * fs), c);
        }
    }
};

constexpr Rgb kUsableColour = {0, 230, 0};
constexpr Rgb kUnusableColour = {255, 60, 0};
constexpr Rgb kTextColour = {255, 255, 255};

// Draws on its own copy of the picture and writes that as a PNG, with WritePng's answer and error
// passed to the caller. Copying the pixels can throw bad_alloc, which Run catches.
bool Annotate(const std::string& out, const Decoded& pic, const std::vector<ZR_SDK_IQ_SfrEdge>& es,
              const std::string& title, const OutputRules& rules, std::string* error) {
    Canvas c{pic.width, pic.height, pic.bgr};
    // The line thickness grows with the picture so that it stays visible when scaled down: a
    // height of 2100 gives 3, and anything under 1400 gives 1. The text size below works the same
    // way in steps of 800.
    const int t = std::max<int>(1, static_cast<int>(pic.height / 700u));
    const int s = std::max<int>(1, static_cast<int>(pic.height / 800u));
    size_t usable = 0;
    for (const ZR_SDK_IQ_SfrEdge& e : es) {
        const bool ok = e.usable != 0;
        // Counted before the edges without a region are passed over, so the legend agrees with the
        // full list.
        usable += ok ? 1u : 0u;
        if (e.region.width == 0) continue;
        c.Outline(e.region, t, ok ? kUsableColour : kUnusableColour);
        std::string label;
        if (e.result != ZR_SDK_IQ_REPORT_MEASURED) {
            label = e.reason;
        } else if (e.mtf50 > 0.0) {
            // The question mark warns that a figure exists but the edge is not counted as usable,
            // in addition to the colour.
            label = Fixed(e.mtf50, 3) + (ok ? "" : " ?");
        } else {
            label = "no MTF50";
        }
        // Below an upright edge's region, right of a level one's: clear of the shape's other
        // sides.
        int64_t lx = int64_t{e.region.x}, ly = int64_t{e.region.y} + e.region.height + 2 * t;
        if (e.horizontal != 0) {
            lx = int64_t{e.region.x} + e.region.width + 2 * t + s;
            // Half the text height of 8 * s above the region's middle, so the label is centred on
            // the edge.
            ly = int64_t{e.region.y} + e.region.height / 2 - 4 * s;
        }
        c.Text(lx, ly, label, s, ok ? kTextColour : kUnusableColour);
    }
    const std::string legend = title + ": MTF50 in cycles per pixel, " + std::to_string(usable) +
                               " of " + std::to_string(es.size()) +
                               " edges usable (green); red: not used";
    // Drawn last, so it stays readable where a region or label reaches into the top left corner,
    // and one size larger than the labels.
    c.Text(4 * s, 4 * s, legend, s + 1, kTextColour);
    return WritePng(out, c.bgr.data(), c.w, c.h, rules, error);
}

}  // namespace

// Binds each option to a member that CLI11 fills while parsing, so this object must stay alive and
// in place until the parse is over. Run reads those members and has to be called after it.
SfrCommand::SfrCommand(CLI::App* app) {
    command_ = app->add_subcommand(
        "sfr",
        "Measure the spatial frequency response (MTF50, MTF10, the curve) of slanted edges: "
        "regions given with --roi, else the chart's own slanted edges");
    command_->add_option("input", input_, "the picture (BMP, JPEG, PNG, PNM, TIFF)")->required();
    command_
        ->add_option("--roi", rois_,
                     "a region X,Y,W,H holding one slanted edge (several allowed); without it "
                     "the chart's edges are found from its reference bar")
        ->check(CLI::Validator(CheckRoi, "X,Y,W,H"));
    // The option is kept in a variable because the --srgb flag names it as excluded; giving both
    // is then a parse error.
    auto* gamma = command_
                      ->add_option("--gamma", gamma_,
                                   "the file's encoding gamma: linear = (value/255)^G; 1 for "
                                   "linear files (default: the sRGB curve)")
                      ->check(CLI::Range(0.1, 10.0));
    command_->add_flag("--srgb", srgb_, "decode by the sRGB curve (the default)")->excludes(gamma);
    // Kept for the same purpose: --csv excludes it, so at most one of the two formats is asked
    // for, and neither means the table.
    auto* json = command_->add_flag("--json", json_, "one JSON document with every edge");
    command_->add_flag("--csv", csv_, "CSV, one row per edge")->excludes(json);
    command_->add_option("--annotate", annotate_,
                         "write the picture with each edge's region and MTF50 (a PNG)");
    command_->add_flag("--overwrite", overwrite_,
                       "the annotated picture may replace an existing file (never the input)");
    command_->add_flag("--no-find", noFind_,
                       "read the chart only as the picture stands (no turn, no re-framing)");
}

// Decodes the picture, measures either the given regions or the chart's edges, prints the result
// in one format to stdout, and then settles the exit code and the annotated picture. Results are
// printed even when the code will be a failure, so a caller still sees why each edge was refused.
int SfrCommand::Run() const {
    Decoded pic;
    std::string error;
    try {
        if (!DecodePicture(input_, &pic, &error)) {
            fprintf(stderr, "zriq sfr: %s: %s\n", input_.c_str(), error.c_str());
            return kExitUnreadable;
        }
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "zriq sfr: %s: out of memory while decoding\n", input_.c_str());
        return kExitFailed;
    }
    ZR_SDK_IQ_SfrOptions options = {};
    // A gamma above 0 selects the power curve; otherwise the sRGB curve is used and the gamma
    // value passed on is not a positive one.
    options.decode = gamma_ > 0.0 ? ZR_SDK_IQ_DECODE_GAMMA : ZR_SDK_IQ_DECODE_SRGB;
    options.gamma = gamma_;
    options.find = noFind_ ? 0 : 1;
    const size_t stride = size_t{pic.width} * 3u;

    std::vector<ZR_SDK_IQ_SfrEdge> edges;
    // Stays null when regions were given. The code below tests it to tell the two kinds of run
    // apart, in the JSON source and in the choice of exit code.
    std::unique_ptr<ZR_SDK_IQ_SfrChart> chart;
    if (!rois_.empty()) {
        for (const std::string& roi : rois_) {
            const ZR_SDK_IQ_Rect r = ParseRoi(roi);
            ZR_SDK_IQ_SfrEdge e;
            ZR_SDK_IQ_SfrRegion(pic.bgr.data(), pic.width, pic.height, stride, &r, &options, &e);
            // Kept whatever the outcome, so the edges stay in the order of the --roi options and a
            // refused region is reported in its place.
            edges.push_back(e);
        }
    } else {
        chart.reset(new ZR_SDK_IQ_SfrChart);
        ZR_SDK_IQ_SfrChartEdges(pic.bgr.data(), pic.width, pic.height, stride, &options,
                                chart.get());
        // Only the first count entries are filled. Copying them lets everything below treat both
        // kinds of run as one list.
        edges.assign(chart->edges, chart->edges + chart->count);
    }

    size_t usable = 0, measured = 0;
    bool noMemory = chart != nullptr && chart->result == ZR_SDK_IQ_REPORT_NO_MEMORY;
    bool outside = false;
    // Gathers the totals and the kinds of failure in one pass, because the exit code is decided
    // after all edges have been printed.
    for (const ZR_SDK_IQ_SfrEdge& e : edges) {
        usable += e.usable != 0 ? 1u : 0u;
        measured += e.result == ZR_SDK_IQ_REPORT_MEASURED ? 1u : 0u;
        noMemory = noMemory || e.result == ZR_SDK_IQ_REPORT_NO_MEMORY;
        outside = outside || e.result == ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    }

    if (json_) {
        nlohmann::ordered_json doc = {{"tool", "zriq"},     {"version", ZRIQ_VERSION},
                                      {"file", input_},     {"format", pic.format},
                                      {"width", pic.width}, {"height", pic.height}};
        doc["decode"] = gamma_ > 0.0 ? nlohmann::ordered_json({{"gamma", gamma_}})
                                     : nlohmann::ordered_json("srgb");
        doc["source"] = chart != nullptr ? "chart" : "roi";
        // A run on given regions has no "chart" key at all, since no bar was looked for.
        if (chart != nullptr) {
            const ZR_SDK_IQ_BarReport& b = chart->bar;
            doc["chart"] = {{"result", chart->reason},
                            {"message", chart->message},
                            {"bar",
                             {{"left", b.left},
                              {"top", b.top},
                              {"width", b.width},
                              {"height", b.height},
                              {"unit", b.unit}}},
                            {"reframed", chart->frame.reframed != 0},
                            {"turn", chart->frame.turn}};
        }
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ZR_SDK_IQ_SfrEdge& e : edges) list.push_back(EdgeJson(e));
        doc["edges"] = list;
        doc["summary"] = {{"edges", edges.size()}, {"measured", measured}, {"usable", usable}};
        // With the replace handler, bytes that are not valid UTF-8, as a file name may hold,
        // become the replacement character; by default the library would throw.
        fputs((doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n")
                  .c_str(),
              stdout);
    } else if (csv_) {
        // The 19 names match the fields of the row below by position, so the two have to be
        // changed together.
        std::string out =
            "file,edge,x_px,y_px,width_px,height_px,result,usable,orientation,angle_deg,"
            "contrast,mtf50_cy_px,mtf50_lw_ph,mtf10_cy_px,mtf10_lw_ph,mtf50p_cy_px,noise,"
            "fit_residual_px,warnings\r\n";
        for (const ZR_SDK_IQ_SfrEdge& e : edges) {
            const bool m = e.result == ZR_SDK_IQ_REPORT_MEASURED;
            // Leaves the field empty when the edge was not measured or the figure is not positive.
            // Noise and fit residual do not go through it, because 0 is a proper result for them.
            auto num = [&](double v, int d) { return m && v > 0.0 ? Fixed(v, d) : std::string(); };
            out += CsvField(input_) + "," + CsvField(e.name) + "," + std::to_string(e.region.x) +
                   "," + std::to_string(e.region.y) + "," + std::to_string(e.region.width) + "," +
                   std::to_string(e.region.height) + "," + e.reason + "," +
                   (e.usable != 0 ? "1" : "0") + "," +
                   (m ? (e.horizontal != 0 ? "horizontal" : "vertical") : "") + "," +
                   (m ? Fixed(e.angle_degrees, 3) : "") + "," + num(e.contrast, 3) + "," +
                   num(e.mtf50, 5) + "," + num(e.mtf50_lw_ph, 1) + "," + num(e.mtf10, 5) + "," +
                   num(e.mtf10_lw_ph, 1) + "," + num(e.mtf50p, 5) + "," +
                   (m ? Fixed(e.noise, 4) : "") + "," + (m ? Fixed(e.fit_residual, 4) : "") + "," +
                   CsvField(Join(WarningNames(e.warnings), ";")) + "\r\n";
        }
        fputs(out.c_str(), stdout);
    } else {
        printf("%-28s %-20s %-4s %6s %8s %7s %6s %7s %7s  %s\n", "EDGE", "REGION", "DIR", "ANGLE",
               "CONTRAST", "MTF50", "LW/PH", "MTF10", "MTF50P", "USE / WARNINGS");
        for (const ZR_SDK_IQ_SfrEdge& e : edges) {
            const std::string region =
                std::to_string(e.region.x) + "," + std::to_string(e.region.y) + " " +
                std::to_string(e.region.width) + "x" + std::to_string(e.region.height);
            // A short row with the reason in place of the figures, which hold no measurement for
            // such an edge.
            if (e.result != ZR_SDK_IQ_REPORT_MEASURED) {
                printf("%-28s %-20s %s\n", e.name, region.c_str(), e.reason);
                continue;
            }
            // Unlike the CSV, the table shows "-" for a missing figure so that the column is not
            // left blank.
            auto num = [](double v, int d) { return v > 0.0 ? Fixed(v, d) : std::string("-"); };
            const std::string w = Join(WarningNames(e.warnings), ",");
            printf("%-28s %-20s %-4s %6.2f %8.2f %7s %6s %7s %7s  %s%s%s\n", e.name, region.c_str(),
                   e.horizontal != 0 ? "H" : "V", e.angle_degrees, e.contrast,
                   num(e.mtf50, 4).c_str(), num(e.mtf50_lw_ph, 0).c_str(), num(e.mtf10, 4).c_str(),
                   num(e.mtf50p, 4).c_str(), e.usable != 0 ? "yes" : "no", w.empty() ? "" : " ",
                   w.c_str());
        }
    }
    // Sends the results out before the messages on stderr, so they come in that order when both
    // streams go to the same terminal.
    fflush(stdout);

    // The first matching case wins: a chart failure, then memory, then a rejected region, then
    // nothing to use. A run with one rejected region is therefore a usage error even if its other
    // regions were measured.
    int code = kExitOk;
    if (chart != nullptr && chart->result != ZR_SDK_IQ_REPORT_MEASURED) {
        fprintf(stderr, "zriq sfr: %s: %s: %s\n", input_.c_str(), chart->reason, chart->message);
        // A missing chart is an answer about the picture; any other chart result means that the
        // measurement itself did not work.
        code = chart->result == ZR_SDK_IQ_REPORT_NO_CHART ? kExitNoEdge : kExitFailed;
    } else if (noMemory) {
        fprintf(stderr, "zriq sfr: %s: out of memory\n", input_.c_str());
        code = kExitFailed;
    } else if (outside) {
        // Names each rejected region and not just the first, so all can be corrected in one go.
        for (const ZR_SDK_IQ_SfrEdge& e : edges) {
            if (e.result == ZR_SDK_IQ_REPORT_BAD_ARGUMENT) {
                fprintf(stderr, "zriq sfr: %s: region %u,%u,%u,%u: %s: %s\n", input_.c_str(),
                        e.region.x, e.region.y, e.region.width, e.region.height, e.reason,
                        e.message);
            }
        }
        code = kExitUsage;
    } else if ((chart != nullptr ? usable : measured) == 0) {
        // The two kinds of run are judged differently. Chart edges must include a usable one,
        // while for given regions one measured edge is enough: a region that was measured but
        // marked not usable still ends with 0, its warnings printed.
        fprintf(stderr, "zriq sfr: %s: no usable slanted edge was found\n", input_.c_str());
        code = kExitNoEdge;
    }
    // After a usage error no picture is written. Other failures still get one, because the red
    // regions help to see what went wrong.
    if (!annotate_.empty() && code != kExitUsage) {
        // Never over the input, whatever --overwrite says.
        OutputRules rules;
        rules.replace = overwrite_;
        FileId id;
        if (IdOf(input_, &id)) rules.inputs.push_back(id);
        bool ok = false;
        std::string why;
        try {
            ok = Annotate(annotate_, pic, edges, input_, rules, &why);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        // A picture that cannot be written overrides the code chosen above, even 0 or the one for
        // no edge; the measurements have been printed by then.
        if (!ok) {
            fprintf(stderr, "zriq sfr: cannot write %s: %s\n", Printable(annotate_).c_str(),
                    why.c_str());
            code = kExitFailed;
        }
    }
    return code;
}

}  // namespace zriq
