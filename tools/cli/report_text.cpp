// report_text.cpp - a report as a table row, a CSV record and a JSON object.
#include "report_text.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "out_file.h"

namespace zriq {

namespace {

// One row of the table that FlagList and FlagNames walk, so JSON, CSV and the printed table use
// the same words for the same bit.
struct FlagName {
    // A mask tested with a bitwise and, so several rows can match one flags word.
    uint32_t bit;
    const char* name;
};

// The order here is the order in which names come out, whatever the bit values are. A bit without
// a row is dropped silently from the output, so a new flag needs a row before it can be seen.
constexpr FlagName kFlags[] = {
    {ZR_SDK_IQ_FLAG_NOT_MEASURED, "not_measured"},
    {ZR_SDK_IQ_FLAG_LOWER_BOUND, "lower_bound"},
    {ZR_SDK_IQ_FLAG_ABOVE_SAMPLING_LIMIT, "above_sampling_limit"},
    {ZR_SDK_IQ_FLAG_SMALL_CHART, "small_chart"},
    {ZR_SDK_IQ_FLAG_TILTED, "tilted"},
    {ZR_SDK_IQ_FLAG_RESAMPLED, "resampled"},
};

// Starts from an explicit array so that a flags word of 0 gives an empty list and not null;
// readers can iterate over it without a check.
nlohmann::ordered_json FlagList(uint32_t flags) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FlagName& f : kFlags) {
        if ((flags & f.bit) != 0) list.push_back(f.name);
    }
    return list;
}

