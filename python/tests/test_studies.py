"""Studies from Python and the study command: the same files, byte for
byte but for the timings; a study begun by one and resumed by the other;
run_many's table against runs.csv; study folders opened with pandas and
xarray."""

import csv
import math
import os
import re
import signal
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import parochial_altruism as pa
from conftest import python_child, run_study_command

STUDY_TOML = """\
name = "shift"
generations = 300
replicates = 3
summary-from = 100
logs = "all"

[parameters]
migration = [0.1, 0.3]
group-size = 12
delta-c = { from = 1.0, to = 2.0, step = 1.0 }
"""

# The same study from Python values.
STUDY = dict(name="shift", generations=300, replicates=3, summary_from=100, logs="all",
             parameters={"migration": [0.1, 0.3], "group_size": 12, "delta_c": {"from": 1.0, "to": 2.0, "step": 1.0}})


def folder_files(folder):
    """Every file of a study's folder by its path, with the timings taken
    out: the last field, `seconds`, of runs.csv and of the runs' records."""
    files = {}
    for path in sorted(Path(folder).rglob("*")):
        if path.is_dir():
            continue
        data = path.read_bytes()
        if path.suffix == ".csv" and data.split(b"\n", 1)[0].endswith(b",seconds"):
            data = b"\n".join(line.rsplit(b",", 1)[0] for line in data.split(b"\n"))
        files[str(path.relative_to(folder))] = data
    return files


@pytest.fixture
def study_file(tmp_path):
    path = tmp_path / "shift.toml"
    path.write_text(STUDY_TOML)
    return path


@pytest.fixture
def command_folder(tmp_path, study_file):
    done = run_study_command("run", str(study_file), "--out", str(tmp_path / "command"), "--jobs", "2")
    assert done.returncode == 0, done.stderr
    return tmp_path / "command"


def test_study_run_writes_the_study_commands_files(tmp_path, study_file, command_folder):
    opened = pa.Study.from_toml(study_file).run(tmp_path / "python", jobs=1, progress=False)
    expected = folder_files(command_folder)
    assert any(name.startswith("figures/") for name in expected)
    assert len([n for n in expected if n.startswith("runs/run-")]) == 3 * 12  # record, log, series
    assert folder_files(tmp_path / "python") == expected
    assert isinstance(opened, pa.StudyFolder) and len(opened.runs) == 12


def test_a_study_from_python_values_is_the_study_files(study_file, command_folder):
    from_values, from_file = pa.Study(**STUDY), pa.Study.from_toml(study_file)
    assert from_values.toml == from_file.toml == (command_folder / "study.toml").read_text()
    assert (from_values.points, from_values.runs, from_values.swept) == (4, 12, ["migration", "delta_c"])
    design = from_values.design()
    runs = pa.open_study(command_folder).runs
    columns = ["run", "point", "replicate", "start_state"] + list(pa.DEFAULTS)
    pd.testing.assert_frame_equal(design[columns], runs[columns], check_dtype=False)


def test_a_latin_hypercube_from_python_values():
    text = pa.Study(parameters={"migration": {"from": 0.0, "to": 0.5}, "group_size": {"from": 5, "to": 40}},
                    sampling={"method": "latin-hypercube", "points": 7, "seed": 3}, generations=10)
    design = text.design()
    assert len(design) == 7 and design.group_size.between(5, 40).all()
    assert "method = \"latin-hypercube\"" in text.toml


@pytest.mark.parametrize("arguments,message", [
    (dict(replicates=0), "Study: replicates: expected an integer from 1 to"),
    (dict(parameters={"migraton": 0.1}), "Study: unknown parameter 'migraton'; the parameters are:"),
    (dict(parameters={"migration": [0.1, 1.5]}), "Study: migration: expected a number from 0 to 1, found 1.5"),
    (dict(parameters={"group_size": 60}), "Study: group-size = 60: --group-size: Group size cannot be greater"),
    (dict(generations=0), "Study: generations: expected an integer of at least 1, found 0"),
    (dict(colour="red"), "Study: unknown key 'colour'; the keys are:"),
    (dict(name="a b"), "Study: name: expected a name of letters"),
])
def test_a_refused_study_gives_the_study_files_message(arguments, message):
    with pytest.raises(pa.StudyError) as raised:
        pa.Study(**dict(dict(generations=10), **arguments))
    assert str(raised.value).startswith(message) and isinstance(raised.value, ValueError)


