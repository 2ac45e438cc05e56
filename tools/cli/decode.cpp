// decode.cpp - decodes JPEG (libjpeg-turbo), PNG (libpng), TIFF (libtiff), BMP of any
// uncompressed depth and binary PNM (parsers of their own), each within the caps of decode.h.
#include "decode.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

// clang-format off
#include <stdio.h>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace zriq {

namespace {

// Sizes a picture's buffer to `n` zero bytes. A buffer that must grow is allocated anew
// and, when large, asked for in 2 MiB pages where the kernel gives them (transparent huge
// pages on request): a page fault each 2 MiB rather than each 4 KiB. A buffer reused for
// the next picture of the same size keeps its pages.
void SizePixels(std::vector<uint8_t>* v, size_t n) {
    v->clear();
    if (v->capacity() < n) {
        std::vector<uint8_t>().swap(*v);
        v->reserve(n);
#if defined(MADV_HUGEPAGE)
        constexpr uintptr_t kHuge = uintptr_t{2} << 20;
        const uintptr_t at = reinterpret_cast<uintptr_t>(v->data());
        const uintptr_t lo = (at + kHuge - 1) & ~(kHuge - 1), hi = (at + n) & ~(kHuge - 1);
        if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
    }
    v->resize(n);
}

// ---- Caps ----

// Whether a picture of `width` x `height` claimed by a file of `fileBytes` bytes may be
// decoded (decode.h: kMaxPixels, kFloorBytes, kBytesPerFileByte); else sets `error`.
bool WithinCaps(const char* what, uint64_t width, uint64_t height, uint64_t fileBytes,
                std::string* error) {
    const uint64_t pixels = width * height;  // both below 2^32: no wrap
    const uint64_t allowed = std::max(kFloorBytes, kBytesPerFileByte * fileBytes);
    const std::string size = std::string(what) + " of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels";
    if (pixels > kMaxPixels) {
        *error = size + ": more than " + std::to_string(kMaxPixels) + " pixels";
        return false;
    }
    if (pixels * 3 > allowed) {
        *error = size + " in a file of " + std::to_string(fileBytes) +
                 " bytes: more than its bytes can hold (at most " +
                 std::to_string(kBytesPerFileByte) + " decoded bytes per byte of the file)";
        return false;
    }
    return true;
}

uint32_t U16le(const uint8_t* b) { return static_cast<uint32_t>(b[0] | b[1] << 8); }
uint32_t U32le(const uint8_t* b) { return U16le(b) | static_cast<uint32_t>(U16le(b + 2)) << 16; }

// ---- JPEG (libjpeg-turbo) ----

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool damaged;  // a warning: the data, not a layout the decoder does not read
};

[[noreturn]] void JpegFail(j_common_ptr c) {
    JpegError* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    longjmp(e->jump, 1);
}

// A warning is damaged data (a premature end, a corrupt segment): the decoder would pad
// or guess, so the picture is refused instead.
void JpegMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    reinterpret_cast<JpegError*>(c->err)->damaged = true;
    JpegFail(c);
}

// Each progressive scan is a pass over the whole picture: a file of many tiny scans would
// cost far more than its size.
void JpegProgress(j_common_ptr c) {
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxJpegScans) {
        JpegError* e = reinterpret_cast<JpegError*>(c->err);
        snprintf(e->message, sizeof e->message, "more than %d scans", kMaxJpegScans);
        longjmp(e->jump, 1);
    }
}

// Where a decoded pixel goes once the picture is stood upright by EXIF orientation `o`:
// pixel (x, y) of the stored W x H picture lands at pixel origin + x * stepX + y * stepY of
// the turned one (ApplyOrientation's mapping, turned round).
struct Placement {
    int64_t origin, stepX, stepY;
};

Placement PlacementOf(uint32_t o, uint32_t W, uint32_t H) {
    const int64_t w = W, h = H;
    const int64_t ow = o >= 5 ? h : w;  // the turned picture's width
    switch (o) {
        case 2:
            return {w - 1, -1, ow};
        case 3:
            return {(h - 1) * ow + w - 1, -1, -ow};
        case 4:
            return {(h - 1) * ow, 1, -ow};
        case 5:
            return {0, ow, 1};
        case 6:
            return {h - 1, ow, -1};
        case 7:
            return {(w - 1) * ow + h - 1, -ow, -1};
        case 8:
            return {(w - 1) * ow, -ow, 1};
        default:
            return {0, 1, ow};
    }
}

// Rows decoded at a time when the picture is turned while it is decoded: the turned
// picture's pixels of one stored column lie side by side for that many rows.
constexpr uint32_t kTurnStripRows = 32;

