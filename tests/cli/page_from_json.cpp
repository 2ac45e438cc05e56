// page_from_json.cpp - the HTML page and the limits for a saved JSON document, as zriq
// measure builds them for its own: lets the tests show the page and the limits on reports
// that carry fields a run may not give (verdicts, modulation curves, advice).
//
//   page_from_json DOC.json OUT.html [LIMITS.json [PIXEL_PITCH_UM]]
//
// With limits, prints the document with `pass` added (and lp/mm with a pitch) on stdout.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "html_report.h"
#include "out_file.h"
#include "unit_limits.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: page_from_json DOC.json OUT.html [LIMITS.json [PITCH_UM]]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    zriq::Limits limits;
    std::string error;
    if (argc > 3 && !zriq::ReadLimits(argv[3], &limits, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const double pitch = argc > 4 ? atof(argv[4]) : 0;
    for (auto& f : doc["files"]) {
        if (pitch > 0) zriq::AddLinePairsPerMm(pitch, &f);
        if (limits.given) {
            f["serial"] = zriq::SerialOf(limits, "", f.value("file", ""));
            zriq::ApplyLimits(limits, &f);
        }
    }
    zriq::AddSummaryCounts(doc["files"], limits.given, &doc["summary"]);
    const std::string page = zriq::HtmlReport(doc, {});
    error = zriq::WriteWhole(argv[2], std::vector<uint8_t>(page.begin(), page.end()), true, {});
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    printf("%s\n",
           doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return 0;
}
