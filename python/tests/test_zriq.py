"""The Python module against the C library, the command-line tool and bad input.

Run by ctest (python/CMakeLists.txt), which sets PYTHONPATH to the build folder, ZRIQ_LIBRARY
to the shared library, ZRIQ_CLI to zriq and IQ_SHARED_DIR to the folder with the real
photograph.
"""

import concurrent.futures
import ctypes
import filecmp
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import _zriq
import zriq

LIBRARY = ctypes.CDLL(os.environ["ZRIQ_LIBRARY"])
LIBRARY.ZR_SDK_IQ_GetResolution.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32)]
LIBRARY.ZR_SDK_IQ_GetResolution.restype = ctypes.c_int32
CLI = os.environ["ZRIQ_CLI"]
PHOTO = os.path.join(
    os.environ.get("IQ_SHARED_DIR", "../shared"), "realdata", "SFR_ISO12233-2000_EOS10D.jpg"
)


def c_measure(path):
    """The C library's values for a BMP file, 0 meaning not measured (None on failure)."""
    r = (ctypes.c_uint32 * 3)()
    if LIBRARY.ZR_SDK_IQ_GetResolution(os.fsencode(path), r) != 0:
        return None
    return tuple(v or None for v in r)


# Frames with row padding 0, 1, 2 and 3 bytes, several blurs, noise, scales and a cast.
CHARTS = [
    dict(blur=0.6, noise=1),
    dict(width=1366, height=768, blur=1.2, noise=2, seed=2),
    dict(width=1601, height=1200, blur=0.9, scale=1.05, seed=5),
    dict(width=1283, height=961, blur=2.0, noise=1, scale=0.95, cast=(1.1, 1.0, 0.8)),
    dict(width=800, height=600, blur=0.0),
]


@pytest.fixture(scope="module")
def charts(tmp_path_factory):
    """Each chart as (options, RGB pixels, truth, BMP path written by the library)."""
    folder = tmp_path_factory.mktemp("charts")
    out = []
    for i, options in enumerate(CHARTS):
        path = str(folder / f"chart{i}.bmp")
        pixels, truth = zriq.render(out=path, **options)
        out.append((options, pixels, truth, path))
    return out


@pytest.fixture(scope="module")
def photo(tmp_path_factory):
    """The real photograph decoded by Pillow, and a BMP of those pixels."""
    if not os.path.exists(PHOTO):
        pytest.skip(f"no real photograph at {PHOTO} (set IQ_SHARED_DIR)")
    from PIL import Image

    with Image.open(PHOTO) as im:
        pixels = np.asarray(im.convert("RGB"))
    bmp = str(tmp_path_factory.mktemp("photo") / "photo.bmp")
    Image.fromarray(pixels).save(bmp)  # Pillow's own 24-bit BMP writer
    return pixels, bmp


def test_rendered_charts_measure_as_the_c_library(charts):
    for options, pixels, _, path in charts:
        want = c_measure(path)
        assert want is not None, options
        assert zriq.measure(path).values == want, options
        assert zriq.measure(pixels).values == want, options
        assert zriq.measure(np.ascontiguousarray(pixels[..., ::-1]), bgr=True).values == want
        # A view that is not contiguous is copied, not misread.
        assert zriq.measure(pixels[:, :, ::-1][:, :, ::-1]).values == want


def cli_json(*paths):
    """`zriq measure --json` per file."""
    out = subprocess.run([CLI, "measure", "--json", *paths], stdout=subprocess.PIPE, check=False)
    return json.loads(out.stdout)["files"]


def test_tilted_photograph_is_levelled_unless_level_false(photo, tmp_path):
    from PIL import Image

    pixels, _ = photo
    tilted = str(tmp_path / "tilted.png")  # not a BMP: the finder runs
    Image.fromarray(pixels).rotate(2, resample=Image.BICUBIC, fillcolor=(128, 128, 128)).save(
        tilted)
    levelled = zriq.measure(tilted)
    assert "resampled" in levelled.flags and None not in levelled.values
    assert abs(levelled.frame["levelled_degrees"] + 2) < 0.25
    assert any("clockwise" in a for a in levelled.advice)
    assert levelled.to_dict() == cli_json(tilted)[0]
    exact = zriq.measure(tilted, level=False)
    assert "resampled" not in exact.flags and exact.frame["levelled_degrees"] is None
    assert exact.quarter is None


