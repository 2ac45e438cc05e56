#!/usr/bin/env bash
# Time and peak memory of the two calls from 2 to 48 megapixels, as the operating system
# accounts them (/usr/bin/time -v: "Maximum resident set size"), one process per call.
#
#   bash bench/scaling.sh BUILD_DIR [MEGAPIXELS...]      (default: 2 4 8 12 16 24 32 48)
#
# Charts up to 24 MP are rendered by `zriq render`; larger frames are the 6000x4000
# rendering scaled up (Pillow, bilinear), which keeps the chart's place in the frame. Each
# figure is the best of three runs; `read` is `cat FILE > /dev/null` in the same way, so the
# ratios compare like with like. Peak memory includes the process's own few megabytes.
set -euo pipefail
build=${1:?usage: scaling.sh BUILD_DIR [MEGAPIXELS...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2 4 8 12 16 24 32 48)
zriq=$(cd "$build" && pwd)/zriq
timer=/usr/bin/time
if [ ! -x "$timer" ]; then
    echo "needs /usr/bin/time (Debian package 'time')" >&2
    exit 1
fi
work=$(mktemp -d /tmp/iq-scaling.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Best of three: "seconds peak_kB" of one command.
best_of_3() {
    local best_t="" best_m="" t m start end
    for _ in 1 2 3; do
        start=$(date +%s%N)
        m=$("$timer" -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
        end=$(date +%s%N)
        t=$(( (end - start) / 1000 ))
        if [ -z "$best_t" ] || [ "$t" -lt "$best_t" ]; then best_t=$t; fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
    done
    echo "$best_t $best_m"
}

frame() {  # width and height of a 3:2 frame of $1 megapixels
    /usr/bin/python3 -c "import math; h=round(math.sqrt($1*1e6/1.5)); print(round(h*1.5), h)"
}

big=""
printf '%5s %11s %8s | %8s %8s %8s | %9s %9s | %8s %8s\n' MP size file_MB read_ms \
    measure retouch meas_MB retch_MB meas/file retch/file
for mp in "${sizes[@]}"; do
    read -r w h < <(frame "$mp")
    f=$work/chart.bmp
    if [ "$((w * h))" -le 24000000 ]; then
        "$zriq" render "$f" --size "${w}x${h}" --blur 1 --noise 1 >/dev/null
    else
        if [ -z "$big" ]; then
            big=$work/big.bmp
            "$zriq" render "$big" --size 6000x4000 --blur 1 --noise 1 >/dev/null
        fi
        /usr/bin/python3 -c "
from PIL import Image
Image.open('$big').resize(($w, $h), Image.BILINEAR).save('$f')"
    fi
    bytes=$(stat -c %s "$f")
    if ! "$zriq" measure "$f" >/dev/null; then
        echo "$mp MP: no chart found in the scaled frame" >&2
        continue
    fi
    read -r read_us _ < <(best_of_3 sh -c "cat '$f' >/dev/null")
    read -r meas_us meas_kb < <(best_of_3 "$zriq" measure "$f")
    # Each retouch works on a fresh copy, made outside the timed command.
    best_t="" best_m=""
    for _ in 1 2 3; do
        cp "$f" "$work/copy.bmp"
        start=$(date +%s%N)
        m=$("$timer" -f '%M' "$zriq" optimize --in-place "$work/copy.bmp" 2>&1 >/dev/null | tail -n 1)
        end=$(date +%s%N)
        t=$(( (end - start) / 1000 ))
        if [ -z "$best_t" ] || [ "$t" -lt "$best_t" ]; then best_t=$t; fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
    done
    /usr/bin/python3 -c "
mb = $bytes / 1e6
print('%5s %11s %8.1f | %8.1f %8.1f %8.1f | %9.1f %9.1f | %8.2f %8.2f' % (
    '$mp', '${w}x${h}', mb, $read_us / 1e3, $meas_us / 1e3, $best_t / 1e3,
    $meas_kb * 1024 / 1e6, $best_m * 1024 / 1e6, $meas_kb * 1024 / $bytes, $best_m * 1024 / $bytes))"
done

# ---- zriq and the Python module against the exported call ----
# Charts of 1500x1000, 3000x2000 and 6000x4000 (RATIO_SIZES to choose others): per size
# `zriq measure --no-find` against a process that only makes the exported call (time and
# peak memory, and that memory against the file's size), and in one Python process
# `zriq.measure(path)` against the same call through ctypes, on the same file: every chart
# is rendered to a file of its own first, then written back (`sync`) and read once, so that
# each call reads clean pages from the page cache. The processes alternate, seven rounds of
# best of three each (best of 21); the in-process calls likewise, seven rounds of three of
# each (best of 21): a call right after the other kind finds the file's page-cache entries
# cold in its processor's caches when the module's worker thread ran on another one, which
# makes the C call slower in strict alternation. Both ratios compare the best of each, in
# one run.
src=$(cd "$(dirname "$0")/.." && pwd)
lib=$(cd "$build" && pwd)
cat > "$work/call.c" <<'C'
#include <stdio.h>
#include "zr_sdk_iq.h"
int main(int argc, char** argv) {
    uint32_t r[3];
    const int rc = argc > 1 ? ZR_SDK_IQ_GetResolution(argv[1], r) : 2;
    if (rc == 0) printf("%u %u %u\n", r[0], r[1], r[2]);
    return rc;
}
C
cc -O2 -I"$src/include" "$work/call.c" -o "$work/call" -L"$lib" -lzr_sdk_iq -Wl,-rpath,"$lib"
ratio_sizes=${RATIO_SIZES:-1500x1000 3000x2000 6000x4000}
for size in $ratio_sizes; do
    "$zriq" render "$work/ratio_$size.bmp" --size "$size" --blur 1 --noise 1 >/dev/null
done
sync
for size in $ratio_sizes; do
    f=$work/ratio_$size.bmp
    cat "$f" >/dev/null
    bytes=$(stat -c %s "$f")
    # Seven rounds, the two processes alternating, best of each.
    call_us="" call_kb="" cli_us="" cli_kb=""
    for _ in 1 2 3 4 5 6 7; do
        read -r t m < <(best_of_3 "$work/call" "$f")
        if [ -z "$call_us" ] || [ "$t" -lt "$call_us" ]; then call_us=$t; fi
        if [ -z "$call_kb" ] || [ "$m" -lt "$call_kb" ]; then call_kb=$m; fi
        read -r t m < <(best_of_3 "$zriq" measure --no-find "$f")
        if [ -z "$cli_us" ] || [ "$t" -lt "$cli_us" ]; then cli_us=$t; fi
        if [ -z "$cli_kb" ] || [ "$m" -lt "$cli_kb" ]; then cli_kb=$m; fi
    done
    /usr/bin/python3 -c "
print('$size BMP: exported call %.1f ms %.1f MB | zriq measure --no-find %.1f ms %.1f MB | '
      'time ratio %.2f, peak memory / file %.3f' % ($call_us / 1e3, $call_kb * 1024 / 1e6,
      $cli_us / 1e3, $cli_kb * 1024 / 1e6, $cli_us / $call_us, $cli_kb * 1024 / $bytes))"
    if ls "$lib"/_zriq*.so >/dev/null 2>&1; then
        PYTHONPATH=$lib /usr/bin/python3 - "$lib/libzr_sdk_iq.so" "$f" "$size" <<'PY'
import ctypes, sys, time
import zriq
lib, path = ctypes.CDLL(sys.argv[1]), sys.argv[2]
res = (ctypes.c_uint32 * 3)()
raw = path.encode()
# Rounds of three calls of each, so that a busy moment of a shared machine costs both alike.
# The processor time (user + system, of every thread of the process: the module's helpers
# included) is summed over the same calls: the helpers shorten a call, not its work.
c = p = float("inf")
c_cpu = p_cpu = 0.0
for _ in range(7):
    for _ in range(3):
        start, cpu = time.perf_counter(), time.process_time()
        lib.ZR_SDK_IQ_GetResolution(raw, res)
        c = min(c, time.perf_counter() - start)
        c_cpu += time.process_time() - cpu
    for _ in range(3):
        start, cpu = time.perf_counter(), time.process_time()
        zriq.measure(path)
        p = min(p, time.perf_counter() - start)
        p_cpu += time.process_time() - cpu
print("%s, in one Python process: the C call %.1f ms, zriq.measure(path) %.1f ms, ratio %.2f; "
      "processor time per call %.1f ms and %.1f ms, ratio %.2f"
      % (sys.argv[3], c * 1e3, p * 1e3, p / c, c_cpu / 21 * 1e3, p_cpu / 21 * 1e3, p_cpu / c_cpu))
PY
    else
        echo "no Python module in $build: the in-process ratio is left out"
    fi
done