nlohmann::ordered_json RectJson(const ZR_SDK_IQ_Rect& r) {
    return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// A two-element array, x first, unlike RectJson, which names its members. The first element is a
// number, so the JSON library does not take the pair for a key and its value.
nlohmann::ordered_json PointJson(const ZR_SDK_IQ_Point& p) { return {p.x, p.y}; }

nlohmann::ordered_json LineJson(const ZR_SDK_IQ_Line& l) {
    return {{"from", PointJson(l.from)}, {"to", PointJson(l.to)}};
}

// Builds the object in two stages: first the keys that are present for each wedge, with null
// standing for a cut or value the wedge lacks, then keys that appear under a condition. A consumer
// must therefore allow for null in the first group and for absent keys in the second.
nlohmann::ordered_json WedgeJson(const ZR_SDK_IQ_WedgeReport& w) {
    nlohmann::ordered_json j = {
        {"group", w.group},
        {"wedge", w.wedge},
        {"lines", w.lines},
        {"region", RectJson(w.region)},
        {"cut", w.cut_inside != 0 ? RectJson(w.cut) : nlohmann::ordered_json(nullptr)},
        {"wedge_image", {{"width", w.image_width}, {"height", w.image_height}}},
        {"track", w.track},
        {"track_text", w.track_text},
        {"start_row", w.start_row},
        {"track_from_row", w.track_from_row},
        {"first_loss_row", w.first_loss_row},
        {"end_row", w.end_row},
        {"mean_gray", w.mean_gray},
        {"contrast", w.contrast},
        {"contrast_threshold", w.contrast_threshold},
        {"value",
         w.has_value != 0 ? nlohmann::ordered_json(w.value) : nlohmann::ordered_json(nullptr)},
        {"reading", w.reading},
        {"accepted", w.accepted != 0},
        {"readout", w.readout},
        {"readout_text", w.readout_text},
        {"flags", FlagList(w.flags)},
    };
    // The picture positions are left out altogether when the rows were not mapped, so that unset
    // coordinates are not mistaken for a real outline at 0,0.
    if (w.rows_mapped != 0) {
        nlohmann::ordered_json outline = nlohmann::ordered_json::array();
        for (const ZR_SDK_IQ_Point& p : w.outline) outline.push_back(PointJson(p));
        j["outline"] = std::move(outline);
        j["start_line"] = LineJson(w.start_line);
        j["loss_line"] = LineJson(w.loss_line);
        j["end_line"] = LineJson(w.end_line);
    }
    // Appended after the outline because ordered_json keeps insertion order: moving these lines
    // changes the order of keys in the output.
    j["verdict"] = w.verdict;
    j["verdict_reason"] = w.verdict_reason;
    j["modulation_result"] = w.modulation_result;
    // Null marks a wedge without a limit; the stored number means something only when
    // has_modulation_limit is set.
    j["modulation_limit"] = w.has_modulation_limit != 0 ? nlohmann::ordered_json(w.modulation_limit)
                                                        : nlohmann::ordered_json(nullptr);
    // Guards the index below as well as the keys: with no points, modulation_points - 1u would
    // wrap to 4294967295 and read far outside the curve.
    if (w.modulation_points != 0) {
        j["modulation_end"] = w.modulation_end;
        // The reading of the last curve point, at full precision; the same point in the curve
        // below is rounded to 0.1.
        j["modulation_last_reading"] = w.modulation[w.modulation_points - 1u][0];
        j["paper_level"] = w.paper_level;
        j["ink_level"] = w.ink_level;
        // The line needs both a limit to draw and rows mapped to the picture, so either one
        // missing leaves the key out.
        if (w.has_modulation_limit != 0 && w.rows_mapped != 0) {
            j["modulation_line"] = LineJson(w.modulation_line);
        }
    }
    nlohmann::ordered_json curve = nlohmann::ordered_json::array();
    // Rounds by adding a half and truncating, which is right for values of zero or more. A reading
    // of 12.34 becomes 123.4, then 123.9, then 123, and comes out as 12.3; a modulation of 0.4567
    // comes out as 0.457. With no points the curve stays an empty array.
    for (uint32_t k = 0; k < w.modulation_points; ++k) {
        // Rounded for reading: a reading to 0.1, a modulation to 0.001.
        curve.push_back(
            {static_cast<double>(static_cast<int64_t>(w.modulation[k][0] * 10.0 + 0.5)) / 10.0,
             static_cast<double>(static_cast<int64_t>(w.modulation[k][1] * 1000.0 + 0.5)) /
                 1000.0});
    }
    j["modulation"] = std::move(curve);
    return j;
}

// Quotes a field when it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b". Other text passes unchanged, so plain fields stay short.
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// The decoder's error is tested as well as the result, so an input that could not be read never
// counts as measured, whatever its report holds. NoGroupRead, ToJson, CsvRecord and TableRow all
// rest on this test.
bool Measuring(const Measured& m) {
    return m.readError.empty() && m.report.result == ZR_SDK_IQ_REPORT_MEASURED;
}

}  // namespace

// The names also serve as JSON keys in ToJson and as column prefixes in CsvHeader, so changing one
// changes the output formats. A group above 2 gives "?" instead of reading past the table.
const char* GroupName(uint32_t group) {
    static const char* const kNames[3] = {"upright", "quarter", "diagonal"};
    return group < 3 ? kNames[group] : "?";
}

// The group must be 0 to 2, since it indexes the report's arrays unchecked. The "-" is also a
// signal: CsvRecord compares against it to leave the field empty.
std::string ValueText(const ZR_SDK_IQ_Report& report, uint32_t group) {
    if (report.result != ZR_SDK_IQ_REPORT_MEASURED ||
        (report.group_flags[group] & ZR_SDK_IQ_FLAG_NOT_MEASURED) != 0) {
        return "-";
    }
    return std::to_string(report.values[group]);
}

// Checks the group itself, before it is used as an index, and answers "" for one above 2. The cast
// drops the fraction, so 12.9 gives "12", while the JSON carries the number untruncated.
std::string LimitText(const ZR_SDK_IQ_Report& report, uint32_t group) {
    if (report.result != ZR_SDK_IQ_REPORT_MEASURED || group > 2 ||
        report.group_has_modulation_limit[group] == 0) {
        return "";
    }
    return std::to_string(static_cast<uint32_t>(report.group_modulation_limit[group]));
}