// Decodes the JPEG in `bytes` into out->bgr, stood upright by EXIF orientation `o` (1 to
// 8) as it is decoded: each strip of rows is placed straight where the turn puts it, so
// no second picture is made (the pixels ApplyOrientation makes of the stored picture).
// `scale` (1, 2, 4 or 8): decoded by the DCT at 1 / scale of the size (ceil(W / scale) x
// ceil(H / scale)), every row still read.
bool DecodeJpeg(const uint8_t* bytes, size_t size, uint32_t o, Decoded* out, std::string* error,
                uint32_t scale = 1) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    memset(&progress, 0, sizeof progress);
    progress.progress_monitor = JpegProgress;
    err.message[0] = '\0';
    err.damaged = false;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegMessage;
    std::vector<uint8_t> strip;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        out->bgr.clear();
        *error =
            std::string(err.damaged ? "damaged or truncated JPEG (" : "cannot decode the JPEG (") +
            err.message + ")";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (!WithinCaps("JPEG", cinfo.image_width, cinfo.image_height, size, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_EXT_BGR;  // libjpeg-turbo's B, G, R order
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    jpeg_start_decompress(&cinfo);
    const uint32_t W = cinfo.output_width, H = cinfo.output_height;
    const size_t row = static_cast<size_t>(W) * 3;
    if (cinfo.output_components != 3) {
        snprintf(err.message, sizeof err.message, "%d components", cinfo.output_components);
        longjmp(err.jump, 1);
    }
    SizePixels(&out->bgr, row * H);
    if (o < 2 || o > 8) {
        while (cinfo.output_scanline < H) {
            JSAMPROW line = out->bgr.data() + row * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &line, 1);
        }
    } else {
        strip.resize(row * kTurnStripRows);
        JSAMPROW lines[kTurnStripRows];
        for (uint32_t k = 0; k < kTurnStripRows; ++k) lines[k] = strip.data() + row * k;
        const Placement p = PlacementOf(o, W, H);
        uint8_t* dst = out->bgr.data();
        while (cinfo.output_scanline < H) {
            const uint32_t y0 = cinfo.output_scanline;
            uint32_t got = 0;
            while (got < kTurnStripRows && cinfo.output_scanline < H) {
                got += jpeg_read_scanlines(&cinfo, lines + got, kTurnStripRows - got);
            }
            // Column by column: the strip's pixels of one column land side by side.
            for (uint32_t x = 0; x < W; ++x) {
                int64_t at = p.origin + int64_t{x} * p.stepX + int64_t{y0} * p.stepY;
                const uint8_t* src = strip.data() + size_t{x} * 3;
                for (uint32_t k = 0; k < got; ++k, at += p.stepY, src += row) {
                    memcpy(dst + static_cast<size_t>(at) * 3, src, 3);
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    out->width = o >= 5 && o <= 8 ? H : W;
    out->height = o >= 5 && o <= 8 ? W : H;
    out->orientation = o >= 2 && o <= 8 ? o : 1;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---- PNG (libpng) ----

struct PngSource {
    const uint8_t* bytes;
    size_t size, at;
    char message[256];
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    PngSource* s = static_cast<PngSource*>(png_get_error_ptr(png));
    snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarn(png_structp, png_const_charp) {}  // ancillary matters: the pixels stand

void PngRead(png_structp png, png_bytep to, png_size_t n) {
    PngSource* s = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > s->size - s->at) png_error(png, "the file ends early");
    memcpy(to, s->bytes + s->at, n);
    s->at += n;
}

// 8-bit B, G, R whatever the file holds: palettes and gray expanded, 16 bits cut to their
// high byte, alpha dropped; no gamma or colour conversion.
bool DecodePng(const uint8_t* bytes, size_t size, Decoded* out, std::string* error) {
    PngSource src = {bytes, size, 0, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, PngFail, PngWarn);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory for the PNG decoder";
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        out->bgr.clear();
        *error = std::string("damaged or truncated PNG (") + src.message + ")";
        return false;
    }
    png_set_read_fn(png, &src, PngRead);
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::string capped;
    if (!WithinCaps("PNG", w, h, size, &capped)) png_error(png, capped.c_str());
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row = static_cast<size_t>(w) * 3;
    if (png_get_rowbytes(png, info) != row) png_error(png, "unexpected row layout");
    SizePixels(&out->bgr, row * h);
    for (int p = 0; p < passes; ++p) {
        for (uint32_t y = 0; y < h; ++y) png_read_row(png, out->bgr.data() + row * y, nullptr);
    }
    png_read_end(png, nullptr);  // the rest of the data and its checksums, to the end
    png_destroy_read_struct(&png, &info, nullptr);
    out->width = w;
    out->height = h;
    return true;
}

// ---- TIFF (libtiff), from memory ----

struct TiffSource {
    const uint8_t* bytes;
    uint64_t size, at;
    std::string message;
};

tmsize_t TiffRead(thandle_t h, void* to, tmsize_t n) {
    TiffSource* s = static_cast<TiffSource*>(h);
    if (n < 0) return -1;
    const uint64_t left = s->at < s->size ? s->size - s->at : 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), left);
    if (k != 0) memcpy(to, s->bytes + s->at, static_cast<size_t>(k));
    s->at += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    TiffSource* s = static_cast<TiffSource*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->size;
    if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->at = base + off;
    return s->at;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    TiffSource* s = static_cast<TiffSource*>(user);
    if (s->message.empty()) {
        char buf[512];
        vsnprintf(buf, sizeof buf, fmt, ap);
        s->message = buf;
    }
    return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool DecodeTiff(const uint8_t* bytes, size_t size, Decoded* out, std::string* error) {
    TiffSource src = {bytes, size, 0, std::string()};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) {
        *error = "out of memory for the TIFF decoder";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffWarning, nullptr);
    // libtiff's own buffers (a strip of 16-bit RGBA: 8 bytes a pixel) within the caps too.
    const uint64_t allowed = 3 * std::max(kFloorBytes, kBytesPerFileByte * size);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        opts, static_cast<tmsize_t>(std::min<uint64_t>(allowed, 1ull << 62)));
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                  TiffSize, TiffMap, TiffUnmap, opts);
    TIFFOpenOptionsFree(opts);
    if (tif == nullptr) {
        *error = "not a readable TIFF file" + (src.message.empty() ? "" : " (" + src.message + ")");
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    char msg[1024] = {0};
    bool ok = false;
    if (bits != 8 && bits != 16) {
        *error = "TIFF with " + std::to_string(bits) + " bits per sample (8 or 16 are read)";
    } else if (w == 0 || h == 0) {
        *error = "TIFF of an unusable size";
    } else if (!WithinCaps("TIFF", w, h, size, error)) {
    } else if (!TIFFRGBAImageOK(tif, msg)) {
        *error = std::string("TIFF layout not supported: ") + msg;
    } else {
        std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
        // Stop at the first damaged strip or tile: nothing is padded.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1) != 1) {
            *error = "damaged or truncated TIFF pixel data" +
                     (src.message.empty() ? "" : " (" + src.message + ")");
        } else {
            out->width = w;
            out->height = h;
            out->bgr.resize(raster.size() * 3);
            for (size_t i = 0; i < raster.size(); ++i) {
                out->bgr[3 * i] = static_cast<uint8_t>(TIFFGetB(raster[i]));
                out->bgr[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
                out->bgr[3 * i + 2] = static_cast<uint8_t>(TIFFGetR(raster[i]));
            }
            ok = true;
        }
    }
    TIFFClose(tif);
    return ok;
}

// ---- BMP ----

// A channel of `mask` (contiguous bits) in `v`, widened to 8 bits by repeating its bits.
uint8_t MaskChannel(uint32_t v, uint32_t mask) {
    if (mask == 0) return 0;
    int lo = 0;
    while ((mask >> lo & 1u) == 0) ++lo;
    int n = 0;
    while (lo + n < 32 && (mask >> (lo + n) & 1u) != 0) ++n;
    const uint32_t value = (v & mask) >> lo;
    if (n >= 8) return static_cast<uint8_t>(value >> (n - 8));
    uint32_t out = 0;
    for (int s = 8 - n; s > -n; s -= n) out |= s >= 0 ? value << s : value >> -s;
    return static_cast<uint8_t>(out & 0xFFu);
}

// Rows of a 24-bit BMP as the library lays them out (bottom up, rows padded to 4 bytes,
// from the pixel offset), once its header rules accept the file. The tool also requires
// every row to be present, unless `asLibrary`: bytes beyond the end of the file are then 0,
// the pixels the library measured.
bool Decode24BitBmp(const uint8_t* b, size_t size, bool asLibrary, Decoded* out,
                    std::string* error) {
    uint8_t header[54] = {};
    memcpy(header, b, std::min<size_t>(size, sizeof header));
    const std::string verdict = LibraryBmpVerdict(header, size);
    if (!verdict.empty()) {
        *error = "24-bit BMP refused by the library's header rules: " + verdict;
        return false;
    }
    const uint32_t w = U32le(header + 18), h = U32le(header + 22);
    const uint64_t offset = U32le(header + 10);
    const uint64_t row = static_cast<uint64_t>(w) * 3, stride = (row + 3) / 4 * 4;
    if (!WithinCaps("BMP", w, h, size, error)) return false;
    // Rows of no bytes (a zero width) are all present.
    const uint64_t present = stride == 0     ? h
                             : size > offset ? (size - offset + stride - row) / stride
                                             : 0;
    if (present < h && !asLibrary) {
        *error = "truncated BMP: the file holds " + std::to_string(present) + " of its " +
                 std::to_string(h) + " rows";
        return false;
    }
    out->bgr.assign(row * h, 0);
    for (uint32_t y = 0; y < h && row != 0; ++y) {
        const uint64_t at = offset + y * stride;
        if (at >= size) break;
        memcpy(out->bgr.data() + (h - 1 - y) * row, b + at, std::min<uint64_t>(row, size - at));
    }
    out->width = w;
    out->height = h;
    out->bmp24 = true;
    return true;
}

// Uncompressed BMP of 1, 4, 8, 16 or 32 bits per pixel (palettes, bit fields, top-down).
bool DecodeOtherBmp(const uint8_t* b, size_t size, Decoded* out, std::string* error) {
    if (size < 54) {
        *error = kBmpHeaderCutShort;
        return false;
    }
    const uint32_t infoSize = U32le(b + 14);
    const uint32_t bits = U16le(b + 28), compression = U32le(b + 30);
    if (infoSize < 40 || infoSize > size - 14) {
        *error = "BMP with an information header of " + std::to_string(infoSize) +
                 " bytes (40 to 124 are read)";
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 32) {
        *error = "BMP of " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    const bool fields = compression == 3 || compression == 6;
    if (!(compression == 0 || (fields && (bits == 16 || bits == 32)))) {
        *error = "BMP with compression " + std::to_string(compression) +
                 " (run-length or embedded pictures are not read)";
        return false;
    }
    const int32_t sw = static_cast<int32_t>(U32le(b + 18)),
                  sh = static_cast<int32_t>(U32le(b + 22));
    if (sw <= 0 || sh == 0 || sh == INT32_MIN) {
        *error = "BMP of an unusable size";
        return false;
    }
    const bool topDown = sh < 0;
    const uint32_t w = static_cast<uint32_t>(sw), h = static_cast<uint32_t>(topDown ? -sh : sh);
    if (!WithinCaps("BMP", w, h, size, error)) return false;
    const uint64_t offset = U32le(b + 10);
    const uint64_t used = (static_cast<uint64_t>(w) * bits + 7) / 8;
    const uint64_t stride = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
    const uint64_t present = size > offset ? (size - offset + stride - used) / stride : 0;
    if (present < h) {
        *error = "truncated BMP: the file holds " + std::to_string(present) + " of its " +
                 std::to_string(h) + " rows";
        return false;
    }
    uint8_t palette[256][3] = {};  // B, G, R; indices beyond the palette read as black
    uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};  // R, G, B
    if (bits <= 8) {
        uint64_t count = U32le(b + 46);
        if (count == 0 || count > (1u << bits)) count = 1u << bits;
        const uint64_t at = 14 + static_cast<uint64_t>(infoSize);
        if (at + count * 4 > size) {
            *error = "BMP palette cut short";
            return false;
        }
        for (uint64_t i = 0; i < count; ++i) memcpy(palette[i], b + at + 4 * i, 3);
    } else if (fields) {
        if (size < 66) {
            *error = "BMP bit fields cut short";
            return false;
        }
        for (int k = 0; k < 3; ++k) masks[k] = U32le(b + 54 + 4 * k);
    } else if (bits == 16) {
        masks[0] = 0x7C00u;
        masks[1] = 0x03E0u;
        masks[2] = 0x001Fu;
    }
    const size_t rowOut = static_cast<size_t>(w) * 3;
    out->bgr.resize(rowOut * h);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = b + offset + y * stride;
        uint8_t* dst = out->bgr.data() + (topDown ? y : h - 1 - y) * rowOut;
        for (uint32_t x = 0; x < w; ++x, dst += 3) {
            if (bits <= 8) {
                const uint32_t bit = x * bits;
                const uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1u);
                memcpy(dst, palette[index], 3);
                continue;
            }
            const uint32_t v = bits == 16 ? U16le(src + 2 * x) : U32le(src + 4 * x);
            dst[0] = MaskChannel(v, masks[2]);
            dst[1] = MaskChannel(v, masks[1]);
            dst[2] = MaskChannel(v, masks[0]);
        }
    }
    out->width = w;
    out->height = h;
    return true;
}

