"""zriq measure's reports for hand-over: the HTML page (in headless Chromium), limits with
pass or fail and exit code 5, serials, lp/mm and the summary counts.

Pages are opened with Chromium when it is installed (Debian's chromium; CI installs it and
fails without it), offline: every host name fails to resolve and the proxy is a closed port.
"""
import base64
import csv
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
from html.parser import HTMLParser

import pytest
from PIL import Image

from test_zriq import PHOTO, run

PAGE_FROM_JSON = os.environ.get("PAGE_FROM_JSON", "")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "report_with_verdicts.json")
OK, USAGE, NO_CHART, FAILED, LIMITS = 0, 2, 3, 4, 5


@pytest.fixture(scope="module")
def charts(tmp_path_factory):
    d = tmp_path_factory.mktemp("charts")
    paths = []
    for i, blur in enumerate(["0.6", "1.2", "2.0"]):
        p = str(d / f"unit_SN{100 + i}.bmp")
        rc, _, err = run("render", p, "--blur", blur, "--seed", str(i + 1))
        assert rc == 0, err
        paths.append(p)
    return paths


def measure(*args):
    rc, out, err = run("measure", "--json", *args)
    return rc, json.loads(out), err


# ---- Chromium ----

def chromium():
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if exe:
        return exe
    if os.environ.get("CI") == "true":
        pytest.fail("chromium is not installed (CI installs it with tools/deps.sh ci)")
    pytest.skip("chromium is not installed (Debian: apt-get install chromium)")


def open_page(page, tmp_path, screenshot=None, size="1300,2400"):
    """The page's DOM after its script ran, and Chromium's log (console messages)."""
    exe = chromium()
    profile = tmp_path / "profile"
    args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            f"--user-data-dir={profile}", "--disable-background-networking",
            "--disable-component-update", "--host-resolver-rules=MAP * ~NOTFOUND",
            "--proxy-server=127.0.0.1:9", "--enable-logging=stderr", "--v=0",
            "--hide-scrollbars", f"--window-size={size}"]
    args += [f"--screenshot={screenshot}"] if screenshot else ["--dump-dom"]
    p = subprocess.run(args + ["file://" + os.path.abspath(page)], capture_output=True,
                       timeout=120)
    assert p.returncode == 0, p.stderr.decode(errors="replace")[-2000:]
    return p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


