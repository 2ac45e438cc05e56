"""zriq end to end: tables of invocations with the exit code and output they must give.

Run by ctest as `python3 -m pytest tests/cli` with ZRIQ naming the tool. Pictures are
rendered by the tool itself and converted with Pillow.
"""
import csv
import io
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import numpy
import pytest
from PIL import Image, ImageOps

ZRIQ = os.environ.get("ZRIQ", "zriq")


def shared_dir():
    """IQ_SHARED_DIR, else a folder shared/ holding realdata/ beside the tree or above it."""
    if os.environ.get("IQ_SHARED_DIR"):
        return os.environ["IQ_SHARED_DIR"]
    d = os.path.dirname(os.path.abspath(__file__))
    while d != os.path.dirname(d):
        if os.path.isdir(os.path.join(d, "shared", "realdata")):
            return os.path.join(d, "shared")
        d = os.path.dirname(d)
    return ""


PHOTO = os.path.join(shared_dir(), "realdata", "SFR_ISO12233-2000_EOS10D.jpg")

# Exit codes, as the README documents them.
OK, UNREADABLE, USAGE, NO_CHART, FAILED, NOT_CONFIRMED = 0, 1, 2, 3, 4, 6

# Colours of the annotated picture (tools/cli/annotate.h).
BAR = (255, 220, 0)
GROUP = [(0, 200, 255), (255, 0, 255), (0, 230, 0)]
START = (40, 90, 255)
LOSS = (255, 0, 0)


def run(*args, cwd=None):
    p = subprocess.run([ZRIQ, *args], capture_output=True, cwd=cwd, timeout=300)
    # Decoded without newline translation, so that CSV's CRLF stays visible.
    return p.returncode, p.stdout.decode(), p.stderr.decode(errors="replace")


def measure_json(*args):
    rc, out, err = run("measure", "--json", *args)
    return rc, json.loads(out), err


def bmp_header(width, height, bits, pixel_bytes=b""):
    size = 54 + len(pixel_bytes)
    return (b"BM" + struct.pack("<IHHI", size, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixel_bytes),
                        0, 0, 0, 0) + pixel_bytes)


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("zriq")
    f = {}

    def render(name, *opts):
        path = str(d / name)
        rc, out, err = run("render", path, *opts)
        assert rc == 0, err
        return path

    f["chart.bmp"] = render("chart.bmp", "--blur", "0.8", "--seed", "3")
    f["small.bmp"] = render("small.bmp", "--size", "640x480")
    f["unread.bmp"] = render("unread.bmp", "--blur", "7")  # located, but no group reads
    img = Image.open(f["chart.bmp"]).convert("RGB")
    for ext, kw in [("png", {}), ("tif", {}), ("tga", {}), ("ppm", {}), ("jpg", {"quality": 95}),
                    ("pgm", {})]:
        f["chart." + ext] = str(d / ("chart." + ext))
        img.save(f["chart." + ext], **kw)
    f["chart32.bmp"] = str(d / "chart32.bmp")
    img.convert("RGBA").save(f["chart32.bmp"])
    # A JPEG stored on its side with EXIF orientation 6 (turn clockwise to show it).
    f["turned.jpg"] = str(d / "turned.jpg")
    exif = Image.Exif()
    exif[0x0112] = 6
    img.rotate(90, expand=True).save(f["turned.jpg"], quality=95, exif=exif)
    f["not.bmp"] = str(d / "not.bmp")
    open(f["not.bmp"], "wb").write(b"GIF89a")
    f["short.bmp"] = str(d / "short.bmp")
    open(f["short.bmp"], "wb").write(b"BM")
    f["32bit.bmp"] = str(d / "32bit.bmp")
    open(f["32bit.bmp"], "wb").write(bmp_header(2, 2, 32, bytes(16)))
    f["blank.bmp"] = str(d / "blank.bmp")
    open(f["blank.bmp"], "wb").write(bmp_header(640, 480, 24, b"\xff" * (640 * 480 * 3)))
    f["missing.bmp"] = str(d / "missing.bmp")
    f["dir"] = str(d)
    return f


def values_of(path):
    rc, doc, err = measure_json(path)
    assert rc == OK, err
    return doc["files"][0]["values"]


# ---- Conventions: exit codes and messages for the command line itself ----

USAGE_CASES = [
    # name, arguments, exit code, pattern in stdout + stderr
    ("help", ["--help"], OK, r"measure"),
    ("version", ["--version"], OK, r"^zriq \d+\.\d+\.\d+"),
    ("measure help", ["measure", "--help"], OK, r"--json.*\n(.*\n)*.*--annotate"),
    ("optimize help", ["optimize", "--help"], OK, r"--in-place"),
    ("render help", ["render", "--help"], OK, r"--size"),
    ("no command", [], USAGE, r"subcommand|Usage"),
    ("unknown command", ["frobnicate"], USAGE, r"frobnicate|subcommand"),
    ("unknown option", ["measure", "--bogus", "x.bmp"], USAGE, r"bogus"),
    ("json is an option, not a file", ["measure", "--json"], USAGE, r"inputs"),
    ("json and csv", ["measure", "--json", "--csv", "x.bmp"], USAGE, r"excludes|csv"),
    ("zero jobs", ["measure", "-j", "0", "x.bmp"], USAGE, r"jobs|range|0"),
    ("jobs not a number", ["measure", "-j", "many", "x.bmp"], USAGE, r"many|jobs"),
    ("negative helpers", ["measure", "--helpers", "-1", "x.bmp"], USAGE, r"--helpers.*0 to 64"),
    ("helpers over the bound", ["measure", "--helpers", "65", "x.bmp"], USAGE, r"0 to 64"),
    ("absurd helpers", ["measure", "--helpers", "18446744073709551617", "x.bmp"], USAGE,
     r"0 to 64"),
    ("helpers not a number", ["measure", "--helpers", "two", "x.bmp"], USAGE, r"0 to 64"),
    ("helpers not whole", ["measure", "--helpers", "1.5", "x.bmp"], USAGE, r"0 to 64"),
    ("helpers empty", ["measure", "--helpers=", "x.bmp"], USAGE, r"0 to 64"),
    ("helpers without a count", ["measure", "x.bmp", "--helpers"], USAGE, r"helpers"),
    ("negative size", ["render", "/tmp/never.bmp", "--size", "-5x3"], USAGE, r"size"),
    ("size without height", ["render", "/tmp/never.bmp", "--size", "12"], USAGE, r"size"),
    ("size too small to draw", ["render", "/tmp/never.bmp", "--size", "100x100"], USAGE,
     r"frame|640"),
    ("negative blur", ["render", "/tmp/never.bmp", "--blur", "-1"], USAGE, r"blur"),
    ("optimize needs -o or --in-place", ["optimize", "x.bmp"], USAGE, r"--in-place"),
    ("optimize -o and --in-place", ["optimize", "x.bmp", "-o", "y.bmp", "--in-place"], USAGE,
     r"excludes|in-place"),
]


@pytest.mark.parametrize("name,args,code,pattern", USAGE_CASES, ids=[c[0] for c in USAGE_CASES])
def test_command_line(name, args, code, pattern):
    rc, out, err = run(*args)
    assert rc == code, (out, err)
    assert re.search(pattern, out + err, re.M), (out, err)
    assert not os.path.exists("/tmp/never.bmp")


# ---- Measuring: one input per row ----

MEASURE_CASES = [
    # name, file key, exit code, reason, pattern of the table row (stdout)
    ("24-bit BMP", "chart.bmp", OK, "measured", r"chart\.bmp +\d+ +\d+ +\d+  measured"),
    ("PNG", "chart.png", OK, "measured", r"chart\.png +\d+"),
    ("TIFF", "chart.tif", OK, "measured", r"chart\.tif +\d+"),
    ("TGA: not read", "chart.tga", UNREADABLE, "decode_failed", r"not a picture zriq reads"),
    ("PPM", "chart.ppm", OK, "measured", r"chart\.ppm +\d+"),
    ("PGM", "chart.pgm", OK, "measured", r"chart\.pgm +\d+"),
    ("32-bit BMP", "chart32.bmp", OK, "measured", r"chart32\.bmp +\d+"),
    ("JPEG", "chart.jpg", OK, "measured", r"chart\.jpg +\d+"),
    ("JPEG on its side", "turned.jpg", OK, "measured", r"turned\.jpg +\d+"),
    ("missing", "missing.bmp", UNREADABLE, "file_not_found", r"file_not_found"),
    ("not a picture", "not.bmp", UNREADABLE, "decode_failed", r"decode_failed"),
    ("two bytes", "short.bmp", UNREADABLE, "not_24_bit", r"not_24_bit"),
    ("tiny 32-bit BMP", "32bit.bmp", NO_CHART, "image_too_small", r"image_too_small"),
    ("blank", "blank.bmp", NO_CHART, "no_reference_bar", r"no_reference_bar"),
    ("no group reads", "unread.bmp", NO_CHART, "no_group_read", r"-  no_group_read: "),
]


@pytest.mark.parametrize("name,key,code,reason,row", MEASURE_CASES,
                         ids=[c[0] for c in MEASURE_CASES])