// ---- PNM (binary P5 gray, P6 colour) ----

// A decimal field after white space and comments; false when absent or above 2^31.
bool PnmNumber(const uint8_t* b, size_t size, size_t* at, uint64_t* value) {
    for (;;) {
        while (*at < size && (b[*at] == ' ' || (b[*at] >= '\t' && b[*at] <= '\r'))) ++*at;
        if (*at < size && b[*at] == '#') {
            while (*at < size && b[*at] != '\n' && b[*at] != '\r') ++*at;
            continue;
        }
        break;
    }
    if (*at >= size || b[*at] < '0' || b[*at] > '9') return false;
    *value = 0;
    while (*at < size && b[*at] >= '0' && b[*at] <= '9') {
        *value = *value * 10 + static_cast<uint64_t>(b[*at] - '0');
        if (*value > (1ull << 31)) return false;
        ++*at;
    }
    return true;
}

// Samples of a maximum other than 255 are scaled to 0..255 (65535: the high byte).
bool DecodePnm(const uint8_t* b, size_t size, Decoded* out, std::string* error) {
    if (size < 2 || (b[1] != '5' && b[1] != '6')) {
        *error = "PNM of type P" + std::string(1, size >= 2 ? static_cast<char>(b[1]) : '?') +
                 " (binary P5 and P6 are read)";
        return false;
    }
    const uint64_t channels = b[1] == '6' ? 3 : 1;
    size_t at = 2;
    uint64_t w = 0, h = 0, maxval = 0;
    if (!PnmNumber(b, size, &at, &w) || !PnmNumber(b, size, &at, &h) ||
        !PnmNumber(b, size, &at, &maxval) || at >= size || maxval == 0 || maxval > 65535 ||
        w == 0 || h == 0) {
        *error = "damaged PNM header";
        return false;
    }
    ++at;  // the one white space byte before the samples
    if (!WithinCaps("PNM", w, h, size, error)) return false;
    const uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t need = w * h * channels * sampleBytes;
    if (need > size - at) {
        *error = "truncated PNM: " + std::to_string(size - at) + " of " + std::to_string(need) +
                 " sample bytes";
        return false;
    }
    out->bgr.resize(static_cast<size_t>(w * h * 3));
    const uint8_t* s = b + at;
    for (size_t i = 0; i < w * h; ++i) {
        uint8_t v[3];
        for (uint64_t c = 0; c < channels; ++c, s += sampleBytes) {
            uint64_t x = sampleBytes == 2 ? static_cast<uint64_t>(s[0] << 8 | s[1]) : s[0];
            if (x > maxval) x = maxval;
            v[c] = maxval == 255     ? static_cast<uint8_t>(x)
                   : maxval == 65535 ? static_cast<uint8_t>(x >> 8)
                                     : static_cast<uint8_t>((x * 255 + maxval / 2) / maxval);
        }
        uint8_t* d = out->bgr.data() + 3 * i;
        d[0] = v[channels == 3 ? 2 : 0];
        d[1] = v[channels == 3 ? 1 : 0];
        d[2] = v[0];
    }
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    return true;
}

