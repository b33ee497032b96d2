"""pa.run against the batch command: the same log, byte for byte, and a
series that holds what the log prints, each fraction its count over the
members; runs that go on with the stream; runs that end with an arithmetic
error; seeds drawn from the operating system; the series' arrays, new
frames over them at each access."""

import gc

import numpy as np
import pandas as pd
import pytest

import parochial_altruism as pa
from conftest import batch_log, log_lines

# "cancelling payoffs": pairs of an altruist (payoff 1 - 2) and another
# member (payoff 1) divide by zero after some generations.
CASES = {
    "defaults": (1, {"generations": 300}),
    "small groups, low migration": (123456789, {"generations": 500, "groups": 8, "group_size": 10,
                                                "migration": 0.05}),
    "costly altruism, rare encounters": (2147483646, {"generations": 400, "benefit": 0.1, "cost": 0.05,
                                                      "delta_c": 1.0, "kappa": 0.5, "mutation": 0.01}),
    "cancelling payoffs": (7, {"generations": 500, "group_size": 2, "baseline": 1, "benefit": 0, "cost": 2,
                               "exchange_benefit": 0, "mutation": 0.1}),
}


def expected_series(lines):
    """The log's lines as the series' text: %g of every number."""
    return [[g, a, p, pa_, w] for g, a, p, pa_, w in lines]


def series_text(series):
    return [[str(g), f"{a:g}", f"{p:g}", f"{q:g}", str(w)]
            for g, (a, p, q, w) in zip(series.index, series[["fA", "fP", "fPA", "wars"]].itertuples(index=False))]


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


@pytest.mark.parametrize("name", CASES)
def test_run_writes_the_batch_commands_log_and_its_series(tmp_path, name):
    seed, parameters = CASES[name]
    expected = batch_log(tmp_path, seed, parameters)
    run = pa.run(seed=seed, log=tmp_path / "python.log", **parameters)
    assert (tmp_path / "python.log").read_bytes() == expected
    lines = log_lines(expected)
    series = run.series
    assert series_text(series) == expected_series(lines)
    assert run.generations_run == len(lines)
    assert run.seed == seed
    assert list(series.columns) == ["fA", "fP", "fPA", "wars", "A", "P", "PA", "members"]
    assert series.index.name == "generation"
    # The counts are those the log's fractions stand for (six digits tell
    # every count of these populations apart), and each fraction is its
    # count over the members, to the last bit.
    members = parameters.get("groups", 20) * parameters.get("group_size", 26)
    assert (series.members == members).all() and run.members == members
    for k, trait in enumerate(("A", "P", "PA")):
        assert series[trait].tolist() == [round(float(line[1 + k]) * members) for line in lines]
        assert (bits(series["f" + trait]) == bits(series[trait].to_numpy() / members)).all()
    if name == "cancelling payoffs":
        assert run.status == "Floating point division by zero"
        assert 0 < run.generations_run < parameters["generations"]
        assert run.failed
    else:
        assert run.status == "done" and not run.failed


@pytest.mark.parametrize("every", [1, 7, 100, 1000])
def test_a_coarser_series_keeps_every_kth_generation_and_the_last(every):
    full = pa.run(seed=99, generations=250).series
    coarse = pa.run(seed=99, generations=250, record_every=every).series
    kept = sorted(set(range(0, 250, every)) | {249})
    assert coarse.index.tolist() == kept
    assert coarse.equals(full.loc[kept])


def test_runs_go_on_with_the_stream_as_the_batch_commands_runs_do(tmp_path):
    parameters = {"generations": 200, "migration": 0.3}
    first = pa.run(seed=5, log=tmp_path / "1.log", **parameters)
    second = pa.run(seed=first.end_state, log=tmp_path / "2.log", **parameters)
    together = (tmp_path / "1.log").read_bytes() + (tmp_path / "2.log").read_bytes()
    assert together == batch_log(tmp_path, 5, parameters, runs=2)
    assert first.draws > 0 and second.draws > 0


def test_errors_raise_gives_the_run_with_what_ran():
    seed, parameters = CASES["cancelling payoffs"]
    stored = pa.run(seed=seed, **parameters)
    with pytest.raises(pa.RunError) as raised:
        pa.run(seed=seed, errors="raise", **parameters)
    failed = raised.value.run
    assert isinstance(raised.value, ArithmeticError)
    assert failed.status == stored.status == "Floating point division by zero"
    assert failed.series.equals(stored.series) and len(failed.series) == failed.generations_run
    assert str(failed.generations_run) in str(raised.value)