std::string FlagNames(uint32_t flags, const char* sep) {
    std::string out;
    for (const FlagName& f : kFlags) {
        if ((flags & f.bit) == 0) continue;
        // The separator goes before each name but the first, so none is left at the end: two set
        // flags with ";" give "small_chart;tilted".
        if (!out.empty()) out += sep;
        out += f.name;
    }
    return out;
}

// False for an input that was not measured at all, so true means that the library reported a
// measurement yet all three groups carry the not-measured flag. One group with a reading is enough
// to make it false.
bool NoGroupRead(const Measured& m) {
    if (!Measuring(m)) return false;
    for (uint32_t g = 0; g < 3; ++g) {
        if ((m.report.group_flags[g] & ZR_SDK_IQ_FLAG_NOT_MEASURED) == 0) return false;
    }
    return true;
}

// The empty case comes first because the library's own reason still describes a measured chart
// there. NoGroupRead is false whenever readError is set, so the order cannot hide a decoding
// failure.
std::string ReasonOf(const Measured& m) {
    if (NoGroupRead(m)) return "no_group_read";
    return m.readError.empty() ? std::string(m.report.reason) : "decode_failed";
}

// Takes its cases in the same order as ReasonOf, so that the reason and the message of one input
// always describe the same outcome.
std::string MessageOf(const Measured& m) {
    if (NoGroupRead(m)) {
        return "The chart was located, but none of its three groups gave a reading (see the "
               "wedges): there is no value to report.";
    }
    return m.readError.empty() ? std::string(m.report.message)
                               : "The file could not be decoded: " + m.readError + ".";
}

// Builds the line in parts through one buffer, returning early when no chart was found or the
// picture was used as it stands. The levelling and the level change are added just when they were
// applied.
std::string FrameText(const ZR_SDK_IQ_Report& report) {
    const ZR_SDK_IQ_FrameReport& f = report.frame;
    char buf[256];
    if (f.found == 0) return "frame: no chart found at any quarter turn or size";
    if (f.reframed == 0) {
        snprintf(buf, sizeof buf, "frame: as it stands, tilt %.2f deg", f.tilt_degrees);
        return buf;
    }
    snprintf(buf, sizeof buf,
             "frame: turned %u deg clockwise, %ux%u at %u,%u, values x%.3f, tilt %.2f deg",
             90u * f.turn, f.rect.width, f.rect.height, f.rect.x, f.rect.y, f.scale,
             f.tilt_degrees);
    // Copied out before the buffer is written again by the optional parts below.
    std::string text = buf;
    if (f.levelled != 0) {
        snprintf(buf, sizeof buf, ", levelled %.2f deg", f.levelled_degrees);
        text += buf;
    }
    if (f.normalised != 0) {
        // The plus sign in the format makes the offset show its sign either way, as in "x1.25
        // -12".
        snprintf(buf, sizeof buf, ", levels x%.2f %+.0f (ink %.0f, paper %.0f)", f.levels_gain,
                 f.levels_offset, f.ink_level, f.paper_level);
        text += buf;
    }
    return text;
}

