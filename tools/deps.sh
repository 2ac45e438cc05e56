#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing: as root with apt-get,
# otherwise it prints the apt-get line to run and fails.
#
#   bash tools/deps.sh [tool|tests|ci]      (default: tool)
#
# tool:  the library, the shared library and zriq (the core itself needs only a compiler).
# tests: the above, GoogleTest, the CLI tests' Python packages, the Python module and its
#        examples (dask.distributed for examples/measure_dask.py).
# ci:    the above and Chromium, which opens zriq's HTML pages headless (the page tests skip
#        without it outside CI).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

tool=(cmake make g++ libstb-dev libtiff-dev libjpeg62-turbo-dev libpng-dev libcli11-dev
    nlohmann-json3-dev)
tests=("${tool[@]}" libgtest-dev libgmock-dev python3-pytest python3-pil python3-numpy
    pybind11-dev python3-dev python3-matplotlib python3-distributed)
ci=("${tests[@]}" chromium)
case "${1:-tool}" in
    tool) packages=("${tool[@]}") ;;
    tests) packages=("${tests[@]}") ;;
    ci) packages=("${ci[@]}") ;;
    *)
        echo "usage: tools/deps.sh [tool|tests|ci]" >&2
        exit 2
        ;;
esac

if ! command -v dpkg >/dev/null 2>&1; then
    echo "tools/deps.sh: no dpkg here; the build needs: ${packages[*]} (Debian names)" >&2
    exit 0
fi
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "tools/deps.sh: missing packages: ${missing[*]}; install them with" >&2
    echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "== installing: ${missing[*]}"
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