def test_a_study_file_is_refused_with_its_place(tmp_path):
    path = tmp_path / "bad.toml"
    path.write_text('name = "bad"\nreplicates = -1\n')
    with pytest.raises(pa.StudyError, match=r"bad.toml:2:14: replicates"):
        pa.Study.from_toml(path)


def test_run_many_gives_runs_csv(command_folder):
    study = pa.open_study(command_folder)
    sets = [{"migration": m, "group_size": 12, "delta_c": d} for m in (0.1, 0.3) for d in (1.0, 2.0)]
    runs = pa.run_many(sets, replicates=3, generations=300, progress=False)
    table = runs.table()
    expected = study.runs
    columns = [c for c in expected.columns if c not in ("key", "seconds")]
    # Both windows: runs.csv's summary-from, and the default of half the run.
    for k, run in enumerate(runs):
        for name, value in run.summary(from_generation=100).items():
            assert value == expected[name][k] or (isinstance(value, float) and math.isnan(value)
                                                  and math.isnan(expected[name][k])), name
    default = pa.Study(**dict(STUDY, summary_from=None)).run(command_folder.parent / "default", progress=False).runs
    # The same values with the same dtypes: the two frames are equal.
    pd.testing.assert_frame_equal(table[columns], default[columns])
    assert table[columns].equals(default[columns])


def test_open_study_reads_every_number_back_exactly(command_folder):
    study = pa.open_study(command_folder)
    with open(command_folder / "points.csv") as f:
        rows = list(csv.DictReader(f))
    for name in ("mean_fPA", "mean_fPA_se", "mean_wars", "final_fA", "migration"):
        assert [float(row[name]) for row in rows] == study.points[name].tolist()
    assert study.runs.key.str.len().eq(16).all()
    assert study.study.name == "shift"
    assert list(study.overlaps.columns) == ["replicate_a", "replicate_b", "shared_draws"]


def test_open_study_before_the_tables_says_so(tmp_path, study_file):
    child = python_child(f"import parochial_altruism as pa\npa.Study.from_toml({str(study_file)!r}).run("
                         f"{str(tmp_path / 'half')!r}, jobs=1)")
    child.wait()
    os.remove(tmp_path / "half" / "runs.csv")
    with pytest.raises(FileNotFoundError, match="tables have not been written"):
        pa.open_study(tmp_path / "half").runs
    with pytest.raises(pa.StudyError, match="holds no study"):
        pa.open_study(tmp_path)


def test_open_study_reads_the_commands_series(command_folder):
    """The study command's series.nc, opened with the fractions: each run's
    series is that of the same run made from Python (pa.run, and run_many
    of the study's points), the same values to the last bit, and its
    per-run values are runs.csv's."""
    opened = pa.open_study(command_folder)
    series, table = opened.series, opened.runs
    assert series.sizes == {"run": 12, "generation": 300}
    assert series.attrs["title"] == "shift"
    assert series.start_state.values.tolist() == table.start_state.tolist()
    assert series.migration.values.tolist() == table.migration.tolist()
    names = [name for name in pa.DEFAULTS if name != "generations"]
    firsts = table[table.replicate == 0].sort_values("point")
    many = pa.run_many([{name: row[name] for name in names} for _, row in firsts.iterrows()],
                       replicates=3, generations=300, progress=False)
    in_memory = many.series()
    columns = ["fA", "fP", "fPA", "A", "P", "PA", "wars"]
    for k, row in table.iterrows():
        run = pa.run(seed=int(row.start_state), generations=300, **{name: row[name] for name in names})
        assert series.members.values[k] == row.groups * row.group_size == run.series.members.iloc[0]
        from_study = series.isel(run=k).to_dataframe()
        # Bit for bit: the same bytes, not merely values that compare equal.
        for name in columns:
            assert from_study[name].to_numpy().astype(run.series[name].dtype).tobytes() == \
                run.series[name].to_numpy().tobytes(), name
        alike = many[(row.point * 3) + row.replicate]
        assert alike.series.equals(run.series)
        assert in_memory.loc[(row.point * 3) + row.replicate].equals(run.series)