namespace {

// Stops after the number of frames tried when nothing was found, so the geometry keys appear only
// with a found chart. Steps that were not applied, levelling and normalising, are written as null.
nlohmann::ordered_json FrameJson(const ZR_SDK_IQ_FrameReport& f) {
    if (f.searched == 0) return nullptr;
    nlohmann::ordered_json j = {{"found", f.found != 0}, {"frames_tried", f.frames_tried}};
    if (f.found == 0) return j;
    j["reframed"] = f.reframed != 0;
    j["turn"] = f.turn;
    j["turn_degrees_clockwise"] = 90u * f.turn;
    j["turned_size"] = {{"width", f.turned_width}, {"height", f.turned_height}};
    j["rect"] = RectJson(f.rect);
    j["rect_in_photo"] = RectJson(f.rect_in_photo);
    static const char* const kSides[4] = {"top", "right", "bottom", "left"};
    // The mask keeps the index within the four names: 3 gives "left", and a 4 would wrap to "top".
    j["chart_top"] = kSides[f.chart_top & 3u];
    j["scale"] = f.scale;
    j["rect_values"] = {f.rect_values[0], f.rect_values[1], f.rect_values[2]};
    j["lean_degrees"] = f.lean_degrees;
    j["tilt_degrees"] = f.tilt_degrees;
    // A tilt beyond half a degree in either direction counts; exactly 0.5 does not. This is worked
    // out here from the angle and not taken from the report's tilted flag.
    j["tilted"] = (f.tilt_degrees > 0.5 || f.tilt_degrees < -0.5);
    j["levelled_degrees"] = f.levelled != 0 ? nlohmann::ordered_json(f.levelled_degrees)
                                            : nlohmann::ordered_json(nullptr);
    if (f.normalised != 0) {
        j["normalised"] = {{"gain", f.levels_gain},    {"offset", f.levels_offset},
                           {"ink_level", f.ink_level}, {"paper_level", f.paper_level},
                           {"exposure", f.exposure},   {"contrast", f.contrast}};
    } else {
        j["normalised"] = nullptr;
    }
    return j;
}

}  // namespace

// Lays down the keys common to all inputs, then adds what the report supports. An undecodable
// input returns early with just those keys. A chart in which no group gave a reading has the
// result "no_chart" but still gets its wedges, values and groups, since Measuring holds for it;
// its values are null.
nlohmann::ordered_json ToJson(const Measured& m) {
    const ZR_SDK_IQ_Report& r = m.report;
    nlohmann::ordered_json j = {
        {"file", m.path},
        {"source", m.source},
        {"reader", m.reader},
        {"decoded_in_memory", m.decodedInMemory},
        {"exif_orientation", m.orientation},
        {"result", Measuring(m) && !NoGroupRead(m)                           ? "measured"
                   : r.result == ZR_SDK_IQ_REPORT_NO_CHART || NoGroupRead(m) ? "no_chart"
                                                                             : "failed"},
        {"reason", ReasonOf(m)},
        {"message", MessageOf(m)},
        {"width", r.width},
        {"height", r.height},
    };
    // Replaces the result chosen above, which was worked out from a report that says nothing about
    // a file no decoder could read.
    if (!m.readError.empty()) {
        j["result"] = "unreadable";
        return j;
    }
    // The library can find a file unreadable by itself, without a readError; the rest of the
    // document is then still written.
    if (r.result == ZR_SDK_IQ_REPORT_UNREADABLE) j["result"] = "unreadable";
    j["chart_found"] = r.chart_found != 0;
    // Present only when true, so a reader should take a missing key as false.
    if (r.regions_given != 0) j["regions_given"] = true;
    if (r.bar_measured != 0) {
        j["bar"] = {{"left", r.bar.left},
                    {"top", r.bar.top},
                    {"width", r.bar.width},
                    {"height", r.bar.height},
                    {"chart_scale", r.bar.chart_scale},
                    {"unit", r.bar.unit},
                    {"span", r.bar.span}};
    } else {
        j["bar"] = nullptr;
    }
    // Depends on the chart being found and not on a measurement, so the wedges of a failed reading
    // can still be inspected.
    if (r.chart_found != 0) {
        nlohmann::ordered_json wedges = nlohmann::ordered_json::array();
        for (const ZR_SDK_IQ_WedgeReport& w : r.wedges) wedges.push_back(WedgeJson(w));
        j["wedges"] = std::move(wedges);
    }
    if (Measuring(m)) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        nlohmann::ordered_json groups = nlohmann::ordered_json::array();
        // The entry in values is set before the group object is built, because the group copies it
        // from there. Its library_value keeps the report's number even where value is null.
        for (uint32_t g = 0; g < 3; ++g) {
            const bool measured = (r.group_flags[g] & ZR_SDK_IQ_FLAG_NOT_MEASURED) == 0;
            values[GroupName(g)] =
                measured ? nlohmann::ordered_json(r.values[g]) : nlohmann::ordered_json(nullptr);
            groups.push_back(
                {{"group", g},
                 {"name", GroupName(g)},
                 {"value", values[GroupName(g)]},
                 {"library_value", r.values[g]},
                 {"flags", FlagList(r.group_flags[g])},
                 {"verdict", r.group_verdicts[g]},
                 {"verdict_reason", r.group_verdict_reasons[g]},
                 {"modulation_limit", r.group_has_modulation_limit[g] != 0
                                          ? nlohmann::ordered_json(r.group_modulation_limit[g])
                                          : nlohmann::ordered_json(nullptr)}});
        }
        // Moved only after the loop, which still reads values while filling groups.
        j["values"] = std::move(values);
        j["groups"] = std::move(groups);
        j["flags"] = FlagList(r.flags);
        j["modulation_threshold"] = r.modulation_threshold;
    }
    // Frame and advice appear when the finder ran, even if it found no chart; without a search
    // both keys are absent.
    if (r.frame.searched != 0) j["frame"] = FrameJson(r.frame);
    if (r.frame.searched != 0) {
        nlohmann::ordered_json advice = nlohmann::ordered_json::array();
        for (const std::string& a : Advice(r)) advice.push_back(a);
        j["advice"] = std::move(advice);
    }
    if (!m.annotation.empty()) j["annotation"] = m.annotation;
    if (!m.annotationError.empty()) j["annotation_error"] = m.annotationError;
    return j;
}

