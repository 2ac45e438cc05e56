#!/usr/bin/env bash
# The test command: builds everything with warnings as errors and runs every test in parallel.
# On a fresh Debian machine it first installs what the build and the tests need (as root;
# otherwise it prints the apt-get line to run and stops). IQ_BUILD_DIR names the build folder
# (default: build); further arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

# zriq needs stb, libtiff, CLI11 and nlohmann-json; its tests need pytest, Pillow and numpy;
# the Python module pybind11 and the Python headers (matplotlib: its example).
packages=(cmake make g++ libgtest-dev libgmock-dev libstb-dev libtiff-dev libcli11-dev
    nlohmann-json3-dev python3-pytest python3-pil python3-numpy
    pybind11-dev python3-dev python3-matplotlib)
if command -v dpkg >/dev/null 2>&1; then
    missing=()
    for p in "${packages[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "tests/run.sh: missing packages: ${missing[*]}; install them with" >&2
            echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
        echo "== installing: ${missing[*]}"
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
else
    echo "tests/run.sh: no dpkg here; the build needs: ${packages[*]} (Debian names)" >&2
fi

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
