// blobs.cpp - labels the dark blobs of the reduced copy and measures their shape.
#include "find/blobs.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "chart/chart.h"
#include "find/view.h"
#include "iq_alloc.h"

namespace iq_find {

namespace {

int32_t FindRoot(int32_t* parent, int32_t i) {
    int32_t r = i;
    while (parent[r] >= 0) r = parent[r];
    while (parent[i] >= 0) {
        const int32_t next = parent[i];
        parent[i] = r;
        i = next;
    }
    return r;
}

void Unite(int32_t* parent, int32_t a, int32_t b) {
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a == b) return;
    // Union by size: a root holds minus its size.
    if (parent[a] > parent[b]) std::swap(a, b);
    parent[a] += parent[b];
    parent[b] = a;
}

}  // namespace

namespace {

// Bright pixels are marked with INT32_MIN and never joined.
constexpr int32_t kBright = INT32_MIN;

}  // namespace

IqStatus OpenBlobLabels(uint32_t width, uint32_t height, BlobLabels* labels) {
    labels->parent = nullptr;
    labels->rows = 0;
    const uint64_t n = uint64_t{width} * height;
    if (n == 0 || n > 0x7FFFFFFFu) return IQ_OK;
    labels->parent = static_cast<int32_t*>(IQ_AllocArray(n, sizeof(int32_t)));
    return labels->parent == nullptr ? IQ_NO_MEMORY : IQ_OK;
}

void CloseBlobLabels(BlobLabels* labels) { IQ_FreeNull(&labels->parent); }

void LabelBlobRows(const GrayImage& small, uint32_t rows, BlobLabels* labels) {
    int32_t* parent = labels->parent;
    if (parent == nullptr) return;
    const uint32_t w = small.width;
    for (uint32_t y = labels->rows; y < rows && y < small.height; ++y) {
        const uint8_t* row = small.pixels + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t i = static_cast<int32_t>(y * w + x);
            if (row[x] > IQ_BAR_DARK_MAX) {
                parent[i] = kBright;
                continue;
            }
            parent[i] = -1;
            // Neighbours already labelled: left, and the three above.
            if (x > 0 && parent[i - 1] != kBright) Unite(parent, i, i - 1);
            if (y > 0) {
                const int32_t up = i - static_cast<int32_t>(w);
                if (x > 0 && parent[up - 1] != kBright) Unite(parent, i, up - 1);
                if (parent[up] != kBright) Unite(parent, i, up);
                if (x + 1 < w && parent[up + 1] != kBright) Unite(parent, i, up + 1);
            }
        }
        labels->rows = y + 1u;
    }
}

IqStatus FindBlobs(const GrayImage& small, uint64_t minCount, Blob* blobs, uint32_t capacity,
                   uint32_t* count, ChartFind* found) {
    BlobLabels labels;
    const IqStatus st = OpenBlobLabels(small.width, small.height, &labels);
    if (st != IQ_OK) {
        *count = 0;
        return st;
    }
    return FindBlobsLabelled(small, &labels, minCount, blobs, capacity, count, found);
}