// Stops at the smaller of the report's count and ZR_SDK_IQ_ADVICE_MAX, so a count beyond the
// maximum is cut. The texts are copied and outlive the report.
std::vector<std::string> Advice(const ZR_SDK_IQ_Report& report) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < report.advice_count && i < ZR_SDK_IQ_ADVICE_MAX; ++i) {
        out.emplace_back(report.advice[i]);
    }
    return out;
}

// Names 31 columns: 7 for the input, 4 for each of the 3 groups and 12 for the chart and frame.
// CsvRecord writes its fields by position, so a column added, removed or moved here needs the same
// change there.
std::string CsvHeader() {
    std::string h = "file,source,reader,result,reason,width_px,height_px,";
    for (uint32_t g = 0; g < 3; ++g) {
        const std::string n = GroupName(g);
        h += n + "_value," + n + "_verdict," + n + "_modulation_limit," + n + "_flags,";
    }
    return h +
           "chart_flags,modulation_threshold,message,turn_deg,frame_x_px,frame_y_px,"
           "frame_width_px,frame_height_px,scale,tilt_deg,levelled_deg,advice\r\n";
}

// Writes one field per column of CsvHeader, leaving fields empty where there is no value. Each
// branch that skips a value must still write its commas, or the later fields shift to the wrong
// columns.
std::string CsvRecord(const Measured& m) {
    const ZR_SDK_IQ_Report& r = m.report;
    const bool ok = Measuring(m);
    std::string line = CsvField(m.path) + "," + CsvField(m.source) + "," + CsvField(m.reader) + ",";
    // The tests run from the top, so a measured input without a group reading becomes "no_chart"
    // before the failure cases are looked at. The results match those of ToJson.
    line += ok && !NoGroupRead(m)                                               ? "measured"
            : NoGroupRead(m)                                                    ? "no_chart"
            : (m.readError.empty() && r.result == ZR_SDK_IQ_REPORT_NO_CHART)    ? "no_chart"
            : (!m.readError.empty() || r.result == ZR_SDK_IQ_REPORT_UNREADABLE) ? "unreadable"
                                                                                : "failed";
    line += "," + CsvField(ReasonOf(m)) + ",";
    // A width or height of 0 means the size is not known, and is left blank so that it is not read
    // as a size.
    line += (r.width != 0 ? std::to_string(r.width) : "") + ",";
    line += (r.height != 0 ? std::to_string(r.height) : "") + ",";
    for (uint32_t g = 0; g < 3; ++g) {
        // A missing value is an empty field here, not the "-" of the printed table, so the column
        // stays numeric.
        const std::string v = ok ? ValueText(r, g) : "-";
        line += (v == "-" ? "" : v) + ",";
        line += std::string(ok ? r.group_verdicts[g] : "") + ",";
        line += (ok ? LimitText(r, g) : std::string()) + ",";
        // Joined by semicolons, since a comma would force the field into quotes.
        line += CsvField(ok ? FlagNames(r.group_flags[g], ";") : "") + ",";
    }
    // Keeps just the three flags that describe the whole chart; other bits of the report's flags
    // are not listed in this column.
    const uint32_t chartFlags =
        r.flags & (ZR_SDK_IQ_FLAG_SMALL_CHART | ZR_SDK_IQ_FLAG_TILTED | ZR_SDK_IQ_FLAG_RESAMPLED);
    line += CsvField(ok ? FlagNames(chartFlags, ";") : "") + ",";
    if (ok) {
        char t[32];
        snprintf(t, sizeof t, "%g", r.modulation_threshold);
        line += t;
    }
    line += "," + CsvField(MessageOf(m));
    // How the finder framed the chart; empty when it did not run or found nothing.
    const ZR_SDK_IQ_FrameReport& f = r.frame;
    // Both branches write seven commas, one before each of the seven frame columns from turn_deg
    // to tilt_deg.
    if (m.readError.empty() && f.found != 0) {
        char buf[160];
        snprintf(buf, sizeof buf, ",%u,%u,%u,%u,%u,%.6f,%.3f", 90u * f.turn, f.rect.x, f.rect.y,
                 f.rect.width, f.rect.height, f.scale, f.tilt_degrees);
        line += buf;
    } else {
        line += ",,,,,,,";
    }
    // The levelling undone, and the advice as one field (sentences joined by a space).
    std::string advice;
    for (const std::string& a : Advice(r)) advice += (advice.empty() ? "" : " ") + a;
    if (m.readError.empty() && f.levelled != 0) {
        char buf[32];
        // The first comma opens the levelling column and the last one opens the advice column,
        // which is why the other branch writes two.
        snprintf(buf, sizeof buf, ",%.3f,", f.levelled_degrees);
        line += buf;
    } else {
        line += ",,";
    }
    line += CsvField(m.readError.empty() ? advice : "");
    return line + "\r\n";
}

