// report_text.h - a report as a table row, a CSV record and a JSON object.
#ifndef ZRIQ_REPORT_TEXT_H
#define ZRIQ_REPORT_TEXT_H

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zr_sdk_iq_report.h"

namespace zriq {

// What the tool knows of one input besides the library's report.
struct Measured {
    std::string path;
    std::string source;              // the file's format: "bmp", "jpeg", "png", "tiff", ...
    std::string reader = "library";  // "library" (its own BMP reader), else decode.h's
    bool decodedInMemory = false;
    uint32_t orientation = 1;  // EXIF orientation applied to a JPEG
    std::string readError;     // the decoder's reason when the input could not be read
    std::string annotation;    // the annotated picture written, if any
    std::string annotationError;
    ZR_SDK_IQ_Report report = {};
};

// "upright", "quarter" or "diagonal".
const char* GroupName(uint32_t group);

// The group's value, or "-" when it was not measured.
std::string ValueText(const ZR_SDK_IQ_Report& report, uint32_t group);

// The group's modulation limit (truncated), or "" when it has none.
std::string LimitText(const ZR_SDK_IQ_Report& report, uint32_t group);

// Names of the flags set in `flags`, joined by `sep` ("" when none).
std::string FlagNames(uint32_t flags, const char* sep);

// A measured input in which none of the three groups gave a reading: reported as no chart
// ("no_group_read", exit 3), never as measured.
bool NoGroupRead(const Measured& m);

// The stable reason of an input: the report's, or "decode_failed" for an input that no
// decoder could read.
std::string ReasonOf(const Measured& m);
std::string MessageOf(const Measured& m);

// How the finder framed the chart, in a line: "frame: as it stands" or "frame: turned 90
// degrees clockwise, 1620x1080 at 537,361, values x1.610", with the tilt.
std::string FrameText(const ZR_SDK_IQ_Report& report);

nlohmann::ordered_json ToJson(const Measured& m);

// The CSV header row (with units) and one record, RFC 4180 quoted, CRLF-terminated.
std::string CsvHeader();
std::string CsvRecord(const Measured& m);

// The readable table: a header, one row per input, and with `wedges` a row per wedge.
std::string TableHeader();
std::string TableRow(const Measured& m, bool wedges);

// The report's advice for the set-up, one sentence each; as table lines ("    advice: ...").
std::vector<std::string> Advice(const ZR_SDK_IQ_Report& report);
std::string AdviceText(const Measured& m);

}  // namespace zriq

#endif  // ZRIQ_REPORT_TEXT_H