def test_real_photograph_from_jpeg_and_bmp(photo):
    pixels, bmp = photo
    want = c_measure(bmp)
    assert want is not None and all(v is not None for v in want)
    assert zriq.measure(pixels).values == want  # decoded by Pillow
    assert zriq.measure(bmp).values == want  # read by the library
    # The JPEG itself is decoded as zriq decodes it: the whole report is the tool's.
    report = zriq.measure(PHOTO)
    assert report.to_dict() == cli_json(PHOTO)[0]
    assert report.source == "jpeg"


# What only a path's report can say: its name, format and reader.
_INPUT_KEYS = ("file", "source", "reader")


def _measured(report):
    """A report without what names the input, to compare an array with its file."""
    return {k: v for k, v in report.to_dict().items() if k not in _INPUT_KEYS}


def _turned_and_padded(pixels, turns, pad):
    """`pixels` turned by `turns` quarter turns counterclockwise on a gray wall `pad` wide."""
    turned = np.rot90(pixels, turns)
    wall = np.full((turned.shape[0] + 2 * pad, turned.shape[1] + 3 * pad, 3), 127, np.uint8)
    wall[pad:pad + turned.shape[0], 2 * pad:2 * pad + turned.shape[1]] = turned
    return wall


@pytest.fixture(scope="module")
def turned(photo, charts, tmp_path_factory):
    """Turned and padded arrays (the real photograph and a rendered chart), each with the same
    pixels as a PNG and as a 24-bit BMP."""
    from PIL import Image

    folder = tmp_path_factory.mktemp("turned")
    out = {}
    for name, pixels, turns, pad in (("photo", photo[0], 1, 160), ("chart", charts[0][1], 3, 90)):
        wall = _turned_and_padded(pixels, turns, pad)
        png, bmp = str(folder / f"{name}.png"), str(folder / f"{name}.bmp")
        Image.fromarray(wall).save(png, compress_level=1)
        Image.fromarray(wall).save(bmp)
        out[name] = (wall, png, bmp)
    return out


@pytest.mark.parametrize("name", ["photo", "chart"])
def test_a_turned_array_is_found_as_its_png_is(turned, name):
    wall, png, bmp = turned[name]
    from_array, from_file = zriq.measure(wall), zriq.measure(png)
    assert None not in from_array.values
    assert from_array.frame["found"] and from_array.frame["reframed"]
    assert from_array.frame["turn_degrees_clockwise"] in (90, 270)
    assert from_array.frame["rect_in_photo"]["x"] > 0  # the wall is cut away
    assert from_array.values == from_file.values
    assert from_array.frame == from_file.frame and from_array.advice == from_file.advice
    assert _measured(from_array) == _measured(from_file)
    assert from_array.file is None and from_array.source == "array"
    assert zriq.measure(wall, find=True).to_dict() == from_array.to_dict()
    # Read as it stands, the array fails as before, as the same pixels in a BMP do.
    with pytest.raises(zriq.ChartNotFoundError) as as_array:
        zriq.measure(wall, find=False)
    with pytest.raises(zriq.ChartNotFoundError) as as_bmp:
        zriq.measure(bmp)
    assert as_array.value.reason == as_bmp.value.reason == "no_reference_bar"
    assert as_array.value.message == as_bmp.value.message


