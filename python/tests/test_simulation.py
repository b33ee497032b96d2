"""The stepwise Simulation: advancing in steps equals one run; a copy, a
pickled copy and a copy restored in another process go on as the original;
new parameters between advances; the groups' state."""

import copy
import pickle
import subprocess

import numpy as np
import pytest

import parochial_altruism as pa
from conftest import PYTHON

PARAMETERS = {"migration": 0.2, "group_size": 14, "delta_c": 2.0}


@pytest.mark.parametrize("steps", [[300], [100, 0, 200], [1] * 300, [7] * 42 + [6]],
                         ids=["one", "three", "single generations", "sevens"])
def test_advancing_in_steps_equals_one_run(steps):
    simulation = pa.Simulation(seed=77, **PARAMETERS)
    for k in steps:
        simulation.advance(k)
    run = pa.run(seed=77, generations=300, **PARAMETERS)
    assert simulation.generation == 300
    assert simulation.series.equals(run.series)
    assert (simulation.draws, simulation.state) == (run.draws, run.end_state)
    assert simulation.frequencies() == dict(run.series[["fA", "fP", "fPA"]].iloc[-1])


def test_copies_and_pickles_go_on_as_the_original():
    original = pa.Simulation(seed=31, **PARAMETERS).advance(150)
    twins = [copy.copy(original), copy.deepcopy(original), pickle.loads(pickle.dumps(original))]
    original.advance(150)
    for twin in twins:
        assert twin.generation == 150
        twin.advance(150)
        assert twin.series.equals(original.series)
        assert twin.groups().equals(original.groups())
        assert (twin.draws, twin.state, twin.seed, twin.parameters) == \
               (original.draws, original.state, original.seed, original.parameters)


def test_a_simulation_pickled_here_goes_on_in_another_process(tmp_path):
    simulation = pa.Simulation(seed=5, **PARAMETERS).advance(120).set(migration=0.45)
    (tmp_path / "simulation.pickle").write_bytes(pickle.dumps(simulation))
    script = (
        "import pickle, parochial_altruism as pa\n"
        "s = pickle.load(open('simulation.pickle', 'rb'))\n"
        "s.advance(80)\n"
        "s.series.to_pickle('series.pickle')\n"
    )
    subprocess.run([PYTHON, "-c", script], cwd=tmp_path, check=True)
    simulation.advance(80)
    import pandas as pd

    assert pd.read_pickle(tmp_path / "series.pickle").equals(simulation.series)


def test_new_parameters_hold_for_the_generations_that_follow():
    base = pa.Simulation(seed=9, **PARAMETERS).advance(100)
    same, shifted = copy.deepcopy(base), copy.deepcopy(base)
    same.set(migration=PARAMETERS["migration"])
    shifted.set(migration=0.9, benefit=0.5)
    assert shifted.parameters == dict(base.parameters, migration=0.9, benefit=0.5)
    for s in (base, same, shifted):
        s.advance(100)
    assert same.series.equals(base.series)
    assert shifted.series.iloc[:100].equals(base.series.iloc[:100])
    assert not shifted.series.iloc[100:].equals(base.series.iloc[100:])
    restored = pickle.loads(pickle.dumps(shifted))
    assert restored.parameters == shifted.parameters
    assert restored.advance(10).series.equals(shifted.advance(10).series)


def test_the_groups_add_up_to_the_population():
    simulation = pa.Simulation(seed=2, groups=8, group_size=20).advance(50)
    groups = simulation.groups()
    assert list(groups.columns) == ["size", "A", "P", "PA"] and groups.index.name == "group"
    assert len(groups) == 8 and groups["size"].sum() == 160
    assert (groups.PA <= np.minimum(groups.A, groups.P)).all()
    assert ((groups.A + groups.P - groups.PA) <= groups["size"]).all()
    f = simulation.frequencies()
    for trait in ("A", "P", "PA"):
        assert groups[trait].sum() == round(f["f" + trait] * 160)


def test_an_arithmetic_error_ends_the_simulation_and_keeps_what_ran():
    simulation = pa.Simulation(seed=7, group_size=2, baseline=1, benefit=0, cost=2, exchange_benefit=0,
                               mutation=0.1)
    with pytest.raises(pa.RunError) as raised:
        simulation.advance(500)
    assert raised.value.run is simulation
    run = pa.run(seed=7, generations=500, group_size=2, baseline=1, benefit=0, cost=2, exchange_benefit=0,
                 mutation=0.1)
    assert simulation.status == run.status == "Floating point division by zero"
    assert simulation.series.equals(run.series) and simulation.generation == run.generations_run
    draws = simulation.draws
    with pytest.raises(pa.RunError, match="division by zero"):
        simulation.advance(1)
    assert simulation.draws == draws and simulation.generation == run.generations_run
    assert pickle.loads(pickle.dumps(simulation)).status == simulation.status


def test_series_handed_out_stay_as_they_were():
    simulation = pa.Simulation(seed=3).advance(10)
    early = simulation.series
    values = early.values.copy()
    simulation.advance(5000)  # the store grows, several times
    assert early.values.tolist() == values.tolist()
    assert simulation.series.iloc[:10].equals(early)
