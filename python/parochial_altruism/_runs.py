"""Runs: one with run(), many with run_many() (on threads, or on any
concurrent.futures executor), and their results as pandas and xarray
objects that pickle."""

import collections.abc
import concurrent.futures
import math
import os
import tempfile
import warnings

import numpy as np
import pandas as pd

from . import _core, _parameters, _paths, _progress, _tables
from ._errors import ParameterError, RunError

DONE = "done"
MAX_RUNS = 100_000_000  # as a study's
SUMMARIES = _tables.SUMMARIES
# The columns of a series, in order: the fractions, then the integers.
FRACTIONS = ("fA", "fP", "fPA")
INTEGERS = ("wars", "A", "P", "PA", "members")
SERIES_COLUMNS = FRACTIONS + INTEGERS
# A call of run_many on an executor is split into at most this many tasks.
MAX_TASKS = 256
# How often the wait for an executor's tasks looks for Ctrl-C and moves the
# progress bar, in seconds.
POLL = 0.05


def series_frame(arrays):
    """A run's series as a new DataFrame over the engine's read-only arrays,
    without a copy: indexed by ``generation``, with the columns of
    SERIES_COLUMNS."""
    generations, fractions, integers = arrays
    if generations is None:
        index = pd.RangeIndex(integers.shape[1], name="generation")
    else:
        index = pd.Index(generations, name="generation", copy=False)
    front = pd.DataFrame(fractions.T, columns=list(FRACTIONS), index=index, copy=False)
    back = pd.DataFrame(integers.T, columns=list(INTEGERS), index=index, copy=False)
    return pd.concat([front, back], axis=1, copy=False)


def _empty_series(index):
    columns = {name: pd.Series([], dtype=np.float64) for name in FRACTIONS}
    columns.update({name: pd.Series([], dtype=np.int32) for name in INTEGERS})
    return pd.DataFrame(columns, index=index)


class Run:
    """One run of the model, as the batch command makes it (see :func:`run`).

    A Run never changes: each attribute gives the same values every time,
    and ``series`` is a new DataFrame at each access, so that editing one
    changes nothing else. Runs pickle (for multiprocessing, joblib, dask)
    and copy; a pickle holds one digest of everything it restores, and a
    damaged or altered one is refused with ValueError.

    Attributes
    ----------
    series : pandas.DataFrame
        Indexed by ``generation``, at the generations kept (every
        ``record_every``-th and the last): ``fA``, ``fP`` and ``fPA``, the
        fractions of all agents that carry A, P and both; ``wars``, the
        groups that fought a war; and the counts they come from, ``A``,
        ``P``, ``PA`` and ``members`` (the population). Each fraction is
        its count divided by ``members``, the same value to the last bit as
        a study's series.nc gives. Its arrays are the engine's, read-only
        and shared without a copy: a value cannot be changed in place, but
        columns may be added or replaced.
    parameters : dict
        The run's parameters by keyword.
    seed : int
        The generator's state before the first draw: ``run(seed=r.seed,
        ...)`` makes the same run again.
    draws, end_state : int
        The draws the run took and the generator's state after the last;
        ``run(seed=r.end_state)`` goes on with the stream, as the desktop
        program's next run does.
    status : str
        ``"done"``, or the arithmetic error that ended the run.
    failed : bool
        Whether an arithmetic error ended the run.
    generations_run : int
        The generations completed.
    members : int
        The population: groups times group size.
    record_every : int
        The spacing of the generations kept.
    seconds : float
        How long the run took.
    provenance : dict
        The program's version and build, and the seed with where it came
        from (``"given"``, ``"entropy"`` for a seed drawn from the
        operating system, ``"replicate"`` for a replicate's start state).
    """

    __slots__ = ("_result", "__weakref__")

    def __init__(self, result):
        self._result = result

    @property
    def series(self):
        return series_frame(self._result.arrays())

    @property
    def parameters(self):
        return self._result.parameters()

    @property
    def seed(self):
        return self._result.seed

    @property
    def draws(self):
        return self._result.draws

    @property
    def end_state(self):
        return self._result.end_state

    @property
    def status(self):
        return self._result.status

    @property
    def failed(self):
        return self._result.status != DONE

    @property
    def generations_run(self):
        return self._result.generations_run

    @property
    def members(self):
        return self._result.members

    @property
    def record_every(self):
        return self._result.record_every

    @property
    def seconds(self):
        return self._result.seconds

    @property
    def provenance(self):
        return dict(_core.provenance(), package="parochial_altruism", seed=self.seed,
                    seed_origin=self._result.seed_origin)

    def summary(self, from_generation=None):
        """The summaries of the run, as a study's runs.csv has them.

        Parameters
        ----------
        from_generation : int, optional
            The first generation of the window that the means cover; by
            default half the run, as a study's ``summary-from``. Another
            window makes the run again to take its means (the series does
            not hold the log's fractions that they average), which takes as
            long as the run did; Ctrl-C stops it (KeyboardInterrupt).

        Returns
        -------
        pandas.Series
            ``status`` and ``generations_run``; the means over the window
            of the log's fractions fA, fP and fPA and of the groups at war
            (``mean_fA``, ``mean_fP``, ``mean_fPA``, ``mean_wars``); the
            share of its generations with a war (``war_share``); and the
            last generation's fractions (``final_fA``, ``final_fP``,
            ``final_fPA``). NaN where no generation counts. The values are
            runs.csv's to the last bit (the log's fractions, which may
            differ from ``series``' count over members in the last place).

        Raises
        ------
        ValueError
            For a first generation outside the run.
        """
        first = None if from_generation is None else _parameters.integer("from_generation", from_generation)
        return pd.Series(self._result.summary(first), dtype=object)

    def __reduce__(self):
        return _restored_run, (self._result.__getstate__(),)

    # A Run never changes, so a copy may share the engine's result.
    def __copy__(self):
        return Run(self._result)

    def __deepcopy__(self, memo):
        return Run(self._result)

    def __repr__(self):
        return (
            f"<Run seed={self.seed}: {self.generations_run} of {self._result.planned} generations, {self.status}>"
        )