// ---- Formats ----

std::string Sniff(const uint8_t* b, size_t n) {
    auto starts = [b, n](const char* magic, size_t k) {
        return n >= k && memcmp(b, magic, k) == 0;
    };
    if (starts("\xFF\xD8", 2)) return "jpeg";
    if (starts("\x89PNG", 4)) return "png";
    if (starts("BM", 2)) return "bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) {
        return "tiff";
    }
    if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "pnm";
    if (starts("GIF8", 4)) return "gif";
    if (starts("8BPS", 4)) return "psd";
    if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6)) return "hdr";
    if (starts("\x53\x80\xF6\x34", 4)) return "pic";
    return "";
}

// ---- EXIF ----

struct Reader {
    const uint8_t* p;
    size_t n;
    bool little;
    // Comparing with n - at, after at <= n, keeps the test right for huge offsets where at + len
    // would wrap around.
    bool Has(size_t at, size_t len) const { return at <= n && len <= n - at; }
    // Neither U16 nor U32 checks the range, so the caller must do so first. The bytes 01 12 give
    // 0x0112 in big-endian order and 0x1201 in little-endian.
    uint32_t U16(size_t at) const {
        return little ? static_cast<uint32_t>(p[at] | p[at + 1] << 8)
                      : static_cast<uint32_t>(p[at] << 8 | p[at + 1]);
    }
    uint32_t U32(size_t at) const {
        return little ? (U16(at) | U16(at + 2) << 16) : (U16(at) << 16 | U16(at + 2));
    }
};

