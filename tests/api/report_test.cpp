// report_test.cpp - the report tier: same values as the public call, the stages' reasons,
// wedge positions in the photograph, flags, and failed allocations.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"
#include "zr_sdk_iq.h"
#include "zr_sdk_iq_report.h"

namespace {

using iqtest::Chart;

// The helper returns a value, so it cannot use ASSERT; after a failed render it records the
// failure and still returns the picture.
chartgen::Picture Render(const chartgen::ChartOptions& o) {
    chartgen::Picture pic;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &pic, &error)) << error;
    return pic;
}

// Top-down B, G, R rows of a 24-bit BMP file written by the test encoder or the library.
std::vector<uint8_t> PixelsOfBmp(const std::string& path, uint32_t* w, uint32_t* h) {
    // The header is trusted to describe a 24-bit file with a positive height, so this helper suits
    // only files of that form.
    const std::vector<uint8_t> file = iqtest::ReadFileBytes(path);
    *w = iqtest::Le32(file, 18);
    *h = iqtest::Le32(file, 22);
    const size_t offset = iqtest::Le32(file, 10);
    const size_t row = static_cast<size_t>(*w) * 3;
    // BMP rows are padded to a multiple of 4 bytes: a width of 1283 gives 3849 bytes of pixels and
    // a stride of 3852.
    const size_t stride = (row + 3) / 4 * 4;
    std::vector<uint8_t> px(row * *h);
    for (uint32_t r = 0; r < *h; ++r) {
        // The file's last row is the top of the picture, so rows are read from the end, and only
        // the pixel bytes are copied, without the padding.
        memcpy(&px[r * row], &file[offset + static_cast<size_t>(*h - 1 - r) * stride], row);
    }
    return px;
}

// The same pixels with `extra` bytes of junk after every row.
std::vector<uint8_t> Strided(const std::vector<uint8_t>& px, uint32_t w, uint32_t h, size_t extra) {
    const size_t row = static_cast<size_t>(w) * 3;
    // The whole buffer starts as junk and the pixels are laid over it, so code that ignored the
    // stride would read 0xA5 bytes as colors and drift further off with each row.
    std::vector<uint8_t> out((row + extra) * h, 0xA5);
    for (uint32_t r = 0; r < h; ++r) memcpy(&out[r * (row + extra)], &px[r * row], row);
    return out;
}

bool SameLine(const ZR_SDK_IQ_Line& a, const ZR_SDK_IQ_Line& b) {
    // Direction counts: the same segment with its ends swapped is not the same line.
    return a.from.x == b.from.x && a.from.y == b.from.y && a.to.x == b.to.x && a.to.y == b.to.y;
}

// Field by field (padding bytes are not part of a report).
void ExpectSameReport(const ZR_SDK_IQ_Report& a, const ZR_SDK_IQ_Report& b) {
    // Picture size and group values are not compared here; ExpectSameValues checks those itself
    // before it calls this.
    EXPECT_EQ(a.result, b.result);
    EXPECT_STREQ(a.reason, b.reason);
    EXPECT_EQ(a.bar.left, b.bar.left);
    EXPECT_EQ(a.bar.top, b.bar.top);
    EXPECT_EQ(a.bar.width, b.bar.width);
    EXPECT_EQ(a.bar.height, b.bar.height);
    EXPECT_EQ(a.bar.span, b.bar.span);
    EXPECT_EQ(a.flags, b.flags);
    for (uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(testing::Message() << "slot " << k);
        const ZR_SDK_IQ_WedgeReport& x = a.wedges[k];
        const ZR_SDK_IQ_WedgeReport& y = b.wedges[k];
        EXPECT_EQ(memcmp(&x.region, &y.region, sizeof x.region), 0);
        EXPECT_STREQ(x.track, y.track);
        EXPECT_STREQ(x.readout, y.readout);
        EXPECT_EQ(x.start_row, y.start_row);
        EXPECT_EQ(x.first_loss_row, y.first_loss_row);
        EXPECT_EQ(x.end_row, y.end_row);
        // Numbers are compared without a tolerance, because both reports come from the same
        // pixels.
        EXPECT_EQ(x.value, y.value);
        EXPECT_EQ(x.reading, y.reading);
        EXPECT_EQ(x.contrast, y.contrast);
        EXPECT_TRUE(SameLine(x.loss_line, y.loss_line));
    }
}

