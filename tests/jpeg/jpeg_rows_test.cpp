// jpeg_rows_test.cpp - zriq's JPEG decodes against libjpeg-turbo's whole decode: rows decoded
// on demand, the EXIF turn applied while decoding, and a chart measured from its rows.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

// clang-format off
#include <stdio.h>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
// clang-format on

#include <string>
#include <utility>
#include <vector>

#include "chartgen.h"
#include "decode.h"
#include "report_bytes.h"
#include "worker_pool.h"
#include "zr_sdk_iq_report.h"

namespace {

// How a test JPEG is encoded.
struct Layout {
    const char* name;
    uint32_t width, height;
    int components;  // 3 (YCbCr) or 1 (gray)
    int h, v;        // luma sampling factors: 1 1 is 4:4:4, 2 1 4:2:2, 2 2 4:2:0, 1 2 4:4:0
    bool progressive;
    int restartRows;  // a restart marker every that many MCU rows (0: none)
};

// A picture whose colour changes from pixel to pixel, so that the chroma upsampling's use
// of neighbouring rows shows in every row.
std::vector<uint8_t> Pattern(uint32_t w, uint32_t h, int components) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * static_cast<size_t>(components));
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t noise = (seed >> 16) & 63u;
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * static_cast<size_t>(components)];
            p[0] = static_cast<uint8_t>((x * 7 + y * 3 + noise) & 255u);
            if (components == 3) {
                p[1] = static_cast<uint8_t>(((x ^ y) * 5 + noise * 2) & 255u);
                p[2] = static_cast<uint8_t>((y * 11 + (x / 3) * 17) & 255u);
            }
        }
    }
    return px;
}

std::vector<uint8_t> Encode(const Layout& l, const std::vector<uint8_t>& px, int quality = 90) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = l.width;
    c.image_height = l.height;
    c.input_components = l.components;
    c.in_color_space = l.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (l.components == 3) {
        c.comp_info[0].h_samp_factor = l.h;
        c.comp_info[0].v_samp_factor = l.v;
    }
    if (l.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = l.restartRows;
    jpeg_start_compress(&c, TRUE);
    const size_t row = static_cast<size_t>(l.width) * static_cast<size_t>(l.components);
    while (c.next_scanline < c.image_height) {
        JSAMPROW line = const_cast<uint8_t*>(px.data()) + row * c.next_scanline;
        jpeg_write_scanlines(&c, &line, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// The JPEG with an EXIF block tagging it with `orientation`, right after its SOI marker.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, uint32_t orientation) {
    const uint8_t tiff[] = {'I',  'I',  42, 0, 8, 0, 0, 0,  // header, IFD at 8
                            1,    0,                        // one entry
                            0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<uint8_t>(orientation),
                            0,    0,    0,  0, 0, 0, 0};  // no next IFD
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff, tiff + sizeof tiff);
    const size_t len = app1.size() + 2;
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len & 255u));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

zriq::Decoded Whole(const std::vector<uint8_t>& bytes) {
    zriq::Decoded pic;
    std::string error;
    EXPECT_TRUE(zriq::DecodeBytes(bytes.data(), bytes.size(), &pic, &error)) << error;
    return pic;
}

