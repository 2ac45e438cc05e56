// optimize_into.h - `zriq optimize IN -o OUT`: IN is only read, OUT is replaced only whole.
#ifndef ZRIQ_OPTIMIZE_INTO_H
#define ZRIQ_OPTIMIZE_INTO_H

#include <atomic>
#include <functional>
#include <string>

namespace zriq {

// Tells why the library refused the file at `path` ("reason: sentence") and sets the exit
// code that goes with it.
using WhyRefused = std::function<std::string(const std::string& path, int* code)>;

// Retouches a copy of `in` into `out`. Refuses an `out` that is `in` under any name (exit 2)
// before writing anything; on every failure `in` and an `out` from before keep every byte.
// Returns the exit code: 0, 1 (the input cannot be examined), 2, 3 (no chart, from `why`) or
// 4 (an output step failed).
int OptimizeInto(const std::string& in, const std::string& out, const WhyRefused& why);

// What OptimizeInto did: the exit code, the reason ("" when retouched; "file_not_found",
// "cannot_open", "same_file", "output_not_written", "interrupted" or the library's reason)
// and the whole message (`detail`: the library's sentence alone, when it gave the reason).
struct OptimizeResult {
    int code;
    std::string reason;
    std::string message;
    std::string detail;
};

// OptimizeInto without printing, for the Python module. `forSignals` lets the handlers of
// InstallTempCleanup remove the copy (one call at a time only); a set `*cancel` stops the
// work between its steps (copy, retouch, rename) with the reason "interrupted".
OptimizeResult OptimizeIntoResult(const std::string& in, const std::string& out,
                                  const WhyRefused& why, bool forSignals,
                                  const std::atomic<bool>* cancel);

// Ignores SIGXFSZ and removes a temporary copy on SIGINT, SIGTERM and SIGHUP.
void InstallTempCleanup();

}  // namespace zriq

#endif  // ZRIQ_OPTIMIZE_INTO_H