// What a pixel sink was handed: rows packed, width * 3 bytes each.
struct Kept {
    int calls = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

void KeepPixels(void* user, const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride) {
    Kept* k = static_cast<Kept*>(user);
    k->calls += 1;
    k->width = width;
    k->height = height;
    for (uint32_t r = 0; r < height; ++r) {
        k->bgr.insert(k->bgr.end(), bgr + r * stride, bgr + r * stride + size_t{width} * 3);
    }
}

// The file, the pixels and the public call (its body, IQ_GetResolution) give the same three
// values; the file read once for its pixels too gives the same report, and the pixels.
void ExpectSameValues(const std::string& bmp) {
    uint32_t want[3] = {0, 0, 0};
    ASSERT_EQ(IQ_GetResolution(bmp.c_str(), want), 0);

    ZR_SDK_IQ_Report file;
    ASSERT_EQ(ZR_SDK_IQ_ReportFile(bmp.c_str(), &file), ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_STREQ(file.reason, "measured");
    EXPECT_EQ(file.chart_found, 1);

    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> px = PixelsOfBmp(bmp, &w, &h);
    const std::vector<uint8_t> strided = Strided(px, w, h, 7);
    ZR_SDK_IQ_Report mem;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(strided.data(), w, h, static_cast<size_t>(w) * 3 + 7, &mem),
              ZR_SDK_IQ_REPORT_MEASURED);
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(file.values[g], want[g]) << "group " << g;
        EXPECT_EQ(mem.values[g], want[g]) << "group " << g;
    }
    EXPECT_EQ(file.width, w);
    EXPECT_EQ(file.height, h);
    ExpectSameReport(file, mem);

    Kept kept;
    ZR_SDK_IQ_Report keep;
    ASSERT_EQ(ZR_SDK_IQ_ReportFileKeep(bmp.c_str(), nullptr, KeepPixels, &kept, &keep),
              ZR_SDK_IQ_REPORT_MEASURED);
    ExpectSameReport(file, keep);
    EXPECT_EQ(kept.calls, 1);
    EXPECT_EQ(kept.width, w);
    EXPECT_EQ(kept.height, h);
    EXPECT_TRUE(kept.bgr == px);
}

TEST(Report, ValuesEqualThePublicCallOnRenderedCharts) {
    struct Case {
        uint32_t w, h;
        double blur, noise, scale;
    };
    // The width of 1283 is the one case whose file rows need padding; the other widths give rows
    // that are already multiples of 4 bytes. The last two charts are drawn smaller and larger than
    // the nominal scale.
    const Case cases[] = {
        {1920, 1080, 0.0, 0.0, 1.0}, {1920, 1080, 1.2, 2.0, 1.0},  {1283, 961, 0.6, 1.0, 1.0},
        {800, 600, 2.0, 0.0, 1.0},   {2560, 1440, 0.8, 1.0, 0.95}, {1024, 768, 0.0, 0.0, 1.05},
    };
    iqtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " blur " << c.blur);
        const std::string path = dir.File("chart.bmp");
        iqtest::RenderChartFile(Chart(c.w, c.h, c.blur, c.noise, c.scale), path);
        ExpectSameValues(path);
    }
}

TEST(Report, ValuesEqualThePublicCallOnTheRealPhotograph) {
    const std::string jpg = iqtest::SharedDir() + "/realdata/SFR_ISO12233-2000_EOS10D.jpg";
    // The photograph is optional test data, so its absence skips the test and does not fail it.
    if (!iqtest::FileExists(jpg)) GTEST_SKIP() << "no photograph at " << jpg;
    iqtest::ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    ASSERT_TRUE(iqtest::ConvertToBmp24(jpg, path));
    ExpectSameValues(path);
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(ZR_SDK_IQ_ReportFile(path.c_str(), &r), ZR_SDK_IQ_REPORT_MEASURED);
    // Equal values alone could hide wedges that were lost in both paths, so each wedge must also
    // have been tracked.
    for (const ZR_SDK_IQ_WedgeReport& w : r.wedges) EXPECT_STREQ(w.track, "tracked");
}

// ---- Reasons ----

