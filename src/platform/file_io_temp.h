// file_io_temp.h - what both halves of the file layer share: the temporary name of a
// replacement beside its target.
#ifndef IQ_FILE_IO_TEMP_H
#define IQ_FILE_IO_TEMP_H

#include <stddef.h>
#include <stdint.h>

// The temporary file of a replacement: ".zriq-" and six characters, in the target's folder,
// so its name and path are never much longer than the target's.
constexpr char kTempPrefix[] = ".zriq-";
constexpr size_t kTempPrefixLen = sizeof kTempPrefix - 1;
constexpr size_t kTempNameLen = kTempPrefixLen + 6;
constexpr uint32_t kTempAttempts = 100;

// Six name characters from a 64-bit seed (finalizer of splitmix64, so close seeds differ)
// into `out`, followed by a terminating 0.
void IQ_PutTempSuffix(char* out, uint64_t seed);

#endif  // IQ_FILE_IO_TEMP_H
