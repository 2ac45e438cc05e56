#!/usr/bin/env bash
# CI, installation: installs a build into a temporary prefix and builds the consumer project
# (tests/consumer) against that tree twice, with find_package and with pkg-config, and checks
# that both measure a rendered chart exactly as the installed zriq does; then imports the
# installed Python module from the prefix.
#
#   bash .ci/install_check.sh [BUILD]     (default: build; .ci/run calls it after the tests)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
started=$SECONDS

work=$(mktemp -d /tmp/zriq-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "== install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
grep -E "^-- Python module" "$work/install.log" || true
for f in include/zr_sdk_iq.h bin/zriq share/man/man1/zriq.1; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name zr_sdk_iq.pc)")
libdir=$(realpath "$(pkg-config --variable=libdir zr_sdk_iq)")
version=$(pkg-config --modversion zr_sdk_iq)
for f in "libzr_sdk_iq.so.$version" "libzr_sdk_iq.so.${version%%.*}" libzr_sdk_iq.so \
    libzr_sdk_iq_core.a libzr_sdk_iq_alloc.a cmake/zr_sdk_iq/zr_sdk_iqConfig.cmake \
    cmake/zr_sdk_iq/zr_sdk_iqConfigVersion.cmake; do
    [ -e "$libdir/$f" ] || { echo "not installed: $libdir/$f" >&2; exit 1; }
done
soname=$(readelf -d "$libdir/libzr_sdk_iq.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libzr_sdk_iq.so.${version%%.*}" ] || { echo "SONAME '$soname'" >&2; exit 1; }

echo "== charts rendered and measured by the installed zriq"
photos=$work/photos
mkdir "$photos"
chart=$photos/chart.bmp
"$prefix/bin/zriq" render "$chart" --blur 0.6 --noise 1 >/dev/null  # the demo's chart
"$prefix/bin/zriq" render "$photos/blurred.png" --blur 1.6 --noise 1 --size 1366x768 >/dev/null
# zriq's reports as the consumers print them: "FILE: values" with 0 for a group not measured
# (measure.c, the Python line below) and "NAME: values" with "-" (measure_folder.cpp).
report() {  # report zero|dash FILE...
    local style=$1
    shift
    "$prefix/bin/zriq" measure --json "$@" | /usr/bin/python3 -c '
import json, os, sys
for f in json.load(sys.stdin)["files"]:
    if sys.argv[1] == "zero":
        print(f["file"] + ": " + " ".join(str(g["library_value"]) for g in f["groups"]))
    else:
        v = [f["values"][g] for g in ("upright", "quarter", "diagonal")]
        print(os.path.basename(f["file"]) + ": " + " ".join("-" if x is None else str(x) for x in v))
' "$style"
}
want_bmp=$(report zero "$chart")
want_folder=$(report dash "$photos/blurred.png")
echo "$want_bmp"
echo "$want_folder"

same() {  # same NAME PRINTED WANTED [PROGRAM]: what a consumer printed must be what zriq
    # reported, and PROGRAM must load the installed shared library (or, for "static", not)
    local loads=""
    [ -z "${4:-}" ] || loads=$(ldd "$4")
    local so="=> $libdir/libzr_sdk_iq.so.${version%%.*} "
    if [ -n "${4:-}" ] && [ "${5:-}" != static ] && [[ $loads != *"$so"* ]]; then
        echo "$1 does not load the installed library:" >&2
        echo "$loads" >&2
        exit 1
    fi
    if [ "${5:-}" = static ] && [[ $loads == *libzr_sdk_iq* ]]; then
        echo "$1 should link the static core, but loads: $loads" >&2
        exit 1
    fi
    if [ "$2" != "$3" ]; then
        echo "$1 printed '$2', zriq '$3'" >&2
        exit 1
    fi
    echo "$1: same values"
}

echo "== consumers with find_package"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
c=$work/consumer
same "find_package, shared" "$("$c/measure" "$chart")" "$want_bmp" "$c/measure"
same "find_package, core" "$("$c/measure_folder" "$photos")" "$want_folder" \
    "$c/measure_folder" static

echo "== consumers with pkg-config"
# shellcheck disable=SC2046  # pkg-config's output is words on purpose
cc -std=c99 -Wall -Werror -o "$work/measure-pc" tests/consumer/measure.c \
    $(pkg-config --cflags --libs zr_sdk_iq) -Wl,-rpath,"$libdir"
same "pkg-config, shared" "$("$work/measure-pc" "$chart")" "$want_bmp" "$work/measure-pc"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$work/measure_folder-pc" tests/consumer/measure_folder.cpp \
    $(pkg-config --cflags --libs zr_sdk_iq-static) -lstb
same "pkg-config, core" "$("$work/measure_folder-pc" "$photos")" "$want_folder" \
    "$work/measure_folder-pc" static

echo "== Python module from the prefix"
pydir=$(sed -n 's/^-- Python module zriq: \(.*\) (add it to PYTHONPATH)$/\1/p' "$work/install.log")
if [ -n "$pydir" ]; then
    got=$(cd "$work" && PYTHONPATH=$pydir /usr/bin/python3 -c "
import sys, zriq
assert zriq.__file__.startswith(sys.argv[1]), zriq.__file__
print(sys.argv[2] + ': ' + ' '.join(str(v or 0) for v in zriq.measure(sys.argv[2]).values))
" "$pydir" "$chart")
    same "Python module" "$got" "$want_bmp"
else
    echo "(the build has no Python module)"
fi

echo "== install checks passed ($((SECONDS - started)) s)"