std::vector<uint8_t> PlainBgr(uint32_t w, uint32_t h, uint8_t v) {
    // The width is widened before multiplying, so the byte count is not computed in 32 bits.
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v);
}

// An upright dark bar of bar-run width in a white frame: found, but refused for its size.
std::vector<uint8_t> UprightBar(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px = PlainBgr(w, h, 255);
    // Multiplying before dividing keeps the bar's height exact: for 1080 rows it starts at row 216
    // and runs 1080 * 324 / 1080 = 324 rows, down to row 539.
    for (uint32_t r = h / 5; r < h / 5 + h * 324 / 1080; ++r) {
        // The bar spans 27 columns left of the middle, the middle column and 27 to its right:
        // columns 933 to 987 at a width of 1920, 55 in all.
        for (uint32_t c = w / 2 - 27; c < w / 2 + 28; ++c) {
            memset(&px[(static_cast<size_t>(r) * w + c) * 3], 20, 3);
        }
    }
    return px;
}

// A leaning bar of plausible size in a frame too narrow for the rest of the chart: the bar is
// accepted, but the anchor window beside it falls off the image's right edge.
std::vector<uint8_t> BarInNarrowFrame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px = PlainBgr(w, h, 255);
    // The sizes are fixed, so the frame has to be at least 410 wide and 450 high; otherwise the
    // painting below would write into a following row or past the buffer.
    const uint32_t top = 150, rows = 300, run = 50, left = 330, lean = 30;
    for (uint32_t r = 0; r < rows; ++r) {
        // The left edge moves evenly from 330 + 30 = 360 in the top row to 330 in the bottom row,
        // so the bar leans right towards the top. Integer division rounds down: row 150 gives 30 *
        // 149 / 299 = 14, so x0 is 344. The subtraction cannot go below zero, since r stays under
        // rows.
        const uint32_t x0 = left + lean * (rows - 1 - r) / (rows - 1);
        for (uint32_t c = x0; c < x0 + run; ++c) {
            memset(&px[(static_cast<size_t>(top + r) * w + c) * 3], 20, 3);
        }
    }
    return px;
}

TEST(Report, RefusedFilesCarryTheReadersReason) {
    iqtest::ScratchDir dir;
    iqtest::WriteFileBytes(dir.File("gif.bmp"), {'G', 'I', 'F', '8', '9', 'a', 0, 0});
    iqtest::WriteFileBytes(dir.File("32.bmp"), iqtest::Bmp32File(8, 8));
    iqtest::BmpHeader topDown;
    topDown.width = 8;
    topDown.height = 0xFFFFFFF8u;
    iqtest::WriteFileBytes(dir.File("topdown.bmp"), iqtest::BuildBmp(topDown, {}));
    iqtest::BmpHeader cut;
    cut.width = 100;
    cut.height = 100;
    cut.imageSize = 100 * 300;
    iqtest::WriteFileBytes(dir.File("cut.bmp"),
                           iqtest::BuildBmp(cut, std::vector<uint8_t>(900, 7)));
    mkdir(dir.File("folder.bmp").c_str(), 0755);
    struct Case {
        std::string file, reason;
        int32_t result;
    };
    const Case cases[] = {
        {"missing.bmp", "file_not_found", ZR_SDK_IQ_REPORT_UNREADABLE},
        {"folder.bmp", "cannot_open", ZR_SDK_IQ_REPORT_UNREADABLE},
        {"gif.bmp", "not_a_bmp", ZR_SDK_IQ_REPORT_UNREADABLE},
        {"32.bmp", "not_24_bit", ZR_SDK_IQ_REPORT_UNREADABLE},
        {"topdown.bmp", "bad_bmp_size", ZR_SDK_IQ_REPORT_UNREADABLE},
        {"cut.bmp", "rows_missing", ZR_SDK_IQ_REPORT_UNREADABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        ZR_SDK_IQ_Report r;
        EXPECT_EQ(ZR_SDK_IQ_ReportFile(path.c_str(), &r), c.result);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_GT(strlen(r.message), 10u);
        EXPECT_EQ(r.chart_found, 0);
        // Read for its pixels too: the same refusal, and no pixels handed over.
        Kept kept;
        ZR_SDK_IQ_Report keep;
        EXPECT_EQ(ZR_SDK_IQ_ReportFileKeep(path.c_str(), nullptr, KeepPixels, &kept, &keep),
                  c.result);
        EXPECT_EQ(keep.reason, c.reason);
        EXPECT_EQ(kept.calls, 0);
        uint32_t results[3] = {7, 7, 7};
        EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 1);
    }
}