def test_measure(files, name, key, code, reason, row):
    rc, out, err = run("measure", files[key])
    assert rc == code, (out, err)
    assert re.search(row, out), out
    assert out.startswith("FILE ")
    if code == OK:
        assert err == ""
    else:  # the diagnostic goes to stderr, naming the file and the reason
        assert re.search(re.escape(files[key]) + ": " + reason + ": ", err), err
    rc, doc, err = measure_json(files[key])
    assert doc["files"][0]["reason"] == reason


def test_lossless_formats_give_the_bmp_values(files):
    want = values_of(files["chart.bmp"])
    for key in ["chart.png", "chart.tif", "chart.ppm", "chart32.bmp"]:
        assert values_of(files[key]) == want, key


def test_exif_orientation_is_applied(files):
    rc, doc, err = measure_json(files["turned.jpg"], files["chart.jpg"])
    assert rc == OK, err
    turned, upright = doc["files"]
    assert turned["exif_orientation"] == 6 and upright["exif_orientation"] == 1
    assert (turned["width"], turned["height"]) == (1920, 1080)
    assert turned["decoded_in_memory"] and turned["source"] == "jpeg"
    assert turned["reader"] == "libjpeg-turbo"


def test_one_bad_input_of_two(files):
    rc, out, err = run("measure", files["chart.bmp"], files["not.bmp"])
    assert rc == UNREADABLE
    assert "measured" in out and "decode_failed" in out
    assert "2 files: 1 measured, 1 failed (1 decode_failed)" in err


def test_read_only_photograph_is_measured(files, tmp_path):
    path = str(tmp_path / "ro.bmp")
    shutil.copy(files["chart.bmp"], path)
    os.chmod(path, 0o444)
    rc, doc, err = measure_json(path)
    assert rc == OK, err
    assert doc["files"][0]["values"] == values_of(files["chart.bmp"])
    if os.geteuid() != 0:  # the library itself refuses it; the tool decodes it in memory
        assert doc["files"][0]["decoded_in_memory"]


def test_read_only_bmp_is_read_as_the_writable_one(files, tmp_path):
    # As a user who may not write it (root may write any file: the tool then runs as nobody),
    # the decoded BMP gets the writable one's report: no finder unless asked, no other flags.
    import tempfile
    d = tempfile.mkdtemp()
    try:
        os.chmod(d, 0o755)
        path = os.path.join(d, "ro.bmp")
        shutil.copy(files["chart.bmp"], path)
        os.chmod(path, 0o444)
        as_user = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
        for args in ([], ["--find"]):
            p = subprocess.run([ZRIQ, "measure", "--json", *args, path], capture_output=True,
                               timeout=120, preexec_fn=as_user)
            ro = json.loads(p.stdout)["files"][0]
            rw = measure_json(*args, files["chart.bmp"])[1]["files"][0]
            assert ro["decoded_in_memory"]
            for key in ("values", "flags", "groups", "wedges", "bar"):
                assert ro[key] == rw[key], (args, key)
            assert ("frame" in ro) == ("frame" in rw), args
    finally:
        shutil.rmtree(d)


# ---- Machine-readable output ----

