"""Ctrl-C (SIGINT) in a Python process inside a long call: every run stops
at the end of its generation and KeyboardInterrupt is raised within 0.2 s;
what a call leaves behind is whole."""

import fcntl
import os
import signal
import time
from pathlib import Path

import pytest

from conftest import python_child

# In the sanitizer build (PA_SANITIZED set) everything takes several times
# as long: the waits and the bound are stretched by as much.
SLOWER = 5 if os.environ.get("PA_SANITIZED") else 1
BOUND = 0.2 * SLOWER  # seconds from the signal to the exception

PROLOGUE = """\
import sys, time
import parochial_altruism as pa
def report(*values):
    print(*values, flush=True)
"""

CALLS = {
    "run": """
report("ready")
try:
    pa.run(generations=10**7, log="run.log")
    report("finished")
except KeyboardInterrupt:
    report("interrupted", time.monotonic())
""",
    "run_many": """
report("ready")
try:
    pa.run_many([{"migration": m} for m in (0.1, 0.2, 0.3)], replicates=2, generations=10**7, jobs=2)
    report("finished")
except KeyboardInterrupt:
    report("interrupted", time.monotonic())
""",
    "advance": """
s = pa.Simulation(seed=3)
report("ready")
try:
    s.advance(10**7)
    report("finished")
except KeyboardInterrupt:
    report("interrupted", time.monotonic())
    report("state", s.generation, len(s.series), s.status)
    report("after", s.advance(5).generation)
""",
    # The study's runs done, then run again: nothing to run, the tables and
    # figures written anew (about a second for its 2,020 runs).
    "tables": """
study = pa.Study(name="wide", generations=2, replicates=20, parameters={"migration": {"from": 0, "to": 1, "step": 0.01}})
study.run("study", progress=False)
report("ready")
try:
    study.run("study", progress=False)
    report("finished")
except KeyboardInterrupt:
    report("interrupted", time.monotonic())
""",
    "Study.run": """
study = pa.Study(name="long", generations=20000, replicates=6, parameters={"migration": [0.1, 0.3]})
report("ready")
try:
    study.run("study", jobs=2)
    report("finished")
except KeyboardInterrupt:
    report("interrupted", time.monotonic())
""",
}


def interrupt(tmp_path, call, wait=None, until=None):
    """Sends SIGINT `wait` seconds after the call began, or once
    `until(child)` returns; the delay to the exception and what followed."""
    child = python_child(PROLOGUE + CALLS[call], cwd=tmp_path)
    assert child.stdout.readline().strip() == "ready", child.stderr.read()
    if until:
        until(child)
    else:
        time.sleep(wait * SLOWER)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=30)
    except Exception:
        child.kill()
        raise
    lines = out.splitlines()
    assert lines and lines[0].startswith("interrupted"), (out, err)
    assert child.returncode == 0, err
    return float(lines[0].split()[1]) - sent, lines[1:]


@pytest.mark.parametrize("call", ["run", "run_many", "advance"])
def test_ctrl_c_stops_a_long_call_at_once(tmp_path, call):
    delay, rest = interrupt(tmp_path, call, wait=0.5)
    assert 0 <= delay < BOUND
    if call == "run":
        log = (tmp_path / "run.log").read_bytes()
        assert log.endswith(b"\n") and log.count(b"\n") > 100
        numbers = [line.split()[0] for line in log.decode().splitlines()[1:]]
        assert numbers == [str(g) for g in range(len(numbers))]
    if call == "advance":
        state = rest[0].split()
        assert state[0] == "state" and 0 < int(state[1]) == int(state[2]) < 10**7 and state[3] == "running"
        assert rest[1] == f"after {int(state[1]) + 5}"


def test_ctrl_c_in_a_study_keeps_the_runs_finished(tmp_path):
    def one_recorded(child):
        # However long a run takes here (a loaded machine, the sanitizers).
        deadline = time.monotonic() + 120
        while not list((tmp_path / "study" / "runs").glob("run-*.csv")) and time.monotonic() < deadline:
            time.sleep(0.01)

    delay, _ = interrupt(tmp_path, "Study.run", until=one_recorded)
    assert 0 <= delay < BOUND
    runs = Path(tmp_path / "study" / "runs")
    records = sorted(runs.glob("run-*.csv"))
    assert 1 <= len(records) < 12
    assert not [p for p in runs.iterdir() if p.name.startswith(".")], "temporary files left behind"
    assert not (tmp_path / "study" / "runs.csv").exists()


def test_ctrl_c_in_the_tables_leaves_them_as_they_were_and_the_next_tables_are_whole(tmp_path):
    def written(child):
        time.sleep(0.1 * SLOWER)
        before.update({p.name: (p.stat().st_ino, p.read_bytes()) for p in study.iterdir() if p.is_file()})

    study, before = tmp_path / "study", {}
    delay, _ = interrupt(tmp_path, "tables", until=written)
    assert 0 <= delay < BOUND
    assert {p.name: (p.stat().st_ino, p.read_bytes()) for p in study.iterdir() if p.is_file()} == before
    assert not [p for p in study.rglob(".*tmp*")], "temporary files left behind"
    done = python_child("import parochial_altruism as pa\nprint(len(pa.write_tables('study').runs))", cwd=tmp_path)
    out, err = done.communicate(timeout=60)
    assert out.split() == ["2020"], err


def test_ctrl_c_stops_the_wait_for_a_folders_lock(tmp_path):
    """Another command holds the study's folder: Study.run waits for it,
    saying so, and Ctrl-C ends the wait as it ends runs, with nothing run."""
    def waits(child):
        assert "waiting for another command that runs this study in study" in child.stderr.readline()

    (tmp_path / "study").mkdir()
    with open(tmp_path / "study" / ".run.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        delay, _ = interrupt(tmp_path, "Study.run", until=waits)
    assert 0 <= delay < BOUND
    assert not (tmp_path / "study" / "runs").exists()
