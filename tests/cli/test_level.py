"""Levelled and exposure-normalised frames: tilted, dark, bright and flat photographs read like
the straight one. The pictures are turned and darkened here with Pillow (bicubic, around the
picture's centre), from a rendered chart and from the real photograph."""
import json
import os
import subprocess

import pytest
from PIL import Image, ImageEnhance

from test_zriq import PHOTO, ZRIQ


def measure(path, *opts):
    find = [] if "--no-find" in opts else ["--find"]
    p = subprocess.run([ZRIQ, "measure", *find, "--json", *opts, path], capture_output=True,
                       timeout=300)
    return json.loads(p.stdout.decode())["files"][0]


def changed(im, change):
    kind, amount = change
    if kind == "rotate":  # Pillow turns anticlockwise for a positive angle
        return im.rotate(amount, resample=Image.BICUBIC, fillcolor=(128, 128, 128))
    if kind == "exposure":
        return ImageEnhance.Brightness(im).enhance(amount)
    return ImageEnhance.Contrast(im).enhance(amount)


def check_against(straight, d, change, tolerance, groups):
    """`tolerance`: a share of the straight value, or one per group."""
    assert d["result"] == "measured", (change, d["reason"])
    assert "resampled" in d["flags"], change
    for g in groups:
        want = straight["values"][g]
        got = d["values"][g]
        allowed = tolerance[g] if isinstance(tolerance, dict) else tolerance
        assert got is not None and abs(got - want) <= allowed * want, (change, g, got, want)
    if change[0] == "rotate":
        # Pillow's anticlockwise turn is a tilt to the left: undone by turning clockwise.
        f = d["frame"]
        assert f["levelled_degrees"] is not None
        assert abs(f["tilt_degrees"] - (straight["frame"]["tilt_degrees"] - change[1])) < 0.25
        way = "clockwise" if change[1] > 0 else "anticlockwise"
        angle = "%.2f" % abs(f["tilt_degrees"])
        assert any(a.startswith("Level the chart or camera: turn it " + angle) and
                   (" " + way + " ") in a for a in d["advice"]), d["advice"]
    else:
        assert d["frame"]["normalised"] is not None


@pytest.fixture(scope="module")
def photo(tmp_path_factory):
    if not os.path.isfile(PHOTO):
        pytest.skip("the real photograph is missing: " + PHOTO)
    d = tmp_path_factory.mktemp("level")
    im = Image.open(PHOTO).convert("RGB")
    path = str(d / "straight.bmp")
    im.save(path)
    return d, im, path


# The real photograph read after every change within 5 % of its straight values (measured:
# within 0.6 % darkened and flattened), but for the upright group of a turned photograph,
# within 6 % (its quarter-turned and diagonal groups read within 1.6 % and 0.6 %). Turned
# with Pillow, its finest upright lines are already damped in the rows that Pillow's bicubic
# kernel samples half-way between pixels (shifted by half a pixel, not turned, the
# photograph's upright group reads 1691, 5.5 % low); levelled it reads 1689 to 1701.
TOLERANCE = {"upright": 0.06, "quarter": 0.05, "diagonal": 0.05}


@pytest.mark.parametrize("change", [("rotate", 1), ("rotate", -1), ("rotate", 2),
                                    ("rotate", -3), ("exposure", 0.5),
                                    ("exposure", 0.3), ("contrast", 0.5), ("contrast", 0.4)])
def test_real_photograph_reads_as_straight(photo, change):
    d, im, straight_path = photo
    straight = measure(straight_path)
    path = str(d / ("%s%+g.bmp" % change))
    changed(im, change).save(path)
    got = measure(path)
    if change == ("exposure", 0.5):
        # Dark, but accepted as it stands: read as it is, never resampled; the advice says
        # by how much to expose more.
        assert "resampled" not in got["flags"]
        assert got["values"] == straight["values"] or all(
            abs(got["values"][g] - straight["values"][g]) <= 0.01 * straight["values"][g]
            for g in ["upright", "quarter", "diagonal"])
        assert "expose about 1.0 stop more" in " ".join(got["advice"])
        return
    check_against(straight, got, change, TOLERANCE if change[0] == "rotate" else 0.05,
                  ["upright", "quarter", "diagonal"])