// The widths, 32 and three times 8, must stay equal to those in TableRow for the columns to line
// up.
std::string TableHeader() {
    char buf[256];
    snprintf(buf, sizeof buf, "%-32s %8s %8s %8s  %s\n", "FILE", "UPRIGHT", "QUARTER", "DIAGONAL",
             "RESULT");
    return buf;
}

namespace {

// Gives an empty string when wedges were not asked for or no chart was found, so TableRow can
// append the result without a check. The heading and the rows repeat the same widths in two
// formats, to be changed together.
std::string WedgeRows(const ZR_SDK_IQ_Report& r, bool wedges) {
    if (!wedges || r.chart_found == 0) return "";
    char buf[512];
    snprintf(buf, sizeof buf, "    %-9s %-6s %-20s %6s %6s %6s %6s %7s  %-12s %6s  %s\n", "GROUP",
             "LINES", "TRACK", "START", "LOSS", "END", "VALUE", "READING", "READOUT", "MODLIM",
             "VERDICT");
    std::string out = buf;
    for (const ZR_SDK_IQ_WedgeReport& w : r.wedges) {
        const std::string value = w.has_value != 0 ? std::to_string(w.value) : "-";
        const std::string limit = w.has_modulation_limit != 0
                                      ? std::to_string(static_cast<uint32_t>(w.modulation_limit))
                                      : "-";
        snprintf(buf, sizeof buf, "    %-9s %-6u %-20s %6u %6u %6u %6s %7.1f  %-12s %6s  %s (%s)\n",
                 GroupName(w.group), w.lines, w.track, w.start_row, w.first_loss_row, w.end_row,
                 value.c_str(), w.reading, w.readout, limit.c_str(), w.verdict, w.verdict_reason);
        out += buf;
    }
    return out;
}

}  // namespace

