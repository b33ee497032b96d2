"""Pickles and copies of every result: a Run, Runs, a Simulation, a Study
and a study's folder come back as they were, in this process and in
another; a pickle whose bytes were damaged is refused, and so is one made
anew with values that the package refuses, its digest recomputed."""

import copy
import hashlib
import pickle
import struct
import subprocess

import numpy as np
import pandas as pd
import pytest

import parochial_altruism as pa
from conftest import PYTHON


def same_run(a, b):
    assert a.series.equals(b.series)
    assert (a.seed, a.draws, a.end_state, a.status, a.generations_run, a.parameters, a.provenance, a.seconds) == \
           (b.seed, b.draws, b.end_state, b.status, b.generations_run, b.parameters, b.provenance, b.seconds)
    assert a.summary().equals(b.summary())


@pytest.fixture(scope="module")
def runs():
    sets = [{"migration": 0.1, "group_size": 12}, {"group_size": 2, "baseline": 1, "benefit": 0, "cost": 2,
                                                    "exchange_benefit": 0, "mutation": 0.1}]
    with pytest.warns(RuntimeWarning):
        return pa.run_many(sets, replicates=2, generations=300, record_every=7, progress=False)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    study = pa.Study(name="small", parameters={"migration": [0.1, 0.3]}, replicates=2, generations=60)
    return study.run(tmp_path_factory.mktemp("study") / "small", progress=False)


def test_every_result_comes_back_from_a_pickle_and_a_copy(runs, folder, tmp_path):
    run = pa.run(generations=120, migration=0.3)
    # The same pickle and file before its series was looked at and after
    # (when its arrays alone hold it).
    unseen, unseen_file = pickle.dumps(run), tmp_path / "unseen.nc"
    pa.Runs([run], [0], [0]).to_netcdf(unseen_file)
    run.series
    seen_file = tmp_path / "seen.nc"
    pa.Runs([run], [0], [0]).to_netcdf(seen_file)
    assert pickle.dumps(run) == unseen
    assert pa.open_series(seen_file).equals(pa.open_series(unseen_file))
    simulation = pa.Simulation(seed=4, group_size=9).advance(80).set(migration=0.4)
    for twin in (pickle.loads(pickle.dumps(run)), copy.copy(run), copy.deepcopy(run)):
        same_run(twin, run)
    for twin in (pickle.loads(pickle.dumps(runs)), copy.copy(runs), copy.deepcopy(runs)):
        assert isinstance(twin, pa.Runs) and len(twin) == len(runs)
        for a, b in zip(twin, runs):
            same_run(a, b)
        assert twin.table().equals(runs.table())
    for twin in (pickle.loads(pickle.dumps(simulation)), copy.deepcopy(simulation)):
        assert twin.series.equals(simulation.series) and twin.parameters == simulation.parameters
        assert twin.advance(40).series.equals(copy.deepcopy(simulation).advance(40).series)
    for twin in (pickle.loads(pickle.dumps(folder)), copy.copy(folder)):
        assert twin.path == folder.path and twin.runs.equals(folder.runs)
        assert twin.study.toml == folder.study.toml
    study = pickle.loads(pickle.dumps(folder.study))
    assert study.toml == folder.study.toml and study.design().equals(folder.study.design())


def test_results_pickled_here_are_the_same_in_another_process(tmp_path, runs):
    (tmp_path / "runs.pickle").write_bytes(pickle.dumps(runs))
    script = ("import pickle\n"
              "runs = pickle.load(open('runs.pickle', 'rb'))\n"
              "runs.series().to_pickle('series.pickle')\n"
              "runs.table().to_pickle('table.pickle')\n"
              "open('back.pickle', 'wb').write(pickle.dumps(runs[0]))\n")
    subprocess.run([PYTHON, "-c", script], cwd=tmp_path, check=True)
    assert pd.read_pickle(tmp_path / "series.pickle").equals(runs.series())
    assert pd.read_pickle(tmp_path / "table.pickle").equals(runs.table())
    same_run(pickle.loads((tmp_path / "back.pickle").read_bytes()), runs[0])


