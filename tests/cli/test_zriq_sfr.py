"""zriq sfr end to end: the chart's slanted edges found, regions by hand, the surfaces.

Run by ctest with the rest of tests/cli; charts are rendered by the tool itself.
"""
import csv
import io
import json
import math
import os
import subprocess

import pytest
from PIL import Image

ZRIQ = os.environ.get("ZRIQ", "zriq")
OK, UNREADABLE, USAGE, NO_EDGE, FAILED = 0, 1, 2, 3, 4
USABLE, UNUSABLE = (0, 230, 0), (255, 60, 0)


def run(*args):
    p = subprocess.run([ZRIQ, *args], capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode(), p.stderr.decode(errors="replace")


def shared_photo():
    d = os.environ.get("IQ_SHARED_DIR")
    if not d:
        d = os.path.dirname(os.path.abspath(__file__))
        while d != os.path.dirname(d) and not os.path.isdir(os.path.join(d, "shared", "realdata")):
            d = os.path.dirname(d)
        d = os.path.join(d, "shared")
    return os.path.join(d, "realdata", "SFR_ISO12233-2000_EOS10D.jpg")


def true_mtf50(sigma):
    lo, hi = 0.0, 1.0
    for _ in range(60):
        m = (lo + hi) / 2
        v = math.exp(-2 * math.pi ** 2 * sigma ** 2 * m * m) * math.sin(math.pi * m) / (math.pi * m)
        lo, hi = (m, hi) if v >= 0.5 else (lo, m)
    return (lo + hi) / 2


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    """A rendered chart with slanted corner squares, lens blur sigma 1 pixel."""
    path = str(tmp_path_factory.mktemp("sfr") / "slanted.png")
    rc, _, err = run("render", path, "--slanted", "--blur", "1", "--size", "3072x2048")
    assert rc == OK, err
    return path


def test_chart_edges_in_json(chart):
    rc, out, err = run("sfr", "--json", chart)
    assert rc == OK, err
    doc = json.loads(out)
    assert doc["source"] == "chart" and doc["decode"] == "srgb"
    assert doc["chart"]["result"] == "measured"
    edges = doc["edges"]
    assert doc["summary"] == {"edges": 20, "measured": 20, "usable": 18}
    for e in edges:
        assert set(e) >= {"name", "region", "angle", "mtf50", "mtf50_lw_ph", "mtf10", "curve",
                          "warnings", "usable"}
        curve = e["curve"]
        assert len(curve["cycles_per_pixel"]) == len(curve["sfr"]) == 101
        assert curve["sfr"][0] == pytest.approx(1.0)
        if e["name"].startswith("bar_"):  # on the renderer's gray mat: three levels
            assert not e["usable"] and "not_two_level" in e["warnings"]
            continue
        assert e["usable"], e
        assert e["mtf50"] == pytest.approx(true_mtf50(1.0), rel=0.01)
        assert e["mtf50_lw_ph"] == pytest.approx(2 * e["mtf50"] * 2048)


def test_roi_table_csv_and_gamma(chart):
    _, out, _ = run("sfr", "--json", chart)
    square = next(e for e in json.loads(out)["edges"] if e["name"] == "square_top_left_left")
    r = square["region"]
    roi = "%d,%d,%d,%d" % (r["x"], r["y"], r["width"], r["height"])
    rc, out, err = run("sfr", "--json", "--roi", roi, "--roi", "10,10,40,40", chart)
    assert rc == OK, err
    a, flat = json.loads(out)["edges"]
    assert a["name"] == "roi" and a["mtf50"] == square["mtf50"]
    assert flat["result"] == "no_edge" and not flat["usable"]
    rc, out, _ = run("sfr", "--csv", "--roi", roi, chart)
    assert rc == OK and out.endswith("\r\n")
    rows = list(csv.DictReader(io.StringIO(out, newline="")))
    assert rows[0]["mtf50_cy_px"] and float(rows[0]["mtf50_cy_px"]) == pytest.approx(a["mtf50"], abs=1e-5)
    assert rows[0]["orientation"] == "vertical"
    rc, out, _ = run("sfr", "--roi", roi, chart)
    assert rc == OK and out.splitlines()[0].split()[:3] == ["EDGE", "REGION", "DIR"]
    assert "roi" in out.splitlines()[1]
    rc, out, _ = run("sfr", "--json", "--gamma", "1", "--roi", roi, chart)
    lin = json.loads(out)
    assert lin["decode"] == {"gamma": 1.0}
    assert abs(lin["edges"][0]["mtf50"] / a["mtf50"] - 1) > 0.05


SFR_USAGE = [
    ("roi not four numbers", ["--roi", "1,2,3"], USAGE, "X,Y,W,H"),
    ("roi zero width", ["--roi", "1,2,0,5"], USAGE, "at least 1"),
    ("roi outside", ["--roi", "3000,10,500,50"], USAGE, "region_outside_image"),
    ("roi too small", ["--roi", "10,10,5,40"], USAGE, "region_too_small"),
    ("gamma out of range", ["--gamma", "50"], USAGE, ""),
    ("gamma and srgb", ["--gamma", "2.2", "--srgb"], USAGE, "excludes"),
    ("flat region only", ["--roi", "10,10,40,40"], NO_EDGE, "no usable"),
]


@pytest.mark.parametrize("name,args,code,pattern", SFR_USAGE, ids=[c[0] for c in SFR_USAGE])
def test_sfr_refusals(chart, name, args, code, pattern):
    rc, _, err = run("sfr", *args, chart)
    assert rc == code, err
    assert pattern in err


def test_no_chart_and_unreadable(tmp_path):
    blank = str(tmp_path / "blank.png")
    Image.new("RGB", (800, 600), (200, 200, 200)).save(blank)
    rc, out, err = run("sfr", "--json", blank)
    assert rc == NO_EDGE and "chart_not_found" in err
    assert json.loads(out)["edges"] == []
    text = tmp_path / "notes.txt"
    text.write_text("not a picture")
    assert run("sfr", str(text))[0] == UNREADABLE


def test_annotation_draws_each_region(chart, tmp_path):
    out = str(tmp_path / "edges.png")
    rc, js, err = run("sfr", "--json", "--annotate", out, chart)
    assert rc == OK, err
    img = Image.open(out).convert("RGB")
    for e in json.loads(js)["edges"]:
        r = e["region"]
        # The outline lies just outside the region, in the edge's colour.
        colour = USABLE if e["usable"] else UNUSABLE
        assert img.getpixel((r["x"] + r["width"] // 2, r["y"] - 1)) == colour, e["name"]


def test_real_photograph(tmp_path):
    photo = shared_photo()
    if not os.path.exists(photo):
        if os.environ.get("CI") in ("true", "1"):
            pytest.fail("the real photograph is missing: " + photo)
        pytest.skip("the real photograph is missing: " + photo)
    rc, out, err = run("sfr", "--json", "--annotate", str(tmp_path / "real.png"), photo)
    assert rc == OK, err
    usable = [e for e in json.loads(out)["edges"] if e["usable"]]
    assert len(usable) >= 4
    for e in usable:
        assert 0.1 < e["mtf50"] < 0.5, e


def test_annotation_never_replaces_the_input_or_unasked_a_file(chart, tmp_path):
    with open(chart, "rb") as f:
        before = f.read()
    rc, _, err = run("sfr", "--annotate", chart, "--overwrite", chart)
    assert rc == FAILED and "input" in err
    with open(chart, "rb") as f:
        assert f.read() == before
    out = tmp_path / "edges.png"
    out.write_bytes(b"keep")
    rc, _, err = run("sfr", "--annotate", str(out), chart)
    assert rc == FAILED and "--overwrite" in err
    assert out.read_bytes() == b"keep"
    rc, _, err = run("sfr", "--annotate", str(out), "--overwrite", chart)
    assert rc == OK, err
    assert Image.open(str(out)).size == Image.open(chart).size