// Whether rows y .. y + n - 1 handed out by `rows` are those of the whole decode.
::testing::AssertionResult SameRows(zriq::JpegRows* rows, const zriq::Decoded& whole, uint32_t y,
                                    uint32_t n) {
    const uint8_t* first = nullptr;
    size_t stride = 0;
    if (!rows->Rows(y, n, &first, &stride)) {
        return ::testing::AssertionFailure() << "rows " << y << " +" << n << " refused";
    }
    const size_t row = static_cast<size_t>(whole.width) * 3;
    for (uint32_t i = 0; i < n; ++i) {
        if (memcmp(first + i * stride, whole.bgr.data() + (y + i) * row, row) != 0) {
            return ::testing::AssertionFailure() << "row " << y + i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

const Layout kLayouts[] = {
    {"444", 203, 117, 3, 1, 1, false, 0},
    {"422", 203, 117, 3, 2, 1, false, 0},
    {"420", 203, 117, 3, 2, 2, false, 0},
    {"440", 203, 117, 3, 1, 2, false, 0},
    {"gray", 203, 117, 1, 1, 1, false, 0},
    {"420_progressive", 203, 117, 3, 2, 2, true, 0},
    {"422_progressive", 97, 61, 3, 2, 1, true, 0},
    {"420_restarts", 203, 117, 3, 2, 2, false, 1},
    {"444_restarts_every_2", 131, 75, 3, 1, 1, false, 2},
    {"420_one_pixel", 1, 1, 3, 2, 2, false, 0},
    {"420_one_row", 77, 1, 3, 2, 2, false, 0},
    {"420_one_column", 1, 45, 3, 2, 2, false, 0},
};

class JpegRowsLayout : public ::testing::TestWithParam<Layout> {};

// Any single row, reached by skipping every row above it, is the whole decode's row, and so
// is a row further down reached by skipping again (by a few rows, about a row of MCUs, and
// several).
TEST_P(JpegRowsLayout, EveryRowAloneIsTheWholeDecodesRow) {
    const Layout& l = GetParam();
    const std::vector<uint8_t> bytes = Encode(l, Pattern(l.width, l.height, l.components));
    const zriq::Decoded whole = Whole(bytes);
    ASSERT_EQ(whole.width, l.width);
    ASSERT_EQ(whole.height, l.height);
    zriq::JpegRows rows;
    for (uint32_t y = 0; y < l.height; ++y) {
        for (uint32_t gap : {1u, 2u, 3u, 15u, 16u, 17u, 40u}) {
            std::string error;
            ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
            ASSERT_EQ(rows.Width(), l.width);
            ASSERT_TRUE(SameRows(&rows, whole, y, 1)) << "alone";
            if (y + gap < l.height) {
                ASSERT_TRUE(SameRows(&rows, whole, y + gap, 1)) << y << " then " << y + gap;
            }
            ASSERT_TRUE(SameRows(&rows, whole, y, 1)) << "again";
            EXPECT_LE(rows.RowsDecoded(), 2u * 16u + gap + 2u);
            ASSERT_TRUE(rows.Finish(&error)) << error;
        }
    }
}

// Rows asked for out of order, overlapping, above earlier ones (a restart) and whole; with
// `ahead`, while a thread decodes every row (each then decoded once, by one decode).
void CheckRowsInAnyOrder(const Layout& l, bool ahead = false) {
    const std::vector<uint8_t> bytes = Encode(l, Pattern(l.width, l.height, l.components));
    const zriq::Decoded whole = Whole(bytes);
    const uint32_t h = l.height;
    const std::pair<uint32_t, uint32_t> asks[] = {
        {h / 2, (h + 9) / 10}, {h / 3, h / 4 + 1},     {0, 1}, {h - 1, 1},
        {h / 5, h / 2},        {h / 7, 3 < h ? 3 : 1}, {0, h},
    };
    zriq::JpegRows rows;
    std::string error;
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
    if (ahead) {
        ASSERT_TRUE(rows.DecodeAhead());
    }
    for (const auto& a : asks) {
        const uint32_t n = a.first + a.second <= h ? a.second : h - a.first;
        ASSERT_TRUE(SameRows(&rows, whole, a.first, n)) << "rows " << a.first << " +" << n;
    }
    EXPECT_TRUE(rows.Finish(&error)) << error;
    if (ahead) {
        EXPECT_EQ(rows.Decodes(), 1u);
        EXPECT_EQ(rows.RowsDecoded(), uint64_t{h});
    }
    // Rows outside the picture are refused.
    const uint8_t* first = nullptr;
    size_t stride = 0;
    EXPECT_FALSE(rows.Rows(h, 1, &first, &stride));
    EXPECT_FALSE(rows.Rows(0, h + 1, &first, &stride));
}

TEST_P(JpegRowsLayout, RowsInAnyOrderAreTheWholeDecodes) {
    CheckRowsInAnyOrder(GetParam());
    CheckRowsInAnyOrder(GetParam(), true);
}

TEST(JpegRows, RowsInAnyOrderOfALargePictureAreTheWholeDecodes) {
    for (const bool ahead : {false, true}) {
        CheckRowsInAnyOrder({"420_large", 1023, 769, 3, 2, 2, false, 0}, ahead);
    }
}

// Decoding ahead, a reader finished after only its top rows were asked for passes over the
// rest and reads the file to its end, one reopened while its thread is still at work reads
// the next picture whole, and one dropped unfinished ends its thread.
TEST(JpegRows, DecodedAheadFinishedReopenedOrDroppedEarly) {
    const Layout a = {"420_large", 1023, 769, 3, 2, 2, false, 0};
    const Layout b = {"444", 97, 61, 3, 1, 1, true, 0};
    const std::vector<uint8_t> first = Encode(a, Pattern(a.width, a.height, 3));
    const std::vector<uint8_t> second = Encode(b, Pattern(b.width, b.height, 3));
    const zriq::Decoded wholeFirst = Whole(first);
    const zriq::Decoded wholeSecond = Whole(second);
    std::string error;
    zriq::JpegRows rows;
    ASSERT_TRUE(rows.Open(first.data(), first.size(), &error)) << error;
    ASSERT_TRUE(rows.DecodeAhead());
    EXPECT_FALSE(rows.DecodeAhead());  // one thread at a time
    EXPECT_TRUE(SameRows(&rows, wholeFirst, 0, 20));
    EXPECT_TRUE(rows.Finish(&error)) << error;
    EXPECT_EQ(rows.Decodes(), 1u);
    ASSERT_TRUE(rows.Open(first.data(), first.size(), &error)) << error;
    ASSERT_TRUE(rows.DecodeAhead());
    ASSERT_TRUE(rows.Open(second.data(), second.size(), &error)) << error;
    ASSERT_TRUE(rows.DecodeAhead());
    EXPECT_TRUE(SameRows(&rows, wholeSecond, 0, b.height));
    EXPECT_TRUE(rows.Finish(&error)) << error;
    EXPECT_EQ(rows.RowsDecoded(), uint64_t{b.height});
    zriq::JpegRows dropped;
    ASSERT_TRUE(dropped.Open(first.data(), first.size(), &error)) << error;
    ASSERT_TRUE(dropped.DecodeAhead());
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegRowsLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return i.param.name; });

// A 640 x 480 4:2:0 picture (rows of MCUs 16 rows high), its whole decode and its rows.
class JpegRowsBand : public ::testing::Test {
protected:
    const Layout l = {"420", 640, 480, 3, 2, 2, false, 0};
    const std::vector<uint8_t> bytes = Encode(l, Pattern(l.width, l.height, 3));
    const zriq::Decoded whole = Whole(bytes);
    zriq::JpegRows rows;
    std::string error;
};

// A middle band decodes that band only (and the row of MCUs above it): the rows before are
// skipped, those after never read.
TEST_F(JpegRowsBand, DecodesOnlyTheRowsAskedFor) {
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
    ASSERT_TRUE(SameRows(&rows, whole, 200, 40));
    ASSERT_TRUE(SameRows(&rows, whole, 210, 50));
    // Rows 200 to 259, from the start of the row of MCUs above the first (16 rows each).
    EXPECT_EQ(rows.RowsDecoded(), 260u - 176u);
    EXPECT_EQ(rows.Decodes(), 1u);
    ASSERT_TRUE(SameRows(&rows, whole, 100, 10));  // above: decoded again from the start
    EXPECT_EQ(rows.Decodes(), 2u);
    EXPECT_TRUE(rows.Finish(&error)) << error;
}

// The whole picture asked for after a band (as the finder asks once the locator refused the
// rows it read): the rows below the band, read on from the decoder's place, then the rows
// above it from one restart; no row is decoded twice, none skipped twice.
TEST_F(JpegRowsBand, RowsHeldAreNotDecodedAgain) {
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
    ASSERT_TRUE(SameRows(&rows, whole, 200, 60));
    EXPECT_EQ(rows.RowsDecoded(), 260u - 176u);
    ASSERT_TRUE(SameRows(&rows, whole, 0, 480));
    EXPECT_EQ(rows.Decodes(), 2u);
    EXPECT_EQ(rows.RowsDecoded(), 480u);
    EXPECT_TRUE(rows.Finish(&error)) << error;
    EXPECT_EQ(rows.Decodes(), 2u) << "the file read to its end again";
    // Rows held on both sides of a hole, and the hole, asked for at once.
    ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
    ASSERT_TRUE(SameRows(&rows, whole, 40, 30));
    ASSERT_TRUE(SameRows(&rows, whole, 300, 20));
    ASSERT_TRUE(SameRows(&rows, whole, 30, 300));
    ASSERT_TRUE(SameRows(&rows, whole, 0, 480));
    EXPECT_TRUE(rows.Finish(&error)) << error;
}

// A file damaged anywhere is refused exactly when the whole decode refuses it, whichever rows
// were decoded; an intact one reads to its end.
TEST(JpegRows, DamageIsRefusedAsTheWholeDecodeRefusesIt) {
    const Layout l = {"420", 160, 120, 3, 2, 2, false, 0};
    const std::vector<uint8_t> good = Encode(l, Pattern(l.width, l.height, 3));
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t cut : {good.size() / 3, good.size() / 2, good.size() - 40, good.size() - 2}) {
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (size_t at : {good.size() / 2, good.size() * 3 / 4, good.size() - 10}) {
        std::vector<uint8_t> b = good;
        b[at] = 0xFF;  // a marker where entropy-coded data belongs
        b[at + 1] = 0xD0 + 3;
        damaged.push_back(b);
    }
    damaged.push_back(good);
    // Only the top rows; a band, then every row (read on to the end, then the rows above the
    // band from a restart).
    const std::vector<std::pair<uint32_t, uint32_t>> asks[] = {{{10, 5}},
                                                               {{50, 20}, {0, l.height}}};
    for (const std::vector<uint8_t>& b : damaged) {
        zriq::Decoded pic;
        std::string wholeError;
        const bool wholeOk = zriq::DecodeBytes(b.data(), b.size(), &pic, &wholeError);
        for (const auto& ask : asks) {
            for (const bool ahead : {false, true}) {
                zriq::JpegRows rows;
                std::string error;
                bool ok = rows.Open(b.data(), b.size(), &error);
                if (ok && ahead) {
                    EXPECT_TRUE(rows.DecodeAhead());
                }
                const uint8_t* first = nullptr;
                size_t stride = 0;
                for (const auto& a : ask) {
                    if (ok) (void)rows.Rows(a.first, a.second, &first, &stride);
                }
                if (ok) ok = rows.Finish(&error);
                EXPECT_EQ(ok, wholeOk)
                    << b.size() << " bytes, " << ask.size() << " asks"
                    << (ahead ? " ahead: " : ": ") << wholeError << " / " << error;
                if (!ok) {
                    EXPECT_FALSE(error.empty());
                }
            }
        }
    }
}

// The turn of every EXIF orientation, applied while decoding, gives the pixels of the
// stored picture decoded and then turned.
TEST(JpegDecode, EveryExifTurnIsTheStoredPictureTurned) {
    for (const Layout& l : {Layout{"420", 203, 117, 3, 2, 2, false, 0},
                            Layout{"444_tall", 45, 131, 3, 1, 1, false, 0}}) {
        const std::vector<uint8_t> stored = Encode(l, Pattern(l.width, l.height, 3));
        for (uint32_t o = 1; o <= 8; ++o) {
            zriq::Decoded expected = Whole(stored);
            zriq::ApplyOrientation(o, &expected);
            const zriq::Decoded turned = Whole(WithOrientation(stored, o));
            EXPECT_EQ(turned.orientation, o);
            EXPECT_EQ(turned.width, expected.width) << l.name << " orientation " << o;
            EXPECT_EQ(turned.height, expected.height) << l.name << " orientation " << o;
            EXPECT_TRUE(turned.bgr == expected.bgr) << l.name << " orientation " << o;
        }
    }
}

// ---- A chart measured from its rows ----

struct Charts : ::testing::Test {
    // A rendered chart as a JPEG (quality 92); `padTurn`: padded by a fifth on every side
    // with gray and turned a quarter clockwise, so that it no longer reads as it stands.
    static std::vector<uint8_t> ChartJpeg(uint32_t w, uint32_t h, int hs, int vs, bool progressive,
                                          int restarts, double rotate = 0.0, bool padTurn = false) {
        chartgen::ChartOptions o;
        o.width = w;
        o.height = h;
        o.blur = 1.2;
        o.noise = 1.0;
        o.rotate = rotate;
        chartgen::Picture pic;
        std::string error;
        EXPECT_TRUE(chartgen::RenderChart(o, &pic, &error)) << error;
        uint32_t ow = w, oh = h;
        std::vector<uint8_t> rgb(pic.bgr.size());
        auto from = [&pic, w](uint32_t x, uint32_t y) { return &pic.bgr[(size_t{y} * w + x) * 3]; };
        if (padTurn) {
            const uint32_t pw = w + 2 * (w / 5), ph = h + 2 * (h / 5);
            ow = ph;
            oh = pw;
            rgb.assign(size_t{ow} * oh * 3, 128);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    // Padded (px, py) lands at (ph - 1 - py, px) when turned clockwise.
                    const uint32_t px = x + w / 5, py = y + h / 5;
                    uint8_t* d = &rgb[(size_t{px} * ow + (ph - 1 - py)) * 3];
                    const uint8_t* b = from(x, y);
                    d[0] = b[2];
                    d[1] = b[1];
                    d[2] = b[0];
                }
            }
        } else {
            for (size_t i = 0; i + 2 < pic.bgr.size(); i += 3) {
                rgb[i] = pic.bgr[i + 2];
                rgb[i + 1] = pic.bgr[i + 1];
                rgb[i + 2] = pic.bgr[i];
            }
        }
        const Layout l = {"chart", ow, oh, 3, hs, vs, progressive, restarts};
        return Encode(l, rgb, 92);
    }
};

