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
import subprocess
import sys

import numpy as np
import pytest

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


def test_real_photograph_from_jpeg_and_bmp(photo):
    pixels, bmp = photo
    want = c_measure(bmp)
    assert want is not None and all(v is not None for v in want)
    assert zriq.measure(PHOTO).values == want  # decoded by Pillow
    assert zriq.measure(bmp).values == want  # read by the library
    assert zriq.measure(pixels).values == want


def test_read_only_bmp_measures_through_the_decoder(charts, tmp_path):
    _, _, _, path = charts[0]
    ro = tmp_path / "ro.bmp"
    shutil.copy(path, ro)
    os.chmod(ro, 0o444)
    assert zriq.measure(str(ro)).values == c_measure(path)


def test_report_fields_and_json(charts):
    options, _, _, path = charts[0]
    report = zriq.measure(path)
    assert (report.width, report.height) == (1920, 1080)
    assert (report.upright, report.quarter_turned, report.diagonal) == report.values
    d = json.loads(json.dumps(report.to_dict()))
    assert d["values"] == dict(zip(zriq.GROUPS, report.values))
    assert d["source"] == path


def test_unmeasured_group_is_none_and_flagged(charts):
    # Blur 2 on a 1283x961 frame loses the diagonal wedges (0 from the C library).
    _, pixels, _, path = charts[3]
    want = c_measure(path)
    report = zriq.measure(pixels)
    assert report.values == want
    for group, value in zip(zriq.GROUPS, report.values):
        assert (value is None) == (f"{group}_not_measured" in report.flags)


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
    return [
        (str(tmp_path / "missing.bmp"), zriq.FileError, "file_missing"),
        (str(tmp_path), zriq.FileError, "file_unreadable"),
        (_write(tmp_path / "empty.bmp", b""), zriq.FormatError, "unsupported_format"),
        (_write(tmp_path / "text.jpg", b"not a picture\n"), zriq.FormatError,
         "unsupported_format"),
        (_write(tmp_path / "cut.jpg", jpeg_head), zriq.FileError, "file_unreadable"),
        (_write(tmp_path / "header.bmp", bmp[:54]), zriq.Error, None),
        (str(tmp_path / "small.png"), zriq.ImageTooSmallError, "image_too_small"),
        (small, zriq.ImageTooSmallError, "image_too_small"),
        (str(tmp_path / "flat.bmp"), zriq.ChartNotFoundError, None),
        (flat, zriq.ChartNotFoundError, None),
    ]


def test_each_bad_input_raises_its_error(tmp_path, charts):
    for source, error, reason in _bad_inputs(tmp_path, charts):
        with pytest.raises(error) as caught:
            zriq.measure(source)
        e = caught.value
        assert isinstance(e, zriq.Error)
        assert e.reason and e.message, source
        if reason is not None:
            assert e.reason == reason, (source if isinstance(source, str) else "array", e)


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
        assert 0 < bar["left"] < truth["options"]["width"] and bar["height"] > 0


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
    subprocess.run([CLI, "optimize", str(cli)], check=True, stdout=subprocess.DEVNULL)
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
        (dict(path=str(flat), out=str(existing)), zriq.RetouchError),
        (dict(path=str(flat), in_place=True), zriq.RetouchError),
        (dict(path=str(png), out=str(existing)), zriq.FormatError),
        (dict(path=str(tmp_path / "missing.bmp"), out=str(existing)), zriq.FileError),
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
    assert [r["file"] for r in rows] == [
        "broken.jpg", "chart_blur0.0.jpg", "chart_blur0.2.jpg", "chart_blur0.4.jpg"]
    assert rows[0]["error"] == "unsupported_format" and rows[0]["upright_lph"] == ""
    for r in rows[1:]:
        values = zriq.measure(str(photos / r["file"])).values
        assert [r["upright_lph"], r["quarter_turned_lph"], r["diagonal_lph"]] == [
            "" if v is None else str(v) for v in values]
    assert (tmp_path / "r.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