IqStatus FindBlobsLabelled(const GrayImage& small, BlobLabels* labels, uint64_t minCount,
                           Blob* blobs, uint32_t capacity, uint32_t* count, ChartFind* found) {
    *count = 0;
    const uint32_t w = small.width;
    const uint32_t h = small.height;
    const uint64_t n = uint64_t{w} * h;
    if (labels->parent == nullptr) return IQ_OK;
    LabelBlobRows(small, h, labels);
    int32_t* parent = labels->parent;
    labels->parent = nullptr;
    AddWork(found, n);

    // Big roots get a slot in `blobs` (the largest `capacity` of them); their root entry is
    // replaced by -2 - slot, every other root by -1 (a blob without a slot): each root's by
    // -1 once its size is read, the kept ones' by their slot after.
    uint32_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t v = parent[i];
        if (v >= 0 || v == kBright) continue;
        parent[i] = -1;
        const uint64_t size = static_cast<uint64_t>(-static_cast<int64_t>(v));
        if (size < minCount) continue;
        // Insert in descending size; the smallest falls off a full table.
        uint32_t at = kept;
        while (at > 0 && blobs[at - 1].count < size) --at;
        if (at >= capacity) continue;
        const uint32_t last = kept < capacity ? kept : capacity - 1u;
        for (uint32_t k = last; k > at; --k) blobs[k] = blobs[k - 1];
        if (kept < capacity) ++kept;
        Blob& b = blobs[at];
        memset(&b, 0, sizeof b);
        b.count = size;
        b.x0 = static_cast<uint32_t>(i);  // the root's index until the moments are gathered
    }
    for (uint32_t k = 0; k < kept; ++k) {
        const uint32_t root = blobs[k].x0;
        parent[root] = -2 - static_cast<int32_t>(k);
    }
    for (uint32_t k = 0; k < kept; ++k) {
        Blob& b = blobs[k];
        b.count = 0;
        b.x0 = w;
        b.y0 = h;
        b.x1 = 0;
        b.y1 = 0;
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t i = static_cast<int32_t>(y * w + x);
            if (parent[i] == kBright) continue;
            int32_t r = i;
            while (parent[r] >= 0) r = parent[r];
            const int32_t tag = parent[r];
            if (tag > -2) continue;
            Blob& b = blobs[-2 - tag];
            b.count += 1u;
            b.sx += x;
            b.sy += y;
            b.sxx += uint64_t{x} * x;
            b.syy += uint64_t{y} * y;
            b.sxy += uint64_t{x} * y;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    }
    AddWork(found, n);
    IQ_Free(parent);

    // A blob cut by the border is not a whole bar.
    uint32_t out = 0;
    for (uint32_t k = 0; k < kept; ++k) {
        const Blob& b = blobs[k];
        if (b.x0 == 0 || b.y0 == 0 || b.x1 + 1u >= w || b.y1 + 1u >= h) continue;
        blobs[out++] = b;
    }
    *count = out;
    return IQ_OK;
}

bool ShapeOfBar(const Blob& b, BarShape* shape) {
    const double n = static_cast<double>(b.count);
    const double mx = static_cast<double>(b.sx) / n;
    const double my = static_cast<double>(b.sy) / n;
    const double vxx = static_cast<double>(b.sxx) / n - mx * mx;
    const double vyy = static_cast<double>(b.syy) / n - my * my;
    const double vxy = static_cast<double>(b.sxy) / n - mx * my;
    const double mean = 0.5 * (vxx + vyy);
    const double diff = sqrt(0.25 * (vxx - vyy) * (vxx - vyy) + vxy * vxy);
    const double major = mean + diff;
    const double minor = mean - diff;
    if (!(minor > 0.0)) return false;
    // A solid rectangle of length L has variance L^2 / 12 along it.
    shape->length = sqrt(12.0 * major);
    shape->thickness = sqrt(12.0 * minor);
    const double aspect = shape->length / shape->thickness;
    if (aspect < kMinAspect || aspect > kMaxAspect) return false;
    if (n < kMinFill * shape->length * shape->thickness) return false;
    // Angle of the long axis from the x axis, 0 to 180 degrees.
    double angle = 0.5 * atan2(2.0 * vxy, vxx - vyy) * kDegreesPerRadian;
    if (angle < 0.0) angle += 180.0;
    const double fromUpright = fabs(angle - 90.0);
    const double fromLying = std::min(angle, 180.0 - angle);
    shape->upright = fromUpright < fromLying;
    if (std::min(fromUpright, fromLying) > kMaxAxisDegrees) return false;
    // Upright, a top to the right means x falls as y grows; lying, a bar that stands so
    // after a quarter turn either way has y growing with x.
    return shape->upright ? vxy < 0.0 : vxy > 0.0;
}

}  // namespace iq_find
