// test_files.cpp - the tests' side of BMP fixtures and scratch folders (failures throw), and
// photograph conversion.
#include "test_files.h"

#include <stdio.h>
#include <stdlib.h>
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

namespace iqtest {

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& bgrTopDown) {
    const size_t row = static_cast<size_t>(width) * 3;
    if (bgrTopDown.size() != row * height) throw std::invalid_argument("EncodeBmp24: size");
    return iqsupport::EncodeBmp24(width, height, bgrTopDown.data());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    if (at > b.size() || b.size() - at < 4) throw std::out_of_range("Le32");
    return iqsupport::Le32(b, at);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    if (at > b.size() || b.size() - at < 2) throw std::out_of_range("Le16");
    return iqsupport::Le16(b, at);
}

ScratchDir::ScratchDir() {
    const char* base = getenv("TMPDIR");
    path_ = iqsupport::MakeScratchDir(base != nullptr && *base != 0 ? base : "/tmp", "iqtest.");
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
}

ScratchDir::~ScratchDir() { iqsupport::RemoveDir(path_); }

std::vector<std::string> ScratchDir::List() const { return iqsupport::ListDir(path_); }

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (!iqsupport::WriteFileBytes(path, bytes.data(), bytes.size())) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string SharedDir() {
    const char* env = getenv("IQ_SHARED_DIR");
    if (env != nullptr && *env != 0) return env;
    return "../shared";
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
