// unit_limits.h - what a test station adds to a report: pass or fail against limits from a file,
// a serial per unit, values in line pairs per millimetre on the sensor, counts of a batch.
//
// Everything here works on the JSON object zriq builds for one file, reading the fields it
// needs optionally (per group `verdict` where the report gives one), so the same evaluation
// holds for every output.
#ifndef ZRIQ_UNIT_LIMITS_H
#define ZRIQ_UNIT_LIMITS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zriq {

// The limits file:
//   {"min": {"upright": 1000, "quarter": 1000, "diagonal": 700},   (or one number for all)
//    "max": {...}, "min_lp_mm": {...}, "max_lp_mm": {...},          (lp/mm: with a pixel pitch)
//    "verdicts": {"upright": ["confirmed", "lower_bound"]},         (or one list for all)
//    "serial_pattern": "SN([0-9]+)"}       (POSIX extended; group 1 of the file name)
struct Limits {
    bool given = false;
    bool hasMin[3] = {}, hasMax[3] = {}, hasMinLp[3] = {}, hasMaxLp[3] = {};
    double min[3] = {}, max[3] = {}, minLp[3] = {}, maxLp[3] = {};
    std::vector<std::string> verdicts[3];  // empty: any verdict
    std::string serialPattern;             // a POSIX extended regular expression
    nlohmann::ordered_json source;         // the file's object, echoed in the JSON document

    bool NeedsPixelPitch() const;
};

// Reads and checks a limits file; false with a sentence naming the fault.
bool ReadLimits(const std::string& path, Limits* out, std::string* error);

// Checks limits given as the text of such a file; `name` stands for the file in the sentence.
bool ParseLimits(const std::string& text, const std::string& name, Limits* out, std::string* error);

// The unit's serial: `given` when not empty, else group 1 (or the whole match) of the limits'
// pattern in the file's base name, else the base name without its extension; "" when the
// pattern does not match.
std::string SerialOf(const Limits& limits, const std::string& given, const std::string& path);

// With a pixel pitch in micrometres: per file `pixel_pitch_um`, `picture_height_mm` and
// `values_lp_mm`, per group `value_lp_mm` (and `modulation_limit_lp_mm` where the group has a
// modulation limit). The picture height is the one the values are per: the turned
// photograph's when the finder framed the chart.
void AddLinePairsPerMm(double pitchUm, nlohmann::ordered_json* file);

// Evaluates the limits on a file: per group `pass`, per file `pass` and `limit_failures`
// (sentences). A file that was not measured fails. Returns the file's `pass`.
bool ApplyLimits(const Limits& limits, nlohmann::ordered_json* file);

// Adds to the summary the counts by result, by reason, by verdict per group (where the files
// carry verdicts) and, with limits, how many passed and failed.
void AddSummaryCounts(const nlohmann::ordered_json& files, bool limits,
                      nlohmann::ordered_json* summary);

// The columns these options add at the end of a CSV row (each starting with a comma), and
// the lines they add under a table row.
std::string StationCsvHeader(bool pitch, bool limits);
std::string StationCsvFields(const nlohmann::ordered_json& file, bool pitch, bool limits);
std::string StationTableLines(const nlohmann::ordered_json& file, bool pitch, bool limits);

}  // namespace zriq

#endif  // ZRIQ_UNIT_LIMITS_H
