// replay_main.cpp - runs a fuzz harness over saved inputs without libFuzzer: every regular
// file of each folder given (sorted by name), and each file given. A broken invariant or a
// sanitizer report aborts; a path that cannot be read fails the run.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Collect(const std::string& path, std::vector<std::string>* files) {
    if (!IsDir(path)) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        files->push_back(path);
        return true;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string full = path + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(full);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (!Collect(argv[i], &files)) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
    }
    for (const std::string& f : files) {
        const std::vector<uint8_t> bytes = iqfuzz::ReadFileBytes(f);
        printf("%s (%zu bytes)\n", f.c_str(), bytes.size());
        fflush(stdout);
        (void)LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("%zu inputs passed\n", files.size());
    return 0;
}
