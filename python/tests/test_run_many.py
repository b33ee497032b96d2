"""run_many: the same runs whatever the number of threads, on a dask
cluster or in a process pool, the same as the runs done one at a time with
the replicates' seeds, in input order; what it warns of."""

import concurrent.futures
import warnings

import pandas as pd
import pytest

import parochial_altruism as pa

SETS = [{"migration": 0.1}, {"migration": 0.4, "group_size": 12}, {"delta_c": 1.0, "generations": 150},
        # Pairs of an altruist and another member: an arithmetic error.
        {"group_size": 2, "baseline": 1, "benefit": 0, "cost": 2, "exchange_benefit": 0, "mutation": 0.1}]
REPLICATES = 3
GENERATIONS = 300


def quietly(call):
    """The call's result; the warnings of the failing set are no news here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return call()


@pytest.fixture(scope="module")
def by_jobs():
    return {jobs: quietly(lambda: pa.run_many(SETS, replicates=REPLICATES, generations=GENERATIONS, jobs=jobs,
                                              progress=False))
            for jobs in (1, 2, 5)}


def same_runs(a, b):
    assert a.series.equals(b.series)
    assert (a.seed, a.draws, a.end_state, a.status, a.generations_run, a.parameters) == \
           (b.seed, b.draws, b.end_state, b.status, b.generations_run, b.parameters)
    assert a.summary().equals(b.summary())


def same_sets(a, b):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        same_runs(x, y)
        assert x.provenance == y.provenance
    pd.testing.assert_frame_equal(a.table().drop(columns="seconds"), b.table().drop(columns="seconds"))


def test_the_runs_are_the_same_whatever_the_threads(by_jobs):
    assert len(by_jobs[1]) == len(SETS) * REPLICATES
    for jobs in (2, 5):
        same_sets(by_jobs[1], by_jobs[jobs])


@pytest.fixture(scope="module")
def cluster():
    import distributed  # Debian's python3-distributed, which scripts/install-deps.sh --tests installs
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


def test_a_dask_cluster_gives_the_runs_of_one_thread_in_input_order(by_jobs, cluster, capsys):
    """Two worker processes of a real LocalCluster: every run as jobs=1
    makes it, in input order, and the progress bar counts them all."""
    workers = cluster.run(lambda: __import__("os").getpid())
    assert len(set(workers.values())) == 2
    runs = quietly(lambda: pa.run_many(SETS, replicates=REPLICATES, generations=GENERATIONS, progress=True,
                                       executor=cluster.get_executor()))
    same_sets(by_jobs[1], runs)
    assert f"{len(runs)}/{len(runs)}" in capsys.readouterr().err


def test_a_process_pool_gives_the_same_runs(by_jobs):
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        runs = quietly(lambda: pa.run_many(SETS, replicates=REPLICATES, generations=GENERATIONS, progress=False,
                                           executor=pool, jobs=2))
    same_sets(by_jobs[1], runs)
    with pytest.raises(TypeError, match="concurrent.futures.Executor"):
        pa.run_many(SETS, generations=1, executor=object())


def test_failed_runs_are_warned_of(by_jobs):
    with pytest.warns(RuntimeWarning, match=r"3 runs ended with an arithmetic error \(run 0: Floating point "
                                            r"division by zero; .*\): .*see table\(\)'s status column"):
        pa.run_many(SETS[-1:] + SETS[:1], replicates=REPLICATES, generations=GENERATIONS, progress=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pa.run_many(SETS[:1], replicates=REPLICATES, generations=GENERATIONS, progress=False)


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