// The report of a chart measured from the rows the analysis asks for is, byte for byte, the
// report of its whole decode; with the finder too (all rows at once).
TEST_F(Charts, ReportFromRowsIsTheWholeDecodesReport) {
    struct Case {
        uint32_t w, h;
        int hs, vs;
        bool progressive;
        int restarts;
        double rotate;
        bool padTurn;
        bool asItStands;  // read as it stands with the finder too (only some rows decoded)
    };
    const Case cases[] = {
        {1200, 800, 2, 2, false, 0, 0.0, false, true},
        {1201, 799, 2, 1, false, 0, 0.0, false, true},
        {1200, 800, 1, 1, true, 0, 0.0, false, true},
        {1199, 801, 2, 2, false, 3, 0.0, false, true},
        // Tilted beyond the levelling tolerance: a levelled frame is tried beside it.
        {1200, 800, 2, 2, false, 0, 1.5, false, false},
        // Found only at a quarter turn, in a rectangle of the padded picture.
        {900, 600, 2, 2, false, 0, 0.0, true, false},
    };
    iqtools::WorkerPool pool(3);
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes =
            ChartJpeg(c.w, c.h, c.hs, c.vs, c.progressive, c.restarts, c.rotate, c.padTurn);
        const zriq::Decoded whole = Whole(bytes);
        for (int32_t find = 0; find <= 1; ++find) {
            ZR_SDK_IQ_ReportOptions options = {};
            options.find = find;
            ZR_SDK_IQ_Report expected;
            ZR_SDK_IQ_ReportPixelsWith(whole.bgr.data(), whole.width, whole.height,
                                       size_t{whole.width} * 3, &options, &expected);
            if (find == 1 || !c.padTurn) {
                ASSERT_EQ(expected.result, ZR_SDK_IQ_REPORT_MEASURED) << expected.reason;
            }
            zriq::JpegRows rows;
            std::string error;
            ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
            ZR_SDK_IQ_Report got;
            ZR_SDK_IQ_ReportRowsWith(rows.Width(), rows.Height(), zriq::JpegRows::Reader, &rows,
                                     &options, &got);
            EXPECT_TRUE(rows.Finish(&error)) << error;
            EXPECT_TRUE(iqtest::SameReportBytes(got, expected))
                << c.w << "x" << c.h << " find " << find;
            if (find == 0 || c.asItStands) {
                EXPECT_LT(rows.RowsDecoded(), uint64_t{whole.height}) << "every row decoded";
            } else {
                EXPECT_GE(rows.RowsDecoded(), uint64_t{whole.height});
            }
            // The rows kept where they are decoded, the library's works on a pool (the
            // search's copies made band by band as the rows come); and so with the rows
            // decoded ahead in a thread, as zriq asks with one photograph to search.
            options.workers = pool.workers();
            options.rows_kept = 1;
            for (const bool ahead : {false, true}) {
                ASSERT_TRUE(rows.Open(bytes.data(), bytes.size(), &error)) << error;
                if (ahead) {
                    ASSERT_TRUE(rows.DecodeAhead());
                }
                ZR_SDK_IQ_Report pooled;
                ZR_SDK_IQ_ReportRowsWith(rows.Width(), rows.Height(), zriq::JpegRows::Reader, &rows,
                                         &options, &pooled);
                EXPECT_TRUE(rows.Finish(&error)) << error;
                EXPECT_TRUE(iqtest::SameReportBytes(pooled, expected))
                    << c.w << "x" << c.h << " find " << find << (ahead ? " ahead" : " kept");
                // Decoded ahead, every row at most once, by one decode.
                if (ahead) {
                    EXPECT_LE(rows.RowsDecoded(), uint64_t{whole.height});
                    EXPECT_EQ(rows.Decodes(), 1u);
                }
            }
        }
    }
}

