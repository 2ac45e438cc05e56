// given_regions.h - the six wedge regions of a chart given by hand (zriq measure --regions).
#ifndef ZRIQ_GIVEN_REGIONS_H
#define ZRIQ_GIVEN_REGIONS_H

#include <string>

#include "zr_sdk_iq_report.h"

namespace zriq {

// Reads a regions file into `options` (regions_given, regions, bar):
//   {"regions": [{"group": 0, "wedge": 0, "x": .., "y": .., "width": .., "height": ..}, ...],
//    "bar": {"left": .., "top": .., "width": .., "height": ..}}
// Six regions, one per group (0 to 2) and wedge (0 the 9-line, 1 the 5-line), in the form
// `zriq measure --json` gives a wedge's "region"; the bar as it gives "bar" (its height
// required: it sets the chart's scale; left, top and width, optional, place the box the ink
// level is read in). false, with a sentence in `error`, for anything else.
bool ReadRegions(const std::string& path, ZR_SDK_IQ_ReportOptions* options, std::string* error);

// Parses the text of a regions file as ReadRegions does.
bool ParseRegions(const std::string& text, ZR_SDK_IQ_ReportOptions* options, std::string* error);

}  // namespace zriq

#endif  // ZRIQ_GIVEN_REGIONS_H
