// api_support.h - rendered chart files for the end-to-end tests.
#ifndef IQ_TEST_API_SUPPORT_H
#define IQ_TEST_API_SUPPORT_H

#include <string>
#include <vector>

#include "chartgen.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"

namespace iqtest {

// Renders a chart with the given options into `path`; fails the test on error.
inline void RenderChartFile(const chartgen::ChartOptions& o, const std::string& path) {
    chartgen::Picture pic;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &pic, &error)) << error;
    ASSERT_EQ(chartgen::SavePicture(path.c_str(), pic), chartgen::kSaved);
}

inline chartgen::ChartOptions Chart(uint32_t w, uint32_t h, double blur = 0.0, double noise = 0.0,
                                    double scale = 1.0) {
    chartgen::ChartOptions o;
    o.width = w;
    o.height = h;
    o.blur = blur;
    o.noise = noise;
    o.scale = scale;
    return o;
}

// A complete 32-bit BMP of a plain gray picture: a file the library must refuse.
inline std::vector<uint8_t> Bmp32File(uint32_t w, uint32_t h) {
    BmpHeader h32;
    h32.width = w;
    h32.height = h;
    h32.bitsPerPixel = 32;
    return BuildBmp(h32, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200));
}

// A chart rendered with the given options, turned by `rotate` degrees; fails the test on error.
inline chartgen::Picture RenderPicture(chartgen::ChartOptions o, double rotate = 0.0) {
    o.rotate = rotate;
    chartgen::Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &p, &error)) << error;
    return p;
}

// The real photograph as the library reads it, or an empty picture when it is missing.
inline chartgen::Picture RealPhotograph() {
    chartgen::Picture p;
    const std::string jpg = SharedDir() + "/realdata/SFR_ISO12233-2000_EOS10D.jpg";
    if (!FileExists(jpg)) return p;
    ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    if (!ConvertToBmp24(jpg, path)) return p;
    ColorImage image = {};
    if (IQ_ReadBmp(path.c_str(), &image) != IQ_OK) return p;
    p.width = image.width;
    p.height = image.height;
    p.bgr.assign(image.pixels, image.pixels + size_t{image.width} * image.height * 3);
    IQ_Free(image.pixels);
    return p;
}

}  // namespace iqtest

#endif  // IQ_TEST_API_SUPPORT_H