// Pixels with gaps between their rows are copied, rows back to back read in place: the same
// report either way.
TEST_F(Charts, ReportOfPixelsInPlaceIsThatOfTheirCopy) {
    const zriq::Decoded whole = Whole(ChartJpeg(900, 600, 2, 2, false, 0));
    const size_t row = size_t{whole.width} * 3, stride = row + 7;
    std::vector<uint8_t> gapped(stride * whole.height, 0xAB);
    for (uint32_t y = 0; y < whole.height; ++y) {
        memcpy(&gapped[y * stride], &whole.bgr[y * row], row);
    }
    for (int32_t find = 0; find <= 1; ++find) {
        ZR_SDK_IQ_ReportOptions options = {};
        options.find = find;
        ZR_SDK_IQ_Report inPlace, copied;
        ZR_SDK_IQ_ReportPixelsWith(whole.bgr.data(), whole.width, whole.height, row, &options,
                                   &inPlace);
        ZR_SDK_IQ_ReportPixelsWith(gapped.data(), whole.width, whole.height, stride, &options,
                                   &copied);
        EXPECT_EQ(inPlace.result, ZR_SDK_IQ_REPORT_MEASURED);
        EXPECT_TRUE(iqtest::SameReportBytes(inPlace, copied)) << "find " << find;
    }
}

