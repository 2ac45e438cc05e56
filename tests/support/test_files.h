// test_files.h - BMP fixtures, scratch folders and the shared photographs, for the tests.
#ifndef IQ_TEST_FILES_H
#define IQ_TEST_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "scratch_dir.h"

namespace iqtest {

// The BMP builders and scratch folders of the support library (bmp_bytes.h, scratch_dir.h),
// as the tests use them: a failure throws, so that the test fails where it happened.
using iqsupport::BmpHeader;
using iqsupport::BuildBmp;
using iqsupport::FileExists;
using iqsupport::ReadFileBytes;

// A complete 24-bit file from top-down B, G, R pixels (width * height * 3 bytes), rows
// written bottom-up with zero padding.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height,
                                 const std::vector<uint8_t>& bgrTopDown);

// Little-endian field reads from file bytes; a read past the end throws.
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
