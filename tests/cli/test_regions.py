"""zriq measure --regions: the six wedges read at regions given by hand, not located.

Run by ctest with the other tests of tests/cli (ZRIQ names the tool).
"""
import json
import os
import subprocess

import pytest
from PIL import Image

ZRIQ = os.environ.get("ZRIQ", "zriq")
USAGE = 2


def run(*args):
    p = subprocess.run([ZRIQ, *args], capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode(), p.stderr.decode(errors="replace")


def measure_json(*args):
    rc, out, err = run("measure", "--json", *args)
    assert out, err
    return rc, json.loads(out)["files"][0]


def regions_of(report, dx=0):
    """The regions file of what the locator found, moved `dx` pixels to the right."""
    regions = []
    for w in report["wedges"]:
        r = dict(w["region"])
        r["x"] += dx
        regions.append({"group": w["group"], "wedge": w["wedge"], **r})
    bar = {k: report["bar"][k] for k in ("left", "top", "width", "height")}
    bar["left"] += dx
    return {"regions": regions, "bar": bar}


def write(path, doc):
    with open(path, "w") as f:
        f.write(doc if isinstance(doc, str) else json.dumps(doc))
    return str(path)


RENDERS = [["--blur", "1.2"], ["--blur", "2.0"], ["--blur", "1.0", "--noise", "1", "--seed", "3"]]


@pytest.fixture(scope="module", params=RENDERS)
def chart(request, tmp_path_factory):
    d = tmp_path_factory.mktemp("regions")
    pic = str(d / "chart.bmp")
    rc, _, err = run("render", pic, *request.param)
    assert rc == 0, err
    rc, located = measure_json(pic)
    assert rc == 0 and located["result"] == "measured", located
    return d, pic, located


def test_given_regions_read_as_the_located_ones(chart):
    d, pic, located = chart
    located = dict(located)  # the fixture's stays whole for the other tests
    given = write(d / "r.json", regions_of(located))
    rc, report = measure_json("--regions", given, pic)
    assert rc == 0
    assert report["regions_given"] is True
    assert "regions_given" not in located
    assert "regions given" in report["message"]
    # The same values, wedge rows, readouts, verdicts and modulation: all but the flag and
    # the sentence.
    del report["regions_given"], report["message"], located["message"]
    assert report == located


def test_a_chart_the_locator_cannot_place(chart):
    # The chart moved off the middle by a strip of paper: the bar scan misses it.
    d, pic, located = chart
    im = Image.open(pic)
    wide = Image.new("RGB", (im.width + 400, im.height), (235, 235, 235))
    wide.paste(im, (400, 0))
    moved = str(d / "moved.bmp")
    wide.save(moved)
    rc, lost = measure_json("--no-find", moved)
    assert rc == 3 and lost["reason"] == "no_reference_bar"
    given = write(d / "moved.json", regions_of(located, 400))
    rc, report = measure_json("--no-find", "--regions", given, moved)
    assert rc == 0 and report["regions_given"] is True
    assert report["values"] == located["values"]
    keys = ("track", "start_row", "first_loss_row", "end_row", "value", "readout", "verdict")
    for a, b in zip(report["wedges"], located["wedges"]):
        assert {k: a[k] for k in keys} == {k: b[k] for k in keys}
    # The table and the page say the regions were given.
    rc, table, _ = run("measure", "--no-find", "--regions", given, moved)
    assert rc == 0 and "(regions given)" in table
    page = str(d / "page.html")
    rc, _, err = run("measure", "--no-find", "--regions", given, "--html", page, moved)
    assert rc == 0, err
    assert "regions given" in open(page, encoding="utf-8").read()


def broken(edit):
    def make(good):
        doc = json.loads(json.dumps(good))
        edit(doc)
        return doc

    return make


def drop_wedge(doc):
    del doc["regions"][5]


def twice(doc):
    doc["regions"][5] = dict(doc["regions"][4])


def outside(doc):
    doc["regions"][2]["x"] = 100000


def diagonal_outside(doc):
    doc["regions"][4]["y"] = 0


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda good: '{"regions": [', "not valid JSON"),
        (lambda good: {"bar": good["bar"]}, 'no "regions" array'),
        (broken(drop_wedge), "no region for group 2 wedge 1"),
        (broken(twice), "group 2 wedge 0 is given twice"),
        (broken(lambda d: d["regions"][0].update(group=3)), "group is 0, 1 or 2"),
        (broken(lambda d: d["regions"][1].pop("height")), 'has no "height"'),
        (broken(lambda d: d["regions"][1].update(x=-4)), '"x" is not a whole number'),
        (broken(lambda d: d["regions"][1].update(width=0)), "is empty"),
        (broken(lambda d: d.pop("bar")), 'no "bar" object'),
        (broken(lambda d: d["bar"].update(height=0)), "height is 0"),
        (broken(outside), "group 1 wedge 0: The wedge's region does not lie inside the image."),
        (broken(diagonal_outside), "group 2 wedge 0: The wedge's region does not lie inside"),
    ],
)
def test_bad_regions_are_usage_errors(chart, make, message):
    d, pic, located = chart
    given = write(d / "bad.json", make(regions_of(located)))
    rc, out, err = run("measure", "--regions", given, pic)
    assert rc == USAGE, (out, err)
    assert "--regions" in err and message in err
    assert out == ""


def test_missing_regions_file(chart):
    d, pic, _ = chart
    rc, _, err = run("measure", "--regions", str(d / "none.json"), pic)
    assert rc == USAGE and "cannot open" in err
