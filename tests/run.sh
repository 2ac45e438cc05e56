#!/usr/bin/env bash
# The test command: builds everything with warnings as errors and runs every test in parallel.
# On a fresh Debian machine it first installs what the build and the tests need (tools/deps.sh:
# as root; otherwise it prints the apt-get line to run and stops). IQ_BUILD_DIR names the build
# folder (default: build); further arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build and test packages a fresh machine lacks (installed as root, else named).
bash tools/deps.sh tests

jobs=$(nproc)
build=${IQ_BUILD_DIR:-build}

echo "== build and tests ($build)"
# IQ_BUILD_TESTS=ON, IQ_BUILD_PYTHON=ON: a missing test dependency stops the configure
# instead of building nothing.
cmake -S . -B "$build" -DIQ_WERROR=ON -DIQ_BUILD_TESTS=ON -DIQ_BUILD_PYTHON=ON "$@"
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" || status=$?

# ctest keeps a skipped test's output to itself: say why each one skipped.
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
    echo "== skipped tests and why"
    awk '/: Skipped$/ { why = ""; on = 1; next }
         on && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  " $4 ": " why; on = 0; next }
         on { why = why (why == "" ? "" : " ") $0 }' "$log"
fi
exit "$status"
