#!/usr/bin/env bash
# CI, Windows part: cross-builds zr_sdk_iq.dll for 32-bit Windows, checks what it exports and
# imports, and runs the Windows client (tests/windows/win_client.c) under wine on files whose
# codes, values and retouched bytes come from the Linux build, failing on any difference.
#
# .ci/run calls it after the Linux tests; alone, as root on a fresh Debian 12, it installs
# what it needs first. IQ_LINUX_BUILD names the Linux build folder that supplies zriq
# (default: ./build when configured, else ./build-winref, configured here); IQ_SHARED_DIR the
# folder with the real photographs (default: shared/ beside this tree or a folder above it).
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
started=$SECONDS

# ---- Packages ----
# The cross compiler and wine, and zriq's packages for the Linux reference.
bash tools/deps.sh windows

jobs=$(nproc)
win=build-win32
data=$win/wintest
# The shared data folder: IQ_SHARED_DIR, else shared/ beside this tree or any folder above it.
shared=${IQ_SHARED_DIR:-}
if [ -z "$shared" ]; then
    d=$PWD
    while :; do
        if [ -d "${d%/}/shared/realdata" ]; then
            shared=${d%/}/shared
            break
        fi
        [ "$d" = / ] && break
        d=$(dirname "$d")
    done
fi
photo=${shared:-../shared}/realdata/SFR_ISO12233-2000_EOS10D.jpg
if [ ! -f "$photo" ]; then
    echo "missing the real photograph $photo (set IQ_SHARED_DIR to the folder holding realdata/)" >&2
    exit 1
fi

# ---- The DLL and the Windows client ----
echo "== cross build for 32-bit Windows ($win)"
toolchain=()  # given on the first configure only; CMake keeps it in the cache
[ -f "$win/CMakeCache.txt" ] ||
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake)
cmake -S . -B "$win" "${toolchain[@]}" -DIQ_WERROR=ON -DIQ_BUILD_TESTS=OFF -DIQ_BUILD_TOOLS=OFF \
    >/dev/null
cmake --build "$win" -j "$jobs"
i686-w64-mingw32-objdump -p "$win/zr_sdk_iq.dll" | grep -E "^\s+\[ *[0-9]+\] [A-Za-z_]|DLL Name"

