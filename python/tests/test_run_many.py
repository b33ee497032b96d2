"""run_many: the same runs whatever the number of threads, the same as the
runs done one at a time with the replicates' seeds, in input order."""

import numpy as np
import pandas as pd
import pytest

import parochial_altruism as pa

SETS = [{"migration": 0.1}, {"migration": 0.4, "group_size": 12}, {"delta_c": 1.0, "generations": 150},
        # Pairs of an altruist and another member: an arithmetic error.
        {"group_size": 2, "baseline": 1, "benefit": 0, "cost": 2, "exchange_benefit": 0, "mutation": 0.1}]
REPLICATES = 3
GENERATIONS = 300


@pytest.fixture(scope="module")
def by_jobs():
    return {jobs: pa.run_many(SETS, replicates=REPLICATES, generations=GENERATIONS, jobs=jobs, progress=False)
            for jobs in (1, 2, 5)}


def same_runs(a, b):
    assert a.series.equals(b.series)
    assert (a.seed, a.draws, a.end_state, a.status, a.generations_run, a.parameters) == \
           (b.seed, b.draws, b.end_state, b.status, b.generations_run, b.parameters)
    np.testing.assert_equal(a.summary(), b.summary())


def test_the_runs_are_the_same_whatever_the_threads(by_jobs):
    one = by_jobs[1]
    assert len(one) == len(SETS) * REPLICATES
    for jobs in (2, 5):
        for a, b in zip(one, by_jobs[jobs]):
            same_runs(a, b)
        pd.testing.assert_frame_equal(one.table().drop(columns="seconds"), by_jobs[jobs].table().drop(columns="seconds"))


def test_the_runs_are_those_done_one_at_a_time_in_input_order(by_jobs):
    seeds = pa.replicate_seeds(REPLICATES)
    runs = iter(by_jobs[2])
    for parameters in SETS:
        given = dict({"generations": GENERATIONS}, **parameters)
        for replicate in range(REPLICATES):
            alone = pa.run(seed=int(seeds[replicate]), **given)
            same_runs(next(runs), alone)


def test_the_table_is_shaped_like_runs_csv(by_jobs):
    table = by_jobs[2].table()
    assert list(table.columns[:6]) == ["run", "point", "replicate", "start_state", "draws", "end_state"]
    assert table.run.tolist() == list(range(len(SETS) * REPLICATES))
    assert table.point.tolist() == [p for p in range(len(SETS)) for _ in range(REPLICATES)]
    assert table.replicate.tolist() == list(range(REPLICATES)) * len(SETS)
    assert table.start_state.tolist() == [int(s) for s in pa.replicate_seeds(REPLICATES)] * len(SETS)
    assert (table.generations == [GENERATIONS] * 6 + [150] * 3 + [GENERATIONS] * 3).all()
    failed = table[table.point == 3]
    assert (failed.status == "Floating point division by zero").all()
    assert (failed.generations_run < GENERATIONS).all()
    assert (table[table.point < 3].status == "done").all()


def test_the_long_series_is_every_runs_series(by_jobs):
    runs = by_jobs[2]
    long = runs.series()
    assert long.index.names == ["run", "generation"]
    assert len(long) == sum(len(r.series) for r in runs)
    for k in (0, 7, 11):
        assert long.loc[k].equals(runs[k].series)


def test_replicate_seeds_are_a_function_of_the_replicate_alone():
    seeds = pa.replicate_seeds(64)
    assert seeds[0] == 1
    assert len(set(seeds.tolist())) == 64
    for n in (1, 2, 5, 33):
        assert pa.replicate_seeds(n).tolist() == seeds[:n].tolist()


def test_a_progress_bar_counts_the_runs(capsys):
    pa.run_many([{}, {}], replicates=2, generations=20, progress=True)
    assert "4/4" in capsys.readouterr().err
    pa.run_many([{}], generations=20, progress=False)
    assert capsys.readouterr().err == ""


def test_sets_from_a_data_frame():
    frame = pd.DataFrame({"migration": [0.1, 0.2], "group_size": [10, 12]})
    runs = pa.run_many(frame, generations=20, progress=False)
    assert [r.parameters["group_size"] for r in runs] == [10, 12]
    assert isinstance(runs[0].parameters["group_size"], int)