def test_find_on_a_path_is_the_tools_find(turned, charts):
    _, png, bmp = turned["chart"]
    chart_bmp = charts[0][3]
    cases = [  # (path, find, the tool's options, whether the finder ran)
        (bmp, None, [], False),
        (bmp, True, ["--find"], True),
        (chart_bmp, True, ["--find"], True),
        (png, None, [], True),
        (png, False, ["--no-find"], False),
    ]
    for path, find, options, searched in cases:
        want = cli_json(*options, path)[0]
        if want["result"] == "measured":
            report = zriq.measure(path, find=find)
            assert report.to_dict() == want, (path, find)
            assert (report.frame is not None) == searched, (path, find)
            assert (report.frame is not None) == ("advice" in want), (path, find)
        else:
            with pytest.raises(zriq.Error) as caught:
                zriq.measure(path, find=find)
            assert caught.value.reason == want["reason"], (path, find)
            assert not searched
    for bad in ("yes", 1, 0.0):
        with pytest.raises(zriq.InvalidArgumentError):
            zriq.measure(png, find=bad)
        with pytest.raises(zriq.InvalidArgumentError):
            zriq.measure(turned["chart"][0], find=bad)


@pytest.fixture(scope="module")
def tilted(photo, tmp_path_factory):
    """The real photograph turned 2 degrees, as an array and as a PNG."""
    from PIL import Image

    image = Image.fromarray(photo[0]).rotate(2, resample=Image.BICUBIC,
                                             fillcolor=(128, 128, 128))
    path = str(tmp_path_factory.mktemp("tilted") / "tilted.png")
    image.save(path, compress_level=1)
    return np.asarray(image), path


@pytest.mark.parametrize("options, check", [
    ({}, lambda r: "resampled" in r.flags and abs(r.frame["levelled_degrees"] + 2) < 0.25),
    ({"level": False}, lambda r: "resampled" not in r.flags and r.quarter is None
     and r.frame["levelled_degrees"] is None),
    ({"threshold": 0.3}, lambda r: r.modulation_threshold == pytest.approx(0.3)),
    ({"level": False, "threshold": 0.2},
     lambda r: "resampled" not in r.flags and r.modulation_threshold == pytest.approx(0.2)),
    ({"find": False}, lambda r: r.frame is None and r.advice == []),
])
def test_level_threshold_and_find_act_on_an_array_as_on_its_file(tilted, options, check):
    pixels, path = tilted
    from_array = zriq.measure(pixels, **options)
    assert check(from_array), from_array.to_dict()
    assert _measured(from_array) == _measured(zriq.measure(path, **options))


def test_read_only_bmp_measures_through_the_decoder(charts, tmp_path):
    _, _, _, path = charts[0]
    ro = tmp_path / "ro.bmp"
    shutil.copy(path, ro)
    os.chmod(ro, 0o444)
    assert zriq.measure(str(ro)).values == c_measure(path)


def test_fifo_is_refused_at_once(tmp_path):
    # As a user who cannot write it, the library refuses it as not writable; the decoder must
    # not block opening it. Run in a child process, as an ordinary user when we are root.
    folder = tempfile.mkdtemp(prefix="zriq-fifo-")
    try:
        os.chmod(folder, 0o755)
        fifo = os.path.join(folder, "f.png")
        os.mkfifo(fifo, 0o444)
        code = ("import zriq\ntry:\n    zriq.measure(%r)\nexcept zriq.Error as e:\n"
                "    print(e.reason, e.message)\n" % fifo)

        def drop():
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(5555)
                os.setuid(5555)
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=30, preexec_fn=drop)
        assert p.returncode == 0, p.stderr
        assert "not a regular file" in p.stdout or "cannot_open" in p.stdout, p.stdout
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_report_fields_and_json(charts):
    options, _, truth, path = charts[0]
    report = zriq.measure(path)
    assert (report.width, report.height, report.file, report.source) == (1920, 1080, path, "bmp")
    assert (report.upright, report.quarter, report.diagonal) == report.values
    assert json.loads(json.dumps(report.to_dict())) == cli_json(path)[0]
    # The bar where the renderer drew it (the locator counts its left column and top row one
    # past the pixel), six wedges with the tracker's and readout's words.
    bar = truth["bar"]
    assert abs(report.bar["left"] - 1 - bar["left"]) <= 1.5
    assert abs(report.bar["top"] - 1 - bar["top"]) <= 1.5
    assert abs(report.bar["height"] - (bar["bottom"] - bar["top"])) <= 1.5
    assert [(w["group"], w["wedge"]) for w in report.wedges] == [
        (g, w) for g in range(3) for w in range(2)]
    for w in report.wedges:
        assert w["track"] == "tracked" and w["readout"] in ("accepted", "no_loss")
    changed = report.to_dict()
    changed["values"]["upright"] = -1
    assert report.upright != -1  # to_dict hands out a copy


