"""Pass/fail limits, serials and lp/mm in Python against `zriq measure --json --limits`.

Run as test_zriq.py is (PYTHONPATH to the build folder, ZRIQ_CLI to zriq, IQ_SHARED_DIR to the
folder with the real photograph).
"""

import json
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
def inputs(tmp_path_factory):
    """A chart whose name holds a serial, a small chart with faded groups, and the real photograph
    (a JPEG the finder frames) where it is present."""
    folder = tmp_path_factory.mktemp("units")
    paths = [str(folder / "SN123_a.bmp"), str(folder / "small.bmp")]
    zriq.render(out=paths[0], blur=0.6, noise=1)
    zriq.render(out=paths[1], width=800, height=600)
    if os.path.exists(PHOTO):
        paths.append(PHOTO)
    return paths


def cli(*args):
    out = subprocess.run([CLI, "measure", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=False)
    return out.returncode, out.stdout, out.stderr.decode()


# (limits or None, serial, pixel pitch)
CASES = [
    ({"min": {"upright": 1000, "quarter": 600}, "max": 5000,
      "verdicts": {"upright": ["confirmed"]}, "serial_pattern": "SN([0-9]+)"}, None, None),
    ({"min": 500}, None, None),  # the serial: the name without its extension
    ({"min_lp_mm": {"diagonal": 100}, "max_lp_mm": 200}, None, 6.4),
    ({"verdicts": ["confirmed", "lower_bound"], "max": {"diagonal": 900}}, "unit-7", None),
    ({"min": 1, "serial_pattern": "XY([0-9]+)"}, None, 3.1),  # the pattern does not match
    (None, None, 6.4),  # lp/mm alone: no pass
]

# What a station adds, per file and per group, compared field by field.
FILE_FIELDS = ("pass", "limit_failures", "serial", "pixel_pitch_um", "picture_height_mm",
               "values_lp_mm")
GROUP_FIELDS = ("pass", "value_lp_mm", "modulation_limit_lp_mm")


@pytest.mark.parametrize("limits, serial, pitch", CASES)
def test_limits_serial_and_lp_mm_are_the_tools(inputs, tmp_path, limits, serial, pitch):
    args = ["--json"]
    if limits is not None:
        path = str(tmp_path / "limits.json")
        with open(path, "w") as f:
            json.dump(limits, f)
        args += ["--limits", path]
    if serial is not None:
        args += ["--serial", serial]
    if pitch is not None:
        args += ["--pixel-pitch", str(pitch)]
    code, out, _ = cli(*args, *inputs)
    files = json.loads(out)["files"]
    any_failed = False
    for want, path_in in zip(files, inputs):
        forms = [limits] if limits is None else [limits, path]
        got = [zriq.measure(path_in, limits=f, serial=serial, pixel_pitch=pitch) for f in forms]
        for report in got:
            d = report.to_dict()
            for key in FILE_FIELDS:
                assert d.get(key, "absent") == want.get(key, "absent"), (path_in, key)
            for g, w in zip(d["groups"], want["groups"]):
                for key in GROUP_FIELDS:
                    assert g.get(key, "absent") == w.get(key, "absent"), (path_in, g["name"], key)
            assert report.passed == want.get("pass")
            assert report.serial == want.get("serial")
            assert report.limit_failures == want.get("limit_failures", [])
            if limits is None:
                assert report.group_pass is None
            else:
                assert report.group_pass == {w["name"]: w["pass"] for w in want["groups"]}
            lp = want.get("values_lp_mm")
            assert report.values_lp_mm == (None if lp is None else tuple(lp.values()))
        any_failed = any_failed or want.get("pass") is False
    assert code == (5 if any_failed else 0)


def test_an_array_passes_as_its_file_with_the_serial_given(inputs):
    from PIL import Image

    with Image.open(inputs[0]) as im:
        pixels = np.asarray(im.convert("RGB"))
    limits = {"min": {"upright": 1100}, "serial_pattern": "SN([0-9]+)"}
    from_file = zriq.measure(inputs[0], limits=limits, pixel_pitch=6.4)
    from_array = zriq.measure(pixels, limits=limits, pixel_pitch=6.4)
    assert from_array.values == from_file.values
    assert (from_array.passed, from_array.limit_failures) == (False, from_file.limit_failures)
    assert from_array.values_lp_mm == from_file.values_lp_mm
    assert from_file.serial == "123" and from_array.serial is None  # an array has no name
    assert zriq.measure(pixels, limits=limits, serial="A9").serial == "A9"


# Limits zriq refuses: the same sentence, with "limits" for the file's name in the dict form.
BAD = [
    {"min": -1},
    {"min": {"upright": "high"}},
    {"mni": 1000},
    {},
    [1000],
    {"min": {"upright": 900, "sideways": 100}},
    {"min": 2000, "max": 1000},
    {"min_lp_mm": 90, "max_lp_mm": 80},
    {"verdicts": ["great"]},
    {"verdicts": {"upright": []}},
    {"min": 1, "serial_pattern": "SN\\d+"},
    {"min": 1, "serial_pattern": "SN(["},
    {"min": 1, "serial_pattern": 7},
]


@pytest.mark.parametrize("limits", BAD)
def test_bad_limits_raise_the_tools_sentence(inputs, tmp_path, limits):
    path = str(tmp_path / "bad.json")
    with open(path, "w") as f:
        json.dump(limits, f)
    code, out, err = cli("--json", "--pixel-pitch", "5", "--limits", path, inputs[0])
    assert code != 0 and out == b""
    prefix = "zriq measure: --limits: "
    assert err.startswith(prefix), err
    sentence = err[len(prefix):].rstrip("\n")
    with pytest.raises(zriq.InvalidArgumentError) as e:
        zriq.measure(inputs[0], limits=path, pixel_pitch=5)
    assert str(e.value) == sentence
    if isinstance(limits, dict):
        with pytest.raises(zriq.InvalidArgumentError) as e:
            zriq.measure(inputs[0], limits=limits, pixel_pitch=5)
        assert str(e.value) == sentence.replace(path, "limits")


def test_limits_files_and_arguments_zriq_refuses(inputs, tmp_path):
    text = str(tmp_path / "text.json")
    with open(text, "w") as f:
        f.write('{"min": 1000,')
    missing = str(tmp_path / "missing.json")
    for path in (text, missing):
        _, _, err = cli("--limits", path, inputs[0])
        with pytest.raises(zriq.InvalidArgumentError) as e:
            zriq.measure(inputs[0], limits=path)
        assert "zriq measure: --limits: " + str(e.value) == err.rstrip("\n")
    # lp/mm limits need a pitch, in both forms; the limits are checked before the file is read.
    lp = str(tmp_path / "lp.json")
    with open(lp, "w") as f:
        json.dump({"min_lp_mm": 50}, f)
    _, _, err = cli("--limits", lp, inputs[0])
    assert err.rstrip("\n").endswith(f"{lp} has limits in lp/mm; give --pixel-pitch")
    for form, name in ((lp, lp), ({"min_lp_mm": 50}, "limits")):
        with pytest.raises(zriq.InvalidArgumentError, match="give pixel_pitch") as e:
            zriq.measure(str(tmp_path / "nothing_here.bmp"), limits=form)
        assert str(e.value).startswith(name)
    for kwargs, words in [
        (dict(limits=1000), "a dict or the path"),
        (dict(limits={"min": float("nan")}), "not valid JSON"),
        (dict(serial="A1"), "serial needs limits"),
        (dict(limits={"min": 1}, serial=7), "serial is a string"),
        (dict(pixel_pitch=0), "0.01 to 1000"),
        (dict(pixel_pitch="fine"), "0.01 to 1000"),
    ]:
        with pytest.raises(zriq.InvalidArgumentError, match=words):
            zriq.measure(inputs[0], **kwargs)