class Dom(HTMLParser):
    """Every element with its attributes and the text of the whole page."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.elements, self.text = [], []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))

    def handle_data(self, data):
        self.text.append(data)

    def all(self, tag, **attrs):
        return [a for t, a in self.elements
                if t == tag and all(a.get(k.rstrip("_").replace("_", "-")) == v
                                   for k, v in attrs.items())]


def assert_fetches_nothing(dom, log):
    """Every address in the DOM stays in the file; the policy forbids every load; Chromium
    refused nothing (so the page needed nothing it was refused)."""
    for tag, a in dom.elements:
        for key in ("src", "href", "xlink:href", "action", "poster", "srcset", "data"):
            if key in a:
                assert a[key].startswith(("data:", "#")), (tag, key, a[key][:80])
        assert "url(" not in a.get("style", ""), tag
    policy = dom.all("meta", http_equiv="Content-Security-Policy")
    assert len(policy) == 1
    assert "default-src 'none'" in policy[0]["content"]
    assert "violates" not in log and "Refused" not in log, log[-2000:]


def test_page_policy_names_the_hashes_of_its_style_and_script(tmp_path, charts):
    page = tmp_path / "p.html"
    rc, _, err = run("measure", "--html", str(page), *charts)
    assert rc == OK, err
    text = page.read_text()
    policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', text)[1]
    for tag, directive in (("style", "style-src"), ("script", "script-src")):
        body = re.findall(rf"<{tag}>(.*?)</{tag}>", text, re.S)
        assert len(body) == 1, tag
        digest = base64.b64encode(hashlib.sha256(body[0].encode()).digest()).decode()
        assert f"{directive} 'sha256-{digest}'" in policy, (tag, digest)
    assert "http://" not in text.replace('xmlns="http://www.w3.org/2000/svg"', "")
    assert "https://" not in text


def test_page_of_the_real_photograph(tmp_path):
    if not os.path.exists(PHOTO):
        if os.environ.get("CI") == "true":
            pytest.fail(f"missing {PHOTO}")
        pytest.skip(f"missing {PHOTO}")
    page = tmp_path / "photo.html"
    rc, doc, err = measure("--html", str(page), PHOTO)
    assert rc == OK, err
    dom_text, log = open_page(page, tmp_path)
    dom = Dom(dom_text)
    assert_fetches_nothing(dom, log)
    f = doc["files"][0]
    values = [c for c in dom.all("td") if c.get("class") == "n value"]
    assert len(values) == 3
    text = " ".join(dom.text)
    for g in ("upright", "quarter", "diagonal"):
        assert str(f["values"][g]) in text
    # Modulation limits in whole LW/PH cut off as the table, the CSV and the picture show them
    # (the photograph's upright limit is 1853.9: 1853, never 1854).
    limits = [g["modulation_limit"] for g in f["groups"] if g.get("modulation_limit")]
    assert limits
    for limit in limits:
        assert "modulation limit %d" % int(limit) in text
        if round(limit) != int(limit):
            assert "modulation limit %d" % round(limit) not in text
    # The frame line says "1 frame tried", never "1 frames tried" (as it stands: one frame).
    tried = f["frame"]["frames_tried"]
    assert ("%d frame tried" % tried if tried == 1 else "%d frames tried" % tried) in text
    curves = [w for w in f["wedges"] if w.get("modulation")]
    assert len(dom.all("svg", class_="modulation")) == len(curves)
    imgs = dom.all("img")
    assert len(imgs) == 1 and imgs[0]["src"].startswith("data:image/jpeg;base64,")
    picture = Image.open(io.BytesIO(base64.b64decode(imgs[0]["src"].split(",", 1)[1])))
    assert max(picture.size) <= 1600 and picture.size[0] / picture.size[1] == pytest.approx(
        f["width"] / f["height"], rel=0.01)
    # The picture holds the marks: strong colours on a gray photograph.
    px = picture.convert("RGB").getdata()
    assert sum(1 for p in px if max(p) - min(p) > 150) > 200
    shot = tmp_path / "photo.png"
    open_page(page, tmp_path, screenshot=shot)
    img = Image.open(shot).convert("L")
    assert img.size == (1300, 2400)
    lo, hi = img.getextrema()
    assert hi - lo > 100  # not a blank page


def test_page_of_a_batch_sorts_and_plots(tmp_path, charts):
    bad = tmp_path / "notes <b>.txt"
    bad.write_text("not a picture")
    page = tmp_path / "batch.html"
    rc, doc, err = measure("--html", str(page), *charts, str(bad))
    assert rc == 1, err  # the unreadable input's code
    dom_text, log = open_page(page, tmp_path)
    dom = Dom(dom_text)
    assert_fetches_nothing(dom, log)
    table = dom.all("table", id="summary")
    assert table and table[0].get("data-sortable") == "yes"  # the inline script ran
    assert len(dom.all("tr")) >= 5
    assert len(dom.all("section", class_="file")) == 4
    plot = dom.all("svg", id="batch-plot")
    assert len(plot) == 1
    series = [a for t, a in dom.elements if t == "path" and a.get("class", "").startswith("series")]
    assert len(series) >= 2
    # The file name is text, never markup.
    assert not dom.all("b")
    assert "notes <b>.txt" in " ".join(dom.text)
    cells = {c.get("data-v") for c in dom.all("td")}
    for f in doc["files"][:3]:
        for v in f["values"].values():
            if v is not None:
                assert str(v) in cells
    shot = tmp_path / "batch.png"
    open_page(page, tmp_path, screenshot=shot, size="1300,1400")
    assert Image.open(shot).convert("L").getextrema()[1] > 200


def test_page_draws_verdicts_curves_and_advice(tmp_path):
    """A saved report with every field the page draws: verdicts, modulation curves with the
    threshold and both limits, advice, a levelled frame, and markup in the names."""
    page = tmp_path / "fixture.html"
    p = subprocess.run([PAGE_FROM_JSON, FIXTURE, str(page)], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    dom_text, log = open_page(page, tmp_path)
    dom = Dom(dom_text)
    assert_fetches_nothing(dom, log)
    assert len(dom.all("svg", class_="modulation")) == 6
    assert len(dom.all("polyline", class_="curve")) == 6
    assert len(dom.all("line", class_="threshold")) == 6
    text = " ".join(dom.text)
    for word in ("confirmed", "disputed", "lower_bound", "not_measured", "lost_while_modulated",
                 "modulation limit 1363", "threshold 0.04", "levelled by -0.97",
                 "expose <about> one stop more", "Level the chart or camera"):
        assert word in text, word
    assert not dom.all("about") and not dom.all("b") and len(dom.all("script")) == 1
    red = [a for t, a in dom.elements if t == "line" and a.get("stroke") == "#d00"]
    assert len(red) == 6  # the text's reading in every curve


# ---- Limits ----

def limits_file(tmp_path, obj, name="limits.json"):
    p = tmp_path / name
    p.write_text(obj if isinstance(obj, str) else json.dumps(obj))
    return str(p)


def test_limits_pass_and_fail(tmp_path, charts):
    _, doc, _ = measure(charts[0])
    v = doc["files"][0]["values"]
    cases = [
        # limits, exit code, file pass, pass per group
        ({"min": {"upright": v["upright"]}}, OK, True, [True, True, True]),
        ({"min": {"upright": v["upright"] + 1}}, LIMITS, False, [False, True, True]),
        ({"max": v["quarter"] - 1}, LIMITS, False,
         [v[g] <= v["quarter"] - 1 for g in ("upright", "quarter", "diagonal")]),
        ({"min": 1, "max": 100000}, OK, True, [True, True, True]),
    ]
    for limits, code, passed, groups in cases:
        rc, d, err = measure("--limits", limits_file(tmp_path, limits), charts[0])
        f = d["files"][0]
        assert (rc, f["pass"], [g["pass"] for g in f["groups"]]) == (code, passed, groups), limits
        assert d["limits"] == limits and d["summary"]["passed"] == int(passed)
        assert bool(f["limit_failures"]) == (not passed)
    rc, out, err = run("measure", "--limits", limits_file(tmp_path, cases[1][0]), charts[0])
    assert rc == LIMITS and "limits: FAIL" in out and "below the minimum" in out
    # --strict's doubt about a value (6) ranks above a failed limit (5).
    confirmed = all(g.get("verdict") == "confirmed" for g in doc["files"][0]["groups"])
    rc, _, _ = run("measure", "--strict", "--limits", limits_file(tmp_path, cases[1][0]),
                   charts[0])
    assert rc == (LIMITS if confirmed else 6)
    assert "limits: 0 passed, 1 failed" not in err  # one file: no batch summary


def test_limits_in_a_batch_and_in_csv(tmp_path, charts):
    _, doc, _ = measure(*charts)
    ups = [f["values"]["upright"] for f in doc["files"]]
    lim = limits_file(tmp_path, {"min": {"upright": sorted(ups)[1]}, "serial_pattern": "SN([0-9]+)"})
    rc, d, err = measure("--limits", lim, *charts)
    assert rc == LIMITS, err
    assert [f["serial"] for f in d["files"]] == ["100", "101", "102"]
    assert [f["pass"] for f in d["files"]] == [u >= sorted(ups)[1] for u in ups]
    assert "limits: 2 passed, 1 failed" in err
    rc, out, _ = run("measure", "--csv", "--limits", lim, *charts)
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0][-5:] == ["serial", "upright_pass", "quarter_pass", "diagonal_pass", "pass"]
    assert [r[-1] for r in rows[1:]] == ["true" if u >= sorted(ups)[1] else "false" for u in ups]
    # A file without a chart fails its limits and its own, more serious, code wins.
    blank = tmp_path / "blank.png"
    Image.new("RGB", (800, 600), "white").save(blank)
    rc, d, _ = measure("--limits", lim, charts[0], str(blank))
    assert rc == NO_CHART and d["files"][1]["pass"] is False
    # --serial names the unit.
    rc, d, _ = measure("--limits", lim, "--serial", "A-7", charts[0])
    assert d["files"][0]["serial"] == "A-7"


def test_required_verdicts_from_a_saved_report(tmp_path):
    lim = limits_file(tmp_path, {"verdicts": {"upright": ["confirmed"],
                                              "quarter": ["confirmed", "lower_bound"],
                                              "diagonal": ["confirmed"]}})
    p = subprocess.run([PAGE_FROM_JSON, FIXTURE, str(tmp_path / "p.html"), lim],
                       capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    f = json.loads(p.stdout)["files"][0]
    assert [g["pass"] for g in f["groups"]] == [True, True, False]
    assert f["limit_failures"] == ["diagonal verdict disputed, not confirmed"]
    summary = json.loads(p.stdout)["summary"]
    assert summary["by_verdict"]["diagonal"] == {"disputed": 1}


LIMITS_ERRORS = [
    # name, file text, pattern of the message
    ("not JSON", "{min: 3", r"not valid JSON"),
    ("not an object", "[1, 2]", r"must be a JSON object"),
    ("unknown key", {"minimum": {"upright": 1}}, r'unknown key "minimum"'),
    ("unknown group", {"min": {"upright": 1, "diagnal": 2}}, r'"diagnal"'),
    ("negative", {"min": {"upright": -1}}, r"at least 0"),
    ("text", {"max": "900"}, r"number"),
    ("min above max", {"min": 900, "max": {"quarter": 800}}, r"minimum of quarter is above"),
    ("unknown verdict", {"verdicts": ["confirmd"]}, r"confirmd"),
    ("empty verdicts", {"verdicts": {"upright": []}}, r"one or more"),
    ("no limit", {"serial_pattern": "SN"}, r"no limit"),
    ("bad pattern", {"min": 1, "serial_pattern": "SN(["}, r"regular expression"),
    ("perl shorthand", {"min": 1, "serial_pattern": "SN(\\d+)"}, r"uses \\d.*\[0-9\]"),
    ("lp/mm without pitch", {"min_lp_mm": 20}, r"--pixel-pitch"),
]


@pytest.mark.parametrize("name,text,pattern", LIMITS_ERRORS, ids=[c[0] for c in LIMITS_ERRORS])
def test_limits_file_errors_are_usage_errors(tmp_path, charts, name, text, pattern):
    rc, out, err = run("measure", "--limits", limits_file(tmp_path, text), charts[0])
    assert rc == USAGE and out == ""
    assert re.search(pattern, err), err


def test_limits_file_missing_and_serial_without_limits(tmp_path, charts):
    rc, _, err = run("measure", "--limits", str(tmp_path / "none.json"), charts[0])
    assert rc == USAGE and "cannot read the limits file" in err
    rc, _, err = run("measure", "--serial", "X", charts[0])
    assert rc == USAGE and "limits" in err


# ---- Pixel pitch, summary counts ----

def test_pixel_pitch_gives_line_pairs_per_mm(tmp_path, charts):
    rc, d, _ = measure("--pixel-pitch", "4.3", charts[0])
    f = d["files"][0]
    mm = f["height"] * 4.3 / 1000
    assert f["picture_height_mm"] == pytest.approx(mm, abs=0.005)
    for g in f["groups"]:
        assert g["value_lp_mm"] == pytest.approx(g["value"] / 2 / mm, abs=0.005)
        assert f["values_lp_mm"][g["name"]] == g["value_lp_mm"]
    rc, out, _ = run("measure", "--csv", "--pixel-pitch", "4.3", charts[0])
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0][-3:] == ["upright_lp_mm", "quarter_lp_mm", "diagonal_lp_mm"]
    assert float(rows[1][-3]) == f["values_lp_mm"]["upright"]
    rc, out, _ = run("measure", "--pixel-pitch", "4.3", charts[0])
    assert re.search(r"lp/mm: upright \d+\.\d\d", out)
    lim = limits_file(tmp_path, {"min_lp_mm": {"upright": f["values_lp_mm"]["upright"] + 1}})
    rc, d, _ = measure("--pixel-pitch", "4.3", "--limits", lim, charts[0])
    assert rc == LIMITS and "lp/mm" in d["files"][0]["limit_failures"][0]
    rc, _, err = run("measure", "--pixel-pitch", "0", charts[0])
    assert rc == USAGE


def test_summary_counts_by_result_and_reason(tmp_path, charts):
    bad = tmp_path / "x.bmp"
    bad.write_bytes(b"BM")
    rc, d, _ = measure(charts[0], charts[1], str(bad))
    s = d["summary"]
    assert s["files"] == 3 and s["measured"] == 2
    assert s["by_result"] == {"measured": 2, "unreadable": 1}
    assert sum(s["by_reason"].values()) == 3 and s["by_reason"]["measured"] == 2


# ---- The page's file ----

def test_page_is_never_written_over_an_input_or_a_special_file(tmp_path, charts):
    before = open(charts[0], "rb").read()
    rc, _, err = run("measure", "--html", charts[0], charts[0])
    assert rc == USAGE and "input" in err
    assert open(charts[0], "rb").read() == before
    rc, _, err = run("measure", "--html", str(tmp_path), charts[0])
    assert rc == USAGE and "folder" in err
    rc, _, err = run("measure", "--html", "/dev/null", charts[0])
    assert rc == USAGE


def test_page_write_failure_leaves_nothing(tmp_path, charts):
    (tmp_path / "plain").write_text("a file, not a folder")
    for target, code in ((tmp_path / "missing" / "page.html", FAILED),
                         (tmp_path / "plain" / "page.html", USAGE)):
        rc, out, err = run("measure", "--html", str(target), charts[0])
        assert rc == code and "--html" in err, err
        assert ("measured" in out) == (code == FAILED)  # refused before measuring, or not
    assert sorted(os.listdir(tmp_path)) == ["plain"]


def test_page_through_a_symbolic_link_keeps_the_link(tmp_path, charts):
    target = tmp_path / "real.html"
    target.write_text("old")
    link = tmp_path / "link.html"
    link.symlink_to(target)
    rc, _, err = run("measure", "--html", str(link), charts[0])
    assert rc == USAGE and target.read_text() == "old"  # an existing file: only with --overwrite
    rc, _, err = run("measure", "--html", str(link), "--overwrite", charts[0])
    assert rc == OK, err
    assert link.is_symlink() and "<!DOCTYPE html>" in target.read_text()
    assert sorted(os.listdir(tmp_path)) == ["link.html", "real.html"]


def test_page_stays_utf8_with_names_that_are_not(tmp_path, charts):
    odd = os.path.join(os.fsencode(str(tmp_path)), b"unit \xff\xfe<i>.bmp")
    shutil.copy(charts[0], odd)
    page = tmp_path / "odd.html"
    p = subprocess.run([os.environ.get("ZRIQ", "zriq"), "measure", "--html", str(page), odd,
                        charts[1]], capture_output=True, timeout=300)
    assert p.returncode == OK, p.stderr
    text = page.read_bytes().decode("utf-8")  # strict: every byte is UTF-8
    assert "unit \ufffd\ufffd&lt;i&gt;.bmp" in text and "<i>" not in text
