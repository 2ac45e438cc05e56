// decode.cpp - decodes JPEG, PNG, TGA, PNM, BMP of any depth (stb_image) and TIFF (libtiff).
#include "decode.h"

#include <errno.h>
#include <stb/stb_image.h>
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

namespace zriq {

namespace {

// Turns a picture file into 8-bit B, G, R rows plus a short format name. DecodePicture loads the
// whole file with ReadAll and lets Sniff name the format from the first bytes. TIFF then goes to
// DecodeTiff, which opens the path again through libtiff, and the rest goes to stb_image from
// memory. Only a JPEG passes on through JpegOrientation, which walks its segments to the EXIF
// block, and ApplyOrientation, which rearranges the pixels.
bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = strerror(errno);
        return false;
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and errno is read before fclose can change it.
    const bool ok = ferror(f) == 0;
    if (!ok) *error = strerror(errno);
    fclose(f);
    return ok;
}

// Lengths are passed explicitly because some signatures contain a zero byte. An empty or very
// short file fails each test and also ends up as "tga", so the refusal comes later, from the
// decoder.
std::string Sniff(const std::vector<uint8_t>& b) {
    auto starts = [&b](const char* magic, size_t n) {
        return b.size() >= n && memcmp(b.data(), magic, n) == 0;
    };
    if (starts("\xFF\xD8", 2)) return "jpeg";
    if (starts("\x89PNG", 4)) return "png";
    if (starts("BM", 2)) return "bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "tiff";
    if (starts("GIF8", 4)) return "gif";
    if (starts("8BPS", 4)) return "psd";
    if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6)) return "hdr";
    if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "pnm";
    return "tga";  // the one format stb_image reads that has no signature
}

bool DecodeTiff(const std::string& path, Decoded* out, std::string* error) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        *error = "not a readable TIFF file";
        return false;
    }
    // A missing size tag leaves the zero, which the size check below refuses. A missing bit depth
    // tag yields libtiff's default of 1, refused as well.
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // libtiff expects room for 1024 characters here.
    char msg[1024] = {0};
    bool ok = false;
    if (bits != 8 && bits != 16) {
        *error = "TIFF with " + std::to_string(bits) + " bits per sample (8 or 16 are read)";
    } else if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > (1u << 28)) {
        *error = "TIFF of an unusable size";
    } else if (!TIFFRGBAImageOK(tif, msg)) {
        *error = std::string("TIFF layout not supported: ") + msg;
    } else {
        // The limit above allows 2^28 pixels, such as 16384 x 16384, which makes this raster 1 GiB
        // at 4 bytes a pixel. The product is taken in 64 bits there, as 65536 x 65536 would wrap
        // to 0 in 32.
        std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
        // Top-left is asked for explicitly, since libtiff's plain RGBA call puts the bottom row
        // first.
        if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
            *error = "damaged TIFF pixel data";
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

bool DecodePicture(const std::string& path, Decoded* out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes, error)) return false;
    // Set before decoding, so that a caller can name the format even when decoding fails.
    out->format = Sniff(bytes);
    if (out->format == "tiff") return DecodeTiff(path, out, error);
    // stb_image takes the length as an int.
    if (bytes.size() > 0x7FFFFFFFu) {
        *error = "file too large to decode";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The final 3 forces three channels whatever the file holds; `channels` only receives the
    // file's own count.
    uint8_t* rgb =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 3);
    if (rgb == nullptr) {
        const char* why = stbi_failure_reason();
        *error = std::string("cannot decode as ") + out->format +
                 (why ? std::string(" (") + why + ")" : "");
        return false;
    }
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    out->bgr.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (size_t i = 0; i < out->bgr.size(); i += 3) {
        out->bgr[i] = rgb[i + 2];
        out->bgr[i + 1] = rgb[i + 1];
        out->bgr[i + 2] = rgb[i];
    }
    stbi_image_free(rgb);
    // stb_image leaves the EXIF orientation alone, so it is read from the original bytes and
    // applied here.
    if (out->format == "jpeg") ApplyOrientation(JpegOrientation(bytes.data(), bytes.size()), out);
    return true;
}

}  // namespace zriq
