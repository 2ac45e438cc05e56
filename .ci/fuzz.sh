#!/usr/bin/env bash
# CI, fuzz part: builds the seven libFuzzer harnesses of fuzz/ with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer everywhere, coverage on the library's stages) and runs each
# for a bounded time from the committed seed corpus, adding what it finds to a scratch
# corpus under build-fuzz. Any crash, leak, sanitizer report, broken invariant, timeout or
# memory overrun fails the run; the input is left in build-fuzz/findings/.
#
# .ci/run calls it after the sanitized tests; alone, as root on a fresh Debian 12, it
# installs what it needs first. IQ_FUZZ_SECONDS sets the time per harness (default 25).
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
started=$SECONDS

# ---- Packages ----
bash tools/deps.sh fuzz

jobs=$(nproc)
build=build-fuzz
seconds=${IQ_FUZZ_SECONDS:-25}
targets=(bmp_reader tracker locator finder analysis decode sfr modulation)

# ---- Build ----
echo "== fuzz build ($build, clang)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DIQ_BUILD_FUZZ=ON -DIQ_BUILD_TESTS=OFF \
    -DIQ_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# ---- Runs ----
findings=$build/findings
mkdir -p "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=()
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    log=$build/fuzz-$t.log
    mkdir -p "$corpus"
    dict=()
    case $t in bmp_reader | analysis) dict=(-dict=fuzz/bmp.dict) ;; esac
    echo "== fuzzing $t for ${seconds} s"
    if "$build/fuzz/${t}_fuzz" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=10 -seed=1 -print_final_stats=1 -artifact_prefix="$findings/$t-" \
        "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
        summary="^#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec)"
        grep -E "$summary" "$log" || true
    else
        tail -n 60 "$log"
        echo "!! $t failed: see $log and $findings/" >&2
        failed+=("$t")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "== fuzzing found problems in: ${failed[*]} ($((SECONDS - started)) s)" >&2
    exit 1
fi
echo "== fuzzing passed ($((SECONDS - started)) s)"
