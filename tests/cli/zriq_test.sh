#!/usr/bin/env bash
# Checks the command-line tool: exit codes, one-line reasons, render/measure/optimize, which
# stream each line goes to, and that `optimize -o` never loses a byte of the input or of an
# output that existed before. Exit codes: 0 done, 1 unreadable input, 2 usage, 3 no chart,
# 4 any other failure (an output step). The tables of tests/cli/test_zriq.py cover the rest.
set -u
zriq=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # the cases below change folders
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

# streams NAME WANT_EXIT STDOUT_PATTERN STDERR_PATTERN -- command...
# An empty pattern means that stream must stay empty.
streams() {
    local name=$1 want=$2 opat=$3 epat=$4
    shift 5
    local rc bad=""
    "$@" >"$dir/stdout" 2>"$dir/stderr"
    rc=$?
    [ "$rc" = "$want" ] || bad="exit $rc (want $want)"
    if [ -z "$opat" ]; then
        [ ! -s "$dir/stdout" ] || bad="$bad; stdout not empty"
    elif ! grep -qE -- "$opat" "$dir/stdout"; then
        bad="$bad; stdout lacks /$opat/"
    fi
    if [ -z "$epat" ]; then
        [ ! -s "$dir/stderr" ] || bad="$bad; stderr not empty"
    elif ! grep -qE -- "$epat" "$dir/stderr"; then
        bad="$bad; stderr lacks /$epat/"
    fi
    if [ -n "$bad" ]; then
        echo "FAIL $name: $bad; stdout: $(cat "$dir/stdout") stderr: $(cat "$dir/stderr")"
        fails=$((fails + 1))
    else
        echo "ok   $name"
    fi
}

fail() {
    echo "FAIL $*"
    fails=$((fails + 1))
}

check "help" 0 "measure" -- "$zriq" --help
check "no command" 2 "subcommand" -- "$zriq"
check "unknown command" 2 "unknown command" -- "$zriq" frobnicate
check "missing file" 1 "missing.bmp: file_not_found" -- "$zriq" measure "$dir/missing.bmp"
check "not a picture" 1 "not.bmp: decode_failed" -- "$zriq" measure "$dir/not.bmp"
# A 32-bit BMP is decoded by the tool: this one is far too small to hold a chart.
check "32-bit" 3 "32bit.bmp: image_too_small" -- "$zriq" measure "$dir/32bit.bmp"
check "render" 0 "1920x1080 chart" -- "$zriq" render "$dir/chart.bmp" --blur 0.8 --seed 3
check "render bad size" 2 "size" -- "$zriq" render "$dir/x.bmp" --size 12
check "measure" 0 "chart.bmp +[0-9]+ +[0-9]+ +[0-9]+  measured" -- "$zriq" measure "$dir/chart.bmp"
check "no chart" 3 "blank.bmp: no_reference_bar" -- "$zriq" measure "$dir/blank.bmp"
check "one bad of two" 1 "not.bmp: decode_failed" -- "$zriq" measure "$dir/chart.bmp" "$dir/not.bmp"
"$zriq" render "$dir/small.bmp" --size 640x480 >/dev/null
cp "$dir/chart.bmp" "$dir/orig.bmp"
check "optimize -o" 0 "out.bmp: retouched" -- "$zriq" optimize "$dir/chart.bmp" -o "$dir/out.bmp"
if ! cmp -s "$dir/chart.bmp" "$dir/orig.bmp"; then
    echo "FAIL optimize -o changed its input"
    fails=$((fails + 1))
fi
check "optimize in place" 0 "retouched" -- "$zriq" optimize "$dir/chart.bmp" --in-place
if ! cmp -s "$dir/chart.bmp" "$dir/out.bmp"; then
    echo "FAIL optimize in place differs from optimize -o"
    fails=$((fails + 1))
fi
check "optimize not a bmp" 1 "not_a_bmp" -- "$zriq" optimize "$dir/not.bmp" --in-place
check "optimize needs -o or --in-place" 2 "in-place" -- "$zriq" optimize "$dir/chart.bmp"
if [ "$(id -u)" != 0 ]; then
    chmod 444 "$dir/orig.bmp"
    # The library refuses it (it opens its file for updating); the tool measures it in memory.
    check "read-only" 0 "orig.bmp +[0-9]+ +[0-9]+ +[0-9]+  measured" -- "$zriq" measure "$dir/orig.bmp"
