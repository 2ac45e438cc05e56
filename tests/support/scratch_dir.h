// scratch_dir.h - scratch folders and whole-file reads and writes for the tests and the fuzz
// harnesses. Plain C++ on the standard library and POSIX: no test framework.
#ifndef IQ_SUPPORT_SCRATCH_DIR_H
#define IQ_SUPPORT_SCRATCH_DIR_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace iqsupport {

// A new empty folder `base`/`prefix`XXXXXX of this process; empty when it cannot be made.
std::string MakeScratchDir(const std::string& base, const char* prefix);

// Whether `path` names a folder this process may write into (false for null).
bool IsWritableDir(const char* path);

// Names of the folder's entries, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);

// Removes every entry of the folder, also one a test made read-only or an empty folder
// (the owner's permissions are given back first); RemoveDir also the folder itself.
void ClearDir(const std::string& dir);
void RemoveDir(const std::string& dir);

// Writes the bytes as the whole file; false when it cannot be opened, written or closed.
bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace iqsupport

#endif  // IQ_SUPPORT_SCRATCH_DIR_H
