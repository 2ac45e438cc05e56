#!/usr/bin/env python3
"""Measures every chart photograph in a folder in parallel, writes a CSV and plots the three
values against a parameter read from the file names.

    measure_folder.py PHOTOS [--csv results.csv] [--plot plot.png] [--param 'blur([0-9.]+)']
    measure_folder.py --sweep 16 PHOTOS ...   first renders 16 JPEG charts blurred 0 to 3 px

Needs the zriq module on PYTHONPATH (the build folder, or the installed prefix's
site-packages) and matplotlib for the plot. The CSV's columns are named as zriq measure
--csv names them (examples/measure_dask.py writes zriq's whole CSV).
"""

import argparse
import concurrent.futures
import csv
import math
import os
import re

import zriq

IMAGES = (".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp")


GROUPS = ("upright", "quarter", "diagonal")


def measure(path):
    try:
        report = zriq.measure(path)
        flags = [";".join(report.group_flags[g]) for g in GROUPS]
        return path, report.values, flags, ""
    except zriq.Error as e:
        return path, (None, None, None), ["", "", ""], e.reason


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--csv", default="results.csv")
    ap.add_argument("--plot", default="results.png")
    ap.add_argument("--param", default=r"blur([0-9.]+)", help="regex; group 1 is the x value")
    ap.add_argument("--xlabel", default="lens blur sigma (pixels)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--sweep", type=int, default=0, metavar="N",
                    help="first render N charts blurred 0, 0.2, 0.4, ... pixels into the folder")
    args = ap.parse_args()

    if args.sweep:  # a camera's JPEGs: quality 95, as cameras write them
        from PIL import Image

        os.makedirs(args.folder, exist_ok=True)
        for i in range(args.sweep):
            pixels, _ = zriq.render(blur=i * 0.2, noise=1, seed=i + 1)
            name = os.path.join(args.folder, f"chart_blur{i * 0.2:.1f}.jpg")
            Image.fromarray(pixels).save(name, quality=95)

    paths = sorted(os.path.join(args.folder, f) for f in os.listdir(args.folder)
                   if f.lower().endswith(IMAGES) and not f.startswith("."))
    # The library releases the interpreter lock while it measures, so threads run in parallel.
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(measure, paths))

    with open(args.csv, "w", newline="") as f:
        out = csv.writer(f)
        # zriq measure --csv's names: values in lines per picture height (LW/PH), and the
        # stable reason of a file that was not measured.
        out.writerow(["file", *(g + "_value" for g in GROUPS), *(g + "_flags" for g in GROUPS),
                      "reason"])
        for path, values, flags, error in rows:
            out.writerow([path, *("" if v is None else v for v in values), *flags,
                          error or "measured"])
    print(f"{len(rows)} files, {sum(1 for r in rows if r[3])} failed -> {args.csv}")

    points = []
    for path, values, _, error in rows:
        m = re.search(args.param, os.path.basename(path))
        if m and not error:
            points.append((float(m.group(1).rstrip(".")), values))
    if not points:
        return
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    points.sort()
    fig, ax = plt.subplots(figsize=(6.4, 3.6), dpi=100)
    for g, label in enumerate(("upright", "quarter-turned", "diagonal")):
        ys = [math.nan if v[g] is None else v[g] for _, v in points]  # gaps: not measured
        ax.plot([x for x, _ in points], ys, marker="o", ms=3, label=label)
    ax.set_title(f"{len(points)} photographs measured with zriq")
    ax.set_xlabel(args.xlabel)
    ax.set_ylabel("resolution (lines per picture height)")
    ax.grid(alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.plot)
    print(f"plot -> {args.plot}")


if __name__ == "__main__":
    main()