def _restored_run(state):
    result = _core.RunResult.__new__(_core.RunResult)
    result.__setstate__(state)
    return Run(result)


def run(*, seed=None, generations=_parameters.DEFAULTS["generations"], record_every=1, log=None, errors="store",
        **parameters):
    given = _parameters.values(dict(parameters, generations=generations), "run")
    if not isinstance(errors, str) or errors not in ("store", "raise"):
        raise ValueError(f"errors must be 'store' or 'raise', not {errors!r}")
    every = _parameters.integer("record_every", record_every)
    log = None if log is None else _paths.encoded(log, "log")
    result = _core.run((given, *_parameters.seed(seed)), every, log)
    done = Run(result)
    if errors == "raise" and done.failed:
        raise RunError(f"the run ended at generation {done.generations_run}: {done.status}", done)
    return done


def replicate_seeds(n):
    """The start states of a study's first ``n`` replicates.

    Replicate r starts at the fraction v(r) of the generator's cycle, v
    being the base-2 radical inverse (0, 1/2, 1/4, 3/4, ...), so that the
    first n are spread evenly over it. Replicate 0 is state 1, the first
    run of the desktop program. Each is a function of its index alone.

    Parameters
    ----------
    n : int
        How many, from 0 to 2^30.

    Returns
    -------
    numpy.ndarray
        n int64 states; ``replicate_seeds(n)[r]`` is the same for every
        n > r.

    Examples
    --------
    >>> pa.replicate_seeds(3).tolist()
    [1, 1073741824, 536870912]
    """
    return _core.replicate_seeds(_parameters.integer("n", n))


