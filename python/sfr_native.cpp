// sfr_native.cpp - _zriq.sfr_file and _zriq.sfr_pixels: slanted edges through the report
// tier (zr_sdk_iq_sfr.h), with the interpreter lock released while they are measured. Files
// are decoded as `zriq sfr` decodes them; the results are the fields of its JSON, with the
// curve as NumPy arrays. python/zriq.py checks the arguments and raises the errors.
#include "sfr_native.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "zr_sdk_iq_report.h"
#include "zr_sdk_iq_sfr.h"

namespace py = pybind11;

namespace {

using Rois = std::vector<std::vector<uint32_t>>;

// Measures slanted edges in a picture file or a pixel array and turns the outcome into Python
// dictionaries. Both entry points gather input under the interpreter lock, release it while
// Measure fills a plain C++ Outcome, and take it back before Result and Edge build Python objects.
// Outcome is thus the hand-over between the two phases and holds no Python object. A non-null
// chart in it records that the whole chart was searched, not given regions, and Result relies on
// that to tell the two cases apart.
struct Outcome {
    std::string error;  // the decoder's, for a file it cannot read
    uint32_t width = 0, height = 0;
    std::unique_ptr<ZR_SDK_IQ_SfrChart> chart;  // without regions
    std::vector<ZR_SDK_IQ_SfrEdge> edges;
};

// Runs without the interpreter lock.
void Measure(const uint8_t* bgr, uint32_t w, uint32_t h, const Rois& rois, double gamma, bool find,
             Outcome* out) {
    ZR_SDK_IQ_SfrOptions o = {};
    // A gamma of zero or below selects the sRGB curve, so 0 serves as "no gamma given"; 2.2 would
    // select the power curve.
    o.decode = gamma > 0.0 ? ZR_SDK_IQ_DECODE_GAMMA : ZR_SDK_IQ_DECODE_SRGB;
    o.gamma = gamma;
    o.find = find ? 1 : 0;
    out->width = w;
    out->height = h;
    // Widened before multiplying, so the row size is not computed in 32 bits. Rows are taken as
    // tightly packed, three bytes a pixel: 4000 pixels give 12000 bytes.
    const size_t stride = size_t{w} * 3u;
    if (rois.empty()) {
        out->chart.reset(new ZR_SDK_IQ_SfrChart);
        ZR_SDK_IQ_SfrChartEdges(bgr, w, h, stride, &o, out->chart.get());
        // Copied out so that Result walks one list of edges whichever way they were obtained.
        out->edges.assign(out->chart->edges, out->chart->edges + out->chart->count);
        return;
    }
    for (const std::vector<uint32_t>& r : rois) {
        // Order is x, y, width, height. Each region must hold at least four numbers, which the
        // caller has to ensure.
        const ZR_SDK_IQ_Rect rect = {r[0], r[1], r[2], r[3]};
        ZR_SDK_IQ_SfrEdge e;
        ZR_SDK_IQ_SfrRegion(bgr, w, h, stride, &rect, &o, &e);
        out->edges.push_back(e);
    }
}

// Zero, negative and NaN values all fail the comparison and become None, so Python never sees them
// as a real frequency.
py::object OrNone(double v) { return v > 0.0 ? py::object(py::float_(v)) : py::none(); }

py::dict Edge(const ZR_SDK_IQ_SfrEdge& e) {
    py::dict d;
    d["name"] = e.name;
    py::dict r;
    r["x"] = e.region.x;
    r["y"] = e.region.y;
    r["width"] = e.region.width;
    r["height"] = e.region.height;
    d["region"] = r;
    d["result"] = e.reason;
    d["message"] = e.message;
    d["usable"] = e.usable != 0;
    // An edge that was not measured ends here with only its name, region and verdict; callers must
    // test for the later keys before reading them.
    if (e.result != ZR_SDK_IQ_REPORT_MEASURED) return d;
    d["orientation"] = e.horizontal != 0 ? "horizontal" : "vertical";
    d["polarity"] = e.polarity > 0 ? "dark_to_bright" : "bright_to_dark";
    d["angle"] = e.angle_degrees;
    d["position"] = e.position;
    d["dark"] = e.dark;
    d["bright"] = e.bright;
    d["contrast"] = e.contrast;
    d["clipped"] = e.clipped;
    d["noise"] = e.noise;
    d["fit_residual"] = e.fit_residual;
    d["rows_used"] = e.rows_used;
    d["phase_cycles"] = e.phase_cycles;
    d["mtf50"] = OrNone(e.mtf50);
    d["mtf50_lw_ph"] = OrNone(e.mtf50_lw_ph);
    d["mtf10"] = OrNone(e.mtf10);
    d["mtf10_lw_ph"] = OrNone(e.mtf10_lw_ph);
    d["mtf50p"] = OrNone(e.mtf50p);
    d["mtf50p_lw_ph"] = OrNone(e.mtf50p_lw_ph);
    d["peak"] = e.peak;
    d["picture_height"] = e.picture_height;
    py::list warnings;
    // Walks the bits upwards: warnings of 5 gives the names for 1 and 4, and the loop ends at 8.
    // The test against zero stops it when the top bit is set, since the next shift wraps to 0.
    // Bits without a name are skipped.
    for (uint32_t bit = 1; bit != 0 && bit <= e.warnings; bit <<= 1) {
        const char* n = (e.warnings & bit) != 0 ? ZR_SDK_IQ_SfrWarningName(bit) : nullptr;
        if (n != nullptr) warnings.append(n);
    }
    d["warnings"] = warnings;
    py::array_t<double> f(ZR_SDK_IQ_SFR_POINTS), s(ZR_SDK_IQ_SFR_POINTS);
    for (int k = 0; k < ZR_SDK_IQ_SFR_POINTS; ++k) {
        f.mutable_data()[k] = k * ZR_SDK_IQ_SFR_STEP;
        s.mutable_data()[k] = e.sfr[k];
    }
    d["frequency"] = f;
    d["sfr"] = s;
    return d;
}

py::dict Result(const Outcome& o) {
    py::dict d;
    d["width"] = o.width;
    d["height"] = o.height;
    // The chart is allocated before the search, so this says "chart" even when none was found;
    // "found" below tells that.
    d["source"] = o.chart != nullptr ? "chart" : "roi";
    if (o.chart != nullptr) {
        py::dict c;
        c["result"] = o.chart->reason;
        c["message"] = o.chart->message;
        c["found"] = o.chart->result == ZR_SDK_IQ_REPORT_MEASURED;
        py::dict bar;
        bar["left"] = o.chart->bar.left;
        bar["top"] = o.chart->bar.top;
        bar["width"] = o.chart->bar.width;
        bar["height"] = o.chart->bar.height;
        bar["unit"] = o.chart->bar.unit;
        c["bar"] = bar;
        c["reframed"] = o.chart->frame.reframed != 0;
        c["turn"] = o.chart->frame.turn;
        d["chart"] = c;
    } else {
        d["chart"] = py::none();
    }
    py::list edges;
    for (const ZR_SDK_IQ_SfrEdge& e : o.edges) edges.append(Edge(e));
    d["edges"] = edges;
    return d;
}

// A path: (error, result); the error is empty when the file was decoded.
py::tuple SfrFile(const std::string& path, const Rois& rois, double gamma, bool find) {
    // Declared outside the unlocked block because it is read again once the lock is back.
    Outcome o;
    {
        py::gil_scoped_release unlocked;
        zriq::Decoded pic;
        if (zriq::DecodePicture(path, &pic, &o.error)) {
            Measure(pic.bgr.data(), pic.width, pic.height, rois, gamma, find, &o);
        } else if (o.error.empty()) {
            // An empty error means success to the code below and to the caller, so a failure
            // without a text must be given one.
            o.error = "cannot decode the picture";
        }
    }
    if (!o.error.empty()) return py::make_tuple(o.error, py::none());
    return py::make_tuple("", Result(o));
}

using Pixels = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// An H x W x 3 uint8 array, B G R when `bgr`, else R G B; zriq.py checked its shape.
py::dict SfrPixels(const Pixels& pixels, bool bgr, const Rois& rois, double gamma, bool find) {
    // The dimension count is tested first, since shape(2) is valid only with three dimensions.
    if (pixels.ndim() != 3 || pixels.shape(2) != 3) {
        throw py::value_error("expected an H x W x 3 array");
    }
    const uint64_t h = static_cast<uint64_t>(pixels.shape(0));
    const uint64_t w = static_cast<uint64_t>(pixels.shape(1));
    // Keeps both sizes within the 32 bits Measure takes, and three times the width as well.
    if (w > 0xFFFFFFFFu / 3u || h > 0xFFFFFFFFu) throw py::value_error("array too large");
    Outcome o;
    const uint8_t* src = pixels.data();
    {
        py::gil_scoped_release unlocked;
        // Must outlive the Measure call, as src may point into it.
        std::vector<uint8_t> converted;
        if (!bgr) {
            converted.resize(static_cast<size_t>(w * h * 3));
            for (size_t i = 0; i < converted.size(); i += 3) {
                // Swaps the outer channels: R G B of 10, 20, 30 is stored as 30, 20, 10. The
                // caller's array is left untouched.
                converted[i] = src[i + 2];
                converted[i + 1] = src[i + 1];
                converted[i + 2] = src[i];
            }
            src = converted.data();
        }
        Measure(src, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rois, gamma, find, &o);
    }
    return Result(o);
}

}  // namespace

// No argument has a default, so Python must pass every one.
void BindSfr(py::module_& m) {
    m.def("sfr_file", &SfrFile, py::arg("path"), py::arg("rois"), py::arg("gamma"),
          py::arg("find"));
    m.def("sfr_pixels", &SfrPixels, py::arg("pixels"), py::arg("bgr"), py::arg("rois"),
          py::arg("gamma"), py::arg("find"));
}