def test_json_has_the_whole_report(files):
    rc, doc, err = measure_json(files["chart.bmp"], files["blank.bmp"])
    assert rc == NO_CHART
    assert "blank.bmp: no_reference_bar" in err
    assert doc["tool"] == "zriq" and re.match(r"\d+\.\d+\.\d+$", doc["version"])
    good, blank = doc["files"]
    assert good["result"] == "measured" and good["chart_found"]
    assert set(good["bar"]) == {"left", "top", "width", "height", "chart_scale", "unit", "span"}
    assert len(good["wedges"]) == 6
    for k, w in enumerate(good["wedges"]):
        assert (w["group"], w["wedge"], w["lines"]) == (k // 2, k % 2, 9 if k % 2 == 0 else 5)
        for key in ["region", "cut", "track", "start_row", "track_from_row", "first_loss_row",
                    "end_row", "contrast", "contrast_threshold", "value", "accepted", "readout",
                    "outline", "loss_line", "flags"]:
            assert key in w, key
        assert w["track"] == "tracked" and w["readout"] == "accepted"
    assert set(good["values"]) == {"upright", "quarter", "diagonal"}
    rc, out, _ = run("measure", files["chart.bmp"])
    assert " ".join(str(good["values"][g]) for g in ["upright", "quarter", "diagonal"]) in \
        re.sub(r" +", " ", out)
    assert blank["result"] == "no_chart" and blank["reason"] == "no_reference_bar"
    assert "values" not in blank and blank["bar"] is None
    summary = {k: v for k, v in doc["summary"].items() if k != "by_verdict"}
    assert summary == {"files": 2, "measured": 1,
                       "by_result": {"measured": 1, "no_chart": 1},
                       "by_reason": {"measured": 1, "no_reference_bar": 1}}
    assert sum(doc["summary"]["by_verdict"]["upright"].values()) == 1


def test_csv_quotes_and_leaves_unmeasured_values_empty(files, tmp_path):
    odd = str(tmp_path / 'a "quoted", name.bmp')
    shutil.copy(files["chart.bmp"], odd)
    rc, out, err = run("measure", "--csv", odd, files["blank.bmp"])
    assert rc == NO_CHART
    assert out.startswith(
        "file,source,reader,result,reason,width_px,height_px,upright_value,upright_verdict,"
        "upright_modulation_limit,upright_flags,quarter_value,")
    assert "\r\n" in out
    assert '"' + odd.replace('"', '""') + '"' in out
    rows = list(csv.DictReader(io.StringIO(out, newline="")))
    assert len(rows) == 2
    assert rows[0]["file"] == odd and rows[0]["result"] == "measured"
    assert rows[0]["reader"] == "library" and rows[1]["reader"] == "library"
    assert rows[0]["upright_value"].isdigit()
    assert rows[0]["upright_verdict"] in ("confirmed", "lower_bound", "disputed", "not_measured")
    assert float(rows[0]["modulation_threshold"]) == pytest.approx(0.07)
    assert rows[1]["upright_value"] == "" and rows[1]["reason"] == "no_reference_bar"
    assert rows[1]["upright_verdict"] == "" and rows[1]["upright_modulation_limit"] == ""
    assert rows[1]["width_px"] == "640"


# ---- The annotated picture ----

def halved_by_block_means(src):
    """An H x W x 3 picture halved by rounded means of 2 x 2 blocks; an odd last row or
    column makes blocks of its own pixels only."""
    h, w = src.shape[0], src.shape[1]
    pad = numpy.zeros((h + h % 2, w + w % 2, 3), dtype=numpy.uint32)
    pad[:h, :w] = src
    sums = pad.reshape(pad.shape[0] // 2, 2, pad.shape[1] // 2, 2, 3).sum(axis=(1, 3),
                                                                           dtype=numpy.uint32)
    n = numpy.full((sums.shape[0], sums.shape[1], 1), 4, dtype=numpy.uint32)
    if h % 2:
        n[-1, :] //= 2
    if w % 2:
        n[:, -1] //= 2
    return (sums + n // 2) // n


def pixel(img, p):
    return img.getpixel((p[0], p[1]))[:3]


def test_annotation_marks_land_on_the_reported_pixels(files, tmp_path):
    out = str(tmp_path / "a.png")
    rc, doc, err = measure_json("--annotate", out, files["chart.bmp"])
    assert rc == OK, err
    f = doc["files"][0]
    assert f["annotation"] == out
    img = Image.open(out).convert("RGB")
    assert img.size == (1920, 1080)
    bar = f["bar"]
    assert pixel(img, (bar["left"] - 1, bar["top"] - 1)) == BAR
    for w in f["wedges"]:
        line = w["loss_line"]
        for p in (line["from"], line["to"]):
            assert pixel(img, p) == LOSS, (w["group"], w["wedge"], p)
        mid = ((line["from"][0] + line["to"][0]) // 2, (line["from"][1] + line["to"][1]) // 2)
        assert pixel(img, mid) == LOSS
        start = w["start_line"]["from"]
        assert pixel(img, start) == START, (w["group"], w["wedge"])
    # Outside the marks and the legend, the photograph is as it was.
    src = Image.open(files["chart.bmp"]).convert("RGB")
    assert pixel(img, (1900, 1070)) == pixel(src, (1900, 1070))
    assert pixel(img, (1900, 10)) == pixel(src, (1900, 10))


def test_annotation_folder_for_many_inputs(files, tmp_path):
    out = str(tmp_path / "marks")
    rc, doc, err = measure_json("--annotate", out, files["chart.png"], files["chart.jpg"],
                                files["blank.bmp"])
    assert rc == NO_CHART
    assert sorted(os.listdir(out)) == ["blank.png", "chart-2.png", "chart.png"]
    assert Image.open(os.path.join(out, "chart.png")).size == (1920, 1080)


def test_a_worker_never_draws_the_previous_picture(files, tmp_path):
    # One worker, which reuses its buffers: a picture of the same size that cannot be drawn
    # after one that was drawn gets no picture, rather than the one before.
    cut_short = str(tmp_path / "cut.bmp")
    open(cut_short, "wb").write(bmp24(1920, 1080, 100))
    out = str(tmp_path / "marks")
    rc, doc, err = measure_json("-j", "1", "--annotate", out, files["chart.png"], cut_short,
                                files["chart.jpg"])
    assert [f.get("reason") for f in doc["files"]][1] == "rows_missing"
    assert sorted(os.listdir(out)) == ["chart-2.png", "chart.png"]
    drawn = [Image.open(os.path.join(out, n)).convert("RGB") for n in ("chart.png", "chart-2.png")]
    # The third input is drawn on its own pixels (the JPEG's, not the PNG's).
    jpeg = Image.open(files["chart.jpg"]).convert("RGB")
    assert pixel(drawn[1], (1900, 10)) == pixel(jpeg, (1900, 10))


def test_real_photograph_as_jpeg(tmp_path):
    if not os.path.exists(PHOTO):
        if os.environ.get("CI", "") not in ("", "0", "false"):
            pytest.fail("no photograph at " + PHOTO + " (set IQ_SHARED_DIR)")
        pytest.skip("no photograph at " + PHOTO)
    out = str(tmp_path / "photo.png")
    rc, doc, err = measure_json("--annotate", out, PHOTO)
    assert rc == OK, err
    f = doc["files"][0]
    # The values the library gives on the photograph converted to a 24-bit BMP.
    assert f["values"] == {"upright": 1789, "quarter": 1718, "diagonal": 987}
    # 3072 x 2048: drawn shrunk by 2, each mark at the pixel that holds the reported one.
    img = Image.open(out).convert("RGB")
    assert img.size == (1536, 1024)
    for w in f["wedges"]:
        to = w["loss_line"]["to"]
        assert pixel(img, (to[0] // 2, to[1] // 2)) == LOSS
    full = str(tmp_path / "full.png")
    rc, doc, err = measure_json("--annotate-full", "--annotate", full, PHOTO)
    assert rc == OK, err
    img = Image.open(full).convert("RGB")
    assert img.size == (3072, 2048)
    for w in f["wedges"]:
        assert pixel(img, w["loss_line"]["to"]) == LOSS


def test_large_annotation_is_the_photograph_shrunk(tmp_path):
    # 2401 x 901 of noise: more pixels than 1920 x 1080, so shrunk by 2 to 1201 x 451, the
    # last column and row of blocks one pixel wide. Where nothing is drawn, each pixel is the rounded
    # mean of its block. (Small arrays: this process's size is the next tests' peak RSS.)
    rng = numpy.random.default_rng(3)
    src = rng.integers(0, 256, (901, 2401, 3), dtype=numpy.uint8)
    path = str(tmp_path / "noise.png")
    Image.fromarray(src).save(path)
    out = str(tmp_path / "a.png")
    rc, doc, err = measure_json("--annotate", out, path)
    assert rc == NO_CHART and doc["files"][0]["annotation"] == out
    got = numpy.asarray(Image.open(out).convert("RGB"))
    assert got.shape == (451, 1201, 3)
    want = halved_by_block_means(src)
    # The legend, at most half the picture's height, takes the bottom: the top half holds
    # no mark.
    assert numpy.array_equal(got[:225], want[:225])
    # The same without the shrink: the photograph's own pixels.
    full = str(tmp_path / "full.png")
    rc, doc, err = measure_json("--annotate-full", "--annotate", full, path)
    got = numpy.asarray(Image.open(full).convert("RGB"))
    assert got.shape == (901, 2401, 3)
    assert numpy.array_equal(got[:450], src[:450])
    rc, out, err = run("measure", "--annotate-full", path)
    assert rc == USAGE and "--annotate" in err



def without_annotation(doc):
    for f in doc["files"]:
        f.pop("annotation", None)
    return doc


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_large_jpeg_annotation_is_its_dct_scaled_decode(tmp_path, jobs):
    # A JPEG stored upright is measured from its rows as without drawing (the same report)
    # and drawn on libjpeg-turbo's decode at half size (Pillow's draft asks it for the same),
    # one worker decoding it in a second thread, more workers each in their own. Stored on
    # its side (EXIF 6), it is decoded whole, stood upright and shrunk by block means.
    rng = numpy.random.default_rng(5)
    src = rng.integers(0, 256, (901, 2401, 3), dtype=numpy.uint8)
    path = str(tmp_path / "noise.jpg")
    Image.fromarray(src).save(path, quality=90)
    out = str(tmp_path / "a.png")
    rc, doc, err = measure_json("-j", jobs, "--annotate", out, path, path)
    assert rc == NO_CHART and doc["files"][0]["annotation"] == out + "/noise.png"
    rc, plain, err = measure_json(path, path)
    assert without_annotation(doc) == plain
    got = numpy.asarray(Image.open(out + "/noise-2.png").convert("RGB"))
    scaled = Image.open(path)
    scaled.draft("RGB", (1200, 450))
    want = numpy.asarray(scaled.convert("RGB"))
    assert got.shape == want.shape == (451, 1201, 3)
    assert numpy.array_equal(got[:225], want[:225])

    turned = str(tmp_path / "turned.jpg")
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.fromarray(src).transpose(Image.Transpose.ROTATE_90).save(turned, quality=90,
                                                                    exif=exif)
    rc, doc, err = measure_json("-j", jobs, "--annotate", str(tmp_path / "t.png"), turned)
    assert rc == NO_CHART and doc["files"][0]["exif_orientation"] == 6
    got = numpy.asarray(Image.open(str(tmp_path / "t.png")).convert("RGB"))
    full = numpy.asarray(ImageOps.exif_transpose(Image.open(turned)).convert("RGB"))
    assert numpy.array_equal(got[:225], halved_by_block_means(full)[:225])

    # Damaged in rows the measurement never reads: refused, and no picture is written.
    data = open(path, "rb").read()
    cut = str(tmp_path / "cut.jpg")
    open(cut, "wb").write(data[:len(data) * 3 // 4])
    drawn = str(tmp_path / "cut.png")
    rc, doc, err = measure_json("-j", jobs, "--annotate", drawn, cut)
    assert rc == UNREADABLE and "damaged or truncated JPEG" in doc["files"][0]["message"]
    assert not os.path.exists(drawn)
    assert doc == measure_json(cut)[1]


def test_helper_threads_change_no_value_and_no_pixel(files, tmp_path):
    # Every count of helper threads, for one worker or shared by two, gives the same report,
    # and the annotated picture (its PNG deflated in bands on the helpers) passes Pillow's
    # check of every chunk and decodes to the pixels of the one-thread encode (--helpers 0).
    inputs = [files["chart.bmp"], files["chart.jpg"]] + ([PHOTO] if os.path.exists(PHOTO) else [])
    ref_dir = str(tmp_path / "ref") + "/"
    rc, ref, err = measure_json("--helpers", "0", "-j", "1", "--annotate", ref_dir, *inputs)
    assert rc == OK, err
    want = [numpy.asarray(Image.open(f["annotation"]).convert("RGB")) for f in ref["files"]]
    for jobs, helpers in [("1", "1"), ("1", "3"), ("1", "64"), ("2", "2"), ("1", None)]:
        out = str(tmp_path / f"j{jobs}h{helpers}") + "/"
        args = ["-j", jobs] + (["--helpers", helpers] if helpers else [])
        rc, doc, err = measure_json(*args, "--annotate", out, *inputs)
        assert rc == OK, err
        for got, f, pixels in zip(doc["files"], ref["files"], want):
            assert {**got, "annotation": ""} == {**f, "annotation": ""}, (jobs, helpers)
            Image.open(got["annotation"]).verify()
            assert numpy.array_equal(numpy.asarray(Image.open(got["annotation"]).convert("RGB")),
                                     pixels), (jobs, helpers, got["path"])


# ---- Batches ----

def make_batch(d):
    """48 files: six charts in seven formats, and six that must fail with their reason."""
    want = {}
    os.makedirs(d)
    for i, (size, blur, noise) in enumerate([("1024x768", "0.7", "0"), ("1280x960", "1.0", "1"),
                                              ("1600x900", "0.5", "2"), ("1920x1080", "1.5", "1"),
                                              ("800x600", "0.8", "0"), ("1366x768", "1.2", "2")]):
        bmp = os.path.join(d, f"c{i}.bmp")
        assert run("render", bmp, "--size", size, "--blur", blur, "--noise", noise,
                   "--seed", str(i + 1))[0] == 0
        img = Image.open(bmp).convert("RGB")
        want[bmp] = "measured"
        for ext, kw in [("png", {}), ("jpg", {"quality": 95}), ("tif", {}), ("ppm", {})]:
            p = os.path.join(d, f"c{i}.{ext}")
            img.save(p, **kw)
            want[p] = "measured"
        p = os.path.join(d, f"c{i}_32.bmp")
        img.convert("RGBA").save(p, format="BMP")
        want[p] = "measured"
        p = os.path.join(d, f"c{i}_16.tiff")
        gray16 = numpy.asarray(img.convert("L")).astype(numpy.uint16) * 257
        Image.fromarray(gray16, mode="I;16").save(p)
        want[p] = "measured"
    broken = {
        "cut.jpg": open(os.path.join(d, "c0.jpg"), "rb").read()[:300],
        "empty.png": b"",
        "noise.tif": b"II*\x00" + os.urandom(200),
        "text.bmp": b"hello, not a picture\n",
    }
    for name, data in broken.items():
        open(os.path.join(d, name), "wb").write(data)
        want[os.path.join(d, name)] = "decode_failed"
    Image.new("RGB", (800, 600), (255, 255, 255)).save(os.path.join(d, "white.png"))
    want[os.path.join(d, "white.png")] = "chart_not_found"  # searched: not a BMP
    Image.new("RGB", (320, 240), (128, 128, 128)).save(os.path.join(d, "tiny.png"))
    want[os.path.join(d, "tiny.png")] = "image_too_small"
    open(os.path.join(d, "notes.txt"), "w").write("not a picture name: never listed")
    return want


def test_folder_of_mixed_files_in_parallel(tmp_path):
    d = str(tmp_path / "batch")
    want = make_batch(d)
    assert len(want) >= 40
    rc, doc, err = measure_json("-j", "4", d)
    assert rc == UNREADABLE  # the worst of the batch: some inputs could not be decoded
    got = {f["file"]: f["reason"] for f in doc["files"]}
    assert got == want
    # Rendered charts keep their values through every lossless format.
    by = {f["file"]: f.get("values") for f in doc["files"]}
    for i in range(6):
        base = by[os.path.join(d, f"c{i}.bmp")]
        for name in [f"c{i}.png", f"c{i}.tif", f"c{i}.ppm", f"c{i}_32.bmp"]:
            assert by[os.path.join(d, name)] == base, name
    # The same results one at a time, and the summary counts them by reason.
    rc1, doc1, err1 = measure_json("-j", "1", d)
    assert doc1["files"] == doc["files"]
    assert re.search(r"48 files: 42 measured, 6 failed \(1 chart_not_found, 4 decode_failed, "
                     r"1 image_too_small\)", err), err
    assert "[" not in err.split("\n")[0] or "/" not in err.split("\n")[0]  # no progress: not a tty


def test_recursion_only_with_r(tmp_path, files):
    top = tmp_path / "top"
    sub = top / "sub"
    os.makedirs(sub)
    shutil.copy(files["chart.png"], top / "a.png")
    shutil.copy(files["chart.png"], sub / "b.png")
    rc, doc, err = measure_json(str(top))
    assert [os.path.basename(f["file"]) for f in doc["files"]] == ["a.png"]
    rc, doc, err = measure_json("-r", str(top))
    assert [os.path.basename(f["file"]) for f in doc["files"]] == ["a.png", "b.png"]


# ---- Retouching ----

def test_optimize_to_another_file_and_in_place(files, tmp_path):
    src = str(tmp_path / "chart.bmp")
    shutil.copy(files["chart.bmp"], src)
    orig = open(src, "rb").read()
    out = str(tmp_path / "out.bmp")
    rc, stdout, err = run("optimize", src, "-o", out)
    assert rc == OK, err
    assert open(src, "rb").read() == orig
    assert [n for n in os.listdir(tmp_path) if ".zriq-" in n] == []
    rc, stdout, err = run("optimize", src, "--in-place")
    assert rc == OK, err
    assert open(src, "rb").read() == open(out, "rb").read() != orig


def test_optimize_refuses_the_same_file(files, tmp_path):
    src = str(tmp_path / "chart.bmp")
    shutil.copy(files["chart.bmp"], src)
    os.link(src, str(tmp_path / "hard.bmp"))
    os.symlink(src, str(tmp_path / "soft.bmp"))
    orig = open(src, "rb").read()
    for target in [src, "./chart.bmp", str(tmp_path / "hard.bmp"), str(tmp_path / "soft.bmp")]:
        rc, out, err = run("optimize", "chart.bmp", "-o", target, cwd=str(tmp_path))
        assert rc == USAGE, target
        assert "same file" in err
    assert open(src, "rb").read() == orig


OPTIMIZE_REFUSALS = [
    ("not a picture", "not.bmp", UNREADABLE, "not_a_bmp"),
    ("PNG", "chart.png", UNREADABLE, "not_a_bmp"),
    ("32-bit BMP", "chart32.bmp", UNREADABLE, "not_24_bit"),
    ("missing", "missing.bmp", UNREADABLE, "No such file"),
    ("blank", "blank.bmp", NO_CHART, "no_reference_bar"),
]


@pytest.mark.parametrize("name,key,code,reason", OPTIMIZE_REFUSALS,
                         ids=[c[0] for c in OPTIMIZE_REFUSALS])
def test_optimize_refusals(files, tmp_path, name, key, code, reason):
    out = str(tmp_path / "out.bmp")
    rc, stdout, err = run("optimize", files[key], "-o", out)
    assert rc == code, err
    assert reason in err
    assert not os.path.exists(out)
    assert os.listdir(tmp_path) == []


# ---- Rendering ----

def test_render_png_measures_as_the_bmp(tmp_path):
    png, bmp = str(tmp_path / "c.png"), str(tmp_path / "c.bmp")
    assert run("render", png, "--blur", "0.9", "--seed", "5")[0] == OK
    assert run("render", bmp, "--blur", "0.9", "--seed", "5")[0] == OK
    assert open(png, "rb").read(4) == b"\x89PNG"
    assert Image.open(png).size == (1920, 1080)
    assert values_of(png) == values_of(bmp)


def test_demo():
    rc, out, err = run("demo")
    assert rc == OK, err
    assert re.search(r"sample-chart\.bmp +\d+ +\d+ +\d+  measured", out)


# ---- EXIF orientation ----

# The transpose that turns an upright picture into the one stored with each EXIF tag (the
# inverse of what a viewer does to show it).
STORED = {
    2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,
    4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,
    6: Image.Transpose.ROTATE_90, 7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_270,
}


@pytest.mark.parametrize("tag", sorted(STORED))
def test_every_exif_orientation_stands_upright(files, tmp_path, tag):
    # Mirrored or turned, the chart's leaning bar would be refused: only the right turn
    # gives a measurement.
    img = Image.open(files["chart.bmp"]).convert("RGB")
    path = str(tmp_path / f"o{tag}.jpg")
    exif = Image.Exif()
    exif[0x0112] = tag
    img.transpose(STORED[tag]).save(path, quality=95, exif=exif)
    rc, doc, err = measure_json(path)
    f = doc["files"][0]
    assert rc == OK, (tag, f["reason"])
    assert f["exif_orientation"] == tag
    assert (f["width"], f["height"]) == (1920, 1080)
    plain = str(tmp_path / f"p{tag}.jpg")
    img.transpose(STORED[tag]).save(plain, quality=95)  # the same, without the tag
    rc, doc, err = measure_json("--no-find", plain)
    assert rc == NO_CHART
    # The finder turns it back itself, by quarter turns only: a mirrored chart is no chart.
    rc, doc, err = measure_json(plain)
    p = doc["files"][0]
    if tag in (3, 6, 8):
        assert rc == OK, (tag, p["reason"])
        assert p["frame"]["turn"] == {3: 2, 6: 1, 8: 3}[tag]
        assert p["values"] == f["values"]
    else:
        assert rc == NO_CHART and p["reason"] == "chart_not_found"


def with_app1(jpeg, payload):
    """The JPEG with an APP1 segment carrying `payload` (length field as given)."""
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:]


DAMAGED_EXIF = [
    ("IFD offset beyond the block", b"Exif\x00\x00II*\x00" + struct.pack("<I", 0xFFFFFF00)),
    ("entry count beyond the block", b"Exif\x00\x00II*\x00\x08\x00\x00\x00\xff\xff"),
    ("no TIFF header", b"Exif\x00\x00XX"),
    ("orientation out of range",
     b"Exif\x00\x00MM\x00*\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x09\x00"
     b"\x00"),
]


@pytest.mark.parametrize("name,payload", DAMAGED_EXIF, ids=[c[0] for c in DAMAGED_EXIF])
def test_damaged_exif_is_ignored(files, tmp_path, name, payload):
    path = str(tmp_path / "x.jpg")
    open(path, "wb").write(with_app1(open(files["chart.jpg"], "rb").read(), payload))
    rc, doc, err = measure_json(path)
    assert rc == OK, err
    assert doc["files"][0]["exif_orientation"] == 1


def test_app1_longer_than_the_file(tmp_path, files):
    data = open(files["chart.jpg"], "rb").read()
    path = str(tmp_path / "x.jpg")
    open(path, "wb").write(data[:2] + b"\xff\xe1\xff\xff" + b"Exif\x00\x00II*\x00")
    rc, doc, err = measure_json(path)
    assert rc == UNREADABLE and doc["files"][0]["reason"] == "decode_failed"


# ---- Finding the chart ----

FRAME = (255, 255, 255)  # the frame the finder read (tools/cli/annotate.h)


def padded(files, tmp_path, turn, ext):
    """The 1920 x 1080 chart pasted at (387, 361) into a 2917 x 1739 photograph of a gray
    wall, turned `turn` quarter turns counter-clockwise (Pillow's sense), saved as `ext`."""
    img = Image.open(files["chart.bmp"]).convert("RGB")
    wall = Image.new("RGB", (2917, 1739), (126, 124, 121))
    wall.paste(img, (387, 361))
    path = str(tmp_path / f"padded{turn}.{ext}")
    wall.rotate(90 * turn, expand=True).save(path)
    return path


@pytest.mark.parametrize("turn", [0, 1, 2, 3])
def test_finder_reads_a_smaller_turned_chart(files, tmp_path, turn):
    upright = values_of(files["chart.bmp"])
    path = padded(files, tmp_path, turn, "png")
    rc, doc, err = measure_json(path)
    f = doc["files"][0]
    assert rc == OK, f["reason"]
    fr = f["frame"]
    assert fr["found"] and fr["reframed"]
    assert fr["turn"] == turn  # Pillow turns counter-clockwise: as many clockwise turns back
    assert fr["chart_top"] == ["top", "left", "bottom", "right"][turn]
    # The chart's own frame: 1080 rows from row 361, centred on its middle column.
    assert fr["rect"]["y"] == 361 and fr["rect"]["height"] == 1080
    assert fr["rect"]["x"] + fr["rect"]["width"] // 2 == 387 + 960
    assert fr["turned_size"] == {"width": 2917, "height": 1739}
    assert fr["rect_values"] == [upright[g] for g in ("upright", "quarter", "diagonal")]
    # Values per picture height of the photograph: exactly the chart's, times 1739 / 1080.
    assert f["values"] == {g: v * 1739 // 1080 for g, v in upright.items()}
    assert abs(fr["scale"] - 1739 / 1080) < 1e-12
    # The renderer's bar leans as the printed chart's, a tenth of its height (in whole pixels):
    # level.
    assert abs(fr["tilt_degrees"]) < 0.1 and "tilted" not in f["flags"]


def test_finder_is_off_for_bmp_unless_asked(files, tmp_path):
    path = padded(files, tmp_path, 1, "bmp")
    rc, doc, err = measure_json(path)
    assert rc == NO_CHART and doc["files"][0]["reason"] == "no_reference_bar"
    assert "frame" not in doc["files"][0]
    rc, doc, err = measure_json("--find", path)
    assert rc == OK and doc["files"][0]["frame"]["turn"] == 1
    png = padded(files, tmp_path, 1, "png")
    rc, doc, err = measure_json("--no-find", png)
    assert rc == NO_CHART and doc["files"][0]["reason"] == "no_reference_bar"
    rc, out, err = run("measure", "--find", "--no-find", png)
    assert rc == USAGE


def test_finder_changes_nothing_where_the_chart_reads_as_it_stands(files):
    plain = measure_json("--no-find", files["chart.png"])[1]["files"][0]
    found = measure_json(files["chart.png"])[1]["files"][0]
    assert found["values"] == plain["values"] == values_of(files["chart.bmp"])
    assert found["frame"]["found"] and not found["frame"]["reframed"]
    assert found["wedges"] == plain["wedges"]


def test_finder_without_a_chart(tmp_path):
    rng = numpy.random.default_rng(5)
    noise = str(tmp_path / "noise.png")
    Image.fromarray(rng.integers(0, 256, (1200, 1600, 3), dtype=numpy.uint8)).save(noise)
    rc, doc, err = measure_json(noise)
    f = doc["files"][0]
    assert rc == NO_CHART and f["reason"] == "chart_not_found"
    assert f["frame"] == {"found": False, "frames_tried": 0}


def test_finder_in_csv_and_table(files, tmp_path):
    path = padded(files, tmp_path, 3, "png")
    rc, out, err = run("measure", "--csv", path, files["chart.bmp"])
    rows = list(csv.DictReader(io.StringIO(out)))
    assert rows[0]["turn_deg"] == "270" and rows[0]["frame_height_px"] == "1080"
    assert rows[0]["frame_y_px"] == "361" and float(rows[0]["scale"]) == pytest.approx(1739 / 1080)
    assert abs(float(rows[0]["tilt_deg"])) < 0.1  # the rendered bar leans as the printed one
    assert rows[1]["turn_deg"] == "" and rows[1]["scale"] == ""  # a BMP: not searched
    rc, out, err = run("measure", path)
    assert re.search(r"frame: turned 270 deg clockwise, \d+x1080 at \d+,361", out), out


def test_annotation_draws_the_frame_found(files, tmp_path):
    path = padded(files, tmp_path, 1, "png")
    png = str(tmp_path / "a.png")
    full = str(tmp_path / "full.png")
    rc, doc, err = measure_json("--annotate-full", "--annotate", full, path)
    assert rc == OK, err
    r = doc["files"][0]["frame"]["rect_in_photo"]
    sides = [(r["x"] + r["width"] // 2, r["y"]), (r["x"], r["y"] + r["height"] // 3),
             (r["x"] + r["width"] - 1, r["y"] + r["height"] // 3),
             (r["x"] + r["width"] // 3, r["y"] + r["height"] - 1)]
    pic = numpy.asarray(Image.open(full).convert("RGB"))
    assert pic.shape[:2] == (2917, 1739)  # the photograph as it stands
    # The outline along the frame's four sides.
    for x, y in sides:
        assert tuple(pic[y, x]) == FRAME, (x, y)
    # The bar drawn where the chart's bar lies in the photograph: its outline is yellow.
    assert (numpy.all(pic == BAR, axis=-1)).sum() > 500
    # By default shrunk by 2 (2917 rows), the marks at the pixels holding the reported ones.
    rc, doc, err = measure_json("--annotate", png, path)
    assert rc == OK, err
    pic = numpy.asarray(Image.open(png).convert("RGB"))
    assert pic.shape[:2] == (1459, 870)
    for x, y in sides:
        assert tuple(pic[y // 2, x // 2]) == FRAME, (x, y)
    # (The letters keep at least two pixels a unit, so the labels cover more of the bar.)
    assert (numpy.all(pic == BAR, axis=-1)).sum() > 50


# ---- Progress and layering ----

def test_progress_only_on_a_terminal(files):
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([ZRIQ, "measure", "-j", "2", files["chart.png"], files["chart.bmp"]],
                         stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        err += chunk
    out, _ = p.communicate(timeout=60)
    os.close(master)
    assert p.returncode == OK
    assert re.search(rb"\[[12]/2\] ", err), err
    assert not re.search(rb"\[\d+/\d+\]", out)  # results alone on stdout


def test_tool_sees_only_the_public_headers():
    cli = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "cli")
    internal = re.compile(r'#include "(api|context|image|chart|track|repair|readout)/|'
                          r'#include "iq_')
    for name in os.listdir(cli):
        text = open(os.path.join(cli, name)).read()
        assert not internal.search(text), name


def test_json_stays_valid_with_bytes_that_are_not_utf8(files, tmp_path):
    # A PNG with an unknown critical chunk whose type is not text: the decoder's message
    # quotes it, and the JSON document must still be valid.
    png = open(files["chart.png"], "rb").read()
    chunk = struct.pack(">I", 0) + b"\xc0\xa0bX" + struct.pack(">I", 0)
    path = str(tmp_path / "odd.png")
    open(path, "wb").write(png[:33] + chunk + png[33:])
    rc, doc, err = measure_json(path)
    assert rc == UNREADABLE
    assert doc["files"][0]["reason"] == "decode_failed"


# ---- The modulation reading and the verdicts ----

VERDICTS = ("confirmed", "lower_bound", "disputed", "not_measured")


def test_verdicts_and_modulation_in_json_table_and_csv(files):
    rc, doc, err = measure_json(files["chart.bmp"])
    assert rc == OK, err
    f = doc["files"][0]
    assert f["modulation_threshold"] == pytest.approx(0.07)
    for g in f["groups"]:
        assert g["verdict"] in VERDICTS and g["verdict_reason"]
        assert g["modulation_limit"] is None or g["modulation_limit"] > 0
    for w in f["wedges"]:
        assert w["verdict"] in VERDICTS and w["verdict_reason"]
        curve = w["modulation"]
        assert 0 < len(curve) <= 48
        assert all(len(p) == 2 and 0.0 <= p[1] <= 1.0 for p in curve)
        assert [p[0] for p in curve] == sorted(p[0] for p in curve)
    # The table has the verdict beside each value, a disputed one with its limit.
    rc, out, err = run("measure", files["chart.bmp"])
    verdict_row = out.splitlines()[2]
    for g in f["groups"]:
        want = g["verdict"]
        if want == "disputed":
            want += ":%d" % int(g["modulation_limit"]) if g["modulation_limit"] else ":-"
        assert want in verdict_row
    # The CSV: value, verdict, limit and flags per group.
    rc, out, err = run("measure", "--csv", files["chart.bmp"])
    row = next(csv.DictReader(io.StringIO(out)))
    for g in f["groups"]:
        name = g["name"]
        assert row[name + "_value"] == str(g["value"])
        assert row[name + "_verdict"] == g["verdict"]
        limit = g["modulation_limit"]
        assert row[name + "_modulation_limit"] == ("" if limit is None else str(int(limit)))
        assert row[name + "_flags"] == ";".join(g["flags"])
    assert "flags" not in row  # per group now, not merged


def test_modulation_threshold_moves_the_limits(files):
    rc, low, err = measure_json("--modulation-threshold", "0.04", files["chart.bmp"])
    rc2, high, err2 = measure_json("--modulation-threshold", "0.3", files["chart.bmp"])
    assert rc == OK and rc2 == OK
    assert low["files"][0]["modulation_threshold"] == 0.04
    assert high["files"][0]["modulation_threshold"] == 0.3
    # Same values; a higher threshold is met earlier on every wedge that fell at both.
    assert low["files"][0]["values"] == high["files"][0]["values"]
    for a, b in zip(low["files"][0]["wedges"], high["files"][0]["wedges"]):
        if a["modulation_limit"] and b["modulation_limit"]:
            assert b["modulation_limit"] < a["modulation_limit"]
    for bad in ("0", "1", "x"):
        rc, out, err = run("measure", "--modulation-threshold", bad, files["chart.bmp"])
        assert rc == USAGE


def test_strict_exit_code(files):
    rc, doc, err = measure_json(files["chart.bmp"])
    confirmed = all(g["verdict"] == "confirmed" for g in doc["files"][0]["groups"])
    rc, out, err = run("measure", "--strict", files["chart.bmp"])
    assert rc == (OK if confirmed else NOT_CONFIRMED)
    # A small chart's values are lower bounds, not confirmed: 6, and without --strict 0.
    rc, out, err = run("measure", "--strict", files["small.bmp"])
    assert rc == NOT_CONFIRMED
    assert run("measure", files["small.bmp"])[0] == OK
    # A more serious code wins.
    rc, out, err = run("measure", "--strict", files["small.bmp"], "/nonexistent.bmp")
    assert rc == UNREADABLE


def test_render_linear_and_analytic_limits(tmp_path):
    out = str(tmp_path / "lin.bmp")
    rc, text, err = run("render", out, "--linear", "--blur", "3", "--limits", "0.07")
    assert rc == OK, err
    lines = [l for l in text.splitlines() if "analytic modulation limit" in l]
    assert len(lines) == 6
    assert re.search(r"upright 5 lines: analytic modulation limit at 0.07: \d+ as drawn, \d+ for "
                     r"equal lines and gaps", text)
    rc, doc, err = measure_json(out)
    assert rc == OK
    # Linear light: the paper of the chart is about 0.7 of full scale, not 0.85.
    assert doc["files"][0]["wedges"][0]["paper_level"] < 190


# ---- Decoding: costs, truncation, special files ----

def unprivileged():
    """A preexec_fn that drops root to an ordinary user, so that a file of mode 444 is not
    writable for the library; None when not root."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(5555)
        os.setuid(5555)
    return drop


def run_bounded(args, seconds=60, as_user=False):
    """zriq ARGS with a time bound: (exit code, stdout, stderr, peak RSS in MiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([ZRIQ, *args], stdout=out, stderr=err,
                             preexec_fn=unprivileged() if as_user else None)
        deadline = time.monotonic() + seconds
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                p.kill()
                p.wait()
                pytest.fail(f"zriq {args} still ran after {seconds} s")
            time.sleep(0.01)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read().decode(), err.read().decode(errors="replace"), \
            usage.ru_maxrss / 1024


@pytest.fixture(scope="session")
def shared_tmp():
    """A folder an ordinary user may read (pytest's own are root's alone)."""
    d = tempfile.mkdtemp(prefix="zriq-decode-")
    os.chmod(d, 0o755)
    yield d
    shutil.rmtree(d, ignore_errors=True)


def jpeg_claiming(width, height, exif_orientation=None):
    """A small real JPEG whose frame header claims width x height."""
    b = io.BytesIO()
    kw = {}
    if exif_orientation:
        exif = Image.Exif()
        exif[0x0112] = exif_orientation
        kw["exif"] = exif
    Image.new("RGB", (64, 64), (200, 100, 50)).save(b, "JPEG", **kw)
    data = bytearray(b.getvalue())
    sof = data.find(b"\xff\xc0")
    struct.pack_into(">HH", data, sof + 5, height, width)
    return bytes(data)


def tiff_deflate_bomb(width, height):
    """A TIFF of one deflated strip of zero bytes: its true data, compressed about 1000 to 1."""
    z = zlib.compressobj(9)
    row = bytes(width * 3 * 64)
    body = b"".join(z.compress(row) for _ in range(height // 64)) + z.flush()
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 8),
               (262, 3, 1, 2), (273, 4, 1, 8), (277, 3, 1, 3), (278, 4, 1, height),
               (279, 4, 1, len(body))]
    ifd_at = 8 + len(body)
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", tag, kind, n, v) if kind == 4 else
        struct.pack("<HHIHH", tag, kind, n, v, 0) for tag, kind, n, v in entries) + b"\0" * 4
    return b"II*\x00" + struct.pack("<I", ifd_at) + body + ifd


# Tiny or compressed files claiming huge pictures: refused from the header at the cost of
# their size (each cost gigabytes and seconds before). name, file name, bytes (a function),
# read-only, pattern of the reason.
COSTLY = [
    ("JPEG claiming 26000 x 26000", "big.jpg", lambda: jpeg_claiming(26000, 26000), False,
     r"more than 268435456 pixels"),
    ("JPEG claiming 16000 x 16000, turned by EXIF", "turned.jpg",
     lambda: jpeg_claiming(16000, 16000, 6), False, r"more than its bytes can hold"),
    ("PPM claiming 30000 x 30000", "big.ppm", lambda: b"P6\n30000 30000\n255\n" + bytes(100),
     False, r"more than 268435456 pixels"),
    ("PPM claiming 9000 x 9000", "cut.ppm", lambda: b"P6\n9000 9000\n255\n" + bytes(100),
     False, r"more than its bytes can hold"),
    ("32-bit BMP of 54 bytes", "big32.bmp", lambda: bmp_header(16000, 16000, 32), False,
     r"more than its bytes can hold"),
    ("18-byte TGA", "tiny.tga", lambda: b"\0\0\x02" + bytes(9) + b"\xff\x7f\xff\x7f\x18\0",
     False, r"not a picture zriq reads"),
    ("GIF", "x.gif", lambda: b"GIF89a\xff\x7f\xff\x7f" + bytes(25), False, r"gif picture: not read"),
    ("PSD", "x.psd", lambda: b"8BPS\0\x01" + bytes(6) + b"\0\x03\0\0\x7f\xff\0\0\x7f\xff" + bytes(120),
     False, r"psd picture: not read"),
    ("HDR", "x.hdr", lambda: b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n" +
     bytes(100), False, r"hdr picture: not read"),
    ("TIFF deflate bomb", "bomb.tif", lambda: tiff_deflate_bomb(12032, 12032), False,
     r"more than its bytes can hold"),
    ("read-only 24-bit BMP of 54 bytes", "ro_big.bmp", lambda: bmp_header(30000, 30000, 24),
     True, r"rows_missing"),
]


@pytest.mark.parametrize("name,fname,data,read_only,pattern", COSTLY,
                         ids=[c[0] for c in COSTLY])
def test_claimed_sizes_cost_what_the_file_holds(shared_tmp, name, fname, data, read_only,
                                                pattern):
    path = os.path.join(shared_tmp, fname)
    open(path, "wb").write(data())
    os.chmod(path, 0o444 if read_only else 0o644)
    rc, out, err, peak = run_bounded(["measure", path], as_user=read_only)
    assert rc == UNREADABLE, err
    assert re.search(re.escape(path) + r": decode_failed: .*" + pattern, err), err
    assert peak < 200, f"{peak:.0f} MiB"


def test_parallel_jobs_do_not_multiply_the_cost(shared_tmp):
    paths = []
    for k in range(3):
        paths.append(os.path.join(shared_tmp, f"claim{k}.jpg"))
        open(paths[-1], "wb").write(jpeg_claiming(16000, 16000))
    rc, out, err, peak = run_bounded(["measure", "-j", "3", *paths])
    assert rc == UNREADABLE and err.count("decode_failed") >= 3, err
    assert peak < 200, f"{peak:.0f} MiB"


def cut(data, fraction):
    return data[:int(len(data) * fraction)]


# Truncated or damaged pictures: refused, never measured with padded rows. name, source
# key, how to damage it, read-only (decoded by the tool, not the library), pattern.
DAMAGED = [
    ("read-only 24-bit BMP cut to 99 %", "chart.bmp", lambda d: cut(d, 0.99), True,
     r"truncated BMP: the file holds \d+ of its 1080 rows"),
    ("32-bit BMP cut to 96 %", "chart32.bmp", lambda d: cut(d, 0.96), False,
     r"truncated BMP: the file holds \d+ of its 1080 rows"),
    ("JPEG cut to 90 %", "chart.jpg", lambda d: cut(d, 0.9), False,
     r"truncated JPEG \(Premature end"),
    ("JPEG with a damaged segment", "chart.jpg",
     lambda d: d[:len(d) // 2] + b"\xff\xd0" * 8 + d[len(d) // 2 + 16:], False,
     r"damaged or truncated JPEG"),
    ("PNG cut to 90 %", "chart.png", lambda d: cut(d, 0.9), False, r"truncated PNG"),
    ("PNG without its end", "chart.png", lambda d: d[:-12], False, r"truncated PNG"),
    ("PNG with a bad checksum", "chart.png", lambda d: d[:200] + bytes([d[200] ^ 1]) + d[201:],
     False, r"damaged or truncated PNG"),
    ("TIFF cut to 90 %", "chart.tif", lambda d: cut(d, 0.9), False, r"truncated TIFF"),
    ("PPM cut to 99 %", "chart.ppm", lambda d: cut(d, 0.99), False, r"truncated PNM"),
]


@pytest.mark.parametrize("name,key,damage,read_only,pattern", DAMAGED,
                         ids=[c[0] for c in DAMAGED])
def test_damaged_pictures_are_refused(files, shared_tmp, name, key, damage, read_only,
                                      pattern):
    path = os.path.join(shared_tmp, "damaged-" + os.path.basename(files[key]))
    open(path, "wb").write(damage(open(files[key], "rb").read()))
    os.chmod(path, 0o444 if read_only else 0o644)
    rc, out, err, peak = run_bounded(["measure", "--json", path], as_user=read_only)
    assert rc == UNREADABLE, err
    f = json.loads(out)["files"][0]
    assert f["result"] == "unreadable" and f["reason"] == "decode_failed", f["reason"]
    assert re.search(pattern, f["message"]), f["message"]


def test_fifo_is_refused_at_once(shared_tmp):
    # As a user who cannot write it, the library refuses it as not writable and the
    # decoder must not block opening it.
    path = os.path.join(shared_tmp, "f.png")
    os.mkfifo(path, 0o444)
    try:
        rc, out, err, peak = run_bounded(["measure", path], seconds=20, as_user=True)
        assert rc == UNREADABLE
        assert re.search(r"f\.png: (decode_failed|cannot_open): .*(not a regular file|a pipe)",
                         err), err
        rc, out, err, peak = run_bounded(["measure", "--annotate", path + ".png", path],
                                         seconds=20)
        assert rc == UNREADABLE and "f.png: cannot_open" in err, err
    finally:
        os.unlink(path)


def test_read_only_photograph_is_searched_as_its_writable_copy(files, tmp_path, shared_tmp):
    # The library refuses every read-only file as not writable; only a 24-bit BMP is then
    # read without the finder (as the library reads it), every other picture is searched.
    for turn, ext in [(1, "png"), (3, "jpg")]:
        path = padded(files, tmp_path, turn, ext)
        ro = os.path.join(shared_tmp, "ro-" + os.path.basename(path))
        shutil.copy(path, ro)
        os.chmod(ro, 0o444)
        rc, out, err, peak = run_bounded(["measure", "--json", ro], as_user=True)
        f = json.loads(out)["files"][0]
        assert rc == OK and f["frame"]["reframed"] and f["frame"]["turn"] == turn, err
        assert f["values"] == measure_json(path)[1]["files"][0]["values"]


def test_jpeg_values_are_those_of_libjpeg_turbo(files, tmp_path):
    # Pillow decodes with libjpeg-turbo's default full decode: measuring that picture as a
    # BMP gives the values zriq gives for the JPEG, wedge for wedge.
    for key in ["chart.jpg", "turned.jpg"]:
        bmp = str(tmp_path / (os.path.basename(files[key]) + ".bmp"))
        ImageOps.exif_transpose(Image.open(files[key])).convert("RGB").save(bmp)
        jpeg = measure_json("--no-find", files[key])[1]["files"][0]
        ref = measure_json("--no-find", bmp)[1]["files"][0]
        assert jpeg["values"] == ref["values"], key
        assert [w["first_loss_row"] for w in jpeg["wedges"]] == \
            [w["first_loss_row"] for w in ref["wedges"]], key


def bmp24(width, height, rows_kept=None, offset=54):
    """A white 24-bit BMP (height < 0: top-down), its pixel rows cut to `rows_kept`."""
    stride = (abs(width) * 3 + 3) // 4 * 4 if width < 1 << 20 else 0
    rows = abs(height) if rows_kept is None else rows_kept
    pixels = b"\xff" * (stride * rows) if stride else b""
    head = (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width if width < 1 << 31 else width - (1 << 32),
                        height, 1, 24, 0, 0, 0, 0, 0, 0))
    return head + bytes(offset - 54) + pixels


# 24-bit BMP headers: the library's verdict on a writable copy and the tool's reader on a
# read-only copy must agree (the tool applies the library's rules itself). name, bytes.
BMP_HEADERS = [
    ("complete", bmp24(641, 480)),
    ("long header", bmp24(640, 480, offset=1000)),
    ("rows from 60 %", bmp24(640, 480, 288)),
    ("exactly half the rows", bmp24(640, 480, 240)),
    ("less than half the rows", bmp24(640, 480, 239)),
    ("54 bytes claiming 30000 x 30000", bmp24(30000, 30000, 0)),
    ("top-down", bmp24(640, -480)),
    ("width of 2^31", bmp24(1 << 31, 480, 0)),
    ("rows beyond 4 GiB", bmp24(40000, 40000, 0)),
]


@pytest.mark.parametrize("name,data", BMP_HEADERS, ids=[c[0] for c in BMP_HEADERS])
def test_read_only_bmp_follows_the_library_header_rules(shared_tmp, name, data):
    writable = os.path.join(shared_tmp, "w.bmp")
    read_only = os.path.join(shared_tmp, "ro.bmp")
    for path, mode in [(writable, 0o666), (read_only, 0o444)]:
        if os.path.exists(path):
            os.chmod(path, 0o644)
        open(path, "wb").write(data)
        os.chmod(path, mode)
    rc, out, err, peak = run_bounded(["measure", "--json", "--no-find", writable], as_user=True)
    lib = json.loads(out)["files"][0]
    assert lib["reader"] == "library"
    rc, out, err, peak = run_bounded(["measure", "--json", "--no-find", read_only], as_user=True)
    tool = json.loads(out)["files"][0]
    assert peak < 200, f"{peak:.0f} MiB"
    if lib["reason"] in ("bad_bmp_size", "rows_missing"):
        assert tool["reason"] == "decode_failed"
        assert tool["message"].endswith("header rules: " + lib["reason"] + "."), tool["message"]
    else:
        assert "header rules" not in tool["message"], tool["message"]
        if name in ("complete", "long header"):  # the same pixels: the same report
            assert tool["reason"] == lib["reason"] and tool["decoded_in_memory"]
        else:  # rows missing: refused by the tool, read as black by the library
            assert tool["reason"] == "decode_failed" and "truncated BMP" in tool["message"]


def test_annotating_what_the_library_measured_in_a_cut_bmp(files, tmp_path):
    # A writable 24-bit BMP cut short is the library's: it reads the missing rows as black
    # and measures; the annotated picture is drawn on those same pixels.
    path = str(tmp_path / "cut.bmp")
    open(path, "wb").write(cut(open(files["chart.bmp"], "rb").read(), 0.99))
    out = str(tmp_path / "a.png")
    rc, doc, err = measure_json("--annotate", out, path)
    assert rc == OK, err
    f = doc["files"][0]
    assert f["reader"] == "library" and f["annotation"] == out
    img = Image.open(out).convert("RGB")
    assert img.size == (1920, 1080) and pixel(img, (1900, 2)) == (0, 0, 0)  # a missing row


# ---- What the tool writes: never over an input or a special file, whole or not at all ----

def with_file_limit(kib):
    """A preexec_fn that limits the size of files the tool writes to `kib` KiB."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (kib * 1024, kib * 1024))
    return limit


def run_limited(args, kib, cwd=None):
    p = subprocess.run([ZRIQ, *args], capture_output=True, cwd=cwd, timeout=120,
                       preexec_fn=with_file_limit(kib))
    return p.returncode, p.stdout.decode(), p.stderr.decode(errors="replace")


def temps_in(d):
    return [n for n in os.listdir(d) if n.startswith(".zriq-")]


def photos_folder(files, tmp_path):
    d = tmp_path / "photos"
    d.mkdir()
    shutil.copy(files["chart.png"], d / "a.png")
    shutil.copy(files["chart.png"], d / "b.png")
    shutil.copy(files["chart.jpg"], d / "c.jpg")
    (d / "c.png").write_bytes(b"an earlier file of the derived name")
    return d


ANNOTATE_REFUSALS = [
    # name, arguments (in the photos folder), --overwrite too, words in stderr
    ("the inputs' own folder", ["--annotate", ".", "a.png", "b.png"], False,
     r"a\.png: annotation: .*input of this run"),
    ("the input itself", ["--annotate", "a.png", "a.png"], False, r"input of this run"),
    ("the input itself, with --overwrite", ["--annotate", "a.png", "a.png"], True,
     r"input of this run"),
    ("a folder listed as input", ["--annotate", "./", "."], True, r"input of this run"),
    ("an existing file of the derived name", ["--annotate", "./", "c.jpg"], False,
     r"c\.png: the output exists \(give --overwrite"),
    ("an existing file named as OUT", ["--annotate", "c.png", "a.png"], False,
     r"exists \(give --overwrite"),
]


@pytest.mark.parametrize("name,args,overwrite,words", ANNOTATE_REFUSALS,
                         ids=[c[0] for c in ANNOTATE_REFUSALS])
def test_annotation_never_replaces_an_input_or_an_existing_file(files, tmp_path, name, args,
                                                                overwrite, words):
    d = photos_folder(files, tmp_path)
    before = {n: (d / n).read_bytes() for n in os.listdir(d)}
    rc, out, err = run("measure", *(["--overwrite"] if overwrite else []), *args, cwd=str(d))
    assert rc == FAILED, (out, err)
    assert re.search(words, err), err
    assert {n: (d / n).read_bytes() for n in before} == before
    assert temps_in(d) == []
    if len(args) > 3:  # the summary counts the inputs whose picture was not written
        assert re.search(r"\d+ files: 0 measured, \d+ failed \(\d+ annotation_not_written\)",
                         err), err


def test_annotation_replaces_an_existing_file_only_when_asked(files, tmp_path):
    d = photos_folder(files, tmp_path)
    rc, out, err = run("measure", "--overwrite", "--annotate", "./", "c.jpg", cwd=str(d))
    assert rc == OK, err
    assert Image.open(d / "c.png").size == (1920, 1080)


def special_outputs(tmp_path):
    """A pipe, a symbolic link to it and (as root) a character device and a link to it."""
    outs = {}
    fifo = tmp_path / "fifo.png"
    os.mkfifo(fifo)
    outs["pipe"] = fifo
    link = tmp_path / "link.png"
    link.symlink_to(fifo.name)
    outs["link to a pipe"] = link
    if os.geteuid() == 0:
        import stat
        dev = tmp_path / "null.png"
        os.mknod(dev, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null
        outs["device"] = dev
        devlink = tmp_path / "devlink.bmp"
        devlink.symlink_to(dev.name)
        outs["link to a device"] = devlink
    return outs


def test_no_output_replaces_a_special_file(files, tmp_path):
    outs = special_outputs(tmp_path)
    kinds = {p: os.lstat(p).st_mode for p in outs.values()}
    for what, path in outs.items():
        for args in (["render", str(path)], ["render", str(path).replace(".png", ".bmp")],
                     ["measure", "--overwrite", "--annotate", str(path), files["chart.png"]]):
            if not os.path.lexists(args[-1] if args[0] == "render" else path):
                continue
            rc, out, err = run(*args)
            assert rc == FAILED, (what, args, err)
            assert "not a regular file" in err, (what, err)
    assert {p: os.lstat(p).st_mode for p in outs.values()} == kinds
    assert temps_in(tmp_path) == []


@pytest.mark.parametrize("what", ["render png", "render bmp", "annotate"])
def test_outputs_under_a_file_size_limit_fail_whole(files, tmp_path, what):
    out = str(tmp_path / ("out.bmp" if what == "render bmp" else "out.png"))
    args = (["render", out] if what.startswith("render") else
            ["measure", "--annotate", out, files["chart.png"]])
    rc, stdout, err = run_limited(args, 64)
    assert rc == FAILED, err
    assert re.search(r"too large|cannot write", err, re.I), err
    assert not os.path.exists(out)
    assert temps_in(tmp_path) == []


STDOUT_FAILURES = [
    # name, format flags, where stdout goes
    ("table to /dev/full", [], "full"),
    ("JSON to /dev/full", ["--json"], "full"),
    ("CSV to /dev/full", ["--csv"], "full"),
    ("table to a closed stdout", [], "closed"),
    ("JSON to a closed stdout", ["--json"], "closed"),
    ("CSV to a closed stdout", ["--csv"], "closed"),
    ("CSV to a file under ulimit -f 1", ["--csv"], "limit"),
    ("JSON to a file under ulimit -f 1", ["--json"], "limit"),
]


@pytest.mark.parametrize("name,flags,where", STDOUT_FAILURES, ids=[c[0] for c in STDOUT_FAILURES])
def test_results_that_do_not_reach_stdout_fail(files, tmp_path, name, flags, where):
    args = [ZRIQ, "measure", *flags] + [files["chart.bmp"]] * 8
    if where == "full":
        with open("/dev/full", "w") as full:
            p = subprocess.run(args, stdout=full, stderr=subprocess.PIPE, timeout=120)
    elif where == "closed":
        p = subprocess.run(["sh", "-c", '"$@" >&-', "sh", *args], stderr=subprocess.PIPE,
                           timeout=120)
    else:
        with open(tmp_path / "out", "w") as f:
            p = subprocess.run(args, stdout=f, stderr=subprocess.PIPE, timeout=120,
                               preexec_fn=with_file_limit(1))
    assert p.returncode == FAILED, p.stderr
    assert b"cannot write the results to stdout" in p.stderr


def test_recursion_follows_no_link_to_a_folder(files, tmp_path):
    d = tmp_path / "d"
    (d / "sub").mkdir(parents=True)
    shutil.copy(files["chart.png"], d / "a.png")
    shutil.copy(files["chart.png"], d / "sub" / "b.png")
    (d / "s1").symlink_to(".")
    (d / "s2").symlink_to(".")
    (d / "sub" / "up").symlink_to("..")
    p = subprocess.run([ZRIQ, "measure", "--json", "-r", str(d)], capture_output=True,
                       timeout=60)
    doc = json.loads(p.stdout)
    assert [os.path.relpath(f["file"], d) for f in doc["files"]] == ["a.png", "sub/b.png"]


def test_optimize_refuses_a_pipe_or_a_device_at_once(files, tmp_path):
    fifo = tmp_path / "in.bmp"
    os.mkfifo(fifo)
    out = tmp_path / "out.bmp"
    for source in (str(fifo), "/dev/zero"):
        p = subprocess.run([ZRIQ, "optimize", source, "-o", str(out)], capture_output=True,
                           timeout=30)
        assert p.returncode == UNREADABLE, p.stderr
        assert b"not a regular file" in p.stderr
        assert not out.exists() and temps_in(tmp_path) == []


def test_leftovers_of_killed_runs_are_removed_by_the_next(files, tmp_path):
    gone = subprocess.Popen(["true"])
    gone.wait()  # a process that has ended: its leftovers are free to go
    live = subprocess.Popen(["sleep", "60"])
    try:
        (tmp_path / f".zriq-{gone.pid}-a1b2c3").write_bytes(b"half a copy")
        folder = tmp_path / f".zriq-{gone.pid}-d4e5f6"
        folder.mkdir()
        (folder / "copy.bmp").write_bytes(b"copy")
        (folder / ".zriq-x7Y8z9").write_bytes(b"the library's temporary file")
        alive = tmp_path / f".zriq-{live.pid}-g7h8i9"
        alive.write_bytes(b"still being written")
        other = tmp_path / ".zriq-q1w2e3"  # not the tool's pattern: never touched
        other.write_bytes(b"someone else's")
        rc, out, err = run("optimize", files["chart.bmp"], "-o", str(tmp_path / "out.bmp"))
        assert rc == OK, err
        assert sorted(temps_in(tmp_path)) == sorted([alive.name, other.name])
        rc, out, err = run("render", str(tmp_path / "r.png"))
        assert rc == OK and sorted(temps_in(tmp_path)) == sorted([alive.name, other.name])
    finally:
        live.kill()
        live.wait()


def test_optimize_killed_midway_leaves_nothing_after_the_next_run(files, tmp_path):
    import signal
    import time
    big = str(tmp_path / "big.bmp")
    assert run("render", big, "--size", "6000x4000", "--blur", "0.8")[0] == OK
    out = tmp_path / "o"
    out.mkdir()
    for delay in (0.05, 0.2, 0.4):
        p = subprocess.Popen([ZRIQ, "optimize", big, "-o", str(out / "x.bmp")])
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        p.wait()
    rc, _, err = run("optimize", files["chart.bmp"], "-o", str(out / "y.bmp"))
    assert rc == OK, err
    assert temps_in(out) == []


def test_file_names_are_printed_without_terminal_escapes(files, tmp_path):
    name = str(tmp_path / "a\x1b]0;owned\x07\x1b[2Jb.bmp")
    open(name, "wb").write(b"not a picture")
    for args in (["measure", name], ["measure", name, files["chart.bmp"]],
                 ["optimize", name, "-o", str(tmp_path / "o.bmp")]):
        p = subprocess.run([ZRIQ, *args], capture_output=True, timeout=60)
        assert b"\x1b" not in p.stdout + p.stderr and b"\x07" not in p.stdout + p.stderr
        assert b"a\\x1B]0;owned\\x07\\x1B[2Jb.bmp" in p.stdout + p.stderr, p.stderr


def test_a_top_down_bmp_is_refused_with_its_reason(files, tmp_path):
    data = bytearray(open(files["chart.bmp"], "rb").read())
    struct.pack_into("<i", data, 22, -1080)
    path = str(tmp_path / "top_down.bmp")
    open(path, "wb").write(bytes(data))
    rc, doc, err = measure_json(path)
    f = doc["files"][0]
    assert rc == UNREADABLE and f["reason"] == "bad_bmp_size"
    assert "top-down" in f["message"] and "absurd" not in f["message"]
    assert (f["width"], f["height"]) == (1920, 1080)


@pytest.fixture
def small_disk(tmp_path):
    """A folder on an 8 MiB file system of its own (root only)."""
    d = tmp_path / "disk"
    d.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs",
                                            str(d)], capture_output=True).returncode != 0:
        pytest.skip("needs root and a tmpfs mount to fill a disk")
    yield d
    subprocess.run(["umount", str(d)], check=True)


def test_a_full_disk_is_named_as_such(small_disk):
    src = str(small_disk / "c.bmp")
    assert run("render", src, "--size", "1000x800")[0] == OK  # 2.4 MB
    (small_disk / "fill").write_bytes(bytes(3 << 20))  # room for the copy, not the retouch
    before = open(src, "rb").read()
    rc, out, err = run("optimize", src, "-o", str(small_disk / "o.bmp"))
    assert rc == FAILED and "disk full" in err and "retouch_failed" not in err, err
    (small_disk / "fill").write_bytes(bytes(5 << 20))  # room for nothing
    rc, out, err = run("optimize", src, "--in-place")
    assert rc == FAILED and "disk full" in err, err
    rc, out, err = run("render", str(small_disk / "r.bmp"))
    assert rc == FAILED and "disk full" in err, err
    assert open(src, "rb").read() == before
    assert sorted(os.listdir(small_disk)) == ["c.bmp", "fill"]