// Gives two lines for a measured input, the values and below them the verdicts, and one line with
// the reason and message for others. Wedge rows can follow in both cases: a chart whose groups
// gave no reading still shows them, as its message promises.
std::string TableRow(const Measured& m, bool wedges) {
    const ZR_SDK_IQ_Report& r = m.report;
    const bool ok = Measuring(m) && !NoGroupRead(m);
    std::string name = Printable(m.path);
    // Keeps the end of a long path, where the file name is: 40 characters become "..." and the
    // last 29, which fills the 32 of the column.
    if (name.size() > 32) name = "..." + name.substr(name.size() - 29);
    char buf[512];
    if (ok) {
        // Flags per group, then those of the whole chart.
        std::string flags;
        for (uint32_t g = 0; g < 3; ++g) {
            // The resampled flag is taken out here because the chart's part below lists it, so it
            // is not repeated for each group.
            const std::string f =
                FlagNames(r.group_flags[g] & ~uint32_t{ZR_SDK_IQ_FLAG_RESAMPLED}, ",");
            if (!f.empty())
                flags += std::string(flags.empty() ? "" : "; ") + GroupName(g) + " " + f;
        }
        const std::string chart =
            FlagNames(r.flags & (ZR_SDK_IQ_FLAG_SMALL_CHART | ZR_SDK_IQ_FLAG_TILTED |
                                 ZR_SDK_IQ_FLAG_RESAMPLED),
                      ",");
        // Groups and chart are parted by a semicolon and flags within a part by commas, as in
        // "measured [upright lower_bound; tilted]".
        if (!chart.empty()) flags += (flags.empty() ? "" : "; ") + chart;
        std::string result = "measured";
        if (!flags.empty()) result += " [" + flags + "]";
        if (r.frame.reframed != 0) result += " (" + FrameText(r) + ")";
        if (r.regions_given != 0) result += " (regions given)";
        snprintf(buf, sizeof buf, "%-32s %8s %8s %8s  %s\n", name.c_str(), ValueText(r, 0).c_str(),
                 ValueText(r, 1).c_str(), ValueText(r, 2).c_str(), result.c_str());
        std::string out = buf;
        // The verdict on each value, and for a disputed one where the lines fade.
        std::string verdicts[3];
        for (uint32_t g = 0; g < 3; ++g) {
            verdicts[g] = r.group_verdicts[g];
            // A disputed value carries its limit after a colon, as in "disputed:12", or
            // "disputed:-" when the group has none.
            if (strcmp(r.group_verdicts[g], "disputed") == 0) {
                const std::string l = LimitText(r, g);
                verdicts[g] = "disputed:" + (l.empty() ? std::string("-") : l);
            }
        }
        snprintf(buf, sizeof buf, "%-32s %8s %8s %8s  %s\n", "", verdicts[0].c_str(),
                 verdicts[1].c_str(), verdicts[2].c_str(), "verdict[:modulation limit]");
        out += buf;
        return out + WedgeRows(r, wedges);
    } else {
        snprintf(buf, sizeof buf, "%-32s %8s %8s %8s  %s: %s\n", name.c_str(), "-", "-", "-",
                 ReasonOf(m).c_str(), MessageOf(m).c_str());
    }
    return buf + WedgeRows(r, wedges);
}

// Empty for an input that could not be decoded. Each sentence ends its own line, so the text can
// be printed straight after TableRow's.
std::string AdviceText(const Measured& m) {
    std::string out;
    if (!m.readError.empty()) return out;
    for (const std::string& a : Advice(m.report)) out += "    advice: " + a + "\n";
    return out;
}

}  // namespace zriq
