"""The examples run from a clone as the README says: measure_dask.py writes zriq's CSV byte for
byte on a local cluster (threads, processes) and through a scheduler's address;
measure_folder.py names its columns as zriq does."""
import csv
import os
import shutil
import subprocess
import sys

import pytest

import zriq

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
ZRIQ_CLI = os.environ.get("ZRIQ_CLI", "zriq")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Three charts (one in a sub-folder, one with a comma in its name), a file that is no
    picture and a hidden one."""
    d = tmp_path_factory.mktemp("photos")
    (d / "sub").mkdir()
    for i, name in enumerate(["a_blur0.4.bmp", "sub/b_blur1.0.png", "c d,e_blur1.6.bmp"]):
        zriq.render(width=1280, height=720, blur=0.4 + 0.6 * i, noise=1, seed=i + 1,
                    out=str(d / name))
    (d / "notes.jpg").write_text("not a picture")
    shutil.copy(d / "a_blur0.4.bmp", d / ".hidden.bmp")
    return str(d)


def example(name, *args, cwd=None):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(zriq.__file__))
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], env=env,
                          capture_output=True, timeout=240, cwd=cwd)


def zriq_csv(*args):
    p = subprocess.run([ZRIQ_CLI, "measure", "--csv", *args], capture_output=True, timeout=240)
    return p.stdout


@pytest.mark.parametrize("cluster", [[], ["--processes", "--workers", "2", "--threads", "1"]],
                         ids=["threads", "processes"])
def test_dask_example_writes_zriqs_csv(folder, tmp_path, cluster):
    out = tmp_path / "dask.csv"
    p = example("measure_dask.py", "-r", folder, "--out", str(out), *cluster)
    assert p.returncode == 0, p.stderr.decode()
    assert out.read_bytes() == zriq_csv("-r", folder)
    assert b"4 files: 3 measured, 1 not" in p.stderr
    assert sorted(os.listdir(tmp_path)) == ["dask.csv"]  # no temporary file left
    # Without -r the sub-folder is left out, as zriq leaves it; files and folders mix.
    p = example("measure_dask.py", folder, os.path.join(folder, "sub", "b_blur1.0.png"))
    assert p.stdout == zriq_csv(folder, os.path.join(folder, "sub", "b_blur1.0.png"))


def test_dask_example_on_a_scheduler_address(folder):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp://", host="127.0.0.1",
                                  dashboard_address=None) as cluster:
        p = example("measure_dask.py", "--scheduler", cluster.scheduler_address, folder)
    assert p.returncode == 0, p.stderr.decode()
    assert p.stdout == zriq_csv(folder)


def test_folder_example_names_columns_as_zriq(folder, tmp_path):
    out = tmp_path / "folder.csv"
    p = example("measure_folder.py", folder, "--csv", str(out), "--plot", str(tmp_path / "p.png"))
    assert p.returncode == 0, p.stderr.decode()
    mine = list(csv.DictReader(open(out, newline="")))
    theirs = {r["file"]: r for r in csv.DictReader(zriq_csv(folder).decode().splitlines())}
    assert set(mine[0]) <= set(next(iter(theirs.values())))
    for row in mine:
        for key, value in row.items():
            assert theirs[row["file"]][key] == value, (row["file"], key)
