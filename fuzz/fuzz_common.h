// fuzz_common.h - what every fuzz harness shares: the entry point, checks that abort,
// a byte reader, the scratch folder, BMP bytes and the failing allocation.
#ifndef IQ_FUZZ_COMMON_H
#define IQ_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "scratch_dir.h"

// The libFuzzer entry point, defined once per harness; replay_main.cpp calls it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken invariant: prints where and why, then aborts so that libFuzzer keeps the input
// and a replay under ctest fails.
[[noreturn]] void FuzzFail(const char* file, int line, const char* what);

#define FUZZ_CHECK(cond)                                  \
    do {                                                  \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, #cond); \
    } while (0)

namespace iqfuzz {

// Hands out the input byte by byte; past the end every read gives 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() {
        const uint16_t lo = U8();
        return static_cast<uint16_t>(lo | U8() << 8);
    }
    // The bytes not read yet.
    const uint8_t* Rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    size_t RestSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Prints a line to stderr when IQ_FUZZ_VERBOSE is set (for looking at what seeds reach).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Note(const char* format, ...);

// ---- Scratch folder ----

// A folder of this process, made on first use (on a RAM disk where there is one, since the
// library flushes what it writes) and emptied and removed at exit.
const std::string& ScratchDir();
std::string ScratchFile(const char* name);
// Names in the scratch folder, sorted.
std::vector<std::string> ScratchEntries();
// Removes every file of the scratch folder; RemoveScratch also the folder.
void ClearScratch();
void RemoveScratch();

// Writes the whole file; aborts when it cannot.
void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Empty when the file cannot be read.
using iqsupport::ReadFileBytes;

// ---- BMP bytes (the support library's, bmp_bytes.h) ----

using iqsupport::BmpHeader24;
using iqsupport::EncodeBmp24;
using iqsupport::Le16;
using iqsupport::Le32;
using iqsupport::PutLe16;
using iqsupport::PutLe32;

// Keeps the reader's work small: when the header declares a size that the reader would
// accept and that holds more than `maxPixels` pixels or `maxRows` rows, the width and height
// fields are rewritten to a smaller size (the reader seeks once per row over the padding, so
// many rows cost time even with few pixels). Headers the reader refuses on their size stay
// as they are, and so do images of width 0, which must cost nothing at any height.
void CapBmpDimensions(std::vector<uint8_t>& file, uint64_t maxPixels, uint64_t maxRows);

// ---- Allocation seam ----

// Arms the failure of allocation n from now (0: none); FailNone disarms. Fired reports
// whether the armed failure happened.
void FailAllocation(long n);
void FailNone();
bool FailureFired();
long LiveBlocks();
// Bytes asked for through the seam since the program started.
unsigned long long RequestedBytes();

}  // namespace iqfuzz

#endif  // IQ_FUZZ_COMMON_H