// Orientation from a TIFF-structured EXIF block (after "Exif\0\0"), or 1.
uint32_t OrientationFromTiff(const uint8_t* p, size_t n) {
    // The header takes 8 bytes: byte order, the number 42 and the offset of the first directory.
    // This one test covers the reads up to U32(4).
    if (n < 8) return 1;
    Reader r = {p, n, p[0] == 'I'};
    if (!((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return 1;
    if (r.U16(2) != 42) return 1;
    const size_t ifd = r.U32(4);
    if (!r.Has(ifd, 2)) return 1;
    const uint32_t count = r.U16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries. With ifd = 8, entry 1 starts
        // at 8 + 2 + 12 = 22.
        const size_t e = ifd + 2 + static_cast<size_t>(i) * 12;
        if (!r.Has(e, 12)) return 1;
        if (r.U16(e) == 0x0112 && r.U16(e + 2) == 3) {  // Orientation, SHORT
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order,
            // so big-endian 00 06 00 00 reads as 6.
            const uint32_t v = r.U16(e + 8);
            return v >= 1 && v <= 8 ? v : 1;
        }
    }
    return 1;
}

}  // namespace

uint32_t JpegOrientation(const uint8_t* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return 1;
    size_t at = 2;
    // Four bytes are needed for the marker and its length.
    while (at + 4 <= n) {
        if (b[at] != 0xFF) return 1;
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data or end: no EXIF before
        const size_t len = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
        // The length counts its own two bytes but not the marker, so less than 2 is invalid, and
        // the segment must end inside the buffer.
        if (len < 2 || len > n - at - 2) return 1;
        const uint8_t* seg = b + at + 4;
        const size_t segLen = len - 2;
        // Other data can share the 0xE1 marker, so a segment without the Exif prefix is skipped
        // and the walk goes on.
        if (marker == 0xE1 && segLen >= 6 && memcmp(seg, "Exif\0\0", 6) == 0) {
            return OrientationFromTiff(seg + 6, segLen - 6);
        }
        // With at = 2 and len = 16, the next marker is at 20.
        at += 2 + len;
    }
    return 1;
}

void ApplyOrientation(uint32_t o, Decoded* pic) {
    if (o < 2 || o > 8) return;
    const uint32_t W = pic->width, H = pic->height;
    // Orientations 5 to 8 exchange width and height.
    const bool swap = o >= 5;
    const uint32_t ow = swap ? H : W, oh = swap ? W : H;
    std::vector<uint8_t> out(pic->bgr.size());
    // The loop runs over the result and fetches each pixel from its source (sx, sy), so every
    // output pixel is written exactly once. For o = 6 and a 4 x 3 picture the result is 3 x 4, and
    // its top left pixel comes from (0, 2), the bottom left of the source.
    for (uint32_t y = 0; y < oh; ++y) {
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t sx = x, sy = y;
            switch (o) {
                case 2:
                    sx = W - 1 - x;
                    break;
                case 3:
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                    break;
                case 4:
                    sy = H - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = H - 1 - x;
                    break;
                case 7:
                    sx = W - 1 - y;
                    sy = H - 1 - x;
                    break;
                default:
                    sx = W - 1 - y;
                    sy = x;
                    break;  // 8
            }
            // The two row lengths differ when the sides are swapped: ow for the result, W for the
            // source.
            memcpy(&out[(static_cast<size_t>(y) * ow + x) * 3],
                   &pic->bgr[(static_cast<size_t>(sy) * W + sx) * 3], 3);
        }
    }
    pic->bgr.swap(out);
    pic->width = ow;
    pic->height = oh;
    pic->orientation = o;
}