def test_unmeasured_group_is_none_and_flagged(charts):
    # Blur 2 on a 1283x961 frame loses the diagonal wedges (0 from the C library).
    _, pixels, _, path = charts[3]
    want = c_measure(path)
    assert None in want
    report = zriq.measure(pixels)
    assert report.values == want
    assert report.file is None and report.source == "array"
    for group, value in zip(zriq.GROUPS, report.values):
        assert (value is None) == ("not_measured" in report.group_flags[group])
    assert "not_measured" in report.flags


def test_every_reason_has_its_error_class():
    for reason in _zriq.reasons():
        if reason == "measured":
            continue
        assert reason in zriq._ERRORS, reason
        if reason != "analysis_failed":
            assert zriq._ERRORS[reason] is not zriq.Error, reason


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def _bad_inputs(tmp_path, charts):
    from PIL import Image

    small = np.zeros((48, 64, 3), np.uint8)
    flat = np.full((600, 800, 3), 128, np.uint8)
    with open(charts[0][3], "rb") as f:
        bmp = f.read()
    with open(PHOTO, "rb") if os.path.exists(PHOTO) else open(charts[0][3], "rb") as f:
        jpeg_head = f.read(2000)
    Image.fromarray(small).save(tmp_path / "small.png")
    Image.fromarray(flat).save(tmp_path / "flat.bmp")
    Image.fromarray(flat).save(tmp_path / "flat.png")
    with open(charts[0][3], "rb") as f:
        header = bytearray(f.read(54 + 3 * 1920 * 2))
    header[28] = 16  # 16 bits per pixel: the library leaves it to the decoder
    return [
        (str(tmp_path / "missing.bmp"), zriq.FileError, "file_not_found"),
        (str(tmp_path), zriq.FileError, "cannot_open"),
        (_write(tmp_path / "empty.bmp", b""), zriq.FormatError, "decode_failed"),
        (_write(tmp_path / "text.jpg", b"not a picture\n"), zriq.FormatError, "decode_failed"),
        (_write(tmp_path / "cut.jpg", jpeg_head), zriq.Error, None),
        (_write(tmp_path / "header.bmp", bmp[:54]), zriq.FormatError, "rows_missing"),
        (_write(tmp_path / "16bit.bmp", bytes(header)), zriq.Error, None),
        (str(tmp_path / "small.png"), zriq.ImageTooSmallError, "image_too_small"),
        (small, zriq.ImageTooSmallError, "image_too_small"),
        (str(tmp_path / "flat.bmp"), zriq.ChartNotFoundError, "no_reference_bar"),
        # An array is searched as a PNG of it is: the finder's reason.
        (flat, zriq.ChartNotFoundError, "chart_not_found"),
        (str(tmp_path / "flat.png"), zriq.ChartNotFoundError, "chart_not_found"),
    ]


def test_each_bad_input_raises_its_error(tmp_path, charts):
    for source, error, reason in _bad_inputs(tmp_path, charts):
        with pytest.raises(error) as caught:
            zriq.measure(source)
        e = caught.value
        assert isinstance(e, zriq.Error)
        assert e.reason in _zriq.reasons() and e.message, source
        if reason is not None:
            assert e.reason == reason, (source if isinstance(source, str) else "array", e)
        if isinstance(source, str) and not os.path.isdir(source):  # the tool's reason
            assert cli_json(source)[0]["reason"] == e.reason, source


@pytest.mark.parametrize(
    "array, words",
    [
        (np.zeros((600, 800, 3), np.float64), "uint8"),
        (np.zeros((600, 800, 3), np.uint16), "uint8"),
        (np.zeros((600, 800), np.uint8), "shape"),
        (np.zeros((600, 800, 4), np.uint8), "shape"),
        (np.zeros((600, 800, 3, 1), np.uint8), "shape"),
        ([[[0, 0, 0]]], "numpy array"),
        (None, "numpy array"),
    ],
)
def test_wrong_arrays_are_refused_with_a_clear_message(array, words):
    with pytest.raises(zriq.InvalidArgumentError, match=words) as caught:
        zriq.measure(array)
    assert isinstance(caught.value, ValueError)


