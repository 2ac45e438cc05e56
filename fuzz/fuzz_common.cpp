// fuzz_common.cpp - scratch folder, file and BMP helpers and the allocation switch of the
// fuzz harnesses.
#include "fuzz_common.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "fault_alloc.h"

// Gives the harnesses their failure exit, scratch folder, size cap and allocation hooks.
// ScratchDir makes the folder on first use and shares its path through g_scratch; the other
// scratch helpers go through it. RemoveScratch reads the same pointer, from the exit handler or
// from FuzzFail.
void FuzzFail(const char* file, int line, const char* what) {
    fprintf(stderr, "\n*** fuzz invariant broken at %s:%d: %s\n", file, line, what);
    fflush(stderr);
    iqfuzz::RemoveScratch();  // abort() skips the exit handlers
    abort();
}

namespace iqfuzz {

namespace {

// Null until ScratchDir has made the folder, so a run that never needs one removes nothing.
std::string* g_scratch = nullptr;

}  // namespace

void RemoveScratch() {
    if (g_scratch == nullptr) return;
    iqsupport::RemoveDir(*g_scratch);
}

void Note(const char* format, ...) {
    // The environment is read on the first call only.
    static const bool verbose = getenv("IQ_FUZZ_VERBOSE") != nullptr;
    if (!verbose) return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

// ---- Scratch folder ----

const std::string& ScratchDir() {
    if (g_scratch != nullptr) return *g_scratch;
    const char* base = getenv("IQ_FUZZ_TMPDIR");
    if (!iqsupport::IsWritableDir(base)) {
        base = iqsupport::IsWritableDir("/dev/shm") ? "/dev/shm" : getenv("TMPDIR");
    }
    // /tmp is taken unchecked; if it is unusable, the empty name below shows it.
    if (!iqsupport::IsWritableDir(base)) base = "/tmp";
    const std::string name = iqsupport::MakeScratchDir(base, "iq_fuzz_");
    if (name.empty()) {
        perror("mkdtemp");
        abort();
    }
    // Never deleted, so the exit handler can still read the path.
    g_scratch = new std::string(name);
    atexit(RemoveScratch);
    return *g_scratch;
}

std::string ScratchFile(const char* name) { return ScratchDir() + "/" + name; }

std::vector<std::string> ScratchEntries() { return iqsupport::ListDir(ScratchDir()); }

void ClearScratch() { iqsupport::ClearDir(ScratchDir()); }

void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    if (!iqsupport::WriteFileBytes(path, data, size)) {
        perror(path.c_str());
        abort();
    }
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

// ---- BMP bytes ----

void CapBmpDimensions(std::vector<uint8_t>& file, uint64_t maxPixels, uint64_t maxRows) {
    // Width is at bytes 18 to 21 and height at 22 to 25.
    if (file.size() < 26) return;
    uint64_t w = Le32(file, 18);
    uint64_t h = Le32(file, 22);
    // An image without columns costs nothing whatever its height: left as it is.
    if (w == 0 || ((w | h) & 0x80000000u) != 0) return;
    const uint64_t rowBytes = w * 3;
    // Rows are padded to 4 bytes: width 3 gives 9, stored as 12. Both sizes are below 2^31, so the
    // product fits 64 bits.
    if ((rowBytes + 3) / 4 * 4 * h > 0xFFFFFFFFu) return;
    if (w * h <= maxPixels && h <= maxRows) return;
    if (w > 4096) w %= 4096;
    if (h > maxRows) h %= maxRows + 1;
    // With limits of 10000 pixels and 100 rows, 5000 x 150 becomes 904 x 49, then 904 x 11. A
    // width the remainder made 0 has no pixels, so it never reaches the division.
    if (w * h > maxPixels) h = maxPixels / w;
    PutLe32(file, 18, static_cast<uint32_t>(w));
    PutLe32(file, 22, static_cast<uint32_t>(h));
}

// ---- Allocation seam ----

void FailAllocation(long n) { iqtest::FailAllocationAfter(n); }
void FailNone() { iqtest::FailAllocationAfter(0); }
bool FailureFired() { return iqtest::AllocationFailureFired(); }
long LiveBlocks() { return iqtest::LiveBlocks(); }
unsigned long long RequestedBytes() { return iqtest::RequestedBytes(); }

}  // namespace iqfuzz
