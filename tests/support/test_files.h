// test_files.h - BMP fixtures built field by field, scratch folders, the shared photographs.
#ifndef IQ_TEST_FILES_H
#define IQ_TEST_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace iqtest {

// The header of a BMP file, one member per field, defaults for a valid 24-bit file.
struct BmpHeader {
    uint8_t sig0 = 'B', sig1 = 'M';
    uint32_t fileSize = 0;  // 0: filled in by BuildBmp as 54 + pixel bytes
    uint16_t reserved1 = 0, reserved2 = 0;
    uint32_t pixelOffset = 54;
    uint32_t headerSize = 40;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0xFFFFFFFFu;  // all ones: filled in as the pixel byte count
    uint32_t xResolution = 0, yResolution = 0;
    uint32_t colorsUsed = 0, importantColors = 0;
};

// Header bytes (54, then zero bytes up to pixelOffset) followed by `pixelBytes` as given.
std::vector<uint8_t> BuildBmp(BmpHeader h, const std::vector<uint8_t>& pixelBytes);

// A complete 24-bit file from top-down B, G, R pixels (width * height * 3 bytes), rows
// written bottom-up with zero padding.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& bgrTopDown);

// Little-endian field reads from file bytes.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);

// A fresh empty folder for one test, removed by ~ScratchDir.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// The shared data folder: IQ_SHARED_DIR from the environment; else the folder configured
// with -DIQ_SHARED_DIR when it holds realdata/; else the first folder shared/ holding
// realdata/ found beside the source tree or beside any folder above it; else ../shared
// beside the source tree (which then does not exist).
std::string SharedDir();

// The path of `relative` (e.g. "realdata/x.jpg") in the shared data folder, or empty when
// there is no such file; *why then says where it was looked for and how to point at it.
std::string FindSharedFile(const std::string& relative, std::string* why);

// True when the environment says this is a CI run (CI=true or CI=1).
bool InCi();

// Declares `var` as the path of the shared file `relative`. When it is missing the test
// skips, saying why and how to point at the file, except in CI, where it fails.
#define IQ_TEST_SHARED_FILE(var, relative)                                                  \
    std::string var;                                                                        \
    do {                                                                                    \
        std::string why_;                                                                   \
        var = iqtest::FindSharedFile(relative, &why_);                                      \
        if (var.empty() && iqtest::InCi()) FAIL() << why_ << " (CI is set: this must run)"; \
        if (var.empty()) GTEST_SKIP() << why_;                                              \
    } while (0)

// Decodes a JPEG (or PNG) photograph and writes it as a 24-bit BMP with the test's own
// encoder. False when the picture cannot be decoded.
bool ConvertToBmp24(const std::string& picturePath, const std::string& bmpPath,
                    uint32_t* width = nullptr, uint32_t* height = nullptr);

// True when the process can be refused access by file permissions (not running as root).
bool PermissionsApply();

}  // namespace iqtest

#endif  // IQ_TEST_FILES_H