bool ReadPictureFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    // O_NONBLOCK: a FIFO without a writer or a terminal cannot hold the open; only a
    // regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0) {
        *error = strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file (a folder, a pipe or a device)";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *error = "file larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    } else {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        ok = true;
        while (got < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;  // shorter than it was: what is there
            got += static_cast<size_t>(n);
        }
        bytes->resize(got);
    }
    close(fd);
    return ok;
}

std::string LibraryBmpVerdict(const uint8_t* hdr, uint64_t fileLength) {
    if (hdr[0] != 'B' || hdr[1] != 'M') return "not_a_bmp";
    if (U16le(hdr + 28) != 24) return "not_24_bit";
    const uint32_t w = U32le(hdr + 18), h = U32le(hdr + 22);
    if (((w | h) & 0x80000000u) != 0) return "bad_bmp_size";
    const uint64_t row = static_cast<uint64_t>(w) * 3, stride = (row + 3) / 4 * 4;
    if (row * h > 0xFFFFFFFFu || stride * h > 0xFFFFFFFFu) return "bad_bmp_size";
    const uint64_t offset = U32le(hdr + 10);
    const uint64_t present = fileLength > offset ? fileLength - offset : 0;
    if (2 * present < stride * h) return "rows_missing";
    return "";
}

bool DecodeBytes(const uint8_t* bytes, size_t size, Decoded* out, std::string* error,
                 bool libraryBmp) {
    out->bgr.clear();
    out->width = out->height = 0;
    out->orientation = 1;
    out->bmp24 = false;
    out->shrunk = 1;
    out->format = Sniff(bytes, size);
    const std::string& f = out->format;
    out->reader = f == "jpeg"   ? "libjpeg-turbo"
                  : f == "png"  ? "libpng"
                  : f == "tiff" ? "libtiff"
                                : "zriq";
    if (f == "jpeg") return DecodeJpeg(bytes, size, JpegOrientation(bytes, size), out, error);
    if (f == "png") return DecodePng(bytes, size, out, error);
    if (f == "tiff") return DecodeTiff(bytes, size, out, error);
    if (f == "bmp") {
        return size >= 30 && U16le(bytes + 28) == 24
                   ? Decode24BitBmp(bytes, size, libraryBmp, out, error)
                   : DecodeOtherBmp(bytes, size, out, error);
    }
    if (f == "pnm") return DecodePnm(bytes, size, out, error);
    out->reader.clear();
    if (f.empty()) {
        *error = "not a picture zriq reads (JPEG, PNG, TIFF, BMP or binary PNM)";
    } else {
        *error = "a " + f + " picture: not read (JPEG, PNG, TIFF, BMP and binary PNM are)";
    }
    return false;
}

bool JpegSize(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    err.message[0] = '\0';
    err.damaged = false;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegMessage;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    *width = cinfo.image_width;
    *height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool DecodeJpegScaled(const uint8_t* bytes, size_t size, uint32_t scale, Decoded* out,
                      std::string* error) {
    out->bgr.clear();
    out->width = out->height = 0;
    out->orientation = 1;
    out->bmp24 = false;
    out->shrunk = 1;
    out->format = "jpeg";
    out->reader = "libjpeg-turbo";
    if (scale != 2 && scale != 4 && scale != 8) scale = 1;
    if (!DecodeJpeg(bytes, size, 1, out, error, scale)) return false;
    out->shrunk = scale;
    return true;
}

// ---- JPEG rows on demand ----

struct JpegRows::State {
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    bool created = false;
    bool begun = false;    // a decode was begun: the next start reads the header again
    bool started = false;  // a decode is under way (between start and finish or abort)
    bool failed = false;
};

// DecodeAhead's thread and how far it has decoded.
struct JpegRows::Ahead {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable decoded;
    uint32_t ready = 0;               // rows 0 .. ready - 1 hold their pixels
    bool ended = false;               // the thread stopped decoding rows (done or failed)
    std::atomic<bool> passOn{false};  // Finish: the rest need only be passed over
};

JpegRows::JpegRows() : state_(new State) {}

JpegRows::~JpegRows() {
    EndAhead();
    if (state_->created) jpeg_destroy_decompress(&state_->cinfo);
    delete state_;
    if (pixels_ != nullptr) munmap(pixels_, mapped_);
}

namespace {

void FailWith(JpegError* e, std::string* error) {
    *error = std::string(e->damaged ? "damaged or truncated JPEG (" : "cannot decode the JPEG (") +
             e->message + ")";
}

}  // namespace

// (Re)starts the decode from the file's first byte: header (unless Open just read it), then
// start. Called with the error jump set by the caller.
bool JpegRows::Start() {
    State& s = *state_;
    if (s.begun) {
        jpeg_abort_decompress(&s.cinfo);
        jpeg_mem_src(&s.cinfo, bytes_, static_cast<unsigned long>(size_));
        jpeg_read_header(&s.cinfo, TRUE);
    }
    s.begun = true;
    s.started = false;
    s.cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&s.cinfo);
    s.started = true;
    decodes_ += 1;
    if (s.cinfo.output_components != 3) {
        snprintf(s.err.message, sizeof s.err.message, "%d components", s.cinfo.output_components);
        longjmp(s.err.jump, 1);
    }
    return true;
}

