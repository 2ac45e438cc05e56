// decode.h - pictures other than the library's own 24-bit BMP, decoded into memory.
#ifndef ZRIQ_DECODE_H
#define ZRIQ_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zriq {

// A decoded picture: rows top to bottom, B, G, R per pixel, width * 3 bytes per row.
struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
    std::string format;        // "jpeg", "png", "tiff", "bmp", "pnm", or the one refused
    std::string reader;        // "libjpeg-turbo", "libpng", "libtiff" or "zriq" (BMP, PNM)
    uint32_t orientation = 1;  // the EXIF orientation applied (1: none)
    bool bmp24 = false;        // a 24-bit BMP, read by the library's own rules
    uint32_t shrunk = 1;       // the photograph shrunk by this factor (ceil of each side)
};

// What a decode may cost, read from the header before any allocation: at most kMaxPixels
// pixels, and a decoded picture (width * height * 3 bytes) of at most
// max(kFloorBytes, kBytesPerFileByte * the file's real size). No photograph of a chart
// compresses further (a noise-free rendered chart: about 200 to 1 in PNG, 75 to 1 in JPEG);
// a file claiming more is refused unread. BMP and PNM must hold every row they claim.
constexpr uint64_t kMaxPixels = 1ull << 28;
constexpr uint64_t kFloorBytes = 16ull << 20;
constexpr uint64_t kBytesPerFileByte = 512;
// Larger files are not read at all (a 24-bit BMP of kMaxPixels is 805 MB).
constexpr uint64_t kMaxFileBytes = 1ull << 30;
// Progressive JPEG scans read at most (each scan is a pass over the whole picture).
constexpr int kMaxJpegScans = 100;

// The decoder's reason for a BMP too short to hold its headers.
constexpr const char* kBmpHeaderCutShort = "BMP header cut short";

// Reads the regular file `path` whole: opened without blocking (a FIFO or a device is
// refused before any read), its type checked on the open descriptor.
bool ReadPictureFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Decodes `path` (read with ReadPictureFile) by its signature: JPEG with libjpeg-turbo
// (EXIF orientation applied), PNG with libpng, TIFF with libtiff, BMP and binary PNM with
// the tool's own parsers. Truncated or damaged data is refused. On failure returns false
// with `error` set to a short reason; out->format names the format recognised. With
// `libraryBmp`, a 24-bit BMP the library's rules accept gives the pixels the library reads
// (a row beyond the end of the file black), for drawing on what the library measured.
// `bytes`, when given, receives the file and keeps its capacity for the next call (a worker
// reading photograph after photograph maps its pages once).
bool DecodePicture(const std::string& path, Decoded* out, std::string* error,
                   bool libraryBmp = false, std::vector<uint8_t>* bytes = nullptr);

// The same for bytes in memory.
bool DecodeBytes(const uint8_t* bytes, size_t size, Decoded* out, std::string* error,
                 bool libraryBmp = false);

// The width and height in the header of the JPEG in `bytes`; false when it is not read.
bool JpegSize(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height);

// A JPEG stored upright (EXIF orientation 1) decoded at 1 / `scale` (1, 2, 4 or 8; any
// other: 1) of its size by libjpeg-turbo's DCT scaling: ceil(W / scale) x ceil(H / scale),
// out->shrunk set to the scale. A picture for looking at, not for measuring. Every row is
// read, so a damaged file is refused as DecodeBytes refuses it.
bool DecodeJpegScaled(const uint8_t* bytes, size_t size, uint32_t scale, Decoded* out,
                      std::string* error);

// The library's rules for a 24-bit BMP header (54 bytes, missing ones 0) of a file of
// `fileLength` bytes: "" when it would accept it, else the stable reason it gives
// ("not_a_bmp", "not_24_bit", "bad_bmp_size", "rows_missing").
std::string LibraryBmpVerdict(const uint8_t* header, uint64_t fileLength);

// The EXIF orientation tag (1 to 8) of a JPEG held in `bytes`, or 1 when it has none or the
// EXIF block is damaged. Every read is checked against the buffer.
uint32_t JpegOrientation(const uint8_t* bytes, size_t size);

// Turns or mirrors `pic` so that an image tagged with EXIF `orientation` stands upright.
void ApplyOrientation(uint32_t orientation, Decoded* pic);

// The rows of a JPEG (EXIF orientation 1: stored upright) decoded only as they are asked
// for, with libjpeg-turbo: rows before the first one asked for are skipped (their data is
// read, not transformed), rows beyond the last one never decoded, a row asked for above
// those decoded restarts the decode and skips to it, and rows decoded before are kept and
// skipped again where the decode must pass them. Every row handed out holds the
// pixels DecodeBytes gives for that row. The picture's buffer is reserved whole but only
// the pages of rows decoded are ever touched; it is kept for the next picture.
class JpegRows {
public:
    JpegRows();
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header of the JPEG in `bytes` (held by the caller until Finish) within the
    // caps of DecodeBytes; false with `error` set (the reason DecodeBytes gives) otherwise.
    // Throws std::bad_alloc when the picture's buffer cannot be reserved.
    bool Open(const uint8_t* bytes, size_t size, std::string* error);
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // Rows y .. y + rows - 1: *first at row y's first pixel (B, G, R), *stride bytes a row.
    // False on a damaged file or rows outside the picture (Finish then says why).
    bool Rows(uint32_t y, uint32_t rows, const uint8_t** first, size_t* stride);
    // Reads the file to its end, as a whole decode does, so that damage in rows never
    // decoded refuses the picture as DecodeBytes refuses it. False with `error` set.
    bool Finish(std::string* error);
    // From now on every row is decoded in a thread of its own, top to bottom, as the whole
    // decode decodes them; Rows waits for the rows it is asked for, and Finish has the
    // thread pass over the rows left as Finish passes over them, and waits for the end of
    // the file (the refusal that of the whole decode). Call after Open succeeded; false when
    // no thread is to be had (the rows are then decoded as they are asked for).
    bool DecodeAhead();
    // Decodes started (the first and restarts), and rows decoded, since Open.
    uint32_t Decodes() const { return decodes_; }
    uint64_t RowsDecoded() const { return rowsDecoded_; }
    // The report tier's row reader for a JpegRows (`user`).
    static int32_t Reader(void* user, uint32_t y, uint32_t rows, const uint8_t** first,
                          size_t* stride);

private:
    struct State;
    bool Start();
    bool Decode(uint32_t lo, uint32_t hi);  // rows lo .. hi - 1, restarting when past lo
    void ReadRows(uint32_t end);
    void DecodeAll();  // DecodeAhead's thread
    void EndAhead();   // waits for that thread to end
    State* state_;
    struct Ahead;
    Ahead* ahead_ = nullptr;  // while DecodeAhead's thread runs (until Finish or Open)
    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    uint32_t width_ = 0, height_ = 0;
    uint8_t* pixels_ = nullptr;
    size_t mapped_ = 0;
    std::vector<uint8_t> have_;  // per row: decoded
    std::string error_;
    uint32_t decodes_ = 0;
    uint64_t rowsDecoded_ = 0;
    bool readToEnd_ = false;  // a decode reached the last row and the file's end
};

}  // namespace zriq

#endif  // ZRIQ_DECODE_H