# The version resource names the product and carries the project's version; a Release DLL
# has no debug sections (the mingw-w64 start-up objects bring some unless the link strips).
dll=$win/zr_sdk_iq.dll
version=$(sed -n 's/^project(zr_sdk_iq VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
info=$(strings -el "$dll")
resource() { grep -A1 -x "$1" <<<"$info" | sed -n 2p; }
for key in FileVersion ProductVersion; do
    if [ "$(resource "$key")" != "$version" ]; then
        echo "$dll: $key '$(resource "$key")', expected $version" >&2
        exit 1
    fi
done
product=$(resource ProductName)
if [ -z "$product" ] || [ -z "$(resource FileDescription)" ]; then
    echo "$dll: no version resource with a product name and description" >&2
    exit 1
fi
if [ "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$win/CMakeCache.txt")" = Release ] &&
    i686-w64-mingw32-objdump -h "$dll" | grep -q ' \.debug'; then
    echo "$dll: a Release build with debug sections:" >&2
    i686-w64-mingw32-objdump -h "$dll" | grep ' \.debug' >&2
    exit 1
fi
echo "version resource: $product $version; no debug sections"

# ---- Reference results from the Linux build ----
ref=${IQ_LINUX_BUILD:-}
if [ -z "$ref" ]; then
    if [ -f build/CMakeCache.txt ]; then ref=build; else ref=build-winref; fi
fi
echo "== Linux reference ($ref)"
if [ ! -f "$ref/CMakeCache.txt" ]; then
    cmake -S . -B "$ref" -DIQ_WERROR=ON -DIQ_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$ref" -j "$jobs" --target zriq
zriq=$ref/zriq
g++ -std=c++17 -O2 -Wall -Wextra -Werror -Itests/support -o "$win/make_fixtures" \
    tests/windows/make_fixtures.cpp tests/support/test_files.cpp tests/support/bmp_bytes.cpp \
    tests/support/scratch_dir.cpp

rm -rf "$data"
mkdir -p "$data/want"
# Rendered charts: row padding 0, 2, 1 and 3 bytes, 16:9 and 4:3, several blurs and scales.
charts=(
    "chart_1920x1080.bmp --size 1920x1080 --blur 0.6 --noise 1"
    "chart_1366x768.bmp --size 1366x768 --blur 1.2 --noise 2 --seed 2"
    "chart_1601x1200.bmp --size 1601x1200 --blur 0.9 --scale 1.05 --seed 5"
    "chart_2223x1250.bmp --size 2223x1250 --blur 1.8 --noise 1.5 --scale 0.95 --seed 3"
)
rendered=()
for c in "${charts[@]}"; do
    read -r name opts <<<"$c"
    # shellcheck disable=SC2086  # the options are words on purpose
    "$zriq" render "$data/$name" $opts
    rendered+=("$name")
done
"$win/make_fixtures" "$data" "$photo" "$data/${rendered[0]}"

files=("${rendered[@]}" photo.bmp chart_long_header.bmp chart_cut_short.bmp chart_32bit.bmp
    small_64x48.bmp gray_800x600.bmp not_a_bmp.bmp empty.bmp missing.bmp)
cases=$data/cases.txt
echo "# written by .ci/windows.sh from $zriq" >"$cases"
for f in "${files[@]}"; do
    # The CSV's reader, result and the three groups' values, found by the header's names
    # (the columns before the message, which alone may hold a comma); only a file the
    # library's own reader read counts (zriq decodes other pictures itself), and a group
    # left empty (not measured) is the library's 0.
    csv=$("$zriq" measure --csv "$data/$f" 2>/dev/null | tr -d '\r' || true)
    read -r reader result v0 v1 v2 < <(awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i }
        NR == 2 { v0 = $col["upright_value"]; v1 = $col["quarter_value"];
                  v2 = $col["diagonal_value"]
                  print $col["reader"], $col["result"], (v0 == "" ? 0 : v0),
                        (v1 == "" ? 0 : v1), (v2 == "" ? 0 : v2) }' <<<"$csv")
    if [ "$reader" = library ] && [ "$result" = measured ]; then
        echo "measure $f 0 ${v0:-0} ${v1:-0} ${v2:-0}" >>"$cases"
    else
        echo "measure $f 1" >>"$cases"
    fi
    if out=$("$zriq" optimize "$data/$f" -o "$data/want/$f" 2>&1); then
        echo "optimize $f 0 want/$f" >>"$cases"
    elif [[ $out =~ \(code\ ([0-9]+)\) ]]; then
        echo "optimize $f ${BASH_REMATCH[1]}" >>"$cases"
    else
        echo "optimize $f 357" >>"$cases"  # refused before the library ran: a failure
    fi
done
echo "readonly ${rendered[0]}" >>"$cases"
cat "$cases"

# Without both functions succeeding on the rendered charts the comparison would prove little.
for f in "${rendered[@]}"; do
    if ! grep -q "^measure $f 0 " "$cases" || ! grep -q "^optimize $f 0 " "$cases"; then
        echo "the Linux build did not measure and retouch $f" >&2
        exit 1
    fi
done

# ---- The client under wine ----
echo "== wine"
export WINEPREFIX=$PWD/$win/wineprefix WINEARCH=win32 WINEDEBUG=-all
# No .NET or browser engine installers, no menu entries in the user's desktop folders.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 180 wineboot -i
fi
ctest --test-dir "$win" --output-on-failure --timeout 120
(cd "$data" && timeout 300 wine ../win_client.exe cases.txt)

echo "== Windows checks passed ($((SECONDS - started)) s)"
