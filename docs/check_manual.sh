#!/usr/bin/env bash
# Fails when docs/zriq.1 falls behind zriq's own help: every command and every option that
# `zriq --help` and `zriq COMMAND --help` name must appear in the manual, and the manual must
# carry the project's version.
#
#   bash docs/check_manual.sh ZRIQ docs/zriq.1 VERSION
set -euo pipefail
zriq=$1 manual=$2 version=$3
text=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual")  # roff escapes off: \- is -, no fonts
top=$("$zriq" --help)
# The commands: the lines of the "Subcommands:" section.
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$top")
if [ -z "$commands" ]; then
    echo "no commands found in zriq --help:" >&2
    echo "$top" >&2
    exit 1
fi
options=$(
    for c in "" $commands; do
        # shellcheck disable=SC2086  # no command: the top-level help
        "$zriq" $c --help | grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[ ,]*//'
    done | sort -u
)
missing=0
has() { grep -qE -- "(^|[^a-zA-Z0-9-])$1([^a-zA-Z0-9-]|\$)" <<<"$text"; }
for c in $commands; do
    grep -qE "^\.BI? $c( |$)" <<<"$text" || { echo "the manual lacks the command '$c'" >&2; missing=1; }
done
for o in $options; do
    has "$o" || { echo "the manual lacks the option '$o'" >&2; missing=1; }
done
if ! grep -q "^\.TH ZRIQ 1 .*zr_sdk_iq $version" "$manual"; then
    echo "the manual's title line does not name version $version" >&2
    missing=1
fi
[ "$missing" = 0 ] && echo "the manual names all $(wc -w <<<"$commands") commands and" \
    "$(wc -w <<<"$options") options"
exit "$missing"