def states(runs, folder):
    """The state of each kind of result, and how to restore it."""
    simulation = pa.Simulation(seed=8, group_size=5).advance(20)
    return {
        "run": (runs[0]._result.__getstate__(), lambda s: pa._runs._restored_run(s)),
        "runs": (pa._core.pack_runs([r._result for r in runs[:2]], [0, 0], [0, 1]), pa._runs._restored_runs),
        "simulation": (simulation._core.__getstate__(), pa._simulation._restored_simulation),
        "study": (folder.study.__reduce__()[1][0], pa._studies._restored_study),
        "folder": (folder.__reduce__()[1][0], pa._studies._restored_folder),
    }


@pytest.mark.parametrize("kind", ["run", "runs", "simulation", "study", "folder"])
def test_a_pickle_with_any_byte_changed_is_refused(runs, folder, kind):
    state, restore = states(runs, folder)[kind]
    restore(state)  # the state as it is
    flips = range(len(state) * 8) if len(state) < 4000 else np.random.default_rng(1).choice(len(state) * 8, 4000)
    for bit in flips:
        damaged = bytearray(state)
        damaged[bit // 8] ^= 1 << (bit % 8)
        with pytest.raises(ValueError, match="not a pickled"):
            restore(bytes(damaged))
    for broken in (state[:-1], state + b"0", state[: len(state) // 2], b"", "text", None):
        with pytest.raises(ValueError, match="not a pickled"):
            restore(broken)


def fields(state, tag):
    """A pickled result's fields, as packing.h writes them: the tag and the
    version, then each field as its bytes; the digest left off."""
    body = state[:-64]
    assert body[8:8 + len(tag)] == tag
    return body


def redigest(body):
    return body + hashlib.sha256(body).hexdigest().encode()


def replace_text(body, old, new):
    """A text field (its length, then its bytes) replaced by another."""
    packed = struct.pack("<Q", len(old)) + old
    assert body.count(packed) == 1
    return body.replace(packed, struct.pack("<Q", len(new)) + new)


def fnv1a(data):
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return value


def test_a_pickle_made_anew_with_refused_values_is_refused():
    """The digest recomputed over values that no run or simulation may
    have: a chance above 1, which the window takes but a run refuses, and
    a negative number of generations."""
    run = pa.run(seed=3, generations=40)
    body = fields(run._result.__getstate__(), b"parochial_altruism.Run")
    pa._runs._restored_run(redigest(body))  # made anew as it was: accepted
    for old, new, message in ((b"0.005", b"1.5", "--mutation: Mutation must be from 0 to 1!"),
                              (b"40", b"-1", "--generations: Generations must be at least 0!")):
        with pytest.raises(ValueError, match=f"not a pickled run: a parameter refused: {message}"):
            pa._runs._restored_run(redigest(replace_text(body, old, new)))
    # A series that another run kept.
    other = fields(pa.run(seed=4, generations=40)._result.__getstate__(), b"parochial_altruism.Run")
    with pytest.raises(ValueError, match="not a pickled run"):
        pa._runs._restored_run(redigest(body[:body.index(b"PASERIES") - 8] + other[other.index(b"PASERIES") - 8:]))

    simulation = pa.Simulation(seed=3).advance(10)
    body = fields(simulation._core.__getstate__(), b"parochial_altruism.Simulation")
    start = body.index(b"PASIM") - 8 if b"PASIM" in body else None
    (length,) = struct.unpack("<Q", body[start:start + 8])
    saved = body[start + 8:start + 8 + length]
    # The saved simulation's own checksum, recomputed too (simulation.cpp).
    changed = saved[:-8].replace(b"\x05" + b"0.005", b"\x03" + b"1.5")
    assert changed != saved[:-8]
    changed += struct.pack("<Q", fnv1a(changed))
    forged = body[:start] + struct.pack("<Q", len(changed)) + changed + body[start + 8 + length:]
    with pytest.raises(ValueError, match="not a pickled simulation: a parameter refused: --mutation"):
        pa._simulation._restored_simulation(redigest(forged))