def test_runs_to_netcdf_in_a_studys_layout(tmp_path):
    """Runs.to_netcdf writes a study's layout, opened with the fractions; a
    run that ended early is padded."""
    sets = [{"migration": m, "group_size": 12, "delta_c": d} for m in (0.1, 0.3) for d in (1.0, 2.0)]
    sets.append({"group_size": 2, "baseline": 1, "benefit": 0, "cost": 2, "exchange_benefit": 0, "mutation": 0.1})
    runs = pa.run_many(sets, replicates=3, generations=300, record_every=7, progress=False)
    runs.to_netcdf(tmp_path / "series.nc", title="shift")
    series = pa.open_series(tmp_path / "series.nc")
    assert series.sizes == {"run": 15, "generation": len(runs[0].series)}
    assert series.generation.values.tolist() == runs[0].series.index.tolist()
    assert series.attrs["title"] == "shift"
    assert series.status.values.tolist() == [r.status for r in runs]
    assert series.start_state.values.tolist() == [r.seed for r in runs]
    assert series.migration.values.tolist() == [r.parameters["migration"] for r in runs]
    for k, run in enumerate(runs):
        kept = len(run.series)
        members = run.parameters["groups"] * run.parameters["group_size"]
        for trait in ("A", "P", "PA"):
            fraction = run.series["f" + trait].to_numpy()
            counts = series[trait].isel(run=k).values
            assert counts[:kept].tolist() == np.round(fraction * members).tolist()
            assert np.isnan(counts[kept:]).all()
            assert [f"{v:g}" for v in series["f" + trait].isel(run=k).values[:kept]] == [f"{v:g}" for v in fraction]
        assert series.wars.isel(run=k).values[:kept].tolist() == run.series.wars.tolist()
    assert len(runs[-1].series) < series.sizes["generation"]



@pytest.mark.parametrize("make, refusal", [
    (lambda p: os.mkfifo(p), "it is a FIFO (a named pipe), not a regular file"),
    (lambda p: p.mkdir(), "it is a folder, not a file"),
    (lambda p: (os.mkfifo(p.with_name("fifo")), p.symlink_to("fifo")), "it is a FIFO (a named pipe), not a regular file"),
    (lambda p: (p.with_name("earlier.nc").write_text("earlier"), p.symlink_to("earlier.nc")), None),
    (lambda p: p.symlink_to("made.nc"), None),
], ids=["fifo", "folder", "link to a fifo", "link to a file", "link to none yet"])
def test_runs_to_netcdf_refuses_what_is_not_a_file_and_follows_links(tmp_path, make, refusal):
    """to_netcdf never replaces a FIFO, a folder or a device with a file: it
    refuses them with OSError and leaves them; a symbolic link stays, and
    the file it names is written."""
    path = tmp_path / "series.nc"
    make(path)
    before = os.lstat(path).st_mode
    runs = pa.run_many([{}], replicates=1, generations=20, progress=False)
    if refusal is not None:
        with pytest.raises(OSError, match=re.escape(refusal)):
            runs.to_netcdf(path)
    else:
        runs.to_netcdf(path)
        assert pa.open_series(path).sizes["run"] == 1
        assert path.resolve().is_file() and path.resolve().read_bytes()[:4] == b"\x89HDF"
    assert os.lstat(path).st_mode == before
    assert [p.name for p in tmp_path.iterdir() if ".tmp-" in p.name] == []

def records(folder):
    return sorted((Path(folder) / "runs").glob("run-*.csv"))


LONG_TOML = """\
name = "long"
generations = 3000
replicates = 4
[parameters]
migration = [0.1, 0.2]
"""


def test_a_study_killed_in_python_is_resumed_by_the_command(tmp_path):
    (tmp_path / "long.toml").write_text(LONG_TOML)
    fresh = run_study_command("run", str(tmp_path / "long.toml"), "--out", str(tmp_path / "fresh"), "--jobs", "2")
    assert fresh.returncode == 0, fresh.stderr
    child = python_child(f"import parochial_altruism as pa\n"
                         f"pa.Study.from_toml({str(tmp_path / 'long.toml')!r}).run({str(tmp_path / 'killed')!r}, "
                         f"jobs=1, progress=False)")
    deadline = time.monotonic() + 60
    while len(records(tmp_path / "killed")) < 2 and time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.01)
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert 2 <= len(records(tmp_path / "killed")) < 8
    resumed = run_study_command("run", str(tmp_path / "long.toml"), "--out", str(tmp_path / "killed"))
    assert resumed.returncode == 0, resumed.stderr
    assert folder_files(tmp_path / "killed") == folder_files(tmp_path / "fresh")


