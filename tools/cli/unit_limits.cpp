// unit_limits.cpp - pass or fail against limits, serials, line pairs per millimetre, batch counts.
#include "unit_limits.h"

#include <math.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace zriq {

using Json = nlohmann::ordered_json;

namespace {

// The index g used throughout is a position in this array: 0 upright, 1 quarter, 2 diagonal. The
// arrays in Limits, the report's "groups" array and the CSV columns all follow the same order, so
// a change here has to be made in each of them.
const char* const kGroups[3] = {"upright", "quarter", "diagonal"};
const char* const kVerdicts[] = {"confirmed", "lower_bound", "disputed", "not_measured"};
constexpr size_t kMaxLimitsBytes = 1 << 20;

// Returns a pointer into j, or null when j is not an object or lacks the key, so lookups can be
// chained without exceptions. An ordered_json object keeps its members in a vector, so adding a
// key to it can move them: a pointer obtained here must not be used after its parent object gains
// a key.
const Json* Field(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Ten significant digits without trailing zeros, so a limit of 1000.0 reads "1000" in a failure
// sentence and 0.25 stays "0.25".
std::string Num(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Two decimals, halves away from zero: 41.666 becomes 41.67.
double Round2(double v) { return round(v * 100.0) / 100.0; }

// A number for every group, or an object naming some groups.
bool ReadPerGroup(const Json& j, const char* key, bool has[3], double v[3], std::string* error) {
    // Checks one number; g is the group to name in the error, or -1 when a single number stands
    // for all groups. The type test comes first because get<double>() throws on a value that is
    // not a number.
    auto one = [&](const Json& x, int g) {
        if (!x.is_number() || !std::isfinite(x.get<double>()) || x.get<double>() < 0) {
            *error = std::string("\"") + key + "\"" +
                     (g >= 0 ? std::string(".") + kGroups[g] : "") +
                     " must be a number of at least 0";
            return false;
        }
        return true;
    };
    if (j.is_number()) {
        if (!one(j, -1)) return false;
        // One number sets all three groups, just as an object naming each of them with that value
        // would.
        for (int g = 0; g < 3; ++g) has[g] = true, v[g] = j.get<double>();
        return true;
    }
    if (!j.is_object()) {
        *error = std::string("\"") + key +
                 "\" must be a number or an object with \"upright\", \"quarter\", \"diagonal\"";
        return false;
    }
    // Groups the object leaves out keep has[g] false and so are not checked later. Entries before
    // a bad one have already been stored when this returns false, which is harmless because
    // ParseLimits fills a local Limits and drops it on failure.
    for (auto it = j.begin(); it != j.end(); ++it) {
        int g = 0;
        while (g < 3 && it.key() != kGroups[g]) ++g;
        if (g == 3) {
            *error = std::string("\"") + key + "\" names \"" + it.key() +
                     "\"; the groups are \"upright\", \"quarter\", \"diagonal\"";
            return false;
        }
        if (!one(it.value(), g)) return false;
        has[g] = true;
        v[g] = it.value().get<double>();
    }
    return true;
}

// Appends to *out and does not clear it, so the caller passes a list that is still empty. An empty
// array is refused because an empty list in Limits means that any verdict is accepted.
bool ReadVerdictList(const Json& j, const std::string& where, std::vector<std::string>* out,
                     std::string* error) {
    if (!j.is_array() || j.empty()) {
        *error = where + " must be a list of one or more verdicts";
        return false;
    }
    for (const Json& v : j) {
        bool known = false;
        for (const char* k : kVerdicts)
            known = known || (v.is_string() && v.get<std::string>() == k);
        // Entries that are not strings end up here too; dump() prints them as JSON, so a stray 5
        // is quoted back as 5 and a misspelt verdict with its quotation marks.
        if (!known) {
            *error = where + " names " + v.dump() +
                     "; the verdicts are \"confirmed\", \"lower_bound\", \"disputed\", "
                     "\"not_measured\"";
            return false;
        }
        out->push_back(v.get<std::string>());
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The picture height in pixels the values are per.
double PictureHeight(const Json& file) {
    // The turned size counts only when "found" is true and its height is a number; otherwise the
    // file's own height is used. 0 means that no height is known, and AddLinePairsPerMm then adds
    // no converted values.
    const Json* frame = Field(file, "frame");
    const Json* found = frame != nullptr ? Field(*frame, "found") : nullptr;
    const Json* turned = frame != nullptr ? Field(*frame, "turned_size") : nullptr;
    const Json* h = turned != nullptr ? Field(*turned, "height") : nullptr;
    if (found != nullptr && found->is_boolean() && found->get<bool>() && h != nullptr &&
        h->is_number()) {
        return h->get<double>();
    }
    const Json* fh = Field(file, "height");
    return fh != nullptr && fh->is_number() ? fh->get<double>() : 0;
}

std::string CsvCell(const Json* j) {
    // A missing field and a JSON null both give an empty cell, so the row keeps its number of
    // columns.
    if (j == nullptr || j->is_null()) return "";
    if (j->is_boolean()) return j->get<bool>() ? "true" : "false";
    if (j->is_number()) return j->dump();
    // Arrays and objects are written as their JSON text, which then goes through the same quoting
    // as a string.
    std::string s = j->is_string() ? j->get<std::string>() : j->dump();
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    // Quotes the cell and doubles the quotation marks inside it: a,"b" becomes "a,""b""".
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Finds a group by its position in the "groups" array, not by a name inside it; null when the
// array is missing or too short.
const Json* Group(const Json& file, int g) {
    const Json* groups = Field(file, "groups");
    if (groups == nullptr || !groups->is_array() || groups->size() <= static_cast<size_t>(g)) {
        return nullptr;
    }
    return &(*groups)[static_cast<size_t>(g)];
}

}  // namespace

// The lp/mm limits are compared with "value_lp_mm", which AddLinePairsPerMm writes from a pixel
// pitch. Without that step each of these limits would fail as not measured.
bool Limits::NeedsPixelPitch() const {
    for (int g = 0; g < 3; ++g) {
        if (hasMinLp[g] || hasMaxLp[g]) return true;
    }
    return false;
}

bool ReadLimits(const std::string& path, Limits* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the limits file " + path;
        return false;
    }
    std::string text;
    // Reads at most one byte more than the limit. That extra byte is how ParseLimits recognises a
    // file that is too large, without the whole of it being loaded.
    text.resize(kMaxLimitsBytes + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
    // badbit means a real read error.
    if (in.bad()) {
        *error = "cannot read the limits file " + path;
        return false;
    }
    return ParseLimits(text, path, out, error);
}

bool ParseLimits(const std::string& text, const std::string& path, Limits* out,
                 std::string* error) {
    if (text.size() > kMaxLimitsBytes) {
        *error = path + " is larger than a limits file can be (1 MiB)";
        return false;
    }
    // Everything is collected in a local object and moved to *out at the very end, so a failed
    // parse leaves the caller's limits untouched.
    Limits l;
    try {
        l.source = Json::parse(text, nullptr, true, true);
    } catch (const Json::parse_error& e) {
        *error = path + " is not valid JSON: " + e.what();
        return false;
    }
    std::string why;
    auto fail = [&](const std::string& w) {
        *error = path + ": " + w;
        return false;
    };
    if (!l.source.is_object()) return fail("the limits must be a JSON object");
    bool any = false;
    for (auto it = l.source.begin(); it != l.source.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        if (k == "min" || k == "max" || k == "min_lp_mm" || k == "max_lp_mm") {
            // The two selections must name the same kind of limit, since has[g] tells whether
            // val[g] means anything.
            bool* has = k == "min"         ? l.hasMin
                        : k == "max"       ? l.hasMax
                        : k == "min_lp_mm" ? l.hasMinLp
                                           : l.hasMaxLp;
            double* val = k == "min"         ? l.min
                          : k == "max"       ? l.max
                          : k == "min_lp_mm" ? l.minLp
                                             : l.maxLp;
            if (!ReadPerGroup(v, k.c_str(), has, val, &why)) return fail(why);
            any = true;
        } else if (k == "verdicts") {
            // A single list is read once per group, so each group gets its own copy and
            // ApplyLimits needs no special case for a shared list.
            if (v.is_array()) {
                for (int g = 0; g < 3; ++g) {
                    if (!ReadVerdictList(v, "\"verdicts\"", &l.verdicts[g], &why)) return fail(why);
                }
            } else if (v.is_object()) {
                for (auto g = v.begin(); g != v.end(); ++g) {
                    int gi = 0;
                    while (gi < 3 && g.key() != kGroups[gi]) ++gi;
                    if (gi == 3) {
                        return fail("\"verdicts\" names \"" + g.key() +
                                    "\"; the groups are \"upright\", \"quarter\", \"diagonal\"");
                    }
                    if (!ReadVerdictList(g.value(), "\"verdicts\"." + g.key(), &l.verdicts[gi],
                                         &why)) {
                        return fail(why);
                    }
                }
            } else {
                return fail(
                    "\"verdicts\" must be a list of verdicts or an object of such lists by group");
            }
            any = true;
        } else if (k == "serial_pattern") {
            if (!v.is_string()) return fail("\"serial_pattern\" must be a string");
            l.serialPattern = v.get<std::string>();
            // Perl's shorthands would match their letter: refused rather than never matching.
            for (size_t i = 0; i + 1 < l.serialPattern.size(); ++i) {
                if (l.serialPattern[i] != '\\') continue;
                if (strchr("dDwWsS", l.serialPattern[i + 1]) != nullptr) {
                    return fail(std::string("\"serial_pattern\" uses \\") + l.serialPattern[i + 1] +
                                ", which a POSIX extended regular expression does not have "
                                "(write [0-9], [[:alnum:]_] or [[:space:]])");
                }
                // Steps over the escaped character so that it is not taken for the start of
                // another escape. In the pattern \\d the first backslash escapes the second, and
                // the d after them is a plain letter that must not be refused.
                ++i;
            }
            regex_t re;
            // A trial compile, so that a bad pattern is reported when the limits are read and not
            // once per picture. The compiled form is freed again; SerialOf compiles the stored
            // string itself.
            const int rc = regcomp(&re, l.serialPattern.c_str(), REG_EXTENDED);
            if (rc != 0) {
                char buf[256];
                regerror(rc, &re, buf, sizeof buf);
                return fail("\"serial_pattern\" is not a regular expression: " + std::string(buf));
            }
            regfree(&re);
        } else {
            return fail(
                "unknown key \"" + k +
                "\" (the keys are min, max, min_lp_mm, max_lp_mm, verdicts, serial_pattern)");
        }
    }
    // A serial pattern alone does not count as a limit, because with nothing to check every
    // measured file would pass.
    if (!any) return fail("no limit given (min, max, min_lp_mm, max_lp_mm or verdicts)");
    for (int g = 0; g < 3; ++g) {
        // Compared only where a group has both bounds; equal bounds are allowed and demand that
        // exact value. The plain and lp/mm bounds are not compared with each other, as the
        // conversion depends on the picture height of each file.
        if (l.hasMin[g] && l.hasMax[g] && l.min[g] > l.max[g]) {
            return fail(std::string("the minimum of ") + kGroups[g] + " is above its maximum");
        }
        if (l.hasMinLp[g] && l.hasMaxLp[g] && l.minLp[g] > l.maxLp[g]) {
            return fail(std::string("the lp/mm minimum of ") + kGroups[g] +
                        " is above its maximum");
        }
    }
    l.given = true;
    *out = std::move(l);
    return true;
}

std::string SerialOf(const Limits& limits, const std::string& given, const std::string& path) {
    if (!given.empty()) return given;
    const std::string base = BaseName(path);
    if (!limits.serialPattern.empty()) {
        regex_t re;
        if (regcomp(&re, limits.serialPattern.c_str(), REG_EXTENDED) != 0) return "";
        // Slot 0 receives the whole match and slot 1 the first parenthesised group.
        regmatch_t m[2];
        const bool found = regexec(&re, base.c_str(), 2, m, 0) == 0;
        regfree(&re);
        if (!found) return "";
        // rm_so is -1 when the pattern has no group or the group took no part in the match; the
        // whole match is used then. With SN([0-9]+) the name SN0042_a.jpg gives 0042, with
        // SN[0-9]+ it gives SN0042.
        const regmatch_t& g = m[1].rm_so >= 0 ? m[1] : m[0];
        return base.substr(static_cast<size_t>(g.rm_so), static_cast<size_t>(g.rm_eo - g.rm_so));
    }
    const size_t dot = base.rfind('.');
    // Only the last extension is cut: a.b.jpg gives a.b. A dot in first place is not an extension,
    // so .raw stays whole.
    return dot != std::string::npos && dot > 0 ? base.substr(0, dot) : base;
}

// Has to run before ApplyLimits and before the CSV and table functions, which read the lp/mm
// fields written here.
void AddLinePairsPerMm(double pitchUm, Json* file) {
    const double height = PictureHeight(*file);
    (*file)["pixel_pitch_um"] = pitchUm;
    // Written as a negation so that NaN is turned away along with zero and negative heights; the
    // conversion below divides by this height.
    if (!(height > 0)) return;
    const double mm = height * pitchUm / 1000.0;
    (*file)["picture_height_mm"] = Round2(mm);
    // Lines per picture height are line widths: two of them make a line pair.
    auto lpmm = [&](const Json* v) {
        // For example 4000 pixels at 1.5 um make 6 mm, and a value of 3000 becomes 3000 / 2 / 6 =
        // 250 lp/mm. A value that is missing or not a number becomes null, which later shows as an
        // empty CSV cell or a dash in the table.
        return v != nullptr && v->is_number() ? Json(Round2(v->get<double>() / 2.0 / mm))
                                              : Json(nullptr);
    };
    // Looked up only after the two fields above were added, since adding keys to the file object
    // can move its members. For the same reason the result is built in a separate object before it
    // is stored.
    const Json* values = Field(*file, "values");
    if (values == nullptr) return;
    Json out = Json::object();
    for (const char* g : kGroups) out[g] = lpmm(Field(*values, g));
    (*file)["values_lp_mm"] = out;
    Json* groups = file->contains("groups") ? &(*file)["groups"] : nullptr;
    if (groups == nullptr || !groups->is_array()) return;
    for (Json& g : *groups) {
        g["value_lp_mm"] = lpmm(Field(g, "value"));
        if (Field(g, "modulation_limit") != nullptr) {
            g["modulation_limit_lp_mm"] = lpmm(Field(g, "modulation_limit"));
        }
    }
}

// Each unmet limit adds one sentence to the failures, and the file passes exactly when there are
// none. The plain and lp/mm limits, both bounds and the verdicts are all checked without stopping
// at the first failure, so the report lists them together.
bool ApplyLimits(const Limits& l, Json* file) {
    Json failures = Json::array();
    const Json* result = Field(*file, "result");
    const bool measured = result != nullptr && result->is_string() && *result == "measured";
    if (!measured) {
        const Json* reason = Field(*file, "reason");
        failures.push_back("not measured (" +
                           (reason != nullptr && reason->is_string() ? reason->get<std::string>()
                                                                     : std::string("no reason")) +
                           ")");
    }
    // Stays null for a file that was not measured: its groups are not evaluated and get no "pass",
    // and the one failure above decides the result. The contains() test keeps operator[] from
    // adding an empty "groups" to the report.
    Json* groups = measured && file->contains("groups") ? &(*file)["groups"] : nullptr;
    for (int g = 0; g < 3 && groups != nullptr && groups->is_array(); ++g) {
        if (groups->size() <= static_cast<size_t>(g)) break;
        Json& gj = (*groups)[static_cast<size_t>(g)];
        const std::string name = kGroups[g];
        bool pass = true;
        // Checks one bound of the current group. A missing or null value fails a minimum and a
        // maximum alike, and a value equal to the limit passes. The lp/mm figures were already
        // rounded to two decimals, so a result of 41.666 is compared as 41.67.
        auto check = [&](bool has, double limit, const char* key, bool isMin, const char* unit) {
            if (!has) return;
            const Json* v = Field(gj, key);
            if (v == nullptr || !v->is_number()) {
                failures.push_back(name + " not measured (" + (isMin ? "minimum " : "maximum ") +
                                   Num(limit) + unit + ")");
                pass = false;
            } else if (isMin ? v->get<double>() < limit : v->get<double>() > limit) {
                failures.push_back(name + " " + Num(v->get<double>()) + unit +
                                   (isMin ? " below the minimum " : " above the maximum ") +
                                   Num(limit) + unit);
                pass = false;
            }
        };
        check(l.hasMin[g], l.min[g], "value", true, "");
        check(l.hasMax[g], l.max[g], "value", false, "");
        check(l.hasMinLp[g], l.minLp[g], "value_lp_mm", true, " lp/mm");
        check(l.hasMaxLp[g], l.maxLp[g], "value_lp_mm", false, " lp/mm");
        // An empty list means that no verdict was asked for. Otherwise a group without a verdict
        // fails as "not reported".
        if (!l.verdicts[g].empty()) {
            const Json* v = Field(gj, "verdict");
            std::string allowed;
            for (const std::string& a : l.verdicts[g]) allowed += (allowed.empty() ? "" : ", ") + a;
            bool ok = false;
            if (v != nullptr && v->is_string()) {
                for (const std::string& a : l.verdicts[g]) ok = ok || *v == a;
            }
            if (!ok) {
                failures.push_back(name + " verdict " +
                                   (v != nullptr && v->is_string() ? v->get<std::string>()
                                                                   : std::string("not reported")) +
                                   ", not " + allowed);
                pass = false;
            }
        }
        gj["pass"] = pass;
    }
    // A group's pass is cleared wherever a failure is added for it, so the file's result and those
    // of its groups agree.
    const bool pass = failures.empty();
    (*file)["pass"] = pass;
    (*file)["limit_failures"] = failures;
    return pass;
}

void AddSummaryCounts(const Json& files, bool limits, Json* summary) {
    std::map<std::string, size_t> byResult, byReason;
    std::map<std::string, size_t> byVerdict[3];
    bool verdicts = false;
    size_t passed = 0;
    for (const Json& f : files) {
        const Json* r = Field(f, "result");
        const Json* why = Field(f, "reason");
        // A file without a usable result is counted as "unknown", so these counts add up to the
        // number of files.
        ++byResult[r != nullptr && r->is_string() ? r->get<std::string>() : "unknown"];
        ++byReason[why != nullptr && why->is_string() ? why->get<std::string>() : "unknown"];
        for (int g = 0; g < 3; ++g) {
            const Json* gj = Group(f, g);
            const Json* v = gj != nullptr ? Field(*gj, "verdict") : nullptr;
            if (v != nullptr && v->is_string()) {
                ++byVerdict[g][v->get<std::string>()];
                verdicts = true;
            }
        }
        const Json* p = Field(f, "pass");
        if (p != nullptr && p->is_boolean() && p->get<bool>()) ++passed;
    }
    auto object = [](const std::map<std::string, size_t>& m) {
        Json o = Json::object();
        for (const auto& e : m) o[e.first] = e.second;
        return o;
    };
    (*summary)["by_result"] = object(byResult);
    (*summary)["by_reason"] = object(byReason);
    // Left out when no file carried a verdict. Otherwise all three groups are listed, a group
    // without any as an empty object.
    if (verdicts) {
        Json v = Json::object();
        for (int g = 0; g < 3; ++g) v[kGroups[g]] = object(byVerdict[g]);
        (*summary)["by_verdict"] = v;
    }
    // A file without a true "pass" counts as failed, so the two numbers add up to the batch size.
    // They only make sense after ApplyLimits has run on the files.
    if (limits) {
        (*summary)["passed"] = passed;
        (*summary)["failed"] = files.size() - passed;
    }
}

// Must match StationCsvFields column for column: three columns with a pitch, then five with
// limits. Both functions need the same two flags for a given table.
std::string StationCsvHeader(bool pitch, bool limits) {
    std::string h;
    if (pitch) h += ",upright_lp_mm,quarter_lp_mm,diagonal_lp_mm";
    if (limits) h += ",serial,upright_pass,quarter_pass,diagonal_pass,pass";
    return h;
}

std::string StationCsvFields(const Json& file, bool pitch, bool limits) {
    std::string s;
    if (pitch) {
        const Json* v = Field(file, "values_lp_mm");
        // The comma is added even when there is no value, so a file that could not be converted
        // yields three empty cells and later columns stay in place.
        for (const char* g : kGroups) s += "," + CsvCell(v != nullptr ? Field(*v, g) : nullptr);
    }
    if (limits) {
        s += "," + CsvCell(Field(file, "serial"));
        for (int g = 0; g < 3; ++g) {
            const Json* gj = Group(file, g);
            s += "," + CsvCell(gj != nullptr ? Field(*gj, "pass") : nullptr);
        }
        s += "," + CsvCell(Field(file, "pass"));
    }
    return s;
}

// Returns complete lines, each ending in a newline, or an empty string when neither option adds
// anything.
std::string StationTableLines(const Json& file, bool pitch, bool limits) {
    std::string s;
    if (pitch) {
        const Json* v = Field(file, "values_lp_mm");
        if (v != nullptr) {
            s += "    lp/mm:";
            for (const char* g : kGroups) {
                const Json* x = Field(*v, g);
                char buf[64];
                if (x != nullptr && x->is_number()) {
                    snprintf(buf, sizeof buf, " %s %.2f", g, x->get<double>());
                } else {
                    snprintf(buf, sizeof buf, " %s -", g);
                }
                s += buf;
            }
            s += "\n";
        }
    }
    if (limits) {
        const Json* p = Field(file, "pass");
        // A missing "pass" is shown as FAIL, in line with the way AddSummaryCounts counts it.
        const bool ok = p != nullptr && p->is_boolean() && p->get<bool>();
        const Json* serial = Field(file, "serial");
        s += std::string("    limits: ") + (ok ? "pass" : "FAIL");
        if (serial != nullptr && serial->is_string())
            s += " (serial " + serial->get<std::string>() + ")";
        std::string groups;
        for (int g = 0; g < 3; ++g) {
            const Json* gj = Group(file, g);
            const Json* gp = gj != nullptr ? Field(*gj, "pass") : nullptr;
            // Only groups that were evaluated are named. For a file that was not measured the list
            // stays empty, and the reason appears in the failure sentences below.
            if (gp != nullptr && gp->is_boolean()) {
                groups += std::string(groups.empty() ? "" : ", ") + kGroups[g] + " " +
                          (gp->get<bool>() ? "pass" : "fail");
            }
        }
        if (!groups.empty()) s += ": " + groups;
        const Json* why = Field(file, "limit_failures");
        if (why != nullptr && why->is_array()) {
            for (const Json& w : *why) {
                if (w.is_string()) s += "\n      " + w.get<std::string>();
            }
        }
        s += "\n";
    }
    return s;
}

}  // namespace zriq