def test_threads_give_the_same_results(charts, photo):
    sources = [c[1] for c in charts] + [c[3] for c in charts] + [photo[0], PHOTO]
    sequential = [zriq.measure(s).values for s in sources]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for _ in range(2):
            assert list(pool.map(lambda s: zriq.measure(s).values, sources)) == sequential


def test_helper_threads_change_no_report(charts, photo):
    """Each measurement hands its wedges' profiles to the module's helper threads: a path's
    report is the tool's with one thread per photograph (-j 2, which uses none), an array's
    (without the finder) its file's, and so is the CSV record."""
    paths = [c[3] for c in charts] + [photo[1]]
    arrays = [c[1] for c in charts] + [photo[0]]
    tool = cli_json("-j", "2", *paths)
    for path, pixels, want in zip(paths, arrays, tool):
        report = zriq.measure(path)
        assert report.to_dict() == want, path
        array = _measured(zriq.measure(pixels, find=False))
        assert array.pop("decoded_in_memory") and array == {
            k: v for k, v in _measured(report).items() if k != "decoded_in_memory"}, path
    csv = subprocess.run([CLI, "measure", "-j", "2", "--csv", *paths], stdout=subprocess.PIPE,
                         check=False).stdout
    assert csv == _zriq.csv_header() + b"".join(zriq.measure_csv(p) for p in paths)


def test_a_forked_child_measures_with_helpers_of_its_own(charts):
    """A child made by fork after its parent measured (and so made its helper threads) has
    none of them: it makes its own and measures as the parent does."""
    code = f"""
import json, os, zriq
path = {charts[0][3]!r}
parent = json.dumps(zriq.measure(path).to_dict())
r, w = os.pipe()
pid = os.fork()
if pid == 0:
    os.close(r)
    os.write(w, json.dumps([zriq.measure(path).to_dict() for _ in range(3)]).encode())
    os._exit(0)
os.close(w)
data = b""
while True:
    chunk = os.read(r, 1 << 16)
    if not chunk:
        break
    data += chunk
_, status = os.waitpid(pid, 0)
print(status == 0 and json.loads(data) == [json.loads(parent)] * 3)
"""
    p = _python(code, timeout=120)
    assert p.stdout.strip() == b"True", p.stderr


def test_render_matches_the_command_line_tool(tmp_path, charts):
    for options, _, truth, path in charts[:3]:
        cli = tmp_path / "cli.bmp"
        args = [CLI, "render", str(cli)]
        for key in ("blur", "noise", "scale", "seed"):
            if key in options:
                args += [f"--{key}", str(options[key])]
        if "width" in options:
            args += ["--size", f"{options['width']}x{options['height']}"]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        assert filecmp.cmp(cli, path, shallow=False), options
        assert truth["options"]["width"] == options.get("width", 1920)
        assert len(truth["wedges"]) == 6
        bar = truth["bar"]
        assert 0 < bar["left"] < bar["right"] < truth["options"]["width"]
        assert bar["bottom"] > bar["top"] > 0


@pytest.mark.parametrize(
    "options, words",
    [
        (dict(width=100, height=100), "640x480"),
        (dict(blur=-1), "blur"),
        (dict(scale=2.0), "scale"),
        (dict(seed=-1), "seed"),
        (dict(width=1920.5), "width"),
        (dict(noise="much"), "numbers"),
        (dict(cast=(1, 1)), "three"),
    ],
)
def test_render_refuses_options_out_of_range(options, words):
    with pytest.raises(zriq.InvalidArgumentError, match=words):
        zriq.render(**options)


