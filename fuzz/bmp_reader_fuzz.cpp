// bmp_reader_fuzz.cpp - the BMP reader on arbitrary file bytes, and the writer on what it
// read.
//
// The input is the file itself. Two header bytes the reader ignores choose failing
// allocations: bit 0 of the first reserved byte (offset 6) fails the reader's pixel buffer,
// bit 0 of offset 7 the writer's allocation. Checked: the status against the header (no
// signature, not 24 bits or less than half of the padded rows present: refused; a plausible
// 24-bit header: loaded), on success the sizes
// and every pixel against the file layout (rows bottom-up at the pixel offset, padded to 4
// bytes, bytes past the end of the file 0), that writing the image back gives exactly the
// 54-byte-header file of those pixels and reads back the same, that a failed write leaves
// the target as it was and no stray file, and that no block outlives an input.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "image/image.h"
#include "iq_alloc.h"

namespace {

using iqfuzz::Le16;
using iqfuzz::Le32;

// Keeps one image at 768 KB and 2048 rows: larger ones only take longer.
constexpr uint64_t kMaxPixels = 256u << 10;
constexpr uint64_t kMaxRows = 2048;

// The top-down B, G, R rows the file holds: file row i (the image's row h - 1 - i) starts
// at pixelOffset + i * stride; bytes the file does not supply are 0.
std::vector<uint8_t> ExpectedRows(const std::vector<uint8_t>& file, uint32_t w, uint32_t h) {
    const uint64_t row = static_cast<uint64_t>(w) * 3;
    const uint64_t stride = (row + 3) / 4 * 4;
    const uint64_t offset = Le32(file, 10);
    std::vector<uint8_t> rows(static_cast<size_t>(row * h), 0);
    if (rows.empty()) return rows;
    for (uint64_t i = 0; i < h; ++i) {
        const uint64_t from = offset + i * stride;
        if (from >= file.size()) break;
        const uint64_t n = std::min<uint64_t>(row, file.size() - from);
        memcpy(rows.data() + (h - 1 - i) * row, file.data() + from, static_cast<size_t>(n));
    }
    return rows;
}

// Writes `image` over a file of known bytes, first with the writer's allocation failing
// when asked, and checks the result byte for byte.
void CheckWriteBack(const ColorImage& image, bool failWrite, const std::vector<uint8_t>& rows) {
    const std::string out = iqfuzz::ScratchFile("out.bmp");
    const std::vector<uint8_t> before = {'o', 'l', 'd'};
    iqfuzz::WriteFileBytes(out, before);
    const std::vector<std::string> entries = iqfuzz::ScratchEntries();
    const long live = iqfuzz::LiveBlocks();

    if (failWrite) {
        iqfuzz::FailAllocation(1);
        const IqStatus st = IQ_WriteBmp(out.c_str(), &image);
        const bool fired = iqfuzz::FailureFired();
        iqfuzz::FailNone();
        FUZZ_CHECK(fired);
        FUZZ_CHECK(st == IQ_NO_MEMORY);
        FUZZ_CHECK(iqfuzz::ReadFileBytes(out) == before);
        FUZZ_CHECK(iqfuzz::ScratchEntries() == entries);
        FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    }

    FUZZ_CHECK(IQ_WriteBmp(out.c_str(), &image) == IQ_OK);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    FUZZ_CHECK(iqfuzz::ScratchEntries() == entries);
    const std::vector<uint8_t> written = iqfuzz::ReadFileBytes(out);
    FUZZ_CHECK(written == iqfuzz::EncodeBmp24(image.width, image.height, rows.data()));

    ColorImage again;
    memset(&again, 0, sizeof again);
    FUZZ_CHECK(IQ_ReadBmp(out.c_str(), &again) == IQ_OK);
    FUZZ_CHECK(again.width == image.width && again.height == image.height);
    FUZZ_CHECK(again.dataSize >= rows.size());
    FUZZ_CHECK(rows.empty() || memcmp(again.pixels, rows.data(), rows.size()) == 0);
    IQ_FreeNull(&again.pixels);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    iqfuzz::CapBmpDimensions(file, kMaxPixels, kMaxRows);
    const std::string path = iqfuzz::ScratchFile("in.bmp");
    iqfuzz::ClearScratch();
    iqfuzz::WriteFileBytes(path, file);
    const bool failRead = file.size() > 6 && (file[6] & 1) != 0;
    const bool failWrite = file.size() > 7 && (file[7] & 1) != 0;

    const uint32_t w = Le32(file, 18);
    const uint32_t h = Le32(file, 22);
    const bool signature = file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
    const bool bits24 = Le16(file, 28) == 24;
    const uint64_t row = static_cast<uint64_t>(w) * 3;
    const uint64_t minSize = row * h;
    const uint64_t maxSize = (row + 3) / 4 * 4 * h;
    // The file must hold at least half of its padded rows.
    const uint64_t offset = Le32(file, 10);
    const uint64_t present = file.size() > offset ? file.size() - offset : 0;
    const bool plausible =
        ((w | h) & 0x80000000u) == 0 && maxSize <= 0xFFFFFFFFu && maxSize <= 2 * present;

    const long live = iqfuzz::LiveBlocks();
    ColorImage image;
    if (failRead) {
        memset(&image, 0, sizeof image);
        iqfuzz::FailAllocation(1);
        const IqStatus st = IQ_ReadBmp(path.c_str(), &image);
        const bool fired = iqfuzz::FailureFired();
        iqfuzz::FailNone();
        FUZZ_CHECK(st == (fired ? IQ_NO_MEMORY : IQ_FAIL));
        FUZZ_CHECK(image.pixels == nullptr);
        FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    }

    memset(&image, 0, sizeof image);
    const IqStatus st = IQ_ReadBmp(path.c_str(), &image);
    iqfuzz::Note("reader %ux%u: status %d", w, h, st);
    FUZZ_CHECK(iqfuzz::ReadFileBytes(path) == file);  // opened for update, never written
    if (!signature || !bits24) FUZZ_CHECK(st == IQ_FAIL);
    if (signature && bits24 && plausible) FUZZ_CHECK(st == IQ_OK);
    if (maxSize > 2 * present) FUZZ_CHECK(st == IQ_FAIL);  // rows mostly absent
    if (st != IQ_OK) {
        FUZZ_CHECK(st == IQ_FAIL);
        FUZZ_CHECK(image.pixels == nullptr);
        FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
        return 0;
    }

    FUZZ_CHECK(image.pixels != nullptr);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live + 1);
    FUZZ_CHECK(image.width == w && image.height == h);
    FUZZ_CHECK(image.bytesPerPixel == 3);
    FUZZ_CHECK(image.pixelCount == w * h);
    FUZZ_CHECK(image.dataSize >= minSize && image.dataSize <= maxSize);
    const uint32_t imageSize = Le32(file, 34);
    if (imageSize != 0 && imageSize >= minSize && imageSize <= maxSize) {
        FUZZ_CHECK(image.dataSize == imageSize);
    }
    const std::vector<uint8_t> rows = ExpectedRows(file, w, h);
    FUZZ_CHECK(rows.empty() || memcmp(image.pixels, rows.data(), rows.size()) == 0);

    // An image without rows may have a row longer than 32 bits can count; the writer
    // refuses those, and no caller can reach it with such an image (the locator wants 480
    // rows), so only images whose rows fit are written back. The writer also walks every
    // row of a zero-width image (seconds for 2^31 rows unless the optimizer drops the empty
    // loop), so those are written back only when they have few rows.
    if (row <= 0xFFFFFFFFu && (w != 0 || h <= kMaxRows)) CheckWriteBack(image, failWrite, rows);
    IQ_FreeNull(&image.pixels);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    return 0;
}
