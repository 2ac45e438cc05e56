// test_files.cpp - the tests' side of BMP fixtures and scratch folders (failures throw), and
// photograph conversion.
#include "test_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& bgrTopDown) {
    const size_t row = static_cast<size_t>(width) * 3;
    // The support encoder takes a bare pointer and cannot check its length, so the size is checked
    // here: a 2 x 2 picture needs exactly 12 bytes, without row padding.
    if (bgrTopDown.size() != row * height) throw std::invalid_argument("EncodeBmp24: size");
    return iqsupport::EncodeBmp24(width, height, bgrTopDown.data());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The first test keeps the subtraction from wrapping below zero, and no sum at + 4 is formed
    // that could overflow. For 54 bytes, 50 is the last offset accepted.
    if (at > b.size() || b.size() - at < 4) throw std::out_of_range("Le32");
    return iqsupport::Le32(b, at);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    if (at > b.size() || b.size() - at < 2) throw std::out_of_range("Le16");
    return iqsupport::Le16(b, at);
}

ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset, so the folder is then made under /tmp.
    path_ = iqsupport::MakeScratchDir(base != nullptr && *base != 0 ? base : "/tmp", "iqtest.");
    // When a constructor throws, its destructor does not run, so RemoveDir is never called with
    // this empty path.
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
}

// Removal goes one level deep and reports nothing, so a test that fills a subfolder must empty it
// before this runs.
ScratchDir::~ScratchDir() { iqsupport::RemoveDir(path_); }

std::vector<std::string> ScratchDir::List() const { return iqsupport::ListDir(path_); }

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!iqsupport::WriteFileBytes(path, bytes.data(), bytes.size())) {
        throw std::runtime_error("cannot write " + path);
    }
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
        // The root is the one folder that already ends in a slash; using an empty prefix for it
        // gives "/shared" and not "//shared".
        const std::string candidate = (dir == "/" ? "" : dir) + "/shared";
        if (IsFolder(candidate + "/realdata")) return candidate;
        const size_t slash = dir.find_last_of('/');
        // The search ends once the root has been tried, or when a relative path has no slash left:
        // "." tries only "./shared".
        if (slash == std::string::npos || dir == "/") return "";
        // From "/a/b" the folders tried are "/a/b/shared", "/a/shared" and "/shared". A slash at
        // position 0 must give "/", since substr would give an empty string.
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
}

}  // namespace

std::string SharedDir() {
    const char* env = getenv("IQ_SHARED_DIR");
    // The environment's folder is taken without looking for realdata/ in it. A wrong setting
    // therefore shows up as a missing file in FindSharedFile and is not hidden by one of the later
    // choices.
    if (env != nullptr && *env != 0) return env;
    const std::string configured = IQ_CONFIGURED_SHARED_DIR;
    if (!configured.empty() && IsFolder(configured + "/realdata")) return configured;
    const std::string found = SharedBesideSource();
    if (!found.empty()) return found;
    return std::string(IQ_SOURCE_DIR) + "/../shared";
}

// `why` is written only when the file is missing, and without a null test, so callers must pass a
// real string.
std::string FindSharedFile(const std::string& relative, std::string* why) {
    const std::string path = SharedDir() + "/" + relative;
    if (FileExists(path)) return path;
    const char* env = getenv("IQ_SHARED_DIR");
    const std::string configured = IQ_CONFIGURED_SHARED_DIR;
    std::string where;
    // With the variable set, SharedDir looked nowhere else, so the message names that folder
    // alone.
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
    // Only these four spellings count; "0", "yes" or an empty value means not a CI run.
    return v == "true" || v == "TRUE" || v == "True" || v == "1";
}

bool ConvertToBmp24(const std::string& picturePath, const std::string& bmpPath, uint32_t* width,
                    uint32_t* height) {
    int w = 0, h = 0, channels = 0;
    // The final 3 makes stb_image return three bytes per pixel even for grey pictures or ones with
    // alpha, which the w * h * 3 size below relies on. `channels` receives the file's own count
    // and is not used.
    unsigned char* rgb = stbi_load(picturePath.c_str(), &w, &h, &channels, 3);
    if (rgb == nullptr) return false;
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    // stb_image gives R, G, B and the encoder takes B, G, R, so the outer two bytes swap. Both
    // sides are top-down here; EncodeBmp24 does the row flip.
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    // The decoded picture is released before encoding and writing, because both can throw and
    // would leave it allocated.
    stbi_image_free(rgb);
    // A BMP that cannot be written throws; false is returned only when decoding fails.
    WriteFileBytes(bmpPath, EncodeBmp24(static_cast<uint32_t>(w), static_cast<uint32_t>(h), bgr));
    if (width != nullptr) *width = static_cast<uint32_t>(w);
    if (height != nullptr) *height = static_cast<uint32_t>(h);
    return true;
}

// Root passes file permission checks, so a test that expects a refusal can hold only for another
// effective user.
bool PermissionsApply() { return geteuid() != 0; }

}  // namespace iqtest
