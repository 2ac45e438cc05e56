// scratch_dir.cpp - scratch folders and whole-file reads and writes.
#include "scratch_dir.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace iqsupport {

std::string MakeScratchDir(const std::string& base, const char* prefix) {
    const std::string pattern = base + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
    // zero-terminated copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return std::string();
    return name.data();
}

bool IsWritableDir(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
           access(path, W_OK) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    // readdir promises no order; sorting lets callers compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

void ClearDir(const std::string& dir) {
    // ListDir returns a finished list and has closed the folder by now, so removing entries cannot
    // disturb the reading of it.
    for (const std::string& name : ListDir(dir)) {
        const std::string p = dir + "/" + name;
        (void)chmod(p.c_str(), 0700);
        // unlink refuses a folder, which then goes to rmdir. That removes empty folders only, so a
        // subfolder with entries stays.
        if (unlink(p.c_str()) != 0) (void)rmdir(p.c_str());
    }
}

void RemoveDir(const std::string& dir) {
    ClearDir(dir);
    (void)chmod(dir.c_str(), 0700);
    (void)rmdir(dir.c_str());
}

bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty file needs no fwrite, so `data` may be null when `size` is 0.
    const bool written = size == 0 || fwrite(data, 1, size, f) == size;
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // flushes buffered bytes, so a full disk may show up only here.
    return fclose(f) == 0 && written;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty result as a file of zero bytes; callers
    // that care must ask FileExists.
    if (f == nullptr) return bytes;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    fclose(f);
    return bytes;
}

bool FileExists(const std::string& path) {
    struct stat st;
    // Any kind of entry counts, folders included.
    return stat(path.c_str(), &st) == 0;
}

}  // namespace iqsupport