TEST(Report, ReadOnlyFileIsRefusedAsTheLibraryRefusesIt) {
    // Root can write to a file whatever its mode bits say, so the refusal could not be provoked.
    if (!iqtest::PermissionsApply()) GTEST_SKIP() << "permissions do not apply to root";
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    iqtest::RenderChartFile(Chart(800, 600), path);
    // The file is a valid chart and stays readable, so the missing write permission is the only
    // ground for refusing it.
    chmod(path.c_str(), 0444);
    ZR_SDK_IQ_Report r;
    EXPECT_EQ(ZR_SDK_IQ_ReportFile(path.c_str(), &r), ZR_SDK_IQ_REPORT_UNREADABLE);
    EXPECT_STREQ(r.reason, "not_writable");
}

TEST(Report, ImagesWithoutAChartCarryTheLocatorsReason) {
    struct Case {
        const char* name;
        uint32_t w, h;
        std::vector<uint8_t> px;
        const char* reason;
    };
    // The first two sizes each miss 640x480 by one pixel in one direction. The third meets that
    // minimum but is too narrow for its height, so it must give a different reason. The remaining
    // cases get past the size checks and stop at successively later steps of the search: no bar, a
    // bar of the wrong shape, and a good bar with no room beside it.
    const Case cases[] = {
        {"639x480", 639, 480, PlainBgr(639, 480, 200), "image_too_small"},
        {"640x479", 640, 479, PlainBgr(640, 479, 200), "image_too_small"},
        {"640x1600", 640, 1600, PlainBgr(640, 1600, 200), "image_too_narrow"},
        {"blank", 1920, 1080, PlainBgr(1920, 1080, 255), "no_reference_bar"},
        {"upright bar", 1920, 1080, UprightBar(1920, 1080), "bar_implausible_size"},
        {"narrow frame", 720, 1000, BarInNarrowFrame(720, 1000), "anchor_outside_image"},
    };
    iqtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZR_SDK_IQ_Report r;
        // The pixels are passed with a tight stride; the encoder adds any padding for the file
        // version, as at width 639, where 1917 bytes become 1920.
        EXPECT_EQ(ZR_SDK_IQ_ReportPixels(c.px.data(), c.w, c.h, static_cast<size_t>(c.w) * 3, &r),
                  ZR_SDK_IQ_REPORT_NO_CHART);
        EXPECT_STREQ(r.reason, c.reason);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        // The same through the file, and the public call refuses it.
        const std::string path = dir.File("x.bmp");
        iqtest::WriteFileBytes(path, iqtest::EncodeBmp24(c.w, c.h, c.px));
        ZR_SDK_IQ_Report f;
        EXPECT_EQ(ZR_SDK_IQ_ReportFile(path.c_str(), &f), ZR_SDK_IQ_REPORT_NO_CHART);
        EXPECT_STREQ(f.reason, c.reason);
        uint32_t results[3];
        EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 1);
    }
    // The refused bar is still described: 55 columns wide, it is too narrow to be leaning.
    const std::vector<uint8_t> bar = UprightBar(1920, 1080);
    // The same report variable type is filled even on refusal, which is what lets a caller show
    // why the bar was rejected.
    ZR_SDK_IQ_Report r;
    ZR_SDK_IQ_ReportPixels(bar.data(), 1920, 1080, 1920 * 3, &r);
    EXPECT_EQ(r.bar_measured, 1);
    // The measured width is one more than the 55 columns painted.
    EXPECT_EQ(r.bar.width, 56u);
}