class Runs(collections.abc.Sequence):
    """The runs of :func:`run_many`, in input order: for each parameter set,
    its replicates. A sequence of :class:`Run`, with tables of them all.

    Runs pickle and copy as a Run does, under one digest of everything.
    """

    def __init__(self, runs, points, replicates):
        self._runs = list(runs)
        self._points = [int(p) for p in points]
        self._replicates = [int(r) for r in replicates]
        if not len(self._runs) == len(self._points) == len(self._replicates):
            raise ValueError("one point and one replicate per run")

    def __getitem__(self, index):
        if isinstance(index, slice):
            return Runs(self._runs[index], self._points[index], self._replicates[index])
        return self._runs[index]

    def __len__(self):
        return len(self._runs)

    def __repr__(self):
        failed = sum(r.failed for r in self._runs)
        return f"<Runs: {len(self._runs)} runs" + (f", {failed} failed>" if failed else ">")

    def __reduce__(self):
        return _restored_runs, (_core.pack_runs([r._result for r in self._runs], self._points, self._replicates),)

    def __copy__(self):
        return Runs(self._runs, self._points, self._replicates)

    def __deepcopy__(self, memo):
        return self.__copy__()

    def table(self):
        """One row per run, as a study's runs.csv.

        Returns
        -------
        pandas.DataFrame
            The columns of runs.csv but ``key``, with the dtypes that
            :func:`open_study`'s ``runs`` has: ``run``, ``point`` (the
            parameter set), ``replicate``, ``start_state``, ``draws``,
            ``end_state``, every parameter, ``status``,
            ``generations_run``, the summaries over the default window (see
            :meth:`Run.summary`), ``shared_with`` (the other replicates
            whose random streams overlap, separated by ``;``, or ``""``)
            and ``shared_draws`` (the most draws shared with one), and
            ``seconds``.
        """
        kinds = _tables.RUNS
        names = [name for name in kinds if name != "key"]
        columns = {name: [] for name in names}
        draws = [r.draws for r in self._runs]
        shared_with, shared_draws = _core.shared_streams(self._replicates, draws)
        for k, r in enumerate(self._runs):
            row = {"run": k, "point": self._points[k], "replicate": self._replicates[k], "start_state": r.seed,
                   "draws": draws[k], "end_state": r.end_state, "shared_with": shared_with[k],
                   "shared_draws": shared_draws[k], "seconds": r.seconds}
            row.update(r._result.parameters())
            row.update(r._result.summary(None))
            for name in names:
                columns[name].append(row[name])
        return _tables.frame(names, columns, kinds)

    def series(self):
        """Every run's series in one long DataFrame (a copy).

        Returns
        -------
        pandas.DataFrame
            Indexed by ``run`` and ``generation``, with the columns of
            :attr:`Run.series`.
        """
        if not self._runs:
            return _empty_series(pd.MultiIndex.from_arrays([[], []], names=["run", "generation"]))
        return pd.concat([r.series for r in self._runs], keys=range(len(self._runs)), names=["run", "generation"])

    def to_netcdf(self, path, title="runs"):
        """Writes the runs' series as a NetCDF-4 file, as a study writes its
        series.nc.

        The counts ``A``, ``P`` and ``PA`` and the ``wars`` per run and
        generation kept, ``members`` per run, and the study's per-run
        variables (point, replicate, start state, every parameter, status,
        generations run), from the same code as a study's, with the same
        names, long names and units. :func:`open_series` reads it back with
        the fractions. Runs that plan as many generations (all a study's
        do) share the coordinate ``generation``; runs that plan different
        numbers are each on their own grid: the dimension ``record`` in the
        place of ``generation``, and ``generation`` a (run, record)
        coordinate with each run's kept generations, so that a run's
        values are its own, with fills (NaN) only past its end.

        Parameters
        ----------
        path : str, bytes or os.PathLike
            The file; it is written whole under a temporary name and then
            moved into place.
        title : str, default "runs"
            The file's title attribute.
        """
        _core.write_series(_paths.encoded(path, "path"), [r._result for r in self._runs], self._points,
                           self._replicates, str(title), "")

    def to_xarray(self):
        """The runs' series as an xarray Dataset: what :func:`open_series`
        gives for the file that :meth:`to_netcdf` writes, held in memory.

        Returns
        -------
        xarray.Dataset
        """
        from ._studies import open_series

        with tempfile.TemporaryDirectory(prefix="parochial-altruism-") as folder:
            path = os.path.join(folder, "series.nc")
            self.to_netcdf(path)
            with open_series(path) as dataset:
                loaded = dataset.load()
        return loaded


def _restored_runs(state):
    if not isinstance(state, bytes):
        raise ValueError("not a pickled set of runs: its state is no bytes")
    results, points, replicates = _core.unpack_runs(state)
    return Runs([Run(r) for r in results], points, replicates)


def _share(requests, record_every, jobs):
    """A task of run_many on an executor: its share of the runs, on `jobs`
    threads of the process it runs in."""
    return _core.run_many(requests, record_every, jobs, None)