fi
# ---- Results on stdout, errors on stderr ----
# The table on stdout has a row for every input (a failed one with its reason); the diagnostic
# lines go to stderr.
streams "stream: measure error" 1 "not.bmp +- +- +-  decode_failed" "not.bmp: decode_failed" -- \
    "$zriq" measure "$dir/not.bmp"
streams "stream: measure one bad of two" 1 "chart.bmp +[0-9]+ +[0-9]+ +[0-9]+  measured" \
    "not.bmp: decode_failed" -- "$zriq" measure "$dir/chart.bmp" "$dir/not.bmp"
if grep -q "chart.bmp" "$dir/stderr"; then
    fail "stream: measure one bad of two mixes the streams"
fi
streams "stream: measure no chart" 3 "blank.bmp +- +- +-  no_reference_bar" \
    "blank.bmp: no_reference_bar" -- "$zriq" measure "$dir/blank.bmp"
streams "stream: optimize not a bmp" 1 "" "not_a_bmp" -- "$zriq" optimize "$dir/not.bmp" --in-place
streams "stream: optimize no chart" 3 "" "no_reference_bar" -- \
    "$zriq" optimize "$dir/blank.bmp" -o "$dir/never.bmp"
streams "stream: render bad argument" 2 "" "--zz" -- "$zriq" render "$dir/x.bmp" --zz
streams "stream: unknown command" 2 "" "unknown command" -- "$zriq" frobnicate
streams "stream: measure" 0 "chart.bmp +[0-9]+ +[0-9]+ +[0-9]+  measured" "" -- \
    "$zriq" measure "$dir/chart.bmp"

# ---- optimize -o: never lose data ----
# The chart before any retouch, and its in-place retouch: what every -o must produce.
"$zriq" render "$dir/photo.bmp" --blur 0.8 --seed 3 >/dev/null
cp "$dir/photo.bmp" "$dir/want.bmp"
"$zriq" optimize "$dir/want.bmp" --in-place >/dev/null
printf 'an output from before, not a chart\n' >"$dir/previous"

# fresh_case NAME: an empty folder $c holding in.bmp (the chart) for one case.
fresh_case() {
    c="$dir/case-$1"
    mkdir -p "$c"
    cp "$dir/photo.bmp" "$c/in.bmp"
}