def test_optimize_to_out_and_in_place_as_the_tool(tmp_path, charts):
    _, _, _, path = charts[1]
    with open(path, "rb") as f:
        before = f.read()
    out = tmp_path / "out.bmp"
    assert zriq.optimize(path, out=str(out)) == str(out)
    with open(path, "rb") as f:
        assert f.read() == before  # the input stays
    cli = tmp_path / "cli.bmp"
    shutil.copy(path, cli)
    subprocess.run([CLI, "optimize", str(cli), "--in-place"], check=True,
                   stdout=subprocess.DEVNULL)
    assert filecmp.cmp(out, cli, shallow=False)
    inplace = tmp_path / "inplace.bmp"
    shutil.copy(path, inplace)
    zriq.optimize(str(inplace), in_place=True)
    assert filecmp.cmp(inplace, cli, shallow=False)
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []


def test_optimize_refusals_leave_files_as_they_were(tmp_path, charts):
    _, _, _, path = charts[0]
    flat = tmp_path / "flat.bmp"
    zriq.render(out=str(tmp_path / "chart.bmp"))
    from PIL import Image

    Image.fromarray(np.full((600, 800, 3), 90, np.uint8)).save(flat)
    png = tmp_path / "chart.png"
    Image.fromarray(np.zeros((600, 800, 3), np.uint8)).save(png)
    existing = tmp_path / "existing.bmp"
    existing.write_bytes(b"keep me")
    cases = [
        (dict(path=str(flat), out=str(existing)), zriq.ChartNotFoundError),
        (dict(path=str(flat), in_place=True), zriq.ChartNotFoundError),
        (dict(path=str(png), out=str(existing)), zriq.FormatError),
        (dict(path=str(png), in_place=True), zriq.FormatError),
        (dict(path=str(tmp_path / "missing.bmp"), out=str(existing)), zriq.FileError),
        (dict(path=str(tmp_path / "missing.bmp"), in_place=True), zriq.FileError),
        (dict(path=path), zriq.InvalidArgumentError),
        (dict(path=path, out=str(existing), in_place=True), zriq.InvalidArgumentError),
        (dict(path=path, out=path), zriq.InvalidArgumentError),
    ]
    for kwargs, error in cases:
        inputs = {p: open(p, "rb").read() for p in (path, str(flat), str(existing))}
        with pytest.raises(error):
            zriq.optimize(**kwargs)
        for p, data in inputs.items():
            assert open(p, "rb").read() == data, (kwargs, p)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "chart.bmp", "chart.png", "existing.bmp", "flat.bmp"]


def test_example_measures_a_folder_to_csv_and_plot(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "measure_folder.py")
    photos = tmp_path / "photos"
    subprocess.run(
        [sys.executable, example, "--sweep", "3", str(photos), "--csv",
         str(tmp_path / "r.csv"), "--plot", str(tmp_path / "r.png"), "--jobs", "2"],
        check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, MPLBACKEND="Agg"),
    )
    (photos / "broken.jpg").write_bytes(b"\xff\xd8 not really")
    subprocess.run(
        [sys.executable, example, str(photos), "--csv", str(tmp_path / "r.csv"),
         "--plot", str(tmp_path / "r.png")],
        check=True, stdout=subprocess.DEVNULL,
    )
    import csv

    with open(tmp_path / "r.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert [r["file"] for r in rows] == [str(photos / n) for n in (
        "broken.jpg", "chart_blur0.0.jpg", "chart_blur0.2.jpg", "chart_blur0.4.jpg")]
    assert rows[0]["reason"] == "decode_failed" and rows[0]["upright_value"] == ""
    for r in rows[1:]:
        values = zriq.measure(r["file"]).values
        assert r["reason"] == "measured"
        assert [r["upright_value"], r["quarter_value"], r["diagonal_value"]] == [
            "" if v is None else str(v) for v in values]
    assert (tmp_path / "r.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_optimize_output_keeps_what_a_careful_editor_keeps(tmp_path, charts):
    _, _, _, path = charts[1]
    old_umask = os.umask(0o027)
    try:
        new = tmp_path / "new.bmp"
        zriq.optimize(path, out=str(new))
        assert stat.S_IMODE(os.stat(new).st_mode) == 0o640  # 0666 less the umask
    finally:
        os.umask(old_umask)
    existing = tmp_path / "existing.bmp"
    existing.write_bytes(b"old")
    os.chmod(existing, 0o604)
    zriq.optimize(path, out=str(existing))
    assert stat.S_IMODE(os.stat(existing).st_mode) == 0o604
    assert existing.read_bytes() == new.read_bytes()
    # A symbolic link as output stays a link; the file it names gets the result.
    link = tmp_path / "link.bmp"
    aim = tmp_path / "aim.bmp"
    aim.write_bytes(b"old")
    link.symlink_to(aim.name)
    zriq.optimize(path, out=str(link))
    assert link.is_symlink() and aim.read_bytes() == new.read_bytes()
    # The input under another name is refused before anything is written.
    copy = tmp_path / "in.bmp"
    shutil.copy(path, copy)
    os.link(copy, tmp_path / "hard.bmp")
    (tmp_path / "soft.bmp").symlink_to("in.bmp")
    before = copy.read_bytes()
    for alias in ("hard.bmp", "soft.bmp", "./in.bmp", "../" + tmp_path.name + "/in.bmp"):
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            with pytest.raises(zriq.InvalidArgumentError) as caught:
                zriq.optimize("in.bmp", out=alias)
        finally:
            os.chdir(cwd)
        assert caught.value.reason == "same_file"
        assert copy.read_bytes() == before, alias
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".zriq-")]