def run_many(parameter_sets, *, replicates=1, jobs=None, generations=_parameters.DEFAULTS["generations"],
             record_every=1, progress=None, executor=None):
    if isinstance(parameter_sets, pd.DataFrame):
        parameter_sets = parameter_sets.to_dict("records")
    if isinstance(parameter_sets, collections.abc.Mapping) or not isinstance(parameter_sets, collections.abc.Iterable):
        raise TypeError("parameter_sets must be a list of dicts of parameters (one dict per set)")
    replicates = _parameters.integer("replicates", replicates)
    if replicates < 1:
        raise ValueError(f"replicates must be at least 1, not {replicates}")
    every = _parameters.integer("record_every", record_every)
    jobs = None if jobs is None else _parameters.integer("jobs", jobs)
    if executor is not None and not isinstance(executor, concurrent.futures.Executor):
        raise TypeError(f"executor must be a concurrent.futures.Executor (a dask Client's is client.get_executor()), "
                        f"not {type(executor).__name__}")
    sets = []
    for i, given in enumerate(parameter_sets):
        if not isinstance(given, collections.abc.Mapping):
            raise TypeError(f"parameter set {i} must be a dict of parameters, not {type(given).__name__}")
        checked = _parameters.values(dict({"generations": generations}, **given), "run_many")
        try:
            _core.check_parameters(checked)
        except ParameterError as e:
            e.add_note(f"in parameter set {i}: {dict(given)}")
            raise
        sets.append(checked)
    if len(sets) * replicates > MAX_RUNS:
        raise ValueError(f"{len(sets)} parameter sets x {replicates} replicates = {len(sets) * replicates} runs, "
                         f"more than the {MAX_RUNS} that run_many (like a study) may have")
    seeds = [int(s) for s in replicate_seeds(replicates)]
    requests = [(s, seed, "replicate") for s in sets for seed in seeds]
    if jobs is not None and jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    bar = _progress.bar(len(requests), progress, "run", "runs")
    try:
        if executor is None:
            results = _core.run_many(requests, every, jobs, None if bar is None else bar.update)
        else:
            results = _on_executor(executor, requests, every, 1 if jobs is None else jobs, bar)
    finally:
        if bar is not None:
            bar.close()
    points = [p for p in range(len(sets)) for _ in range(replicates)]
    replicate_numbers = [r for _ in sets for r in range(replicates)]
    runs = Runs([Run(r) for r in results], points, replicate_numbers)
    _warn_overlaps(runs._replicates, [r.draws for r in runs], "the shared_with column of table()")
    _warn_failures([(k, r.status) for k, r in enumerate(runs) if r.failed], "table()'s status column and Run.status")
    return runs


def _on_executor(executor, requests, record_every, jobs, bar):
    """The requests split into tasks of contiguous shares, submitted to the
    executor; the results in the requests' order. Ctrl-C cancels the tasks
    not yet done and raises KeyboardInterrupt."""
    tasks = min(len(requests), MAX_TASKS)
    bounds = [len(requests) * t // tasks for t in range(tasks + 1)]
    shares = {}
    try:
        for t in range(tasks):
            share = requests[bounds[t]:bounds[t + 1]]
            shares[executor.submit(_share, share, record_every, jobs)] = t
        pending = set(shares)
        results = [None] * tasks
        while pending:
            done, pending = concurrent.futures.wait(pending, timeout=POLL,
                                                    return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                t = shares[future]
                results[t] = future.result()
                if bar is not None:
                    bar.update(bounds[t + 1] - bounds[t])
    except BaseException:
        for future in shares:
            future.cancel()
        raise
    return [result for share in results for result in share]


def _warn_overlaps(replicates, draws, where):
    """Warns of the pairs of replicates whose random streams overlap."""
    table_with, _ = _core.shared_streams(replicates, draws)
    pairs = {(min(r, int(o)), max(r, int(o))) for r, w in zip(replicates, table_with) if w for o in w.split(";")}
    _warn_pairs(pairs, where)


def _warn_pairs(pairs, where):
    if pairs:
        shown = ", ".join(f"{a} and {b}" for a, b in sorted(pairs)[:5])
        more = f" and {len(pairs) - 5} more pairs" if len(pairs) > 5 else ""
        warnings.warn(f"the random streams of replicates {shown}{more} overlap (see {where}); fewer or shorter "
                      "replicates keep them apart", RuntimeWarning, stacklevel=4)


def _warn_failures(failed, where):
    """Warns of the runs that ended with an arithmetic error: (run, message) pairs."""
    if failed:
        listed = "; ".join(f"run {k}: {message}" for k, message in failed[:5])
        more = f" and {len(failed) - 5} more" if len(failed) > 5 else ""
        warnings.warn(f"{len(failed)} runs ended with an arithmetic error ({listed}{more}): their series stop there, "
                      f"and their summaries cover the generations before it, NaN where none of the window ran (see "
                      f"{where})", RuntimeWarning, stacklevel=4)
