#!/usr/bin/env bash
# What zriq costs on a JPEG photograph, as ratios of whole processes measured in one run:
#
#   bash bench/photo_cost.sh BUILD_DIR [WxH...]      (default: 1500x1000 3000x2000 6000x4000)
#
# Per size a chart is rendered (`zriq render --blur 1.5 --noise 1`) and saved as JPEG quality
# 92 (Pillow), and a second one padded by a fifth of its size on every side and turned a
# quarter. Printed, never judged (the machine may be shared):
#   nofind/djpeg    `zriq measure --no-find x.jpg` / `djpeg -outfile /dev/null x.jpg`
#   found/djpeg     `zriq measure` of the padded, turned JPEG / djpeg of that file
#   annot/plain     `zriq measure --annotate a.png x.jpg` / `zriq measure x.jpg`
#   level/plain     `zriq measure` of the chart drawn turned 2 degrees (`--rotate 2`, JPEG
#                   quality 92: levelled, its frame resampled) / `zriq measure x.jpg`
#   peak/WH3        the peak resident memory of `zriq measure x.jpg` / (width * height * 3)
#   eff6            24 copies of x.jpg: time of -j 1 --helpers 0 (one thread) / (6 * time of
#                   -j 6)
#   helpers1        24 copies of x.jpg: time of -j 1 (with its default helper threads) / time
#                   of -j 1 --helpers 0
#   retouch/rw      `zriq optimize --in-place x.bmp` / (read x.bmp + write a temporary file
#                   beside it, fsync, rename), the BMP of the same chart
# Each time is the best of three runs (/usr/bin/time -v gives the peak memory).
set -euo pipefail
build=${1:?usage: photo_cost.sh BUILD_DIR [WxH...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1500x1000 3000x2000 6000x4000)
zriq=$(cd "$build" && pwd)/zriq
for tool in /usr/bin/time djpeg; do
    if ! command -v "$tool" >/dev/null; then
        echo "needs $tool (Debian packages 'time' and 'libjpeg-turbo-progs')" >&2
        exit 1
    fi
done
work=$(mktemp -d /tmp/iq-photo.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Best of three: "microseconds peak_kB" of one command (its output discarded).
best_of_3() {
    local best_t="" best_m="" t m start end
    for _ in 1 2 3; do
        start=$(date +%s%N)
        m=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
        end=$(date +%s%N)
        t=$(((end - start) / 1000))
        if [ -z "$best_t" ] || [ "$t" -lt "$best_t" ]; then best_t=$t; fi
        if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
    done
    echo "$best_t $best_m"
}

printf '%11s | %12s %11s %11s %11s %9s %6s %8s %10s\n' size nofind/djpeg found/djpeg \
    annot/plain level/plain peak/WH3 eff6 helpers1 retouch/rw
for size in "${sizes[@]}"; do
    w=${size%x*}
    h=${size#*x}
    "$zriq" render "$work/x.bmp" --size "$size" --blur 1.5 --noise 1 >/dev/null
    "$zriq" render "$work/tilted.bmp" --size "$size" --blur 1.5 --noise 1 --rotate 2 >/dev/null
    /usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
d = sys.argv[1]
im = Image.open(d + '/x.bmp').convert('RGB')
im.save(d + '/x.jpg', quality=92)
w, h = im.size
pad = Image.new('RGB', (w + 2 * (w // 5), h + 2 * (h // 5)), (128, 128, 128))
pad.paste(im, (w // 5, h // 5))
pad.transpose(Image.Transpose.ROTATE_90).save(d + '/turned.jpg', quality=92)
Image.open(d + '/tilted.bmp').convert('RGB').save(d + '/tilted.jpg', quality=92)
PY
    if ! "$zriq" measure "$work/x.jpg" >/dev/null || ! "$zriq" measure "$work/turned.jpg" >/dev/null ||
        ! "$zriq" measure "$work/tilted.jpg" | grep resampled >/dev/null; then
        echo "$size: the chart was not measured (or the turned one not levelled)" >&2
        continue
    fi
    read -r djpeg_us _ < <(best_of_3 djpeg -outfile /dev/null "$work/x.jpg")
    read -r djpeg_t_us _ < <(best_of_3 djpeg -outfile /dev/null "$work/turned.jpg")
    read -r nofind_us _ < <(best_of_3 "$zriq" measure --no-find "$work/x.jpg")
    read -r plain_us plain_kb < <(best_of_3 "$zriq" measure "$work/x.jpg")
    read -r found_us _ < <(best_of_3 "$zriq" measure "$work/turned.jpg")
    read -r level_us _ < <(best_of_3 "$zriq" measure "$work/tilted.jpg")
    read -r annot_us _ < <(best_of_3 "$zriq" measure --overwrite --annotate "$work/a.png" "$work/x.jpg")
    mkdir -p "$work/batch"
    for k in $(seq 1 24); do cp "$work/x.jpg" "$work/batch/p$k.jpg"; done
    read -r one_us _ < <(best_of_3 "$zriq" measure -j 1 --helpers 0 "$work/batch")
    read -r helped_us _ < <(best_of_3 "$zriq" measure -j 1 "$work/batch")
    read -r six_us _ < <(best_of_3 "$zriq" measure -j 6 "$work/batch")
    rm -rf "$work/batch"
    # The retouch and its floor each work on a fresh copy, made outside the timed command.
    best_r="" best_rw=""
    for _ in 1 2 3; do
        cp "$work/x.bmp" "$work/copy.bmp"
        start=$(date +%s%N)
        "$zriq" optimize --in-place "$work/copy.bmp" >/dev/null
        end=$(date +%s%N)
        t=$(((end - start) / 1000))
        if [ -z "$best_r" ] || [ "$t" -lt "$best_r" ]; then best_r=$t; fi
        cp "$work/x.bmp" "$work/copy.bmp"
        start=$(date +%s%N)
        dd if="$work/copy.bmp" of="$work/.copy.tmp" bs=4M conv=fsync status=none
        mv "$work/.copy.tmp" "$work/copy.bmp"
        end=$(date +%s%N)
        t=$(((end - start) / 1000))
        if [ -z "$best_rw" ] || [ "$t" -lt "$best_rw" ]; then best_rw=$t; fi
    done
    /usr/bin/python3 -c "
print('%11s | %12.2f %11.2f %11.2f %11.2f %9.2f %6.2f %8.2f %10.2f' % ('$size',
    $nofind_us / $djpeg_us, $found_us / $djpeg_t_us, $annot_us / $plain_us, $level_us / $plain_us,
    $plain_kb * 1024 / ($w * $h * 3), $one_us / (6 * $six_us), $helped_us / $one_us,
    $best_r / $best_rw))"
done