def test_verdicts_and_threshold(charts):
    _, pixels, _, path = charts[0]
    report = zriq.measure(path)
    assert report.modulation_threshold == pytest.approx(0.07)
    assert set(report.verdicts) == set(zriq.GROUPS)
    for g in zriq.GROUPS:
        assert report.verdicts[g] in ("confirmed", "lower_bound", "disputed", "not_measured")
        assert report.verdict_reasons[g]
    for w in report.wedges:
        assert {"verdict", "verdict_reason", "modulation_limit", "modulation"} <= set(w)
    # The same fields as the command line's JSON, and the threshold passed through.
    assert json.loads(json.dumps(report.to_dict())) == cli_json(path)[0]
    high = zriq.measure(pixels, threshold=0.3)
    assert high.modulation_threshold == pytest.approx(0.3)
    assert high.values == report.values
    for a, b in zip(report.wedges, high.wedges):
        if a["modulation_limit"] and b["modulation_limit"]:
            assert b["modulation_limit"] < a["modulation_limit"]
    for bad in (0, 1, -0.5, 2):
        with pytest.raises(zriq.InvalidArgumentError):
            zriq.measure(path, threshold=bad)


def _python(code, timeout=60, limit_as=None):
    """Runs `code` in a fresh interpreter with the module (optionally under an address-space
    limit in bytes); returns the finished process."""
    import resource

    def limit():
        if limit_as is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=timeout,
                          preexec_fn=limit, env=dict(os.environ))


