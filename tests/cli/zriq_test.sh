#!/usr/bin/env bash
# Checks the command-line tool: exit codes, one-line reasons, render/measure/optimize.
set -u
zriq=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0

check() {  # check NAME WANT_EXIT PATTERN -- command...
    local name=$1 want=$2 pattern=$3
    shift 4
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [ "$rc" != "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL $name: exit $rc (want $want), output: $out"
        fails=$((fails + 1))
    else
        echo "ok   $name"
    fi
}

printf 'GIF89a' >"$dir/not.bmp"
printf 'BM' >"$dir/short.bmp"
# A 32-bit BMP header: signature, offsets, 40-byte header, 2x2, 32 bits per pixel.
printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x20\x00' >"$dir/32bit.bmp"
head -c 40 /dev/zero >>"$dir/32bit.bmp"

# A blank white 640x480 24-bit BMP (rows of 1920 bytes need no padding).
printf 'BM\x36\x10\x0e\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x80\x02\x00\x00\xe0\x01\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x00\x10\x0e\x00' >"$dir/blank.bmp"
head -c 16 /dev/zero >>"$dir/blank.bmp"
head -c 921600 /dev/zero | tr '\0' '\377' >>"$dir/blank.bmp"

check "help" 0 "usage: zriq measure" -- "$zriq" --help
check "no command" 2 "usage" -- "$zriq"
check "unknown command" 2 "unknown command" -- "$zriq" frobnicate
check "missing file" 1 "missing.bmp: error: no such file" -- "$zriq" measure "$dir/missing.bmp"
check "not a bmp" 1 "error: not a BMP file" -- "$zriq" measure "$dir/not.bmp"
check "32-bit" 1 "error: not a 24-bit BMP \(32 bits" -- "$zriq" measure "$dir/32bit.bmp"
check "render" 0 "1920x1080 chart" -- "$zriq" render "$dir/chart.bmp" --blur 0.8 --seed 3
check "render bad size" 2 "bad argument" -- "$zriq" render "$dir/x.bmp" --size 12
check "measure" 0 "chart.bmp: [0-9]+ [0-9]+ [0-9]+$" -- "$zriq" measure "$dir/chart.bmp"
check "no chart" 1 "blank.bmp: error: no chart found" -- "$zriq" measure "$dir/blank.bmp"
check "one bad of two" 1 "not.bmp: error" -- "$zriq" measure "$dir/chart.bmp" "$dir/not.bmp"
"$zriq" render "$dir/small.bmp" --size 640x480 >/dev/null
cp "$dir/chart.bmp" "$dir/orig.bmp"
check "optimize -o" 0 "out.bmp: retouched" -- "$zriq" optimize "$dir/chart.bmp" -o "$dir/out.bmp"
if ! cmp -s "$dir/chart.bmp" "$dir/orig.bmp"; then
    echo "FAIL optimize -o changed its input"
    fails=$((fails + 1))
fi
check "optimize in place" 0 "retouched" -- "$zriq" optimize "$dir/chart.bmp"
if ! cmp -s "$dir/chart.bmp" "$dir/out.bmp"; then
    echo "FAIL optimize in place differs from optimize -o"
    fails=$((fails + 1))
fi
check "optimize not a bmp" 1 "not a BMP" -- "$zriq" optimize "$dir/not.bmp"
if [ "$(id -u)" != 0 ]; then
    chmod 444 "$dir/orig.bmp"
    check "read-only" 1 "not writable" -- "$zriq" measure "$dir/orig.bmp"
fi
if [ "$fails" != 0 ]; then
    echo "$fails failed"
    exit 1
fi
echo "all zriq checks passed"
