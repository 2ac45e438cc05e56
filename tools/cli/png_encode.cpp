// png_encode.cpp - B, G, R rows as a PNG: libpng row by row, or bands deflated on workers.
#include "png_encode.h"

#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <new>

namespace zriq {

namespace {

// The encoder's state: the bytes so far, and whether appending to them ran out of memory.
struct PngSink {
    std::vector<uint8_t>* bytes;
    bool outOfMemory = false;
};

void AppendPng(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes->insert(sink->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        sink->outOfMemory = true;
    }
    // libpng is C: the failure leaves it through its own error path, not as an exception.
    if (sink->outOfMemory) png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Tuned for speed on photographs, whose noise leaves little for a slower compression to
// find: every row filtered by its difference to the row above (on photographs about 40 %
// smaller than unfiltered, at the same speed; choosing a filter per row costs twice the time
// for 0-10 % less), then deflated as runs (zlib's Z_RLE, level 1), which on filtered
// photographs is as small as level 1 to 3 of zlib's default matching and faster.
constexpr int kLevel = 1;
constexpr int kStrategy = Z_RLE;
constexpr int kMemLevel = 8;  // libpng's default

// A write struct and its info (either null when libpng could not make it), destroyed with
// it. The caller sets its jump for libpng's errors before `Header` (a jump must land in a
// function that is still running).
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngWriter() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, nullptr);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    bool made() const { return png != nullptr && info != nullptr; }
    // Output to `sink`, and the header of width x height 8-bit R, G, B pixels.
    void Header(uint32_t width, uint32_t height, PngSink* sink) {
        png_set_write_fn(png, sink, AppendPng, FlushNothing);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
};

// The libpng encode, handing libpng the rows as they lie (it swaps each to R, G, B in its
// own row buffer).
bool EncodeRows(const uint8_t* bgr, uint32_t width, uint32_t height, PngSink* sink) {
    PngWriter w;
    if (!w.made() || setjmp(png_jmpbuf(w.png)) != 0) return false;
    w.Header(width, height, sink);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(w.png, kLevel);
    png_set_compression_strategy(w.png, kStrategy);
    png_write_info(w.png, w.info);
    png_set_bgr(w.png);
    const size_t row = static_cast<size_t>(width) * 3;
    for (uint32_t y = 0; y < height; ++y) png_write_row(w.png, bgr + row * y);
    png_write_end(w.png, w.info);
    return true;
}

// One band of rows [y0, y1): filtered (each row's first byte 2, "up", then its R, G, B
// differences to the row above, none above the picture's first) and raw-deflated, ended by
// a sync flush so that the next band's deflate blocks follow it on a byte boundary, or, for
// the last band, by the stream's final block.
struct Band {
    const uint8_t* bgr = nullptr;
    uint32_t width = 0;
    uint32_t y0 = 0, y1 = 0;
    bool last = false;
    std::vector<uint8_t> out;  // the deflate blocks
    uLong adler = 0;           // adler32 of the filtered bytes
    uLong filtered = 0;        // how many
    bool ok = false;
    bool outOfMemory = false;
};

// Rows are filtered into a buffer of about this many bytes at a time (kept in the cache
// between the filter and deflate).
constexpr size_t kFilterBytes = 64 * 1024;

void FilterRows(const uint8_t* bgr, size_t row, uint32_t y, uint32_t rows, uint8_t* to) {
    for (uint32_t k = 0; k < rows; ++k, ++y) {
        const uint8_t* __restrict cur = bgr + row * y;
        uint8_t* __restrict o = to + (row + 1) * k;
        *o++ = 2;
        if (y == 0) {
            for (size_t x = 0; x < row; x += 3, o += 3) {
                o[0] = cur[x + 2];
                o[1] = cur[x + 1];
                o[2] = cur[x];
            }
        } else {
            const uint8_t* __restrict up = cur - row;
            for (size_t x = 0; x < row; x += 3, o += 3) {
                o[0] = static_cast<uint8_t>(cur[x + 2] - up[x + 2]);
                o[1] = static_cast<uint8_t>(cur[x + 1] - up[x + 1]);
                o[2] = static_cast<uint8_t>(cur[x] - up[x]);
            }
        }
    }
}

// The most output room handed to one deflate call (zlib counts it in 32 bits).
constexpr size_t kMostOut = size_t{1} << 30;

// Deflates what `z` holds with `flush`, growing `out` as it fills; false on a zlib error.
bool DeflateInto(z_stream* z, int flush, std::vector<uint8_t>* out) {
    for (;;) {
        if (z->avail_out == 0) {
            const size_t have = out->size();
            out->resize(have + std::min<size_t>(std::max<size_t>(have / 2, 64 * 1024), kMostOut));
            z->next_out = out->data() + have;
            z->avail_out = static_cast<uInt>(out->size() - have);
        }
        const int rc = deflate(z, flush);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END
                              : z->avail_in == 0 && (flush == Z_NO_FLUSH || z->avail_out != 0)) {
            return true;
        }
    }
}

void DeflateBand(Band* b) {
    const size_t row = static_cast<size_t>(b->width) * 3;
    const uint32_t rows = b->y1 - b->y0;
    const uint32_t chunk = static_cast<uint32_t>(
        std::min<size_t>(rows, std::max<size_t>(1, kFilterBytes / (row + 1))));
    std::vector<uint8_t> filtered((row + 1) * chunk);
    z_stream z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, kMemLevel, kStrategy) != Z_OK) {
        b->outOfMemory = true;  // zlib's one failure with these settings
        return;
    }
    // What deflateBound gives one call for the whole band, and room for the flush's marker.
    const uLong whole = static_cast<uLong>((row + 1) * rows);
    try {
        b->out.resize(std::min<size_t>(deflateBound(&z, whole) + 64, kMostOut));
    } catch (const std::bad_alloc&) {
        deflateEnd(&z);
        throw;
    }
    z.next_out = b->out.data();
    z.avail_out = static_cast<uInt>(b->out.size());
    b->adler = adler32(0, nullptr, 0);
    bool ok = true;
    for (uint32_t y = b->y0; y < b->y1 && ok; y += chunk) {
        const uint32_t n = std::min(chunk, b->y1 - y);
        FilterRows(b->bgr, row, y, n, filtered.data());
        const uInt size = static_cast<uInt>((row + 1) * n);
        b->adler = adler32(b->adler, filtered.data(), size);
        z.next_in = filtered.data();
        z.avail_in = size;
        const int flush = y + n < b->y1 ? Z_NO_FLUSH : b->last ? Z_FINISH : Z_SYNC_FLUSH;
        try {
            ok = DeflateInto(&z, flush, &b->out);
        } catch (const std::bad_alloc&) {
            deflateEnd(&z);
            throw;
        }
    }
    b->out.resize(b->out.size() - z.avail_out);
    deflateEnd(&z);
    b->filtered = whole;
    b->ok = ok;
}