# Exposed x1.8 and x2, the real photograph's finest lines clip to white with its paper (their
# dark lines read 240 to 255 where the straight photograph's read 120 to 130): mapped anyway,
# x2 would read 1062 / 1135 instead of 1789 / 1718, so no value is given, but the advice says
# by how much to expose less (from the ink, which still shows the exposure). Too dark to be
# normalised (x0.2), likewise by how much to expose more.
@pytest.mark.parametrize("exposure, advice", [(2.0, "expose about 1.0 stop less"),
                                              (1.8, "expose about 0.8 stop less"),
                                              (0.2, "expose about 2.4 stops more")])
def test_real_photograph_beyond_the_exposure_range_is_refused_with_advice(photo, exposure,
                                                                          advice):
    d, im, _ = photo
    path = str(d / ("exposure%g.bmp" % exposure))
    changed(im, ("exposure", exposure)).save(path)
    got = measure(path)
    assert got["reason"] == "chart_not_found" and got.get("values") is None, got
    assert any(advice in a for a in got["advice"]), got["advice"]


def test_straight_photograph_is_never_resampled(photo):
    _, _, path = photo
    d = measure(path)
    plain = measure(path, "--no-find")
    assert d["frame"]["reframed"] is False and d["frame"]["frames_tried"] == 1
    assert d["frame"]["levelled_degrees"] is None and d["frame"]["normalised"] is None
    assert "resampled" not in d["flags"] and d["advice"] == []
    assert d["values"] == plain["values"]


def test_no_level_keeps_the_exact_frames(photo):
    d, im, _ = photo
    path = str(d / "tilt2.bmp")
    changed(im, ("rotate", 2)).save(path)
    exact = measure(path, "--no-level")
    assert exact["frame"]["levelled_degrees"] is None and "resampled" not in exact["flags"]
    assert exact["values"]["quarter"] is None  # a tilted chart as it stands
    assert measure(path)["values"]["quarter"] is not None


# Rendered charts (the renderer's bar leans as the printed chart's, so a level rendering reads
# a tilt of about -0.05) drawn turned by `zriq render --rotate` from -5 to +5 degrees within
# 5 % of the level rendering, and a level one darkened and flattened within 9 %.
RENDER = ["--size", "1920x1080", "--blur", "0.8", "--seed", "3"]


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    d = tmp_path_factory.mktemp("sweep")
    path = str(d / "level.bmp")
    assert subprocess.run([ZRIQ, "render", path, *RENDER], capture_output=True).returncode == 0
    return d, path, measure(path)


@pytest.mark.parametrize("degrees", [-5, -3, -2, 2, 3, 4, 5])
def test_rendered_sweep_of_turns(rendered, degrees):
    d, _, straight = rendered
    path = str(d / ("turned%+g.bmp" % degrees))
    p = subprocess.run([ZRIQ, "render", path, *RENDER, "--rotate", str(degrees)],
                       capture_output=True)
    assert p.returncode == 0
    # The renderer turns clockwise, Pillow anticlockwise: as Pillow's turn by -degrees.
    check_against(straight, measure(path), ("rotate", -degrees), 0.05,
                  ["upright", "quarter", "diagonal"])


# (Exposed x2, the paper and the light gray between the finest lines clip to white: no
# mapping brings them back, and the finder does not claim to.)
@pytest.mark.parametrize("change", [("exposure", 0.3), ("contrast", 0.4)])
def test_rendered_exposure_and_contrast(rendered, change):
    d, path, straight = rendered
    out = str(d / ("%s%g.bmp" % change))
    changed(Image.open(path).convert("RGB"), change).save(out)
    check_against(straight, measure(out), change, 0.09, ["upright", "quarter", "diagonal"])


def test_renderer_turn_keeps_the_level_bytes(rendered, tmp_path):
    _, path, _ = rendered
    again = str(tmp_path / "zero.bmp")
    p = subprocess.run([ZRIQ, "render", again, *RENDER, "--rotate", "0"], capture_output=True)
    assert p.returncode == 0
    assert open(again, "rb").read() == open(path, "rb").read()
    rc = subprocess.run([ZRIQ, "render", again, "--rotate", "11"], capture_output=True)
    assert rc.returncode == 2