// A reader that cannot give its rows stops the analysis: unreadable, the sizes kept.
TEST(ReportRows, AFailingReaderLeavesAnUnreadableReport) {
    struct Failing {
        static int32_t Read(void*, uint32_t, uint32_t, const uint8_t**, size_t*) { return 1; }
        static int32_t Short(void* user, uint32_t y, uint32_t, const uint8_t** first,
                             size_t* stride) {
            *first = static_cast<std::vector<uint8_t>*>(user)->data() + y;
            *stride = 3;  // shorter than a row
            return 0;
        }
    };
    std::vector<uint8_t> px(640 * 480 * 3, 200);
    for (ZR_SDK_IQ_RowReader reader : {&Failing::Read, &Failing::Short}) {
        for (int32_t find = 0; find <= 1; ++find) {
            ZR_SDK_IQ_ReportOptions options = {};
            options.find = find;
            ZR_SDK_IQ_Report r;
            EXPECT_EQ(ZR_SDK_IQ_ReportRowsWith(640, 480, reader, &px, &options, &r),
                      ZR_SDK_IQ_REPORT_UNREADABLE);
            EXPECT_EQ(r.chart_found, 0);
            EXPECT_EQ(r.width, 640u);
            EXPECT_EQ(r.height, 480u);
        }
    }
    ZR_SDK_IQ_Report r;
    EXPECT_EQ(ZR_SDK_IQ_ReportRowsWith(640, 480, nullptr, nullptr, nullptr, &r),
              ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_EQ(ZR_SDK_IQ_ReportRowsWith(640, 480, &Failing::Read, &px, nullptr, nullptr),
              ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
}

}  // namespace