# no_leftovers NAME EXPECTED...: the case folder holds exactly these names (hidden ones too).
no_leftovers() {
    local name=$1
    shift
    local have want
    have=$(cd "$c" && ls -A | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$have" = "$want" ] || fail "$name: folder holds '$have', want '$want'"
}

# The output is the input under another name: refused before anything is written.
# Table: name | setup run in the case folder | the output as given (relative to it).
while IFS='|' read -r name setup outarg names; do
    fresh_case "$name"
    (cd "$c" && eval "$setup")
    [ "$outarg" = PWDIN ] && outarg="$c/in.bmp"
    streams "refused: $name" 2 "" "same file as the input.*unchanged" -- \
        bash -c 'cd "$1" && "$2" optimize in.bmp -o "$3"' _ "$c" "$zriq" "$outarg"
    cmp -s "$c/in.bmp" "$dir/photo.bmp" || fail "refused: $name: the input changed"
    # shellcheck disable=SC2086
    no_leftovers "refused: $name" in.bmp $names
done <<'TABLE'
same path|true|in.bmp|
dot slash|true|./in.bmp|
another spelling|true|../case-another spelling/in.bmp|
absolute path|true|PWDIN|
symbolic link|ln -s in.bmp link.bmp|link.bmp|link.bmp
chain of links|ln -s in.bmp l1.bmp && ln -s l1.bmp l2.bmp|l2.bmp|l1.bmp l2.bmp
hard link|ln in.bmp hard.bmp|hard.bmp|hard.bmp
TABLE

# Failures with and without an output from before: both files keep every byte, no
# temporary copy stays, and the message names the step.
# Table: name | the input | ulimit -f (KiB, "-" for none) | exit code | stderr pattern
while IFS='|' read -r name input limit code pattern; do
    for previous in yes no; do
        fresh_case "$name ($previous)"
        cp "$dir/$input" "$c/src.bmp"
        rm "$c/in.bmp"
        [ "$previous" = yes ] && cp "$dir/previous" "$c/out.bmp"
        if [ "$limit" = - ]; then
            streams "failed: $name, output from before: $previous" "$code" "" "$pattern" -- \
                "$zriq" optimize "$c/src.bmp" -o "$c/out.bmp"
        else
            streams "failed: $name, output from before: $previous" "$code" "" "$pattern" -- \
                bash -c 'ulimit -f "$1" && exec "$2" optimize "$3" -o "$4"' _ "$limit" \
                "$zriq" "$c/src.bmp" "$c/out.bmp"
        fi
        cmp -s "$c/src.bmp" "$dir/$input" || fail "failed: $name: the input changed"
        if [ "$previous" = yes ]; then
            cmp -s "$c/out.bmp" "$dir/previous" || fail "failed: $name: the output changed"
            no_leftovers "failed: $name ($previous)" src.bmp out.bmp
            grep -q "the input and the output are unchanged" "$dir/stderr" ||
                fail "failed: $name: the message does not say both files are unchanged"
        else
            no_leftovers "failed: $name ($previous)" src.bmp
            grep -q "no output was created" "$dir/stderr" ||
                fail "failed: $name: the message does not say no output was created"
        fi
    done
done <<'TABLE'
no chart|blank.bmp|-|3|the retouch failed: no_reference_bar
disk full during the copy|photo.bmp|64|4|copying to .*out.bmp failed while writing the temporary copy: File too large
TABLE

# Outputs that cannot be replaced.
fresh_case "output a directory"
mkdir "$c/sub"
streams "refused: output a directory" 4 "" "output is a directory.*unchanged" -- \
    "$zriq" optimize "$c/in.bmp" -o "$c/sub"
no_leftovers "refused: output a directory" in.bmp sub
fresh_case "dangling link"
ln -s missing.bmp "$c/dangling.bmp"
streams "refused: output a dangling link" 4 "" "symbolic link to a missing file" -- \
    "$zriq" optimize "$c/in.bmp" -o "$c/dangling.bmp"
no_leftovers "refused: output a dangling link" in.bmp dangling.bmp
fresh_case "no folder"
streams "failed: no folder for the output" 4 "" \
    "cannot create a temporary file in .*/nowhere: No such file" -- \
    "$zriq" optimize "$c/in.bmp" -o "$c/nowhere/out.bmp"
no_leftovers "failed: no folder for the output" in.bmp
if [ "$(id -u)" != 0 ]; then
    fresh_case "read-only output"
    cp "$dir/previous" "$c/out.bmp"
    chmod 444 "$c/out.bmp"
    streams "refused: read-only output" 4 "" "output is not writable" -- \
        "$zriq" optimize "$c/in.bmp" -o "$c/out.bmp"
    cmp -s "$c/out.bmp" "$dir/previous" || fail "refused: read-only output: it changed"
fi

# Success: the output equals an in-place retouch, the input keeps its bytes, a new output
# gets the input's permission bits (less the umask, like cp), an existing one keeps its own,
# and a symbolic link as the output stays a link to the retouched file.
# Table: name | input mode | setup in the case folder | the output | the file that gets the
# result | its mode afterwards | names in the folder afterwards
while IFS='|' read -r name inmode setup outarg result mode names; do
    fresh_case "$name"
    chmod "$inmode" "$c/in.bmp"
    (cd "$c" && eval "$setup")
    streams "retouched: $name" 0 "^$outarg: retouched$" "" -- \
        bash -c 'cd "$1" && umask 022 && exec "$2" optimize in.bmp -o "$3"' _ "$c" "$zriq" \
        "$outarg"
    cmp -s "$c/in.bmp" "$dir/photo.bmp" || fail "retouched: $name: the input changed"
    cmp -s "$c/$result" "$dir/want.bmp" || fail "retouched: $name: differs from in place"
    have=$(stat -c %a "$c/$result")
    [ "$have" = "$mode" ] || fail "retouched: $name: mode $have, want $mode"
    # shellcheck disable=SC2086
    no_leftovers "retouched: $name" $names
done <<'TABLE'
new output|640|true|out.bmp|out.bmp|640|in.bmp out.bmp
new output, umask applies|666|true|out.bmp|out.bmp|644|in.bmp out.bmp
output from before|644|cp ../previous out.bmp && chmod 600 out.bmp|out.bmp|out.bmp|600|in.bmp out.bmp
output a symbolic link|644|cp ../previous target.bmp && chmod 664 target.bmp && ln -s target.bmp link.bmp|link.bmp|target.bmp|664|in.bmp link.bmp target.bmp
TABLE
[ -L "$dir/case-output a symbolic link/link.bmp" ] ||
    fail "retouched: output a symbolic link: the link was replaced by a file"

if [ "$fails" != 0 ]; then
    echo "$fails failed"
    exit 1
fi
echo "all zriq checks passed"
