"""zriq.sfr: the slanted edges as zriq sfr gives them, with the curve as arrays."""

import json
import math
import os
import subprocess

import numpy as np
import pytest

import zriq

CLI = os.environ["ZRIQ_CLI"]
PHOTO = os.path.join(
    os.environ.get("IQ_SHARED_DIR", "../shared"), "realdata", "SFR_ISO12233-2000_EOS10D.jpg"
)


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("sfr") / "slanted.png")
    pixels, _ = zriq.render(blur=1.0, slanted=True, out=path)
    return pixels, path


def test_file_array_and_the_tool_agree(chart):
    pixels, path = chart
    from_file = zriq.sfr(path)
    from_array = zriq.sfr(pixels)
    tool = json.loads(subprocess.run([CLI, "sfr", "--json", path], capture_output=True,
                                     check=True).stdout)
    assert from_file["source"] == "chart" and from_file["file"] == path
    assert len(from_file["edges"]) == len(tool["edges"]) == 20
    for a, b, t in zip(from_file["edges"], from_array["edges"], tool["edges"]):
        assert a["name"] == b["name"] == t["name"]
        assert a["usable"] == t["usable"]
        if not a["usable"]:
            continue
        assert a["mtf50"] == b["mtf50"] == t["mtf50"]
        assert isinstance(a["sfr"], np.ndarray) and a["sfr"].shape == (101,)
        assert np.allclose(a["sfr"], t["curve"]["sfr"])
        assert a["frequency"][100] == pytest.approx(1.0)
        # MTF50 is where the curve falls through one half.
        k = int(a["mtf50"] / 0.01)
        assert a["sfr"][k] >= 0.5 > a["sfr"][k + 1]


def test_regions_and_arguments(chart):
    pixels, _ = chart
    edge = next(e for e in zriq.sfr(pixels)["edges"] if e["usable"])
    r = edge["region"]
    one = zriq.sfr(pixels, roi=(r["x"], r["y"], r["width"], r["height"]))
    assert one["source"] == "roi" and one["chart"] is None
    assert one["edges"][0]["mtf50"] == edge["mtf50"]
    two = zriq.sfr(pixels, roi=[(r["x"], r["y"], r["width"], r["height"]), (5, 5, 40, 40),
                                (5000, 5, 40, 40)])
    assert [e["result"] for e in two["edges"]] == ["measured", "no_edge", "region_outside_image"]
    linear = zriq.sfr(pixels, roi=(r["x"], r["y"], r["width"], r["height"]), gamma=1)
    assert abs(linear["edges"][0]["mtf50"] / edge["mtf50"] - 1) > 0.05
    bgr = zriq.sfr(np.ascontiguousarray(pixels[:, :, ::-1]), bgr=True)
    assert bgr["edges"][4]["mtf50"] == zriq.sfr(pixels)["edges"][4]["mtf50"]
    for bad in [dict(roi=(1, 2, 3)), dict(roi=(1, 2, 0, 4)), dict(roi=(1.5, 2, 3, 4)),
                dict(gamma=0), dict(gamma="x")]:
        with pytest.raises(zriq.InvalidArgumentError):
            zriq.sfr(pixels, **bad)
    with pytest.raises(zriq.ChartNotFoundError):
        zriq.sfr(np.full((600, 800, 3), 200, np.uint8))
    with pytest.raises(zriq.FileError):
        zriq.sfr("/nonexistent/chart.png")


def test_real_photograph():
    if not os.path.exists(PHOTO):
        pytest.skip("the real photograph is missing: " + PHOTO)
    usable = [e for e in zriq.sfr(PHOTO)["edges"] if e["usable"]]
    assert len(usable) >= 4
    assert all(0.1 < e["mtf50"] < 0.5 for e in usable)