TEST(Report, BadArgumentsAreRefused) {
    ZR_SDK_IQ_Report r;
    EXPECT_EQ(ZR_SDK_IQ_ReportFile(nullptr, &r), ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_STREQ(r.reason, "bad_argument");
    // With no report to fill, the return value is the only place the refusal can appear.
    EXPECT_EQ(ZR_SDK_IQ_ReportFile("x.bmp", nullptr), ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    const uint8_t px[12] = {0};
    // Two pixels need 6 bytes, so a stride of 5 would make rows overlap. The next call has a good
    // stride and null pixels, so each call has one fault.
    EXPECT_EQ(ZR_SDK_IQ_ReportPixels(px, 2, 2, 5, &r), ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_EQ(ZR_SDK_IQ_ReportPixels(nullptr, 2, 2, 6, &r), ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    // Every name a report can carry is in the published list.
    std::vector<std::string> names;
    // The list ends with a null pointer, which is the only sign of its length.
    for (const char* const* n = ZR_SDK_IQ_ReportReasons(); *n != nullptr; ++n) names.push_back(*n);
    EXPECT_NE(std::find(names.begin(), names.end(), "no_reference_bar"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "not_writable"), names.end());
}

// ---- Wedge positions ----

// Every mapped position names the photograph pixel the wedge image took its value from:
// cutting and turning the wedge as the driver does, wedge-image pixel (row, column) equals
// the gray value at the reported point.
TEST(Report, WedgeRowsAndOutlinesLandOnThePixelsTheyCameFrom) {
    const chartgen::Picture pic = Render(Chart(1920, 1080, 0.8, 2.0));
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(pic.bgr.data(), pic.width, pic.height,
                                     static_cast<size_t>(pic.width) * 3, &r),
              ZR_SDK_IQ_REPORT_MEASURED);

    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ColorImage color = {pic.width,
                        pic.height,
                        3,
                        pic.width * pic.height,
                        static_cast<uint32_t>(pic.bgr.size()),
                        const_cast<uint8_t*>(pic.bgr.data())};
    ASSERT_EQ(IQ_ToGrayReference(&ctx.gray, &color), IQ_OK);
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        const ZR_SDK_IQ_WedgeReport& w = r.wedges[slot];
        ASSERT_EQ(w.cut_inside, 1);
        ASSERT_EQ(w.rows_mapped, 1);
        const Rect region = {w.region.x, w.region.y, w.region.width, w.region.height};
        GrayImage wedge = {};
        bool inside = false;
        ASSERT_EQ(IQ_CutWedge(&ctx.gray, slot, &region, &wedge, &inside), IQ_OK);
        ASSERT_TRUE(inside);
        EXPECT_EQ(wedge.width, w.image_width);
        EXPECT_EQ(wedge.height, w.image_height);
        auto grayAt = [&](const ZR_SDK_IQ_Point& p) {
            return ctx.gray.pixels[static_cast<size_t>(p.y) * ctx.gray.width + p.x];
        };
        auto wedgeAt = [&](uint32_t row, uint32_t col) {
            return wedge.pixels[static_cast<size_t>(row) * wedge.width + col];
        };
        const uint32_t lastCol = wedge.width - 1, lastRow = wedge.height - 1;
        EXPECT_EQ(grayAt(w.outline[0]), wedgeAt(0, 0));
        EXPECT_EQ(grayAt(w.outline[1]), wedgeAt(0, lastCol));
        EXPECT_EQ(grayAt(w.outline[2]), wedgeAt(lastRow, lastCol));
        EXPECT_EQ(grayAt(w.outline[3]), wedgeAt(lastRow, 0));
        const struct {
            const ZR_SDK_IQ_Line* line;
            uint32_t row;
        } rows[] = {{&w.start_line, w.start_row},
                    {&w.loss_line, w.first_loss_row},
                    {&w.end_line, w.end_row}};
        for (const auto& l : rows) {
            EXPECT_EQ(grayAt(l.line->from), wedgeAt(l.row, 0));
            EXPECT_EQ(grayAt(l.line->to), wedgeAt(l.row, lastCol));
        }
        // The upright wedges stand as cut: the rows are image rows below the region's top.
        if (w.group == 0) {
            EXPECT_EQ(w.loss_line.from.y, w.region.y + w.first_loss_row);
            EXPECT_EQ(w.loss_line.from.x, w.region.x);
            EXPECT_EQ(w.loss_line.to.x, w.region.x + w.region.width - 1);
        }
        (void)IQ_FreeGray(&wedge);
    }
    (void)IQ_FreeGray(&ctx.gray);
}

// The bar is where the renderer drew it (the locator counts its left column and top row one
// past the pixel holding its edge) and every wedge's start row, mapped onto the drawing, is
// within a row and a half of where its lines begin.
TEST(Report, BarAndStartRowsAreWhereTheChartWasDrawn) {
    chartgen::ChartLayout layout;
    chartgen::Picture pic;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Chart(1920, 1080), &pic, &layout, &error)) << error;
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(pic.bgr.data(), pic.width, pic.height,
                                     static_cast<size_t>(pic.width) * 3, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_NEAR(r.bar.left - 1.0, layout.barLeftX, 1.5);
    EXPECT_NEAR(r.bar.top - 1.0, layout.barTopEdge, 1.5);
    EXPECT_NEAR(r.bar.left + r.bar.width - 1.0, layout.barRightX, 1.5);
    EXPECT_NEAR(r.bar.height, layout.barBottomEdge - layout.barTopEdge, 1.5);
    EXPECT_NEAR(r.bar.chart_scale, layout.chartScale, 1.5 / 324.0);
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        SCOPED_TRACE(testing::Message() << "slot " << k);
        const ZR_SDK_IQ_Rect& g = r.wedges[k].region;
        const Rect region = {g.x, g.y, g.width, g.height};
        // The middle of the start row in the middle of the wedge image.
        const uint32_t wedgeWidth = k < 2    ? g.width
                                    : k < 4  ? g.height
                                    : k == 4 ? 2 * g.width - 1
                                             : 2 * g.height - 1;
        uint32_t x = 0, y = 0;
        ASSERT_TRUE(IQ_WedgeToImage(k, &region, wedgeWidth / 2, r.wedges[k].start_row, pic.width,
                                    pic.height, &x, &y));
        const chartgen::WedgeFrame& f = layout.wedges[k].frame;
        EXPECT_NEAR(f.r0 + f.rx * (x + 0.5) + f.ry * (y + 0.5), layout.wedges[k].patternTop, 1.5);
    }
}