def test_a_study_interrupted_in_the_command_is_resumed_in_python(tmp_path):
    (tmp_path / "long.toml").write_text(LONG_TOML)
    fresh = pa.Study.from_toml(tmp_path / "long.toml").run(tmp_path / "fresh", progress=False)
    import subprocess

    from conftest import STUDY

    command = subprocess.Popen([STUDY, "run", str(tmp_path / "long.toml"), "--out", str(tmp_path / "stopped"),
                                "--jobs", "1"], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while len(records(tmp_path / "stopped")) < 2 and time.monotonic() < deadline and command.poll() is None:
        time.sleep(0.01)
    command.send_signal(signal.SIGINT)
    assert command.wait() == 130, command.stderr.read()
    assert 2 <= len(records(tmp_path / "stopped")) < 8
    resumed = pa.Study.from_toml(tmp_path / "long.toml").run(tmp_path / "stopped", progress=False)
    assert folder_files(tmp_path / "stopped") == folder_files(fresh.path)
    assert len(resumed.runs) == 8


def test_failed_runs_are_reported_and_kept(tmp_path):
    study = pa.Study(name="cancelling", generations=500, replicates=2,
                     parameters={"group_size": 2, "baseline": 1, "benefit": 0, "cost": 2, "exchange_benefit": 0,
                                 "mutation": [0.1, 0.2]})
    with pytest.warns(RuntimeWarning, match="4 runs ended with an arithmetic error"):
        folder = study.run(tmp_path / "cancelling", progress=False)
    assert (folder.runs.status == "Floating point division by zero").all()


# A damaged table: (how runs.csv is changed, the line the message names).
DAMAGED = {
    "cut mid-row": (lambda data: data[:data.rindex(b"\n", 0, -1) + 9], 13),
    "cut before the header ends": (lambda data: data[:20], 1),
    "not UTF-8": (lambda data: data.replace(b",done,", b",d\xffne,", 1), 2),
    "not CSV": (lambda data: data[:data.index(b"\n") + 1] + b'1,2"3\n' + data[data.index(b"\n") + 1:], 2),
    "a quote never closed": (lambda data: data + b'1,"2\n3,4\n', 16),
    "garbage": (lambda data: bytes(range(256)) * 4, 2),
    "a row too short": (lambda data: data[:data.index(b"\n") + 1] + b"0,1,2\n" + data[data.index(b"\n") + 1:], 2),
    "no number": (lambda data: data[:data.index(b"\n") + 1] + b"x" + data[data.index(b"\n") + 2:], 2),
}


@pytest.mark.parametrize("damage", DAMAGED, ids=list(DAMAGED))
def test_a_table_cut_short_or_not_csv_or_not_utf8_is_refused_naming_the_file_and_the_line(command_folder, damage):
    change, line = DAMAGED[damage]
    path = command_folder / "runs.csv"
    path.write_bytes(change(path.read_bytes()))
    with pytest.raises(pa.StudyError) as refused:
        pa.open_study(command_folder).runs
    assert re.match(f"{re.escape(str(path))}: (CSV )?line {line}: ", str(refused.value)), str(refused.value)
    if damage == "not UTF-8":
        assert str(refused.value).endswith("status: not UTF-8 text")


def test_runs_of_different_lengths_go_to_netcdf_each_on_its_own_grid(tmp_path, command_folder):
    """Runs that plan different numbers of generations, kept every 7th:
    each run's generations and values are its own, fills only past its
    end (a failed run's too), and the per-run variables are a study's."""
    sets = [{"generations": 300}, {"generations": 200, "migration": 0.3},
            {"generations": 250, "group_size": 2, "baseline": 1, "benefit": 0, "cost": 2, "exchange_benefit": 0,
             "mutation": 0.1}]
    with pytest.warns(RuntimeWarning, match="arithmetic error"):
        runs = pa.run_many(sets, replicates=2, record_every=7, progress=False)
    assert runs[4].failed and runs[4].generations_run < 250
    runs.to_netcdf(tmp_path / "s.nc")
    study = pa.open_study(command_folder).series
    for series in (pa.open_series(tmp_path / "s.nc"), runs.to_xarray()):
        assert series.sizes["run"] == 6
        for k, run in enumerate(runs):
            kept = len(run.series)
            row = series.isel(run=k)
            assert row.generation.values[:kept].tolist() == run.series.index.tolist()
            assert np.isnan(row.generation.values[kept:]).all()
            for name in ("fA", "fP", "fPA", "A", "P", "PA", "wars"):
                values = row[name].values
                assert values[:kept].astype(run.series[name].dtype).tobytes() == run.series[name].to_numpy().tobytes()
                assert np.isnan(values[kept:]).all()
        assert series.status.values.tolist() == [r.status for r in runs]
        assert series.generations.values.tolist() == [300, 300, 200, 200, 250, 250]
        per_run = [name for name, v in study.variables.items() if v.dims == ("run",)]
        assert [(name, series[name].attrs, series[name].dtype) for name in per_run] == \
               [(name, study[name].attrs, study[name].dtype) for name in per_run]
