#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing: as root with apt-get,
# otherwise it prints the apt-get line to run and fails. Every script of the project that
# needs packages names its profiles here; the lists stand nowhere else.
#
#   bash tools/deps.sh [PROFILE...]      (default: tool)
#
# core:    the library and the shared library: a compiler and cmake, nothing else.
# tool:    the above and zriq's readers and command line.
# test:    the tool, GoogleTest and the CLI tests' Python packages (alias: tests, which
#          also takes the Python module, as the test command builds it).
# python:  the Python module and its examples (dask.distributed for examples/measure_dask.py).
# bench:   the benchmarks and the scaling and photo cost scripts.
# fuzz:    the libFuzzer harnesses (clang; the decoders' packages for the decode harness).
# windows: the 32-bit Windows DLL, cross-built and run under wine (adds architecture i386).
# ci:      everything .ci/run does, with Chromium, which opens zriq's HTML pages headless
#          (the page tests skip without it outside CI).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

core=(cmake make g++)
tool=("${core[@]}" libstb-dev libtiff-dev libjpeg62-turbo-dev libpng-dev libcli11-dev pkg-config
    nlohmann-json3-dev)
test=("${tool[@]}" libgtest-dev libgmock-dev python3-pytest python3-pil python3-numpy)
python=("${tool[@]}" pybind11-dev python3-dev python3-numpy python3-pil python3-matplotlib
    python3-distributed)
bench=("${tool[@]}" libbenchmark-dev time libjpeg-turbo-progs)
fuzz=(cmake make clang libclang-rt-14-dev libjpeg62-turbo-dev libpng-dev libtiff-dev)
windows=("${tool[@]}" g++-mingw-w64-i686 wine wine32:i386)
ci=("${test[@]}" "${python[@]}" "${bench[@]}" "${fuzz[@]}" "${windows[@]}" clang-format
    pkg-config chromium)

profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(tool)
packages=()
for profile in "${profiles[@]}"; do
    case "$profile" in
        core) packages+=("${core[@]}") ;;
        tool) packages+=("${tool[@]}") ;;
        test) packages+=("${test[@]}") ;;
        tests) packages+=("${test[@]}" "${python[@]}") ;;
        python) packages+=("${python[@]}") ;;
        bench) packages+=("${bench[@]}") ;;
        fuzz) packages+=("${fuzz[@]}") ;;
        windows) packages+=("${windows[@]}") ;;
        ci) packages+=("${ci[@]}") ;;
        *)
            echo "usage: tools/deps.sh [core|tool|test|tests|python|bench|fuzz|windows|ci]..." >&2
            exit 2
            ;;
    esac
done

if ! command -v dpkg >/dev/null 2>&1; then
    echo "tools/deps.sh: no dpkg here; the build needs: ${packages[*]} (Debian names)" >&2
    exit 0
fi
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "tools/deps.sh: missing packages: ${missing[*]}; install them with" >&2
    case " ${missing[*]} " in
        *:i386*) echo "    sudo dpkg --add-architecture i386 &&" >&2 ;;
    esac
    echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "== installing: ${missing[*]}"
case " ${missing[*]} " in
    *:i386*)
        dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
        ;;
esac
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
