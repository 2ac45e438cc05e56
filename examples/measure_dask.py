#!/usr/bin/env python3
"""Measures chart photographs on a dask.distributed cluster and writes the CSV that
`zriq measure --csv` writes for the same inputs, row for row and byte for byte.

    measure_dask.py PHOTOS... [-r] [--out results.csv] [--scheduler tcp://host:8786]
                    [--workers N] [--threads N] [--processes]

PHOTOS are files and folders, expanded as zriq expands them (a folder's pictures by
extension, sorted by name, names starting with a dot left out; sub-folders only with -r).
Without --scheduler a LocalCluster on this machine does the work (threads in one process by
default: the library releases the interpreter lock while it measures); with it, the
cluster's workers do, and each of them must import the same zriq module and see the files
under the same paths (a shared file system). Rows come back in input order. Without --out
the CSV goes to stdout; with it, to a temporary file beside OUT renamed onto it when whole.

Needs Debian's python3-distributed and the zriq module on PYTHONPATH (the build folder, or
the site-packages folder `cmake --install` prints).
"""

import argparse
import csv
import io
import logging
import os
import sys
import tempfile

import zriq

# The extensions zriq measure picks in a folder (tools/cli/zriq.cpp).
PICTURES = {b"bmp", b"dib", b"jpg", b"jpeg", b"jpe", b"png", b"tga", b"pnm", b"ppm", b"pgm",
            b"pbm", b"tif", b"tiff", b"gif", b"psd", b"hdr", b"pic"}


def extension(name):
    dot = name.rfind(b".")
    return name[dot + 1:].lower() if dot >= 0 and b"/" not in name[dot:] else b""


def list_folder(folder, recurse, out):
    """A folder's pictures as zriq lists them: names sorted byte by byte."""
    try:
        names = sorted(n for n in os.listdir(folder) if not n.startswith(b"."))
    except OSError:
        out.append(folder)  # reported as unreadable, as zriq does
        return
    prefix = folder if folder.endswith(b"/") else folder + b"/"
    for n in names:
        path = prefix + n
        if os.path.isdir(path):
            if recurse:
                list_folder(path, recurse, out)
        elif extension(n) in PICTURES:
            out.append(path)


def expand(args, recurse):
    files = []
    for a in args:
        a = os.fsencode(a)
        if os.path.isdir(a):
            list_folder(a, recurse, files)
        else:
            files.append(a)
    return [os.fsdecode(f) for f in files]


def measure_all(paths, scheduler=None, workers=None, threads=None, processes=False):
    """The CSV records of `paths`, in their order, measured on the cluster."""
    from dask.distributed import Client, LocalCluster

    if scheduler:
        client, cluster = Client(scheduler), None
    else:
        cluster = LocalCluster(n_workers=workers or 1,
                               threads_per_worker=threads or os.cpu_count() or 1,
                               processes=processes, dashboard_address=None,
                               silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        # pure=False: every input is measured, also one named twice.
        futures = client.map(zriq.measure_csv, paths, pure=False)
        return client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def write_replacing(path, data):
    """Writes through a new file beside `path`, renamed onto it only when complete."""
    target = os.path.realpath(path)
    if os.path.exists(target) and not os.path.isfile(target):
        raise OSError(f"{path} exists and is not a regular file")
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                               dir=os.path.dirname(target))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        mode = os.stat(target).st_mode & 0o7777 if os.path.exists(target) else 0o666 & ~umask()
        os.chmod(tmp, mode)
        os.replace(tmp, target)
    except BaseException:
        os.unlink(tmp)
        raise


def umask():
    m = os.umask(0)
    os.umask(m)
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("inputs", nargs="+", help="picture files and folders")
    ap.add_argument("-r", "--recursive", action="store_true", help="also sub-folders")
    ap.add_argument("--out", help="write the CSV here (default: stdout)")
    ap.add_argument("--scheduler", help="address of a running dask scheduler")
    ap.add_argument("--workers", type=int, help="local workers (default 1)")
    ap.add_argument("--threads", type=int, help="threads per local worker (default: the cores)")
    ap.add_argument("--processes", action="store_true",
                    help="local workers as processes instead of threads of this one")
    args = ap.parse_args()

    paths = expand(args.inputs, args.recursive)
    if not paths:
        print("measure_dask.py: no picture files found", file=sys.stderr)
        return 2
    rows = measure_all(paths, args.scheduler, args.workers, args.threads, args.processes)
    data = zriq.csv_header() + b"".join(rows)
    if args.out:
        write_replacing(args.out, data)
    else:
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
    results = [r[3] for r in csv.reader(io.StringIO(b"".join(rows).decode(errors="replace")))]
    measured = results.count("measured")
    print(f"{len(rows)} files: {measured} measured, {len(rows) - measured} not", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