// ---- Flags ----

// Painting both diagonal wedges white leaves group 2 without a reading: it is flagged as not
// measured (its 0 is not a measured 0), and the public call gives the same 0.
TEST(Report, GroupWithoutReadableWedgeIsNotMeasured) {
    chartgen::ChartLayout layout;
    chartgen::Picture pic;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Chart(1920, 1080, 0.8), &pic, &layout, &error)) << error;
    ZR_SDK_IQ_Report before;
    // This first report is taken only to learn where the wedges are cut; the painting below relies
    // on it.
    ZR_SDK_IQ_ReportPixels(pic.bgr.data(), pic.width, pic.height, pic.width * 3u, &before);
    // Slots 4 and 5 are the two wedges of group 2.
    for (uint32_t k = 4; k < 6; ++k) {
        // The cut rectangle is painted and not the region, because it covers the pixels the wedge
        // image is made from.
        const ZR_SDK_IQ_Rect& c = before.wedges[k].cut;
        for (uint32_t y = c.y; y < c.y + c.height; ++y) {
            memset(&pic.bgr[(static_cast<size_t>(y) * pic.width + c.x) * 3], 255,
                   static_cast<size_t>(c.width) * 3);
        }
    }
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(pic.bgr.data(), pic.width, pic.height, pic.width * 3u, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_EQ(r.values[2], 0u);
    EXPECT_NE(r.group_flags[2] & ZR_SDK_IQ_FLAG_NOT_MEASURED, 0u);
    // Another group must stay measured, which shows that the flag is set per group and not for the
    // whole report.
    EXPECT_EQ(r.group_flags[0] & ZR_SDK_IQ_FLAG_NOT_MEASURED, 0u);
    for (uint32_t k = 4; k < 6; ++k) {
        EXPECT_STREQ(r.wedges[k].track, "no_start_row");
        EXPECT_STREQ(r.wedges[k].readout, "no_loss");
        EXPECT_EQ(r.wedges[k].accepted, 0);
    }
    iqtest::ScratchDir dir;
    const std::string path = dir.File("x.bmp");
    // The painted pixels go through a file because the public call takes a path.
    iqtest::WriteFileBytes(path, iqtest::EncodeBmp24(pic.width, pic.height, pic.bgr));
    uint32_t results[3];
    ASSERT_EQ(IQ_GetResolution(path.c_str(), results), 0);
    EXPECT_EQ(results[2], 0u);
    // Group 0 still has to agree, so the two zeros are not just the result of a call that measured
    // nothing.
    EXPECT_EQ(results[0], r.values[0]);
}

