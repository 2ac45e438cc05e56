// html_report.h - the measurements of a run as one self-contained HTML page.
//
// The page is built from the document `zriq measure --json` prints (every field read
// optionally, so fields a newer report carries appear once they exist). It fetches nothing:
// pictures are data: URIs, plots inline SVG, the style and the one small script inline and
// allowed by their hashes in a Content-Security-Policy that forbids every other load.
#ifndef ZRIQ_HTML_REPORT_H
#define ZRIQ_HTML_REPORT_H

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zriq {

// A picture shown in the page: its bytes as stored (JPEG or PNG) and its size.
struct PagePicture {
    std::string mime;  // "image/jpeg" or "image/png"; empty: no picture
    std::string bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The annotated PNG at `pngPath` for the page: read back, shrunk by a whole factor so that
// its longer side is at most `maxSide` pixels, stored as a JPEG. False (with `error`) when it
// cannot be read.
bool PictureForPage(const std::string& pngPath, uint32_t maxSide, PagePicture* out,
                    std::string* error);

// Text as HTML character data or attribute value: & < > " ' escaped, bytes that are not
// UTF-8 replaced by U+FFFD, control characters but tab and newline dropped.
std::string HtmlEscape(const std::string& s);

// The page for `doc` (the JSON document; pictures[i] belongs to doc["files"][i]).
std::string HtmlReport(const nlohmann::ordered_json& doc, const std::vector<PagePicture>& pictures);

// The inline style and script and the policy that names their hashes (for the tests).
const char* HtmlStyle();
const char* HtmlScript();
const char* HtmlPolicy();

}  // namespace zriq

#endif  // ZRIQ_HTML_REPORT_H
