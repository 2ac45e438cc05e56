// fuzz_common.cpp - scratch folder, file and BMP helpers and the allocation switch of the
// fuzz harnesses.
#include "fuzz_common.h"

#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fault_alloc.h"

void FuzzFail(const char* file, int line, const char* what) {
    fprintf(stderr, "\n*** fuzz invariant broken at %s:%d: %s\n", file, line, what);
    fflush(stderr);
    iqfuzz::RemoveScratch();  // abort() skips the exit handlers
    abort();
}

namespace iqfuzz {

namespace {

bool IsWritableDir(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           access(path, W_OK) == 0;
}

std::string* g_scratch = nullptr;

}  // namespace

void RemoveScratch() {
    if (g_scratch == nullptr) return;
    ClearScratch();
    (void)rmdir(g_scratch->c_str());
}

void Note(const char* format, ...) {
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
    if (!IsWritableDir(base)) base = IsWritableDir("/dev/shm") ? "/dev/shm" : getenv("TMPDIR");
    if (!IsWritableDir(base)) base = "/tmp";
    std::string pattern = std::string(base) + "/iq_fuzz_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_scratch = new std::string(name.data());
    atexit(RemoveScratch);
    return *g_scratch;
}

std::string ScratchFile(const char* name) { return ScratchDir() + "/" + name; }

std::vector<std::string> ScratchEntries() {
    std::vector<std::string> names;
    DIR* d = opendir(ScratchDir().c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void ClearScratch() {
    for (const std::string& n : ScratchEntries()) (void)unlink((ScratchDir() + "/" + n).c_str());
}

void WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        abort();
    }
    if (size != 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes.data(), bytes.size());
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    fclose(f);
    return bytes;
}

// ---- BMP bytes ----

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (at + i < b.size()) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(Le32(b, at) & 0xFFFFu);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<uint8_t>(v & 0xFFu);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<uint8_t> BmpHeader24(uint32_t width, uint32_t height, uint32_t imageSize) {
    std::vector<uint8_t> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h, 2, 54 + imageSize);
    PutLe32(h, 10, 54);
    PutLe32(h, 14, 40);
    PutLe32(h, 18, width);
    PutLe32(h, 22, height);
    PutLe16(h, 26, 1);
    PutLe16(h, 28, 24);
    PutLe32(h, 34, imageSize);
    return h;
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const uint8_t* bgrTopDown) {
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t stride = (row + 3) / 4 * 4;
    std::vector<uint8_t> file = BmpHeader24(width, height, static_cast<uint32_t>(stride * height));
    file.resize(54 + stride * height, 0);
    if (row == 0) return file;
    for (uint32_t i = 0; i < height; ++i) {
        memcpy(file.data() + 54 + stride * i, bgrTopDown + row * (height - 1 - i), row);
    }
    return file;
}

void CapBmpDimensions(std::vector<uint8_t>& file, uint64_t maxPixels, uint64_t maxRows) {
    if (file.size() < 26) return;
    uint64_t w = Le32(file, 18);
    uint64_t h = Le32(file, 22);
    // An image without columns costs nothing whatever its height: left as it is.
    if (w == 0 || ((w | h) & 0x80000000u) != 0) return;
    const uint64_t rowBytes = w * 3;
    if ((rowBytes + 3) / 4 * 4 * h > 0xFFFFFFFFu) return;
    if (w * h <= maxPixels && h <= maxRows) return;
    if (w > 4096) w %= 4096;
    if (h > maxRows) h %= maxRows + 1;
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
