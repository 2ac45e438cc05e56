// file_io.h - the platform's file operations under the BMP reader and writer: open the input
// for update, its length and positions, the all-or-nothing replacement of a file, and the
// advice that backs a picture's buffer with large pages.
#ifndef IQ_FILE_IO_H
#define IQ_FILE_IO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "iq_types.h"

// The status of an open that failed with `error` (an errno value): IQ_NO_MEMORY for lack of
// memory, IQ_FAIL for any other reason.
IqStatus IQ_OpenErrorStatus(int error);

// Opens an existing regular file for reading and updating (a file that could not be written
// back is refused). Anything else (a FIFO, a device, a folder, a named pipe) gives IQ_FAIL
// before a byte is read, and nothing here blocks. The descriptor is not inherited by
// children. IQ_NO_MEMORY when the system ran out of memory for the open.
IqStatus IQ_OpenForUpdate(const char* path, FILE** file);

// The length in bytes of an open file.
bool IQ_FileLength(FILE* file, uint64_t* length);

// Positions `file` at an absolute offset (which may exceed the range of long), or moves it
// on by `count` bytes.
bool IQ_SeekTo(FILE* file, uint32_t offset);
bool IQ_SkipBytes(FILE* file, uint32_t count);

// Reads up to `count` bytes at absolute `offset` into `out` without using or moving the
// stream's buffer, stopping early only at the end of the file (or a read error); the
// number of bytes read. For a file opened by IQ_OpenForUpdate.
uint64_t IQ_ReadAt(FILE* file, uint64_t offset, uint8_t* out, uint64_t count);

// Asks the system to back the block at `p` (`size` bytes, from IQ_Alloc) with its large
// pages where it has them, so that filling a picture's buffer faults in a few large pages
// instead of thousands of small ones. Only advice: the block's contents and ownership do not
// change, and where the system has no such advice nothing happens.
void IQ_AdviseLargePages(void* p, size_t size);

// Writes all `size` bytes; false at a short write.
bool IQ_WriteFully(FILE* file, const void* bytes, size_t size);

// One stretch of bytes for IQ_WritePieces.
struct IqPiece {
    const void* bytes;
    size_t size;
};

// Writes the bytes of `count` pieces one after the other, each from where it lies (no copy
// into the stream's buffer), as one write of the system where it has one for many pieces;
// false at a short write. Whatever the stream still buffers goes out first.
bool IQ_WritePieces(FILE* file, const IqPiece* pieces, uint32_t count);

// A file being replaced. `out` is the temporary file, open for writing. Where files are
// reached through their folder (POSIX), `folder` is the target's folder, open, and the
// names are relative to it; elsewhere `folder` is -1 and the names are whole paths.
// `temp` lies in the block of `target`, the one block a replacement owns.
struct FileReplacement {
    FILE* out;
    int folder;
    char* target;
    char* temp;
};

// Creates a new, empty temporary file beside the file `path` names, under a short name
// (".zriq-" and six random characters), never over an existing file. A symbolic link is
// followed to the file it names, which the replacement then replaces; when that file exists,
// the temporary file gets its owner and group where the caller may give them and its
// permission bits (a new target: what the umask leaves of 0666). IQ_FAIL or IQ_NO_MEMORY
// with nothing created.
IqStatus IQ_BeginReplace(const char* path, FileReplacement* replacement);

// Ends a replacement: flushes the temporary file to the disk and closes it; when `written`
// and every step succeeded, moves it over the target in one step and syncs the folder
// (IQ_OK); otherwise removes it (IQ_FAIL, the target as it was). Releases `replacement`.
IqStatus IQ_EndReplace(FileReplacement* replacement, bool written);

#endif  // IQ_FILE_IO_H
