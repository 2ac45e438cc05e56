// zriq_native.cpp - the native half of the Python module (_zriq): measuring files and pixel
// arrays, retouching, rendering charts. The library works with the interpreter lock
// released, so Python threads measure in parallel; the public API is python/zriq.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "api/analyze.h"
#include "chartgen.h"
#include "context/context.h"
#include "image/image.h"
#include "readout/readout.h"
#include "zr_sdk_iq.h"

namespace py = pybind11;

namespace {

// What one analysis gives back: the values, or why there are none.
struct Outcome {
    bool ok = false;
    std::string reason;   // a stable name, e.g. "no_chart"
    std::string message;  // a sentence for people
    uint32_t width = 0, height = 0;
    uint32_t values[3] = {0, 0, 0};
};

void Fail(Outcome* o, const char* reason, const std::string& message) {
    o->ok = false;
    o->reason = reason;
    o->message = message;
}

// Runs one measuring analysis of a 24-bit BMP file.
Outcome AnalyzeFile(const std::string& path) {
    Outcome o;
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    IqStatus st = IQ_Analyze(path.c_str(), IQ_MODE_MEASURE, &ctx);
    if (st == IQ_OK) st = IQ_ComputeResolution(&ctx, o.values);
    o.width = ctx.gray.width;
    o.height = ctx.gray.height;
    if (st == IQ_OK) {
        o.ok = true;
    } else if (st == IQ_NO_MEMORY) {
        Fail(&o, "out_of_memory", "out of memory");
    } else if (ctx.gray.pixels == nullptr && ctx.color.pixels == nullptr) {
        Fail(&o, "not_supported_bmp",
             "the file cannot be read as an uncompressed 24-bit BMP (or is not writable)");
    } else if (ctx.gray.width < 640 || ctx.gray.height < 480) {
        Fail(&o, "image_too_small",
             "image too small (" + std::to_string(ctx.gray.width) + "x" +
                 std::to_string(ctx.gray.height) + ", at least 640x480 needed)");
    } else {
        Fail(&o, "no_chart", "no chart found (no reference bar of plausible size)");
    }
    (void)IQ_ReleaseAnalysis(&ctx);
    return o;
}

// Measures pixels in memory: rows top to bottom, B G R, width * 3 bytes per row. They pass
// through a temporary BMP written by the library's own writer, which the analysis reads back
// exactly.
Outcome AnalyzeBgr(const uint8_t* bgr, uint32_t width, uint32_t height) {
    Outcome o;
    const char* tmpdir = getenv("TMPDIR");
    std::string path =
        std::string(tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp") + "/zriq-py.XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
        Fail(&o, "file_unwritable", "cannot make a temporary file for the pixels");
        return o;
    }
    close(fd);
    ColorImage image = {};
    image.width = width;
    image.height = height;
    image.bytesPerPixel = 3;
    image.pixelCount = width * height;
    image.dataSize = width * height * 3;
    image.pixels = const_cast<uint8_t*>(bgr);
    if (IQ_WriteBmp(path.c_str(), &image) != IQ_OK) {
        Fail(&o, "file_unwritable", "cannot write the pixels to a temporary file");
    } else {
        o = AnalyzeFile(path);
    }
    remove(path.c_str());
    return o;
}

py::dict ToDict(const Outcome& o) {
    py::dict d;
    d["ok"] = o.ok;
    d["reason"] = o.reason;
    d["message"] = o.message;
    d["width"] = o.width;
    d["height"] = o.height;
    d["values"] = py::make_tuple(o.values[0], o.values[1], o.values[2]);
    return d;
}

py::dict MeasureFile(const std::string& path) {
    Outcome o;
    {
        py::gil_scoped_release unlocked;
        o = AnalyzeFile(path);
    }
    return ToDict(o);
}

// `pixels`: H x W x 3 uint8, C-contiguous, RGB or (bgr) B G R.
py::dict MeasurePixels(
    const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& pixels, bool bgr) {
    if (pixels.ndim() != 3 || pixels.shape(2) != 3) {
        throw py::value_error("expected an H x W x 3 array");
    }
    const size_t h = static_cast<size_t>(pixels.shape(0));
    const size_t w = static_cast<size_t>(pixels.shape(1));
    if (w > 0xFFFFu * 4 || h > 0xFFFFu * 4 || w * h > 0x10000000u) {
        throw py::value_error("image too large");
    }
    // A copy in the library's byte order, taken while the caller's array cannot change.
    std::string buf(w * h * 3, '\0');
    const uint8_t* src = pixels.data();
    uint8_t* dst = reinterpret_cast<uint8_t*>(&buf[0]);
    if (bgr) {
        memcpy(dst, src, buf.size());
    } else {
        for (size_t i = 0; i < buf.size(); i += 3) {
            dst[i] = src[i + 2];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i];
        }
    }
    Outcome o;
    {
        py::gil_scoped_release unlocked;
        o = AnalyzeBgr(dst, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    }
    return ToDict(o);
}

int32_t Optimize(const std::string& path) {
    py::gil_scoped_release unlocked;
    return IQ_OptimizeResolution(path.c_str());
}

py::dict Rect(const ::Rect& r) {
    py::dict d;
    d["x"] = r.x;
    d["y"] = r.y;
    d["width"] = r.width;
    d["height"] = r.height;
    return d;
}

// The layout the renderer drew: where the bar and every wedge are, and the resolution the
// wedge's lines were drawn with at its start row and over its scale.
py::dict Truth(const chartgen::ChartOptions& o, const chartgen::ChartLayout& l) {
    py::dict options;
    options["width"] = o.width;
    options["height"] = o.height;
    options["blur"] = o.blur;
    options["noise"] = o.noise;
    options["scale"] = o.scale;
    options["seed"] = o.seed;
    options["cast"] = py::make_tuple(o.castR, o.castG, o.castB);
    py::dict bar;
    bar["left"] = l.barLeft;
    bar["top"] = l.barTop;
    bar["width"] = l.barWidth;
    bar["height"] = l.barHeight;
    py::list wedges;
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        const chartgen::WedgeLayout& w = l.wedges[s];
        py::dict d;
        d["slot"] = s;
        d["group"] = w.group;
        d["wedge"] = w.wedge;
        d["lines"] = w.lines;
        d["region"] = Rect(w.region);
        d["start_row"] = w.startRow;
        d["scale_rows"] = w.scaleRows;
        d["start_value"] = w.startValue;
        d["span_value"] = w.spanValue;
        d["end_value"] = chartgen::DrawnResolution(l, s, w.startRow + w.scaleRows);
        wedges.append(d);
    }
    py::dict t;
    t["options"] = options;
    t["bar"] = bar;
    t["chart_scale"] = l.chartScale;
    t["span"] = l.span;
    t["wedges"] = wedges;
    return t;
}