def test_the_summary_over_any_window_whatever_the_series_keeps():
    coarse = pa.run(seed=3, generations=100, record_every=10)
    full = pa.run(seed=3, generations=100)
    assert isinstance(full.summary(), pd.Series)
    assert coarse.summary()["generations_run"] == 100
    assert full.summary().equals(coarse.summary())  # the default window: half the run
    for first in (0, 10, 90, 99):
        window = coarse.summary(from_generation=first)
        assert window.equals(full.summary(from_generation=first))
        assert window["mean_fA"] == pytest.approx(full.series.fA.iloc[first:].mean(), rel=1e-12)
        assert window["war_share"] == (full.series.wars.iloc[first:] > 0).mean()
    assert full.summary(from_generation=50).equals(full.summary())
    with pytest.raises(ValueError, match="from_generation"):
        full.summary(from_generation=100)
    with pytest.raises(TypeError, match="from_generation must be an int"):
        full.summary(from_generation=10.0)


def test_the_series_arrays_are_the_engines_read_only_and_outlive_the_run():
    run = pa.run(seed=11, generations=3000)
    series = run.series
    _, fractions, integers = run._result.arrays()
    columns = {name: series[name].values for name in series.columns}
    for k, name in enumerate(["fA", "fP", "fPA"]):
        assert np.shares_memory(columns[name], fractions[k])
    for k, name in enumerate(["wars", "A", "P", "PA", "members"]):
        assert np.shares_memory(columns[name], integers[k])
    expected = {name: values.copy() for name, values in columns.items()}
    del run, series, fractions, integers
    gc.collect()
    # Memory churned: the freed memory of a dropped store would be reused.
    others = [pa.run(seed=s, generations=3000) for s in (12, 13, 14)]
    for name, values in columns.items():
        assert not values.flags.writeable
        np.testing.assert_array_equal(values, expected[name])
        with pytest.raises(ValueError):
            values[0] = 1
        with pytest.raises(ValueError):
            values.flags.writeable = True
    with pytest.raises(ValueError, match="read-only"):
        others[0].series.loc[0, "fA"] = 0.5


def test_a_series_is_a_new_frame_at_each_access_and_editing_one_changes_nothing_else():
    runs = pa.run_many([{"migration": 0.2}, {"migration": 0.4}], replicates=2, generations=200, progress=False)
    simulation = pa.Simulation(seed=4).advance(200)
    before = (runs.table().drop(columns="seconds"), runs.series(), runs[0].summary(), simulation.series)
    for owner in (runs[0], simulation):
        original = owner.series.copy()
        edited = owner.series
        assert owner.series is not edited
        edited["high"] = edited.fPA > 0.5
        edited["fA"] = -1.0
        edited.drop(columns="wars", inplace=True)
        assert owner.series.equals(original) and list(owner.series.columns) == list(original.columns)
        with pytest.raises(ValueError, match="read-only"):
            owner.series.loc[0, "A"] = 3
    table, long, summary, stepped = before
    assert runs.table().drop(columns="seconds").equals(table)
    assert runs.series().equals(long) and list(runs.series().columns) == list(long.columns)
    assert runs[0].summary().equals(summary)
    assert simulation.series.equals(stepped)


def test_seed_none_draws_a_fresh_start_state_that_redoes_the_run():
    runs = [pa.run(generations=30) for _ in range(10)]
    seeds = [r.seed for r in runs]
    assert len(set(seeds)) == 10 and all(1 <= s <= 2**31 - 2 for s in seeds)
    for r in runs[:3]:
        assert r.provenance["seed"] == r.seed and r.provenance["seed_origin"] == "entropy"
        again = pa.run(seed=r.seed, generations=30)
        assert again.series.equals(r.series) and again.provenance["seed_origin"] == "given"
    simulations = [pa.Simulation() for _ in range(5)]
    assert len({s.seed for s in simulations}) == 5
    assert simulations[0].provenance["seed_origin"] == "entropy"
    first = pa.Simulation(seed=simulations[0].seed).advance(20)
    assert first.series.equals(simulations[0].advance(20).series)
    # seed=1 is the desktop program's first run, and the batch command's default.
    assert pa.run(seed=1, generations=30).provenance["seed_origin"] == "given"
