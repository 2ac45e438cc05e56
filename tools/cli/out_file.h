// out_file.h - files the tool writes: never over an input or a special file, and whole or not
// at all (a hidden temporary file beside the output, renamed when complete and checked).
#ifndef ZRIQ_OUT_FILE_H
#define ZRIQ_OUT_FILE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zriq {

// A file by device and inode: an input of the run, which no output may replace.
struct FileId {
    dev_t dev;
    ino_t ino;
};

// The identity of an existing file (following links); false when there is none.
bool IdOf(const std::string& path, FileId* id);

// Why `path` must not be written, or "" when it may: it is a folder, a device, a pipe or
// another special file (directly or through a symbolic link), a link to nothing, one of
// `inputs`, or (unless `replace`) an existing file.
std::string RefuseOutput(const std::string& path, bool replace, const std::vector<FileId>& inputs);

// Writes `bytes` into a hidden temporary file beside `path` (its target, when `path` is a
// symbolic link to a regular file), checking every write, the sync and the close, and renames
// it onto `path` when complete. Without `replace`, a file that appears at `path` meanwhile is
// never replaced. Returns "" or what failed ("writing the temporary file failed: disk full").
std::string WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                       const std::vector<FileId>& inputs);

// errno as a reason a user understands: "disk full" for ENOSPC, then strerror.
std::string ErrnoText(int err);

// A hidden temporary file (or, with `folder`, a folder) in `dir`, named ".zriq-PID-XXXXXX" and
// held under an exclusive lock while this process lives, so that a later run can tell a
// leftover of a killed process from a live one. Returns the open, locked descriptor (a
// folder's is read-only) and sets *path, or -1 with errno set.
int MakeOwnedTemp(const std::string& dir, bool folder, std::string* path);

// Removes from `dir` the temporary files and folders that MakeOwnedTemp made for processes
// that have ended (killed before they could clean up): only those of this user whose owner's
// process is gone and whose lock is free. A temporary folder loses the files in it too.
void RemoveOrphanTemps(const std::string& dir);

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

// A file name safe to print on a terminal: control bytes, bytes that are not UTF-8 and C1
// controls become \xNN.
std::string Printable(const std::string& name);

}  // namespace zriq

#endif  // ZRIQ_OUT_FILE_H