bool JpegRows::Open(const uint8_t* bytes, size_t size, std::string* error) {
    EndAhead();
    State& s = *state_;
    if (s.created) jpeg_destroy_decompress(&s.cinfo);
    s.created = false;
    s.begun = false;
    s.started = false;
    s.failed = false;
    bytes_ = bytes;
    size_ = size;
    width_ = height_ = 0;
    decodes_ = 0;
    rowsDecoded_ = 0;
    readToEnd_ = false;
    error_.clear();
    memset(&s.progress, 0, sizeof s.progress);
    s.progress.progress_monitor = JpegProgress;
    s.err.message[0] = '\0';
    s.err.damaged = false;
    s.cinfo.err = jpeg_std_error(&s.err.mgr);
    s.err.mgr.error_exit = JpegFail;
    s.err.mgr.emit_message = JpegMessage;
    if (setjmp(s.err.jump) != 0) {
        FailWith(&s.err, error);
        s.failed = true;
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    s.cinfo.progress = &s.progress;
    jpeg_mem_src(&s.cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&s.cinfo, TRUE);
    if (!WithinCaps("JPEG", s.cinfo.image_width, s.cinfo.image_height, size, error)) {
        s.failed = true;
        return false;
    }
    s.begun = false;  // the header just read serves the first decode
    (void)Start();
    width_ = s.cinfo.output_width;
    height_ = s.cinfo.output_height;
    const size_t need = static_cast<size_t>(width_) * 3 * height_;
    if (need > mapped_) {
        if (pixels_ != nullptr) munmap(pixels_, mapped_);
        pixels_ = nullptr;
        mapped_ = 0;
        void* p = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            // Out of memory, as a whole decode's buffer that cannot be had.
            s.failed = true;
            throw std::bad_alloc();
        }
        pixels_ = static_cast<uint8_t*>(p);
        mapped_ = need;
#if defined(MADV_HUGEPAGE)
        // A page fault each 2 MiB of rows decoded rather than each 4 KiB.
        (void)madvise(p, need, MADV_HUGEPAGE);
#endif
    }
    have_.assign(height_, 0);
    return true;
}

bool JpegRows::DecodeAhead() {
    const State& s = *state_;
    if (ahead_ != nullptr || s.failed || !s.created || !s.started || s.cinfo.output_scanline != 0) {
        return false;
    }
    ahead_ = new (std::nothrow) Ahead;
    if (ahead_ == nullptr) return false;
    try {
        ahead_->thread = std::thread([this] { DecodeAll(); });
    } catch (const std::system_error&) {
        delete ahead_;
        ahead_ = nullptr;
        return false;
    }
    return true;
}

void JpegRows::DecodeAll() {
    State& s = *state_;
    Ahead& a = *ahead_;
    if (setjmp(s.err.jump) != 0) {
        FailWith(&s.err, &error_);
        s.failed = true;
    } else {
        // A row of MCUs at a time, the rows each read completes handed on.
        const uint32_t unit =
            std::max<uint32_t>(1u, static_cast<uint32_t>(s.cinfo.max_v_samp_factor) *
                                       static_cast<uint32_t>(s.cinfo.min_DCT_scaled_size));
        while (s.cinfo.output_scanline < height_ && !a.passOn.load()) {
            const uint32_t at = s.cinfo.output_scanline;
            ReadRows(std::min(height_, at + unit));
            if (s.cinfo.output_scanline == at) break;
            std::lock_guard<std::mutex> lock(a.mutex);
            a.ready = s.cinfo.output_scanline;
            a.decoded.notify_all();
        }
        if (s.cinfo.output_scanline == height_) {
            jpeg_finish_decompress(&s.cinfo);
            s.started = false;
            readToEnd_ = true;
        } else if (!a.passOn.load()) {
            snprintf(s.err.message, sizeof s.err.message, "rows could not be decoded");
            FailWith(&s.err, &error_);
            s.failed = true;
        }
        // Passed on: Finish reads the rest from where the decoder stands.
    }
    std::lock_guard<std::mutex> lock(a.mutex);
    a.ended = true;
    a.decoded.notify_all();
}

void JpegRows::EndAhead() {
    if (ahead_ == nullptr) return;
    ahead_->passOn = true;
    ahead_->thread.join();
    delete ahead_;
    ahead_ = nullptr;
}

bool JpegRows::Rows(uint32_t y, uint32_t rows, const uint8_t** first, size_t* stride) {
    State& s = *state_;
    if (ahead_ != nullptr) {
        // The thread alone touches the decoder until it ends.
        if (y > height_ || rows > height_ - y) return false;
        Ahead& a = *ahead_;
        std::unique_lock<std::mutex> lock(a.mutex);
        a.decoded.wait(lock, [&] { return a.ended || a.ready >= y + rows; });
        if (a.ready < y + rows) return false;
        *first = pixels_ + static_cast<size_t>(width_) * 3 * y;
        *stride = static_cast<size_t>(width_) * 3;
        return true;
    }
    if (s.failed || !s.created || y > height_ || rows > height_ - y) return false;
    // Each run of rows not yet decoded, top to bottom; the rows between them are kept, and
    // passed over by a skip where one reaches the next run (not decoded again). The runs
    // from the decoder's place down come first, read on from there, and those above it
    // after them, from one restart: a restart first would skip again over every row
    // between the top and the decoder's place.
    const uint32_t place = s.started ? s.cinfo.output_scanline : 0;
    const uint32_t split = place > y && place < y + rows ? place : y;
    const uint32_t from[2] = {split, y};
    const uint32_t to[2] = {y + rows, split};
    for (int part = 0; part < 2; ++part) {
        for (uint32_t lo = from[part], end = to[part]; lo < end;) {
            while (lo < end && have_[lo] != 0) ++lo;
            uint32_t hi = lo;
            while (hi < end && have_[hi] == 0) ++hi;
            if (lo < hi && !Decode(lo, hi)) return false;
            lo = hi;
        }
    }
    *first = pixels_ + static_cast<size_t>(width_) * 3 * y;
    *stride = static_cast<size_t>(width_) * 3;
    return true;
}