def test_a_nul_in_a_path_is_refused(tmp_path, charts):
    bmp = tmp_path / "c.bmp"
    shutil.copy(charts[0][3], bmp)
    before = bmp.read_bytes()
    calls = [
        lambda: zriq.measure(str(bmp) + "\0x"),
        lambda: zriq.measure(os.fsencode(str(bmp)) + b"\0x"),
        lambda: zriq.optimize(str(bmp) + "\0.bak", in_place=True),
        lambda: zriq.optimize(str(bmp), out=str(tmp_path / "o.bmp") + "\0x"),
        lambda: zriq.render(out=str(bmp) + "\0x"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="NUL"):
            call()
    assert bmp.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["c.bmp"]


def test_paths_that_are_not_utf8_work_as_in_the_tool(tmp_path, charts):
    want = c_measure(charts[0][3])
    raw = os.fsencode(str(tmp_path)) + b"/\xff\xfe chart.bmp"
    shutil.copy(charts[0][3], raw)
    as_str = os.fsdecode(raw)  # with surrogate escapes
    for source in (raw, as_str):
        report = zriq.measure(source)
        assert report.values == want
        assert report.file == as_str
    out = os.fsencode(str(tmp_path)) + b"/\xff out.bmp"
    assert zriq.optimize(raw, out=out) == os.fsdecode(out)
    assert zriq.measure(out).values == c_measure(out)


@pytest.mark.parametrize(
    "shape", [(1, 1431655766, 3), (40000, 40000, 3), (2, 0x7FFFFFFF, 3)])
def test_an_array_too_large_is_refused_before_any_copy(shape):
    # A broadcast view of 3 bytes stands for gigabytes: under a 1.5 GB address-space limit a
    # copy would fail with MemoryError; the size check answers first.
    code = (
        "import numpy as np, zriq\n"
        f"v = np.broadcast_to(np.zeros(3, np.uint8), {shape!r})\n"
        "try:\n"
        "    zriq.measure(v)\n"
        "except zriq.Error as e:\n"
        "    print(type(e).__name__, e.reason)\n"
    )
    # (A sanitized build's runtime reserves terabytes of addresses: no limit there.)
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
    p = _python(code, limit_as=None if sanitized else 1500 << 20)
    assert p.stdout.decode().split() == ["FormatError", "image_too_large"], p.stderr.decode()


def test_optimize_refuses_a_pipe_or_device_and_cleans_like_the_tool(tmp_path, charts):
    fifo = tmp_path / "in.bmp"
    os.mkfifo(fifo)
    code = (
        "import zriq, sys\n"
        "for src in sys.argv[1:]:\n"
        "    try:\n"
        f"        zriq.optimize(src, out={str(tmp_path / 'o.bmp')!r})\n"
        "    except zriq.FileError as e:\n"
        "        print(e.reason)\n"
    )
    p = subprocess.run([sys.executable, "-c", code, str(fifo), "/dev/zero"],
                       capture_output=True, timeout=30)
    assert p.stdout.decode().split() == ["cannot_open", "cannot_open"], p.stderr.decode()
    assert not (tmp_path / "o.bmp").exists()
    # The tool's copy-beside-output: leftovers of an ended process go, as with zriq optimize.
    gone = subprocess.Popen(["true"])
    gone.wait()
    (tmp_path / f".zriq-{gone.pid}-a1b2c3").write_bytes(b"half a copy")
    zriq.optimize(charts[0][3], out=str(tmp_path / "o.bmp"))
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".zriq-")] == []


def test_ctrl_c_interrupts_a_long_measurement(tmp_path, charts):
    import signal
    import time
    from PIL import Image

    # A large photograph in which the finder has to look for the chart.
    wall = Image.new("RGB", (12000, 8000), (126, 124, 121))
    wall.paste(Image.fromarray(charts[0][1]).resize((3840, 2160)), (5000, 3000))
    path = str(tmp_path / "wall.png")
    wall.save(path, compress_level=1)
    code = (
        "import sys, time, zriq\n"
        "print('ready', flush=True)\n"
        "t = time.monotonic()\n"
        "try:\n"
        "    zriq.measure(sys.argv[1])\n"
        "    print('finished', time.monotonic() - t)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', time.monotonic() - t)\n"
    )

    def call(interrupt):
        p = subprocess.Popen([sys.executable, "-c", code, path], stdout=subprocess.PIPE)
        assert p.stdout.readline() == b"ready\n"
        if interrupt:
            time.sleep(0.1)
            p.send_signal(signal.SIGINT)
        out = p.communicate(timeout=120)[0].decode().split()
        return out[0], float(out[1])

    what, whole = call(False)
    assert what == "finished"
    what, interrupted = call(True)
    # Honoured at once, not after the whole call (both measured in this run).
    assert what == "interrupted" and interrupted < whole / 2, (interrupted, whole)


def test_a_chart_in_which_no_group_reads_has_no_values(tmp_path):
    path = str(tmp_path / "blurred.bmp")
    zriq.render(blur=7, out=path)
    assert c_measure(path) == (None, None, None)  # the library's zeros: not measured
    with pytest.raises(zriq.ChartNotFoundError) as caught:
        zriq.measure(path)
    assert caught.value.reason == "no_group_read"
    assert cli_json(path)[0]["result"] == "no_chart"
