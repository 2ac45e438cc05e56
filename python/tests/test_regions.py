"""zriq.measure(path, regions=...): the wedges read at regions given by hand."""
import json

import pytest

import zriq


@pytest.fixture(scope="module")
def chart(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("regions") / "chart.bmp")
    zriq.render(blur=1.2, out=path)
    return path


def regions_of(report):
    d = report.to_dict()
    regions = [{"group": w["group"], "wedge": w["wedge"], **w["region"]} for w in d["wedges"]]
    bar = {k: d["bar"][k] for k in ("left", "top", "width", "height")}
    return {"regions": regions, "bar": bar}


def test_given_regions_equal_the_located_ones(chart, tmp_path):
    located = zriq.measure(chart)
    given = regions_of(located)
    as_file = tmp_path / "r.json"
    as_file.write_text(json.dumps(given))
    for regions in (given, str(as_file)):
        report = zriq.measure(chart, regions=regions)
        d, expected = report.to_dict(), located.to_dict()
        assert d.pop("regions_given") is True
        assert "regions given" in d.pop("message")
        del expected["message"]
        assert d == expected
        assert report.values == located.values


@pytest.mark.parametrize(
    "edit, message",
    [
        (lambda d: d["regions"].pop(), "no region for group 2 wedge 1"),
        (lambda d: d["regions"][0].update(x=100000), "does not lie inside the image"),
        (lambda d: d["bar"].update(height=0), "height is 0"),
    ],
)
def test_bad_regions_raise(chart, edit, message):
    given = regions_of(zriq.measure(chart))
    edit(given)
    with pytest.raises(zriq.InvalidArgumentError, match=message):
        zriq.measure(chart, regions=given)
    with pytest.raises(zriq.InvalidArgumentError, match="path only"):
        zriq.measure(zriq.render()[0], regions=given)
