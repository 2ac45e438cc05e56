// test_files.cpp - BMP fixtures, scratch folders and photograph conversion for the tests.
#include "test_files.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_WARNINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wundef"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// The build names the source tree and the configured shared folder; a plain compile (the
// fixture maker of .ci/windows.sh) looks from the working folder.
#ifndef IQ_SOURCE_DIR
#define IQ_SOURCE_DIR "."
#endif
#ifndef IQ_CONFIGURED_SHARED_DIR
#define IQ_CONFIGURED_SHARED_DIR ""
#endif

namespace iqtest {

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BuildBmp(BmpHeader h, const std::vector<uint8_t>& pixelBytes) {
    const uint32_t pixelSize = static_cast<uint32_t>(pixelBytes.size());
    if (h.imageSize == 0xFFFFFFFFu) h.imageSize = pixelSize;
    if (h.fileSize == 0) h.fileSize = h.pixelOffset + pixelSize;
    std::vector<uint8_t> b;
    b.push_back(h.sig0);
    b.push_back(h.sig1);
    Put32(b, h.fileSize);
    Put16(b, h.reserved1);
    Put16(b, h.reserved2);
    Put32(b, h.pixelOffset);
    Put32(b, h.headerSize);
    Put32(b, h.width);
    Put32(b, h.height);
    Put16(b, h.planes);
    Put16(b, h.bitsPerPixel);
    Put32(b, h.compression);
    Put32(b, h.imageSize);
    Put32(b, h.xResolution);
    Put32(b, h.yResolution);
    Put32(b, h.colorsUsed);
    Put32(b, h.importantColors);
    while (b.size() < h.pixelOffset) b.push_back(0);
    b.insert(b.end(), pixelBytes.begin(), pixelBytes.end());
    return b;
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& bgrTopDown) {
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t stride = (row + 3) / 4 * 4;
    if (bgrTopDown.size() != row * height) throw std::invalid_argument("EncodeBmp24: size");
    std::vector<uint8_t> data(stride * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(bgrTopDown.begin() + static_cast<ptrdiff_t>(row * (height - 1 - y)), row,
                    data.begin() + static_cast<ptrdiff_t>(stride * y));
    }
    BmpHeader h;
    h.width = width;
    h.height = height;
    return BuildBmp(h, data);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/iqtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    for (const std::string& name : List()) {
        std::string p = File(name);
        chmod(p.c_str(), 0700);
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());
    }
    chmod(path_.c_str(), 0700);
    rmdir(path_.c_str());
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    size_t n = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (n != bytes.size()) throw std::runtime_error("short write " + path);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder "shared" holding realdata/ beside the source tree or any folder above it.
std::string SharedBesideSource() {
    std::string dir = IQ_SOURCE_DIR;
    for (;;) {
        const std::string candidate = (dir == "/" ? "" : dir) + "/shared";
        if (IsFolder(candidate + "/realdata")) return candidate;
        const size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || dir == "/") return "";
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
}

}  // namespace

std::string SharedDir() {
    const char* env = getenv("IQ_SHARED_DIR");
    if (env != nullptr && *env != 0) return env;
    const std::string configured = IQ_CONFIGURED_SHARED_DIR;
    if (!configured.empty() && IsFolder(configured + "/realdata")) return configured;
    const std::string found = SharedBesideSource();
    if (!found.empty()) return found;
    return std::string(IQ_SOURCE_DIR) + "/../shared";
}

std::string FindSharedFile(const std::string& relative, std::string* why) {
    const std::string path = SharedDir() + "/" + relative;
    if (FileExists(path)) return path;
    const char* env = getenv("IQ_SHARED_DIR");
    const std::string configured = IQ_CONFIGURED_SHARED_DIR;
    std::string where;
    if (env != nullptr && *env != 0) {
        where = "IQ_SHARED_DIR=" + std::string(env) + " holds no " + relative;
    } else {
        where = "IQ_SHARED_DIR is not set";
        if (!configured.empty()) {
            where += ", the configured folder " + configured + " holds no realdata/";
        }
        where += ", and no folder shared/realdata sits beside " + std::string(IQ_SOURCE_DIR) +
                 " or any folder above it";
    }
    *why = "the shared file " + relative + " was not found: " + where +
           "; set IQ_SHARED_DIR to the folder that holds realdata/ to run this test";
    return "";
}

bool InCi() {
    const char* ci = getenv("CI");
    if (ci == nullptr) return false;
    const std::string v = ci;
    return v == "true" || v == "TRUE" || v == "True" || v == "1";
}

bool ConvertToBmp24(const std::string& picturePath, const std::string& bmpPath, uint32_t* width,
                    uint32_t* height) {
    int w = 0, h = 0, channels = 0;
    unsigned char* rgb = stbi_load(picturePath.c_str(), &w, &h, &channels, 3);
    if (rgb == nullptr) return false;
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    stbi_image_free(rgb);
    WriteFileBytes(bmpPath, EncodeBmp24(static_cast<uint32_t>(w), static_cast<uint32_t>(h), bgr));
    if (width != nullptr) *width = static_cast<uint32_t>(w);
    if (height != nullptr) *height = static_cast<uint32_t>(h);
    return true;
}

bool PermissionsApply() { return geteuid() != 0; }

}  // namespace iqtest
