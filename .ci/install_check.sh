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

echo "== a chart rendered and measured by the installed zriq"
chart=$work/chart.bmp
"$prefix/bin/zriq" render "$chart" --blur 0.6 --noise 1 >/dev/null  # the demo's chart
want=$("$prefix/bin/zriq" measure "$chart")
echo "$want"

same() {  # what a consumer printed must be what zriq printed (and the program named third
    # must load the installed shared library)
    local loads
    loads=$([ -z "${3:-}" ] || ldd "$3")
    if [ -n "${3:-}" ] && [[ $loads != *"=> $libdir/libzr_sdk_iq.so.${version%%.*} "* ]]; then
        echo "$1 does not load the installed library:" >&2
        echo "$loads" >&2
        exit 1
    fi
    if [ "$2" != "$want" ]; then
        echo "$1 printed '$2', zriq '$want'" >&2
        exit 1
    fi
    echo "$1: same values"
}

echo "== consumer with find_package"
cmake -S tests/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
same "find_package consumer" "$("$work/consumer/measure" "$chart")" "$work/consumer/measure"

echo "== consumer with pkg-config"
# shellcheck disable=SC2046  # pkg-config's output is words on purpose
cc -std=c99 -Wall -Werror -o "$work/measure-pc" tests/consumer/measure.c \
    $(pkg-config --cflags --libs zr_sdk_iq) -Wl,-rpath,"$libdir"
same "pkg-config consumer" "$("$work/measure-pc" "$chart")" "$work/measure-pc"

echo "== Python module from the prefix"
pydir=$(sed -n 's/^-- Python module zriq: \(.*\) (add it to PYTHONPATH)$/\1/p' "$work/install.log")
if [ -n "$pydir" ]; then
    got=$(cd "$work" && PYTHONPATH=$pydir /usr/bin/python3 -c "
import sys, zriq
assert zriq.__file__.startswith(sys.argv[1]), zriq.__file__
print(sys.argv[2] + ': ' + ' '.join(str(v or 0) for v in zriq.measure(sys.argv[2]).values))
" "$pydir" "$chart")
    same "Python module" "$got"
else
    echo "(the build has no Python module)"
fi

echo "== install checks passed ($((SECONDS - started)) s)"
