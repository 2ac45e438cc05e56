// optimize_into.h - `zriq optimize IN -o OUT`: IN is only read, OUT is replaced only whole.
#ifndef ZRIQ_OPTIMIZE_INTO_H
#define ZRIQ_OPTIMIZE_INTO_H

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

// Ignores SIGXFSZ and removes a temporary copy on SIGINT, SIGTERM and SIGHUP.
void InstallTempCleanup();

}  // namespace zriq

#endif  // ZRIQ_OPTIMIZE_INTO_H
