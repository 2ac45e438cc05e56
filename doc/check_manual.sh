#!/usr/bin/env bash
# Fails when doc/zriq.1 falls behind zriq's own help: every command and every option the
# help names must appear in the manual, and the manual must carry the project's version.
#
#   bash doc/check_manual.sh ZRIQ doc/zriq.1 VERSION
set -euo pipefail
zriq=$1 manual=$2 version=$3
help=$("$zriq" --help)
text=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual")  # roff escapes off: \- is -, no fonts
missing=0
commands=$(sed -n 's/^ *\(usage: \)\{0,1\}zriq \([a-z][a-z-]*\).*/\2/p' <<<"$help" | sort -u)
options=$(grep -oE '(^|[][ ,|])--?[a-zA-Z][a-zA-Z0-9-]*' <<<"$help" | sed 's/^[][ ,|]*//' |
    sort -u)
for word in $commands; do
    grep -qE "^\.(B|BI|BR|TP|SH)? *$word\b|^$word\b|zriq $word\b" <<<"$text" ||
        { echo "the manual lacks the command '$word'" >&2; missing=1; }
done
for word in $options; do
    grep -qE -- "(^|[^a-zA-Z0-9-])$word([^a-zA-Z0-9-]|\$)" <<<"$text" || { echo "the manual lacks the option '$word'" >&2; missing=1; }
done
if ! grep -q "^\.TH ZRIQ 1 .*zr_sdk_iq $version" "$manual"; then
    echo "the manual's title line does not name version $version" >&2
    missing=1
fi
[ "$missing" = 0 ] && echo "manual covers $(wc -w <<<"$commands") commands, $(wc -w <<<"$options") options"
exit "$missing"
