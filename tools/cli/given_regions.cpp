// given_regions.cpp - the six wedge regions of a chart given by hand.
#include "given_regions.h"

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace zriq {

namespace {

using Json = nlohmann::json;

// A whole number from 0 to 2^32 - 1 at `key` of `obj`; false with a sentence otherwise.
bool Field(const Json& obj, const char* key, const std::string& where, uint32_t* out,
           std::string* error) {
    const auto it = obj.find(key);
    if (it == obj.end()) {
        *error = where + " has no \"" + key + "\"";
        return false;
    }
    // is_number_integer holds for signed and unsigned integers but not for 5.0, which is a float
    // and is refused. The signed read also catches unsigned values of 2^63 and above, because they
    // turn negative in an int64_t.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 ||
        (it->is_number_unsigned() ? it->get<uint64_t>() : uint64_t(it->get<int64_t>())) >
            0xFFFFFFFFu) {
        *error = where + ": \"" + key + "\" is not a whole number from 0 to 4294967295";
        return false;
    }
    *out = static_cast<uint32_t>(it->get<uint64_t>());
    return true;
}

}  // namespace

// Everything is gathered in locals and copied to `options` only once the whole document has
// passed, so a failed parse leaves `options` as the caller had it and sets only `error`.
bool ParseRegions(const std::string& text, ZR_SDK_IQ_ReportOptions* options, std::string* error) {
    // With exceptions switched off, a syntax error comes back as a discarded value to test for.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    // The order matters: operator[] on a non-const object would insert a missing key as null, so
    // contains is asked first.
    if (!doc.is_object() || !doc.contains("regions") || !doc["regions"].is_array()) {
        *error = "no \"regions\" array";
        return false;
    }
    bool seen[6] = {false, false, false, false, false, false};
    ZR_SDK_IQ_Rect regions[6] = {};
    for (const Json& r : doc["regions"]) {
        if (!r.is_object()) {
            *error = "a region is not an object";
            return false;
        }
        uint32_t group = 0;
        uint32_t wedge = 0;
        if (!Field(r, "group", "a region", &group, error) ||
            !Field(r, "wedge", "a region", &wedge, error)) {
            return false;
        }
        if (group > 2 || wedge > 1) {
            *error = "a region's group is 0, 1 or 2 and its wedge 0 or 1";
            return false;
        }
        const std::string where =
            "the region of group " + std::to_string(group) + " wedge " + std::to_string(wedge);
        // Slots run 0 to 5, so group 2 wedge 1 gives 2 * 2 + 1 = 5. The range check above keeps
        // the index inside both arrays.
        const uint32_t slot = group * 2 + wedge;
        if (seen[slot]) {
            *error = where + " is given twice";
            return false;
        }
        ZR_SDK_IQ_Rect& rect = regions[slot];
        if (!Field(r, "x", where, &rect.x, error) || !Field(r, "y", where, &rect.y, error) ||
            !Field(r, "width", where, &rect.width, error) ||
            !Field(r, "height", where, &rect.height, error)) {
            return false;
        }
        if (rect.width == 0 || rect.height == 0) {
            *error = where + " is empty";
            return false;
        }
        seen[slot] = true;
    }
    // With duplicates refused above, this finds the lowest gap. Slot 3, for example, is reported
    // as group 1 wedge 1.
    for (uint32_t slot = 0; slot < 6; ++slot) {
        if (!seen[slot]) {
            *error = "no region for group " + std::to_string(slot / 2) + " wedge " +
                     std::to_string(slot % 2) + " (six are needed)";
            return false;
        }
    }
    if (!doc.contains("bar") || !doc["bar"].is_object()) {
        *error = "no \"bar\" object: its height sets the chart's scale";
        return false;
    }
    const Json& b = doc["bar"];
    ZR_SDK_IQ_Rect bar = {0, 0, 0, 0};
    if (!Field(b, "height", "the bar", &bar.height, error)) return false;
    if (bar.height == 0) {
        *error = "the bar's height is 0";
        return false;
    }
    // left and top land in the rectangle's x and y. A key that is absent leaves its 0 in place,
    // while one that is present with a bad value still fails the parse.
    const char* optional[3] = {"left", "top", "width"};
    uint32_t* into[3] = {&bar.x, &bar.y, &bar.width};
    for (int k = 0; k < 3; ++k) {
        if (b.contains(optional[k]) && !Field(b, optional[k], "the bar", into[k], error)) {
            return false;
        }
    }
    // Nothing can fail from here on, so the three fields change together.
    options->regions_given = 1;
    for (uint32_t slot = 0; slot < 6; ++slot) options->regions[slot] = regions[slot];
    options->bar = bar;
    return true;
}

bool ReadRegions(const std::string& path, ZR_SDK_IQ_ReportOptions* options, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    // The parser knows nothing of the file, so the path is put in front of its sentence here.
    if (!ParseRegions(text, options, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace zriq