// Returns (H x W x 3 uint8 RGB array, layout) or raises ValueError for options outside the
// renderer's range.
py::tuple Render(uint32_t width, uint32_t height, double blur, double noise, double scale,
                 uint32_t seed, double castR, double castG, double castB) {
    chartgen::ChartOptions o;
    o.width = width;
    o.height = height;
    o.blur = blur;
    o.noise = noise;
    o.scale = scale;
    o.seed = seed;
    o.castR = castR;
    o.castG = castG;
    o.castB = castB;
    chartgen::Picture pic;
    chartgen::ChartLayout layout;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = chartgen::RenderChart(o, &pic, &layout, &error);
    }
    if (!ok) throw py::value_error(error);
    py::array_t<uint8_t> rgb({static_cast<py::ssize_t>(pic.height),
                              static_cast<py::ssize_t>(pic.width), static_cast<py::ssize_t>(3)});
    uint8_t* dst = rgb.mutable_data();
    const size_t n = pic.bgr.size();
    for (size_t i = 0; i < n; i += 3) {
        dst[i] = pic.bgr[i + 2];
        dst[i + 1] = pic.bgr[i + 1];
        dst[i + 2] = pic.bgr[i];
    }
    return py::make_tuple(rgb, Truth(o, layout));
}

// Stores an H x W x 3 RGB array as a 24-bit BMP with the library's writer.
void SaveBmp(const std::string& path,
             const py::array_t<uint8_t, py::array::c_style | py::array::forcecast>& rgb) {
    if (rgb.ndim() != 3 || rgb.shape(2) != 3) throw py::value_error("expected an H x W x 3 array");
    chartgen::Picture pic;
    pic.height = static_cast<uint32_t>(rgb.shape(0));
    pic.width = static_cast<uint32_t>(rgb.shape(1));
    pic.bgr.resize(static_cast<size_t>(rgb.size()));
    const uint8_t* src = rgb.data();
    for (size_t i = 0; i < pic.bgr.size(); i += 3) {
        pic.bgr[i] = src[i + 2];
        pic.bgr[i + 1] = src[i + 1];
        pic.bgr[i + 2] = src[i];
    }
    IqStatus st;
    {
        py::gil_scoped_release unlocked;
        st = chartgen::SavePicture(path.c_str(), pic);
    }
    if (st != IQ_OK) throw py::value_error("cannot write " + path);
}

}  // namespace

PYBIND11_MODULE(_zriq, m) {
    m.doc() = "Native half of the zriq module; use zriq instead.";
    m.def("measure_file", &MeasureFile, py::arg("path"));
    m.def("measure_pixels", &MeasurePixels, py::arg("pixels"), py::arg("bgr"));
    m.def("optimize", &Optimize, py::arg("path"));
    m.def("render", &Render, py::arg("width"), py::arg("height"), py::arg("blur"), py::arg("noise"),
          py::arg("scale"), py::arg("seed"), py::arg("cast_r"), py::arg("cast_g"),
          py::arg("cast_b"));
    m.def("save_bmp", &SaveBmp, py::arg("path"), py::arg("rgb"));
}