TEST(Report, SmallChartAndSamplingLimitFlags) {
    // 800x600: the bar is about 180 rows, below one pixel per chart unit.
    const chartgen::Picture small = Render(Chart(800, 600, 0.6));
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(small.bgr.data(), 800, 600, 2400, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    // The bar is 600 * 324 / 1080 = 180 rows high, against the 324 units it has on the chart.
    EXPECT_NE(r.flags & ZR_SDK_IQ_FLAG_SMALL_CHART, 0u);
    for (uint32_t g = 0; g < 3; ++g) {
        // The limit is the picture's height in pixels: at 600 rows a value of 601 is above it and
        // 600 is not. The test compares both ways, so a flag that is missing and one that is set
        // needlessly both fail.
        const bool above = r.values[g] > r.height;
        EXPECT_EQ((r.group_flags[g] & ZR_SDK_IQ_FLAG_ABOVE_SAMPLING_LIMIT) != 0, above);
    }
    const chartgen::Picture full = Render(Chart(1920, 1080, 0.6));
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(full.bgr.data(), 1920, 1080, 1920 * 3, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_EQ(r.flags & ZR_SDK_IQ_FLAG_SMALL_CHART, 0u);
    // A wedge lost only where its pattern ends reads the top of its scale: a lower bound,
    // and its group's value is one when it comes from that wedge.
    uint32_t lowerBound[3] = {0, 0, 0};
    for (const ZR_SDK_IQ_WedgeReport& w : r.wedges) {
        // With an end row of 200, a first loss at row 199 or later counts as reaching the end, and
        // one at 198 does not. A wedge that was not accepted never counts.
        const bool atEnd = w.accepted != 0 && w.first_loss_row + 1 >= w.end_row;
        EXPECT_EQ((w.flags & ZR_SDK_IQ_FLAG_LOWER_BOUND) != 0, atEnd);
        // A wedge that reached its end leaves the group alone when the group's value came from
        // elsewhere. If two wedges tie on that value, one at its end is enough.
        if (atEnd && w.value == r.values[w.group]) lowerBound[w.group] = 1;
    }
    for (uint32_t g = 0; g < 3; ++g) {
        EXPECT_EQ((r.group_flags[g] & ZR_SDK_IQ_FLAG_LOWER_BOUND) != 0, lowerBound[g] != 0);
    }
}

// ---- Allocation failures ----

TEST(Report, EveryFailedAllocationIsReportedAndLeaksNothing) {
    // The chart is rendered before the counters are read, so its own memory does not enter the
    // count of live blocks.
    const chartgen::Picture pic = Render(Chart(1024, 768));
    const long live = iqtest::LiveBlocks();
    const long calls = iqtest::AllocationCalls();
    ZR_SDK_IQ_Report want;
    // This clean run shows how many allocations a report makes; its values are not used further.
    ASSERT_EQ(ZR_SDK_IQ_ReportPixels(pic.bgr.data(), 1024, 768, 1024 * 3, &want),
              ZR_SDK_IQ_REPORT_MEASURED);
    const long total = iqtest::AllocationCalls() - calls;
    // The first 64 allocations fail one by one, then every 37th: 63, 64, 101, 138 and so on.
    for (long n = 1; n <= total; n += (n < 64 ? 1 : 37)) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << n << " of " << total);
        ZR_SDK_IQ_Report r;
        iqtest::FailAllocationAfter(n);
        EXPECT_EQ(ZR_SDK_IQ_ReportPixels(pic.bgr.data(), 1024, 768, 1024 * 3, &r),
                  ZR_SDK_IQ_REPORT_NO_MEMORY);
        // The failure must really have happened, otherwise the round would prove nothing about
        // that allocation.
        EXPECT_TRUE(iqtest::AllocationFailureFired());
        iqtest::FailAllocationAfter(0);
        EXPECT_STREQ(r.reason, "out_of_memory");
        // The count has to return to its starting level after each round, so a leak is reported
        // with the number of the allocation that caused it.
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
}

}  // namespace
