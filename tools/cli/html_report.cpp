// html_report.cpp - the measurements of a run as one self-contained HTML page.
#include "html_report.h"

#include <math.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace zriq {

using Json = nlohmann::ordered_json;

namespace {

// The style and the script are allowed by their SHA-256 in the policy below; a test
// recomputes both, so a change to either text must come with its new hash.
constexpr const char* kStyle =
    "body{font:14px/1.45 system-ui,sans-serif;margin:0 auto;max-width:1280px;padding:1em;"
    "color:#111;background:#fff}"
    "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin-top:2em;border-bottom:1px solid "
    "#bbb}h3{font-size:1em;margin:1em 0 .3em}"
    "table{border-collapse:collapse;margin:.4em 0}th,td{border:1px solid #ccc;padding:2px 7px;"
    "text-align:left;vertical-align:top}th{background:#f3f3f3}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".confirmed{color:#070}.lower_bound{color:#05a}.disputed{color:#c50}.not_measured{color:#777}"
    ".pass,.fail{color:#fff;padding:0 5px;border-radius:3px}.pass{background:#180}"
    ".fail{background:#c00}.flags{color:#555;font-size:.9em}.msg{color:#a00}"
    "img.photo{max-width:100%;height:auto;border:1px solid #ccc}"
    ".curves{display:flex;flex-wrap:wrap;gap:10px}figure{margin:0}"
    "figcaption{font-size:.85em;max-width:360px}svg{background:#fff}"
    "svg text{font:11px system-ui,sans-serif}"
    "th.sortable{cursor:pointer}th.sortable::after{content:\" \\2195\";color:#999}";

// Each header click sorts by the cells' data-v and flips the direction kept in aria-sort. Two keys
// that parse as numbers compare as numbers, so 2 comes before 10. A key that does not parse
// returns before the direction is applied, so it stays after the numeric ones both ways.
// appendChild moves the existing rows rather than copying them.
constexpr const char* kScript =
    "document.querySelectorAll('table.sort').forEach(function(t){"
    "var hs=t.tHead.rows[0].cells;"
    "for(var i=0;i<hs.length;i++)(function(i){var h=hs[i];h.classList.add('sortable');"
    "h.title='click to sort';h.addEventListener('click',function(){"
    "var b=t.tBodies[0],rows=Array.prototype.slice.call(b.rows),"
    "up=h.getAttribute('aria-sort')!=='ascending';"
    "for(var k=0;k<hs.length;k++)hs[k].removeAttribute('aria-sort');"
    "h.setAttribute('aria-sort',up?'ascending':'descending');"
    "rows.sort(function(x,y){var a=x.cells[i].getAttribute('data-v')||'',"
    "c=y.cells[i].getAttribute('data-v')||'',p=parseFloat(a),q=parseFloat(c),r;"
    "if(!isNaN(p)&&!isNaN(q))r=p-q;else if(isNaN(p)!==isNaN(q))return isNaN(p)?1:-1;"
    "else r=a<c?-1:a>c?1:0;return up?r:-r;});"
    "rows.forEach(function(r){b.appendChild(r);});});})(i);"
    "t.setAttribute('data-sortable','yes');});";

// With default-src 'none', only data: images and the two hashed texts are let in. Markup built
// below therefore cannot use style attributes or inline event handlers; the plots set their looks
// with SVG attributes and the classes in kStyle.
constexpr const char* kPolicy =
    "default-src 'none'; img-src data:; "
    "style-src 'sha256-Bpnh3YT0IbWGQsc9mx/t4q5oHidsxD+KhfEWk1XyQn0='; "
    "script-src 'sha256-Q6Pu9IUy00OqmL3ZpZmtOVAPF1Vq1qjgTUpjrXzT1Dg='; "
    "base-uri 'none'; form-action 'none'";

// The index is the group number. The names also serve as keys into a file's "values" and as part
// of the plot's class names, so renaming one changes what is looked up; kGroupInk runs parallel to
// it.
const char* const kGroups[3] = {"upright", "quarter", "diagonal"};
const char* const kGroupInk[3] = {"#0090c0", "#c000c0", "#009a00"};

// ---- Reading the document: every field optional ----

const Json* Field(const Json& j, const char* key) {
    // The pointer looks into `j` and lasts only as long as it does. A key that is present with a
    // null value gives a pointer to that null, not nullptr, so callers can tell an empty field
    // from an absent one.
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// On false `*v` is left as it was. Callers lean on that by setting a default first, such as NAN in
// ModulationSvg or -1 in WedgeSection.
bool Number(const Json& j, const char* key, double* v) {
    const Json* f = Field(j, key);
    if (f == nullptr || !f->is_number()) return false;
    *v = f->get<double>();
    return true;
}

// Absent and non-string fields both give the empty string, which suits tests and sort keys;
// FieldText gives a visible "-" instead.
std::string String(const Json& j, const char* key) {
    const Json* f = Field(j, key);
    return f != nullptr && f->is_string() ? f->get<std::string>() : std::string();
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    // A very large value can need more digits than the buffer holds; snprintf then cuts the text
    // instead of writing past the end.
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A value as text: whole numbers as they are, others with up to four significant digits.
std::string Text(const Json& j) {
    if (j.is_null()) return "-";
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>() ? "yes" : "no";
    // Integers go through dump so that large ones keep all their digits, which %.4g would round
    // away.
    if (j.is_number_integer() || j.is_number_unsigned()) return j.dump();
    if (j.is_number()) {
        char buf[64];
        // For example 0.25 stays 0.25, 1853.9 becomes 1854 and 12345.6 becomes 1.235e+04. Limits
        // that must be cut off rather than rounded go through WholeLwPh.
        snprintf(buf, sizeof buf, "%.4g", j.get<double>());
        return buf;
    }
    if (j.is_array()) {
        std::string out;
        // Elements are formatted by the same rules and joined, so ["a", 1.5] reads "a, 1.5".
        for (const Json& e : j) out += (out.empty() ? "" : ", ") + Text(e);
        return out;
    }
    // What is left here is chiefly objects. The replace handler matters because dump would
    // otherwise throw on a string that is not valid UTF-8.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text comes back unescaped, so a caller has to pass it through HtmlEscape before it enters
// the page.
std::string FieldText(const Json& j, const char* key) {
    const Json* f = Field(j, key);
    return f == nullptr ? std::string("-") : Text(*f);
}

// A modulation limit in whole LW/PH, cut off as the values and the other surfaces (the
// table, the CSV, the annotated picture) cut it: 1853.9 is shown as 1853.
std::string WholeLwPh(double v) {
    // Converting a NaN, a negative or a too large double to uint32_t is undefined, so the range is
    // checked before the cast.
    if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0) return "-";
    return std::to_string(static_cast<uint32_t>(v));
}

std::string LimitText(const Json& j) {
    const Json* f = Field(j, "modulation_limit");
    return f == nullptr || !f->is_number() ? std::string("-") : WholeLwPh(f->get<double>());
}

// A class name for a verdict: only the names the page styles, nothing from the input.
const char* VerdictClass(const std::string& v) {
    // The literal from the list is returned, not the argument, so the result can go into an
    // attribute unescaped. An unknown verdict gets an empty class and still shows its text.
    for (const char* k : {"confirmed", "lower_bound", "disputed", "not_measured"}) {
        if (v == k) return k;
    }
    return "";
}

// One table cell with the key the sort script reads from data-v. The key is separate from the text
// so that a cell showing "-" can carry an empty key. A numeric cell always takes class "n", and
// `cls` is then ignored.
std::string Cell(const std::string& text, const std::string& sortKey, bool numeric,
                 const char* cls = "") {
    std::string c = std::string("<td") + (numeric ? " class=\"n\"" : "");
    if (*cls != 0 && !numeric) c += std::string(" class=\"") + cls + "\"";
    return c + " data-v=\"" + HtmlEscape(sortKey) + "\">" + HtmlEscape(text) + "</td>";
}

std::string Base64(const std::string& in) {
    static const char* const k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes become four characters of six bits each: "Man" is 0x4D616E, which splits into
    // 19, 22, 5, 46 and gives "TWFu". Writing the test as i + 2 < size avoids the wrap that size -
    // 2 would have on short input.
    for (; i + 2 < in.size(); i += 3) {
        // Going through unsigned char first keeps a byte of 0x80 or more from being sign-extended
        // over its neighbours.
        const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One or two bytes are left over, and padding fills the group to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < in.size()) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size())
            v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---- Plots ----

// A tick step of 1, 2 or 5 times a power of ten giving about `count` steps over `range`.
double TickStep(double range, int count) {
    // Written as a negation so that NaN is caught along with zero and negative ranges, before
    // log10 sees them.
    if (!(range > 0)) return 1;
    const double raw = range / count;
    const double p = pow(10, floor(log10(raw)));
    const double f = raw / p;
    // A range of 1800 in 5 steps gives raw 360, p 100 and f 3.6, hence a step of 500. The count is
    // only a target: here 0 to 1800 holds four ticks.
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

std::string Coord(double v) { return Fixed(v, 1); }

// A linear map from data to picture coordinates. Both methods divide by the data range, so whoever
// fills this in must keep x1 above x0 and y1 above y0.
struct Axes {
    double x0, x1, y0, y1;            // the data range shown
    double left, top, width, height;  // the plot area in the picture
    double X(double x) const { return left + (x - x0) / (x1 - x0) * width; }
    // SVG's y grows downwards, so the value is taken off the bottom edge: y0 falls at top + height
    // and y1 at top.
    double Y(double y) const { return top + height - (y - y0) / (y1 - y0) * height; }
};

std::string AxesSvg(const Axes& a, int xTicks, int yTicks, bool yFraction) {
    std::string s;
    s += "<rect x=\"" + Coord(a.left) + "\" y=\"" + Coord(a.top) + "\" width=\"" + Coord(a.width) +
         "\" height=\"" + Coord(a.height) + "\" fill=\"none\" stroke=\"#999\"/>";
    const double xs = TickStep(a.x1 - a.x0, xTicks);
    // The first tick is the first multiple of the step inside the range: with x0 470 and a step of
    // 200, ceil(2.35) * 200 = 600. The small allowance on the end keeps a last tick that repeated
    // addition has pushed slightly past x1.
    for (double t = ceil(a.x0 / xs) * xs; t <= a.x1 + xs * 1e-9; t += xs) {
        const double x = a.X(t);
        s += "<line x1=\"" + Coord(x) + "\" y1=\"" + Coord(a.top + a.height) + "\" x2=\"" +
             Coord(x) + "\" y2=\"" + Coord(a.top + a.height + 4) + "\" stroke=\"#999\"/>";
        s += "<text x=\"" + Coord(x) + "\" y=\"" + Coord(a.top + a.height + 15) +
             "\" text-anchor=\"middle\">" + Fixed(t, xs < 1 ? 1 : 0) + "</text>";
    }
    const double ys = TickStep(a.y1 - a.y0, yTicks);
    for (double t = ceil(a.y0 / ys) * ys; t <= a.y1 + ys * 1e-9; t += ys) {
        const double y = a.Y(t);
        s += "<line x1=\"" + Coord(a.left) + "\" y1=\"" + Coord(y) + "\" x2=\"" +
             Coord(a.left + a.width) + "\" y2=\"" + Coord(y) + "\" stroke=\"#eee\"/>";
        // Decimals follow the step: steps of 0.05 need two places to tell ticks apart, steps of
        // 0.2 need one. Without yFraction, labels are whole numbers.
        s += "<text x=\"" + Coord(a.left - 4) + "\" y=\"" + Coord(y + 4) +
             "\" text-anchor=\"end\">" + Fixed(t, yFraction ? (ys < 0.1 ? 2 : 1) : 0) + "</text>";
    }
    return s;
}

std::string VLine(const Axes& a, double x, const char* ink, const char* dash,
                  const std::string& label, int row) {
    // Draws nothing outside the shown range; the negated test also covers NaN. `row` moves the
    // label down 12 units a step, so that labels of neighbouring lines do not overprint.
    if (!(x >= a.x0 && x <= a.x1)) return "";
    const double px = a.X(x);
    std::string s = "<line x1=\"" + Coord(px) + "\" y1=\"" + Coord(a.top) + "\" x2=\"" + Coord(px) +
                    "\" y2=\"" + Coord(a.top + a.height) + "\" stroke=\"" + ink +
                    "\" stroke-width=\"1.5\"" +
                    (*dash != 0 ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") + "/>";
    // The label sits right of its line over the first 60% of the plot and left of it after that,
    // so that text near the right edge runs back into the picture.
    const bool right = px < a.left + a.width * 0.6;
    s += "<text x=\"" + Coord(px + (right ? 3 : -3)) + "\" y=\"" + Coord(a.top + 12 + 12 * row) +
         "\" fill=\"" + ink + "\" text-anchor=\"" + (right ? "start" : "end") + "\">" +
         HtmlEscape(label) + "</text>";
    return s;
}

// One wedge's modulation against its reading, with the threshold, the text's reading and
// the modulation limit; empty when the wedge carries no curve.
std::string ModulationSvg(const Json& w, const Json* threshold) {
    const Json* curve = Field(w, "modulation");
    if (curve == nullptr || !curve->is_array()) return "";
    std::vector<std::pair<double, double>> pts;
    for (const Json& p : *curve) {
        // Only entries with two leading numbers, the reading and then the modulation, are taken.
        // Others are skipped instead of spoiling the whole curve.
        if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number()) {
            pts.emplace_back(p[0].get<double>(), p[1].get<double>());
        }
    }
    if (pts.empty()) return "";
    // The y range starts at 1 and can only grow, so low curves from different wedges share one
    // scale and stay comparable by eye.
    double x0 = pts[0].first, x1 = x0, y1 = 1;
    for (const auto& p : pts) {
        x0 = std::min(x0, p.first);
        x1 = std::max(x1, p.first);
        if (std::isfinite(p.second)) y1 = std::max(y1, p.second);
    }
    double reading = NAN, limit = NAN, t = NAN;
    // The wedge's "reading" is preferred and "value" stands in when it is missing. With neither,
    // NAN stays and no line is drawn.
    if (!Number(w, "reading", &reading)) Number(w, "value", &reading);
    Number(w, "modulation_limit", &limit);
    if (threshold != nullptr && threshold->is_number()) t = threshold->get<double>();
    // The range is widened to take in both markers, because VLine drops a line that falls outside
    // the axes.
    for (double v : {reading, limit}) {
        if (std::isfinite(v)) {
            x0 = std::min(x0, v);
            x1 = std::max(x1, v);
        }
    }
    // A curve with a single reading would otherwise give a zero range and a division by zero in
    // Axes::X.
    if (x1 - x0 < 1) x1 = x0 + 1;
    const double pad = (x1 - x0) * 0.03;
    // Each side gets 3% of room and the top 5%. Readings from 500 to 1500 give axes from 470 to
    // 1530, with ticks at 600, 800 and so on up to 1400. The margins around the 300 by 130 plot
    // hold the tick labels and axis titles.
    Axes a{x0 - pad, x1 + pad, 0, y1 * 1.05, 44, 10, 300, 130};
    std::string s =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"360\" height=\"176\" "
        "viewBox=\"0 0 360 176\" role=\"img\" class=\"modulation\">";
    s += AxesSvg(a, 5, 4, true);
    s += "<text x=\"" + Coord(a.left + a.width / 2) + "\" y=\"172\" text-anchor=\"middle\">" +
         "reading (LW/PH)</text>";
    s += "<text x=\"10\" y=\"" + Coord(a.top + a.height / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 10 " + Coord(a.top + a.height / 2) +
         ")\">relative modulation</text>";
    // A finite `t` also means that `threshold` is not null, which the dereference below relies on.
    // A threshold outside the y range is left out, not drawn over the labels.
    if (std::isfinite(t) && t >= a.y0 && t <= a.y1) {
        const double y = a.Y(t);
        s += "<line class=\"threshold\" x1=\"" + Coord(a.left) + "\" y1=\"" + Coord(y) +
             "\" x2=\"" + Coord(a.left + a.width) + "\" y2=\"" + Coord(y) +
             "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/>";
        // At the left, where the lines are still well apart and the curve runs high.
        s += "<text x=\"" + Coord(a.left + 3) + "\" y=\"" + Coord(y - 3) +
             "\" fill=\"#555\">threshold " + Text(*threshold) + "</text>";
    }
    std::string poly;
    for (const auto& p : pts) {
        // A point without a finite modulation is left out, and the line joins its neighbours
        // directly.
        if (!std::isfinite(p.second)) continue;
        poly += (poly.empty() ? "" : " ") + Coord(a.X(p.first)) + "," + Coord(a.Y(p.second));
    }
    s += "<polyline class=\"curve\" points=\"" + poly +
         "\" fill=\"none\" stroke=\"#124\" stroke-width=\"1.3\"/>";
    if (std::isfinite(reading)) {
        // The two labels use rows 0 and 1, so they stay readable when the reading and the limit
        // lie close together.
        s += VLine(a, reading, "#d00", "", "reading " + Fixed(reading, 0), 0);
    }
    if (std::isfinite(limit)) {
        s += VLine(a, limit, "#080", "5 3", "modulation limit " + WholeLwPh(limit), 1);
    }
    return s + "</svg>";
}

// The three values of every file across the batch; a gap where a group was not measured.
std::string BatchSvg(const Json& files) {
    const size_t n = files.size();
    // First pass: the highest value among the groups of all files, which sets a common y scale for
    // the three series.
    double top = 0;
    for (const Json& f : files) {
        const Json* v = Field(f, "values");
        for (const char* g : kGroups) {
            double x;
            if (v != nullptr && Number(*v, g, &x)) top = std::max(top, x);
        }
    }
    // With nothing measured there is no top to scale by; 100 keeps the axes valid and the plot is
    // drawn empty.
    if (!(top > 0)) top = 100;
    const double step = TickStep(top, 5);
    // Files sit at x = 0 to n - 1 with half a column on each side. The top gets 8% of room and is
    // rounded up to a whole step: a highest value of 1800 has step 500, 1944 / 500 rounds up to 4,
    // and the axis ends at 2000.
    Axes a{-0.5, static_cast<double>(n) - 0.5, 0, ceil(top * 1.08 / step) * step, 56, 24, 820, 200};
    std::string s =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"270\" "
        "viewBox=\"0 0 900 270\" role=\"img\" id=\"batch-plot\">";
    // The axes without the x ticks, which are the file numbers.
    Axes ya = a;
    s += "<rect x=\"" + Coord(a.left) + "\" y=\"" + Coord(a.top) + "\" width=\"" + Coord(a.width) +
         "\" height=\"" + Coord(a.height) + "\" fill=\"none\" stroke=\"#999\"/>";
    const double ys = TickStep(ya.y1, 5);
    for (double t = 0; t <= ya.y1 + ys * 1e-9; t += ys) {
        s += "<line x1=\"" + Coord(a.left) + "\" y1=\"" + Coord(a.Y(t)) + "\" x2=\"" +
             Coord(a.left + a.width) + "\" y2=\"" + Coord(a.Y(t)) + "\" stroke=\"#eee\"/>";
        s += "<text x=\"" + Coord(a.left - 4) + "\" y=\"" + Coord(a.Y(t) + 4) +
             "\" text-anchor=\"end\">" + Fixed(t, 0) + "</text>";
    }
    // Rounds n / 25 up, so no more than 25 numbers are printed: 25 files are all labelled, while
    // 60 files give 84 / 25 = 3 and label every third.
    const size_t every = std::max<size_t>(1, (n + 24) / 25);
    for (size_t i = 0; i < n; i += every) {
        s += "<text x=\"" + Coord(a.X(static_cast<double>(i))) + "\" y=\"" +
             Coord(a.top + a.height + 15) + "\" text-anchor=\"middle\">" + std::to_string(i + 1) +
             "</text>";
    }
    s += "<text x=\"" + Coord(a.left + a.width / 2) +
         "\" y=\"264\" text-anchor=\"middle\">photograph (as numbered in the table)</text>";
    s += "<text x=\"12\" y=\"" + Coord(a.top + a.height / 2) +
         "\" text-anchor=\"middle\" transform=\"rotate(-90 12 " + Coord(a.top + a.height / 2) +
         ")\">LW/PH</text>";
    for (int g = 0; g < 3; ++g) {
        std::string path, dots;
        // `pen` tells whether the previous file had a value. After a gap the next point starts a
        // new subpath with M, so no line bridges a file that was not measured.
        bool pen = false;
        for (size_t i = 0; i < n; ++i) {
            const Json* v = Field(files[i], "values");
            double x;
            if (v == nullptr || !Number(*v, kGroups[g], &x)) {
                pen = false;
                continue;
            }
            const std::string px = Coord(a.X(static_cast<double>(i))), py = Coord(a.Y(x));
            path += std::string(pen ? " L" : " M") + px + " " + py;
            pen = true;
            // The dots are needed besides the path: a value between two gaps is a lone M, which
            // draws no line. The title inside the circle gives the file and value on hover.
            dots += "<circle cx=\"" + px + "\" cy=\"" + py + "\" r=\"3\" fill=\"" + kGroupInk[g] +
                    "\"><title>" + std::to_string(i + 1) + " " +
                    HtmlEscape(String(files[i], "file")) + ": " + kGroups[g] + " " + Fixed(x, 0) +
                    "</title></circle>";
        }
        if (!path.empty()) {
            // Each path step starts with a space, and substr(1) drops the first one; the check for
            // an empty path makes that valid.
            s += "<path class=\"series-" + std::string(kGroups[g]) + "\" d=\"" + path.substr(1) +
                 "\" fill=\"none\" stroke=\"" + kGroupInk[g] + "\" stroke-width=\"1.5\"/>";
        }
        // Later SVG elements paint over earlier ones, so the dots go after the line to lie on top
        // of it.
        s += dots;
        // The legend entries stand side by side, 110 units apart, in the strip above the plot
        // area, which starts at y 24.
        const double lx = a.left + 10 + 110 * g;
        s += "<rect x=\"" + Coord(lx) + "\" y=\"6\" width=\"12\" height=\"12\" fill=\"" +
             kGroupInk[g] + "\"/><text x=\"" + Coord(lx + 16) + "\" y=\"16\">" + kGroups[g] +
             "</text>";
    }
    return s + "</svg>";
}

// ---- Sections ----

std::string FrameSentence(const Json& f) {
    // Builds plain text, not markup; FileSection escapes the whole sentence once.
    if (!f.is_object()) return "";
    const Json* found = Field(f, "found");
    // Only an explicit false counts as not found. If the field is absent, the rest of the frame is
    // described as usual.
    if (found != nullptr && found->is_boolean() && !found->get<bool>()) {
        return "no chart found at any quarter turn or size";
    }
    std::string s;
    const Json* reframed = Field(f, "reframed");
    if (reframed != nullptr && reframed->is_boolean() && reframed->get<bool>()) {
        s = "turned " + FieldText(f, "turn_degrees_clockwise") + "\xC2\xB0 clockwise";
        const Json* r = Field(f, "rect");
        if (r != nullptr) {
            s += ", " + FieldText(*r, "width") + "\xC3\x97" + FieldText(*r, "height") + " at " +
                 FieldText(*r, "x") + "," + FieldText(*r, "y");
        }
        s += ", values \xC3\x97" + FieldText(f, "scale");
    } else {
        s = "as it stands";
    }
    double v;
    // Adding 0.0 turns a negative zero into a positive one, so a level picture reads 0.00 and not
    // -0.00.
    if (Number(f, "tilt_degrees", &v)) s += ", tilt " + Fixed(v + 0.0, 2) + "\xC2\xB0";
    if (Number(f, "levelled_degrees", &v)) s += ", levelled by " + Fixed(v, 2) + "\xC2\xB0";
    const Json* norm = Field(f, "normalised");
    // Null and false both mean that there is nothing to tell. Any other value is shown through
    // Text, so true reads "yes" and a string reads as it stands.
    if (norm != nullptr && !norm->is_null() && !(norm->is_boolean() && !norm->get<bool>())) {
        s += ", levels normalised (" + Text(*norm) + ")";
    }
    if (Number(f, "frames_tried", &v)) {
        s += "; " + FieldText(f, "frames_tried") + (v == 1.0 ? " frame tried" : " frames tried");
    }
    return s;
}

// Returns ready markup, so callers must not escape it. A value that is not a boolean, such as
// null, gives no badge.
std::string PassBadge(const Json& pass) {
    if (!pass.is_boolean()) return "";
    return pass.get<bool>() ? "<span class=\"pass\">pass</span>"
                            : "<span class=\"fail\">fail</span>";
}

// Decides whether a table gets an optional column: one entry with the key is enough, even if its
// value is null. WedgeSection uses it for wedges as well.
bool AnyGroupHas(const Json& groups, const char* key) {
    if (!groups.is_array()) return false;
    for (const Json& g : groups) {
        if (Field(g, key) != nullptr) return true;
    }
    return false;
}

std::string ValuesTable(const Json& file) {
    const Json* groups = Field(file, "groups");
    if (groups == nullptr || !groups->is_array()) return "";
    // The columns are settled before the first row, and the header and the rows test the same
    // flags. A new optional column needs both places, or the cells shift under the wrong headings.
    const bool lpmm = AnyGroupHas(*groups, "value_lp_mm");
    const bool verdict = AnyGroupHas(*groups, "verdict");
    const bool limit = AnyGroupHas(*groups, "modulation_limit");
    const bool pass = AnyGroupHas(*groups, "pass");
    std::string s = "<table class=\"values\"><thead><tr><th>group</th><th>LW/PH</th>";
    if (lpmm) s += "<th>lp/mm</th>";
    if (verdict) s += "<th>verdict</th>";
    if (limit) s += "<th>modulation limit</th>";
    s += "<th>flags</th>";
    if (pass) s += "<th>limits</th>";
    s += "</tr></thead><tbody>";
    for (const Json& g : *groups) {
        const std::string v = String(g, "verdict");
        s += "<tr><th>" + HtmlEscape(FieldText(g, "name")) + "</th>";
        s += "<td class=\"n value\">" + HtmlEscape(FieldText(g, "value")) + "</td>";
        if (lpmm) s += "<td class=\"n\">" + HtmlEscape(FieldText(g, "value_lp_mm")) + "</td>";
        if (verdict) {
            s += std::string("<td class=\"") + VerdictClass(v) + "\">" +
                 HtmlEscape(FieldText(g, "verdict"));
            if (Field(g, "verdict_reason") != nullptr) {
                s += " <span class=\"flags\">(" + HtmlEscape(FieldText(g, "verdict_reason")) +
                     ")</span>";
            }
            s += "</td>";
        }
        if (limit) s += "<td class=\"n\">" + HtmlEscape(LimitText(g)) + "</td>";
        s += "<td class=\"flags\">" + HtmlEscape(FieldText(g, "flags")) + "</td>";
        if (pass) {
            // A group without "pass" still gets an empty cell, which keeps its row as long as the
            // others.
            const Json* p = Field(g, "pass");
            s += "<td>" + (p != nullptr ? PassBadge(*p) : std::string()) + "</td>";
        }
        s += "</tr>";
    }
    return s + "</tbody></table>";
}

std::string WedgeSection(const Json& file) {
    const Json* wedges = Field(file, "wedges");
    if (wedges == nullptr || !wedges->is_array() || wedges->empty()) return "";
    const bool verdict = AnyGroupHas(*wedges, "verdict");
    const bool limit = AnyGroupHas(*wedges, "modulation_limit");
    std::string s =
        "<h3>Wedges</h3><table class=\"wedges\"><thead><tr><th>group</th><th>wedge</th>"
        "<th>lines</th><th>track</th><th>start</th><th>loss</th><th>end</th><th>value</th>"
        "<th>reading</th><th>readout</th>";
    if (verdict) s += "<th>verdict</th>";
    if (limit) s += "<th>modulation limit</th>";
    s += "</tr></thead><tbody>";
    // One pass over the wedges fills both the table and the curves; the figures are kept aside and
    // follow once the table is closed.
    std::string curves;
    const Json* threshold = Field(file, "modulation_threshold");
    for (const Json& w : *wedges) {
        // -1 stands when the group is missing or not a number. It fails the range test below, so
        // the name becomes "?" and kGroups is not indexed out of bounds.
        double gi = -1;
        Number(w, "group", &gi);
        const std::string group = gi >= 0 && gi < 3 ? kGroups[static_cast<int>(gi)] : "?";
        const std::string v = String(w, "verdict");
        s += "<tr><td>" + HtmlEscape(group) + "</td>";
        for (const char* k : {"wedge", "lines"})
            s += "<td class=\"n\">" + HtmlEscape(FieldText(w, k)) + "</td>";
        s += "<td>" + HtmlEscape(FieldText(w, "track")) + "</td>";
        for (const char* k : {"start_row", "first_loss_row", "end_row", "value"}) {
            s += "<td class=\"n\">" + HtmlEscape(FieldText(w, k)) + "</td>";
        }
        double reading;
        // `reading` has no initial value and is used only when Number has returned true. One
        // decimal is kept here, while the label in the plot shows a whole number.
        s += "<td class=\"n\">" + (Number(w, "reading", &reading) ? Fixed(reading, 1) : "-") +
             "</td>";
        s += "<td>" + HtmlEscape(FieldText(w, "readout")) + "</td>";
        if (verdict) {
            s += std::string("<td class=\"") + VerdictClass(v) + "\">" +
                 HtmlEscape(FieldText(w, "verdict"));
            if (Field(w, "verdict_reason") != nullptr) {
                s += " <span class=\"flags\">(" + HtmlEscape(FieldText(w, "verdict_reason")) +
                     ")</span>";
            }
            s += "</td>";
        }
        if (limit) s += "<td class=\"n\">" + HtmlEscape(LimitText(w)) + "</td>";
        s += "</tr>";
        const std::string svg = ModulationSvg(w, threshold);
        if (!svg.empty()) {
            // The caption is put together from raw text and escaped as one piece when it is added
            // to the figure.
            std::string caption = group + " wedge " + FieldText(w, "wedge");
            if (!v.empty()) caption += ": " + v;
            if (Field(w, "verdict_reason") != nullptr)
                caption += " (" + FieldText(w, "verdict_reason") + ")";
            curves +=
                "<figure>" + svg + "<figcaption>" + HtmlEscape(caption) + "</figcaption></figure>";
        }
    }
    s += "</tbody></table>";
    if (!curves.empty()) {
        s += "<h3>Modulation along each wedge</h3><div class=\"curves\">" + curves + "</div>";
    }
    return s;
}

std::string FileSection(const Json& file, size_t index, const PagePicture* pic) {
    // Counted from 1 to match the "#f1" style links that SummaryTable writes; the two must change
    // together.
    const std::string id = "f" + std::to_string(index + 1);
    std::string s = "<section class=\"file\" id=\"" + id + "\"><h2>" + std::to_string(index + 1) +
                    ". " + HtmlEscape(String(file, "file")) + "</h2>";
    const std::string result = String(file, "result");
    s += std::string("<p class=\"") + (result == "measured" ? "result" : "result msg") + "\">" +
         HtmlEscape(result.empty() ? "-" : result);
    // The reason is given only for files that were not measured; the message follows in both
    // cases.
    if (result != "measured") s += " \xE2\x80\x94 " + HtmlEscape(FieldText(file, "reason"));
    s += ": " + HtmlEscape(FieldText(file, "message"));
    double w, h;
    // The size is shown only when both numbers are there and the width is above 0, so a file whose
    // size is unknown gets no dimensions.
    if (Number(file, "width", &w) && Number(file, "height", &h) && w > 0) {
        s += " <span class=\"flags\">(" + Fixed(w, 0) + "\xC3\x97" + Fixed(h, 0) + " px, " +
             HtmlEscape(FieldText(file, "source")) + " read by " +
             HtmlEscape(FieldText(file, "reader")) + ")</span>";
    }
    s += "</p>";
    const Json* pass = Field(file, "pass");
    if (pass != nullptr) {
        s += "<p class=\"limits\">limits: " + PassBadge(*pass);
        if (Field(file, "serial") != nullptr)
            s += " serial " + HtmlEscape(FieldText(file, "serial"));
        const Json* why = Field(file, "limit_failures");
        if (why != nullptr && why->is_array() && !why->empty()) {
            s += "<ul class=\"limit-failures\">";
            for (const Json& f : *why) s += "<li>" + HtmlEscape(Text(f)) + "</li>";
            s += "</ul>";
        }
        s += "</p>";
    }
    s += ValuesTable(file);
    const Json* flags = Field(file, "flags");
    if (flags != nullptr && flags->is_array() && !flags->empty()) {
        s += "<p class=\"flags\">flags: " + HtmlEscape(Text(*flags)) + "</p>";
    }
    double pitch, mm;
    // Both numbers are required, since the line states the two together; the text itself comes
    // from FieldText, so the doubles serve only as a check.
    if (Number(file, "pixel_pitch_um", &pitch) && Number(file, "picture_height_mm", &mm)) {
        s += "<p class=\"flags\">pixel pitch " + HtmlEscape(FieldText(file, "pixel_pitch_um")) +
             " \xC2\xB5m, picture height " + HtmlEscape(FieldText(file, "picture_height_mm")) +
             " mm</p>";
    }
    const Json* given = Field(file, "regions_given");
    if (given != nullptr && given->is_boolean() && given->get<bool>()) {
        s += "<p class=\"frame\">regions given: the wedges were read at rectangles given by "
             "hand, not located</p>";
    }
    const Json* frame = Field(file, "frame");
    if (frame != nullptr && frame->is_object()) {
        s += "<p class=\"frame\">frame: " + HtmlEscape(FrameSentence(*frame)) + "</p>";
    }
    const Json* advice = Field(file, "advice");
    if (advice != nullptr && advice->is_array() && !advice->empty()) {
        s += "<h3>Advice</h3><ul class=\"advice\">";
        for (const Json& a : *advice) s += "<li>" + HtmlEscape(Text(a)) + "</li>";
        s += "</ul>";
    }
    // A null pointer or an empty mime means no picture for this file. PictureForPage fills in mime
    // only on success, so a default entry can hold the place of a failed one.
    if (pic != nullptr && !pic->mime.empty()) {
        // The bytes are embedded as a data: URL, the one image source that kPolicy admits, which
        // also keeps the page in a single file.
        s += "<img class=\"photo\" alt=\"the photograph with the marks found\" width=\"" +
             std::to_string(pic->width) + "\" height=\"" + std::to_string(pic->height) +
             "\" src=\"data:" + pic->mime + ";base64," + Base64(pic->bytes) + "\">";
    }
    const std::string annotationError = String(file, "annotation_error");
    if (!annotationError.empty()) {
        s += "<p class=\"msg\">picture: " + HtmlEscape(annotationError) + "</p>";
    }
    s += WedgeSection(file);
    return s + "</section>";
}

std::string SummaryTable(const Json& files) {
    // A column appears for the whole batch as soon as one file has the field, so rows keep the
    // same length when the files differ.
    bool lpmm = false, verdict = false, pass = false;
    for (const Json& f : files) {
        const Json* g = Field(f, "groups");
        if (g != nullptr) {
            lpmm = lpmm || AnyGroupHas(*g, "value_lp_mm");
            verdict = verdict || AnyGroupHas(*g, "verdict");
        }
        pass = pass || Field(f, "pass") != nullptr;
    }
    std::string s =
        "<table class=\"sort\" id=\"summary\"><thead><tr><th>#</th><th>file</th>"
        "<th>result</th>";
    for (const char* g : kGroups) {
        s += std::string("<th>") + g + "</th>";
        if (lpmm) s += std::string("<th>") + g + " lp/mm</th>";
        if (verdict) s += std::string("<th>") + g + " verdict</th>";
    }
    if (pass) s += "<th>serial</th><th>limits</th>";
    s += "<th>flags</th></tr></thead><tbody>";
    for (size_t i = 0; i < files.size(); ++i) {
        const Json& f = files[i];
        const std::string n = std::to_string(i + 1);
        const std::string name = String(f, "file");
        // Written out by hand because Cell escapes its text and would turn the link into visible
        // markup.
        s += "<tr>" + Cell(n, n, true) + "<td data-v=\"" + HtmlEscape(name) + "\"><a href=\"#f" +
             n + "\">" + HtmlEscape(name) + "</a></td>";
        const std::string result = String(f, "result");
        // The reason is shown but not part of the sort key, so files with the same result stay
        // together whatever their reasons.
        s += Cell(result == "measured" ? result : result + " (" + String(f, "reason") + ")", result,
                  false, result == "measured" ? "" : "msg");
        const Json* groups = Field(f, "groups");
        for (int g = 0; g < 3; ++g) {
            const Json* gj = nullptr;
            // Groups are matched to the columns by position, not by name. A file with fewer than
            // three, or none, gets "-" in the remaining cells.
            if (groups != nullptr && groups->is_array() &&
                groups->size() > static_cast<size_t>(g)) {
                gj = &(*groups)[static_cast<size_t>(g)];
            }
            const Json* v = gj != nullptr ? Field(*gj, "value") : nullptr;
            const std::string vt = v != nullptr ? Text(*v) : "-";
            // Anything but a number gets an empty key, which the script places after the numbers
            // in both directions.
            s += Cell(vt, v != nullptr && v->is_number() ? vt : "", true);
            if (lpmm) {
                const Json* l = gj != nullptr ? Field(*gj, "value_lp_mm") : nullptr;
                const std::string lt = l != nullptr ? Text(*l) : "-";
                s += Cell(lt, l != nullptr && l->is_number() ? lt : "", true);
            }
            if (verdict) {
                const std::string vd = gj != nullptr ? String(*gj, "verdict") : "";
                s += Cell(vd.empty() ? "-" : vd, vd, false, VerdictClass(vd));
            }
        }
        if (pass) {
            s += Cell(FieldText(f, "serial"), String(f, "serial"), false);
            const Json* p = Field(f, "pass");
            const bool ok = p != nullptr && p->is_boolean() && p->get<bool>();
            s += std::string("<td data-v=\"") + (ok ? "pass" : "fail") + "\">" +
                 (p != nullptr ? PassBadge(*p) : "") + "</td>";
        }
        const Json* flags = Field(f, "flags");
        s += Cell(flags != nullptr ? Text(*flags) : "", flags != nullptr ? Text(*flags) : "", false,
                  "flags");
        s += "</tr>";
    }
    return s + "</tbody></table>";
}

}  // namespace

// These hand out the same constants that HtmlReport embeds, so hashes taken from them match the
// page.
const char* HtmlStyle() { return kStyle; }
const char* HtmlScript() { return kScript; }
const char* HtmlPolicy() { return kPolicy; }

// Makes text fit for element content and for quoted attributes. Malformed UTF-8 is replaced, not
// passed on, so the result is valid UTF-8 whatever bytes come in, for instance in a file name.
std::string HtmlEscape(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    // The loop header has no step because a character takes one to four bytes; each branch moves
    // `i` on itself.
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                default:
                    // Control characters other than tab and newline are dropped without a mark,
                    // and so is DEL. A carriage return goes too, so CR LF becomes LF.
                    if ((c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n') {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, surrogates or values past U+10FFFF).
        size_t len = 0;
        uint32_t cp = 0;
        // The lead byte gives the length and the first bits. C0, C1 and F5 upwards cannot start a
        // valid sequence, and a stray continuation byte matches no range, so `len` stays 0 for
        // them.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1Fu;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0Fu;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07u;
        // The length is checked against the end first, so a sequence cut short by the end of the
        // text is refused without reading past it.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0u) == 0x80u;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            cp = cp << 6 | (s[i + k] & 0x3Fu);
        }
        if (ok) {
            // E0 80 80, for example, decodes to 0 and is refused as overlong. The last test also
            // refuses the control characters U+0080 to U+009F, which are well formed but have no
            // place in the text.
            ok = !((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0));
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            // One bad byte gives one U+FFFD and moves on by one byte, so what follows is looked at
            // afresh: E2 82 41 comes out as two replacement characters and an intact "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Assembles the page in one string: head with policy and style, header, summary for a batch, a
// section for each file, then the script. `pictures` is matched to the files by index and may be
// shorter than the list.
std::string HtmlReport(const Json& doc, const std::vector<PagePicture>& pictures) {
    // Stands in when "files" is missing or not an array, so the loops below need no special case.
    // It is static so that the reference stays valid.
    static const Json kNoFiles = Json::array();
    const Json* filesField = Field(doc, "files");
    const Json& files = filesField != nullptr && filesField->is_array() ? *filesField : kNoFiles;
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    s += kPolicy;
    s += "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    const std::string title = files.size() == 1
                                  ? "zriq: " + String(files[0], "file")
                                  : "zriq: " + std::to_string(files.size()) + " photographs";
    s += HtmlEscape(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    s += "<header><h1>Resolution measured by zriq " + HtmlEscape(FieldText(doc, "version")) +
         "</h1><p>";
    const Json* sum = Field(doc, "summary");
    if (sum != nullptr) {
        s += HtmlEscape(FieldText(*sum, "files")) + " files, " +
             HtmlEscape(FieldText(*sum, "measured")) + " measured";
        const Json* byReason = Field(*sum, "by_reason");
        if (byReason != nullptr && byReason->is_object()) {
            std::string by;
            for (auto it = byReason->begin(); it != byReason->end(); ++it) {
                // "measured" already stands in the sentence before, so only the other reasons are
                // listed, each as its count and then its name.
                if (it.key() == "measured") continue;
                by += (by.empty() ? "" : ", ") + Text(it.value()) + " " + it.key();
            }
            if (!by.empty()) s += " (" + HtmlEscape(by) + ")";
        }
        if (Field(*sum, "passed") != nullptr) {
            s += "; limits: " + HtmlEscape(FieldText(*sum, "passed")) + " passed, " +
                 HtmlEscape(FieldText(*sum, "failed")) + " failed";
        }
        s += ". ";
    }
    s += "Values in lines per picture height (LW/PH).</p></header>\n";
    // A single file needs no comparison, so the sortable table and the batch plot appear from two
    // files on.
    if (files.size() > 1) {
        s += "<section id=\"batch\"><h2>Summary</h2>" + SummaryTable(files) +
             "<h3>The three values across the batch</h3>" + BatchSvg(files) + "</section>\n";
    }
    for (size_t i = 0; i < files.size(); ++i) {
        s += FileSection(files[i], i, i < pictures.size() ? &pictures[i] : nullptr) + "\n";
    }
    // The script runs as soon as it is read, so it comes after the tables it looks for. Nothing,
    // not even a newline, may stand between the tags and kScript, since the hash covers the exact
    // text of the element.
    s += "<script>";
    s += kScript;
    s += "</script>\n</body></html>\n";
    return s;
}

// Loads a picture, shrinks it by a whole factor to fit `maxSide` and encodes it as JPEG in memory.
// `out` is written only on success; on failure `error` says which step went wrong.
bool PictureForPage(const std::string& pngPath, uint32_t maxSide, PagePicture* out,
                    std::string* error) {
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, so the arithmetic below
    // can count on 3 bytes a pixel.
    unsigned char* rgb = stbi_load(pngPath.c_str(), &w, &h, &n, 3);
    if (rgb == nullptr) {
        *error = "cannot read back " + pngPath;
        return false;
    }
    const uint32_t side = static_cast<uint32_t>(std::max(w, h));
    // The factor is rounded up so that the longer side fits: 3000 with a limit of 1280 gives 4279
    // / 1280 = 3 and a side of 1000. A picture that already fits gets 1 and is not enlarged; a
    // limit of 0 means full size.
    const uint32_t k = maxSide == 0 ? 1 : (side + maxSide - 1) / maxSide;
    // The division drops a remainder, so up to k - 1 columns at the right and rows at the bottom
    // are left out and each block averaged below lies wholly inside the source.
    const uint32_t ow = static_cast<uint32_t>(w) / k, oh = static_cast<uint32_t>(h) / k;
    std::vector<unsigned char> small(static_cast<size_t>(ow) * oh * 3);
    // The mean of each k x k block.
    for (uint32_t y = 0; y < oh; ++y) {
        for (uint32_t x = 0; x < ow; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < k; ++dy) {
                    const unsigned char* row =
                        rgb +
                        (static_cast<size_t>(y * k + dy) * static_cast<uint32_t>(w) + x * k) * 3;
                    for (uint32_t dx = 0; dx < k; ++dx) sum += row[dx * 3 + c];
                }
                // Adding half the block's pixel count rounds to the nearest value: with k = 3 a
                // sum of 1004 gives (1004 + 4) / 9 = 112, where plain division would give 111.
                small[(static_cast<size_t>(y) * ow + x) * 3 + c] =
                    static_cast<unsigned char>((sum + k * k / 2) / (k * k));
            }
        }
    }
    // The source pixels are released here, before the encoding, so the failure return below has
    // nothing to free.
    stbi_image_free(rgb);
    std::string bytes;
    // The encoder delivers its output in pieces, so the callback appends to the string passed as
    // its context.
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
    };
    // A very narrow picture can shrink to nothing: 5000 by 2 with a factor of 4 has a height of 0.
    // That is tested first, so the encoder is not called with an empty picture.
    if (ow == 0 || oh == 0 ||
        stbi_write_jpg_to_func(sink, &bytes, static_cast<int>(ow), static_cast<int>(oh), 3,
                               small.data(), 90) == 0) {
        *error = "cannot encode the picture of " + pngPath;
        return false;
    }
    out->mime = "image/jpeg";
    // The swap hands the encoded data over without copying it.
    out->bytes.swap(bytes);
    out->width = ow;
    out->height = oh;
    return true;
}

}  // namespace zriq