bool JpegRows::Decode(const uint32_t lo, const uint32_t hi) {
    State& s = *state_;
    if (setjmp(s.err.jump) != 0) {
        FailWith(&s.err, &error_);
        s.failed = true;
        return false;
    }
    // Rows above the decoder's place come again from the start.
    if (!s.started || s.cinfo.output_scanline > lo) (void)Start();
    // Skips run from the start of one row of MCUs to the start of another, one such row
    // above lo's: the rows from there are decoded as the whole decode decodes them, their
    // upsampling with the rows around them (a skip that begins or ends within a row of
    // MCUs does not give every layout the whole decode's rows).
    const uint32_t unit = static_cast<uint32_t>(s.cinfo.max_v_samp_factor) *
                          static_cast<uint32_t>(s.cinfo.min_DCT_scaled_size);
    const uint32_t target = unit != 0 && lo / unit >= 1 ? (lo / unit - 1) * unit : 0;
    if (s.cinfo.output_scanline < target) {
        const uint32_t next = unit != 0 ? (s.cinfo.output_scanline + unit - 1) / unit * unit : 0;
        if (next < target) {
            ReadRows(next);
            while (s.cinfo.output_scanline < target) {
                if (jpeg_skip_scanlines(&s.cinfo, target - s.cinfo.output_scanline) == 0) break;
            }
        }
    }
    ReadRows(hi);
    if (s.cinfo.output_scanline < hi) {
        snprintf(s.err.message, sizeof s.err.message, "rows could not be decoded");
        FailWith(&s.err, &error_);
        s.failed = true;
        return false;
    }
    if (s.cinfo.output_scanline == height_) {
        // The last row decoded: the file is read to its end now, as Finish reads it, so
        // that a restart for rows above need not be read to the end again.
        jpeg_finish_decompress(&s.cinfo);
        s.started = false;
        readToEnd_ = true;
    }
    return true;
}

// Decodes the rows from the decoder's place up to `end` into their places. Called with the
// error jump set by the caller.
void JpegRows::ReadRows(uint32_t end) {
    State& s = *state_;
    const size_t row = static_cast<size_t>(width_) * 3;
    while (s.cinfo.output_scanline < end) {
        const uint32_t at = s.cinfo.output_scanline;
        JSAMPROW line = pixels_ + row * at;
        if (jpeg_read_scanlines(&s.cinfo, &line, 1) != 1) break;
        have_[at] = 1;
        rowsDecoded_ += 1;
    }
}

bool JpegRows::Finish(std::string* error) {
    // A decode ahead stops at the end of its row of MCUs; the rows left are passed over
    // from there as below.
    EndAhead();
    State& s = *state_;
    if (!s.failed && s.created && readToEnd_) {
        // Read to its end once already: a decode begun since then for rows above is left.
        if (s.started) jpeg_abort_decompress(&s.cinfo);
        s.started = false;
    } else if (!s.failed && s.created) {
        if (setjmp(s.err.jump) != 0) {
            FailWith(&s.err, &error_);
            s.failed = true;
        } else {
            if (!s.started) (void)Start();
            // A skip to the bottom reads nothing more: the rows are skipped to the last one,
            // which is decoded, so that all the data is read.
            while (s.cinfo.output_scanline + 1 < height_) {
                const JDIMENSION skipped =
                    jpeg_skip_scanlines(&s.cinfo, height_ - 1 - s.cinfo.output_scanline);
                if (skipped == 0) break;
            }
            if (s.cinfo.output_scanline < height_) {
                const uint32_t at = s.cinfo.output_scanline;
                JSAMPROW line = pixels_ + static_cast<size_t>(width_) * 3 * at;
                (void)jpeg_read_scanlines(&s.cinfo, &line, 1);  // not kept: see Rows
            }
            jpeg_finish_decompress(&s.cinfo);
            s.started = false;
            s.begun = false;
        }
    }
    if (s.failed) {
        *error = error_.empty() ? "cannot decode the JPEG" : error_;
        return false;
    }
    return true;
}

int32_t JpegRows::Reader(void* user, uint32_t y, uint32_t rows, const uint8_t** first,
                         size_t* stride) {
    return static_cast<JpegRows*>(user)->Rows(y, rows, first, stride) ? 0 : 1;
}

bool DecodePicture(const std::string& path, Decoded* out, std::string* error, bool libraryBmp,
                   std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> own;
    std::vector<uint8_t>& file = bytes != nullptr ? *bytes : own;
    if (!ReadPictureFile(path, &file, error)) return false;
    return DecodeBytes(file.data(), file.size(), out, error, libraryBmp);
}

}  // namespace zriq