// A band's work, run on a worker: no exception leaves it.
void RunBand(void* arg) {
    Band* b = static_cast<Band*>(arg);
    try {
        DeflateBand(b);
    } catch (const std::bad_alloc&) {
        b->outOfMemory = true;
        b->ok = false;
    }
}

// Signature, header, the zlib stream in IDAT chunks of at most kIdatBytes, IEND: libpng
// writes each chunk with its length and CRC.
constexpr size_t kIdatBytes = 1u << 20;

bool WriteContainer(uint32_t width, uint32_t height, const std::vector<uint8_t>& stream,
                    PngSink* sink) {
    PngWriter w;
    if (!w.made() || setjmp(png_jmpbuf(w.png)) != 0) return false;
    w.Header(width, height, sink);
    png_write_info(w.png, w.info);
    static const png_byte kIdat[5] = "IDAT";
    static const png_byte kIend[5] = "IEND";
    for (size_t at = 0; at < stream.size(); at += kIdatBytes) {
        png_write_chunk(w.png, kIdat, stream.data() + at, std::min(kIdatBytes, stream.size() - at));
    }
    png_write_chunk(w.png, kIend, nullptr, 0);
    return true;
}

}  // namespace

bool EncodePng(const uint8_t* bgr, uint32_t width, uint32_t height,
               const ZR_SDK_IQ_Workers* workers, std::vector<uint8_t>* png, bool* outOfMemory) {
    if (workers != nullptr) {
        return EncodePngInBands(bgr, width, height, kPngBands, workers, png, outOfMemory);
    }
    png->clear();
    PngSink sink{png};
    const bool ok = EncodeRows(bgr, width, height, &sink);
    *outOfMemory = sink.outOfMemory;
    return ok && !png->empty();
}

bool EncodePngInBands(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t bands,
                      const ZR_SDK_IQ_Workers* workers, std::vector<uint8_t>* png,
                      bool* outOfMemory) {
    *outOfMemory = false;
    if (width == 0 || height == 0) return false;  // no PNG holds no pixels
    // zlib counts a call's bytes in 32 bits: a filtered row must fit one call.
    if (static_cast<uint64_t>(width) * 3 + 1 > (uint64_t{1} << 26)) {
        return EncodePng(bgr, width, height, nullptr, png, outOfMemory);
    }
    png->clear();
    try {
        bands = std::max(1u, std::min(bands, height));
        std::vector<Band> band(bands);
        for (uint32_t k = 0; k < bands; ++k) {
            Band& b = band[k];
            b.bgr = bgr;
            b.width = width;
            b.y0 = static_cast<uint32_t>(uint64_t{height} * k / bands);
            b.y1 = static_cast<uint32_t>(uint64_t{height} * (k + 1) / bands);
            b.last = k + 1 == bands;
        }
        std::vector<uintptr_t> handle(bands, 0);
        for (uint32_t k = 1; k < bands && workers != nullptr; ++k) {
            handle[k] = workers->start(workers->user, RunBand, &band[k]);
        }
        RunBand(&band[0]);
        for (uint32_t k = 1; k < bands; ++k) {
            if (handle[k] != 0) {
                workers->finish(workers->user, handle[k]);
            } else {
                RunBand(&band[k]);
            }
        }
        // One zlib stream: its header (deflate, a 32 KiB window, the fastest level), the
        // bands' blocks, the adler32 of every filtered byte.
        size_t size = 6;
        uLong adler = adler32(0, nullptr, 0);
        for (const Band& b : band) {
            if (!b.ok) {
                *outOfMemory = b.outOfMemory;
                return false;
            }
            size += b.out.size();
            adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.filtered));
        }
        std::vector<uint8_t> stream;
        stream.reserve(size);
        stream.push_back(0x78);
        stream.push_back(0x01);
        for (const Band& b : band) stream.insert(stream.end(), b.out.begin(), b.out.end());
        for (int shift = 24; shift >= 0; shift -= 8) {
            stream.push_back(static_cast<uint8_t>(adler >> shift));
        }
        band.clear();
        png->reserve(stream.size() + 128);
        PngSink sink{png};
        const bool ok = WriteContainer(width, height, stream, &sink);
        *outOfMemory = sink.outOfMemory;
        return ok && !png->empty();
    } catch (const std::bad_alloc&) {
        *outOfMemory = true;
        return false;
    }
}

}  // namespace zriq
