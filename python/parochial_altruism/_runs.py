"""Runs: one with run(), many with run_many(), and their results as pandas
tables."""

import collections.abc
import os
import warnings

import numpy as np
import pandas as pd

from . import _core, _parameters, _progress
from ._errors import ParameterError, RunError

DONE = "done"
MAX_RUNS = 100_000_000  # as a study's
SUMMARIES = ("mean_fA", "mean_fP", "mean_fPA", "mean_wars", "war_share", "final_fA", "final_fP", "final_fPA")


def series_frame(arrays):
    """A run's series as a DataFrame over the engine's read-only arrays,
    without a copy: indexed by generation, with the columns fA, fP, fPA and
    wars."""
    generations, fractions, wars = arrays
    if generations is None:
        index = pd.RangeIndex(wars.shape[0], name="generation")
    else:
        index = pd.Index(generations, name="generation", copy=False)
    front = pd.DataFrame(fractions.T, columns=["fA", "fP", "fPA"], index=index, copy=False)
    back = pd.DataFrame({"wars": wars}, index=index, copy=False)
    return pd.concat([front, back], axis=1, copy=False)


def _path(value, name):
    if value is None:
        return None
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    return os.fsdecode(os.fspath(value))


class Run:
    """One run of the model, as the batch command makes it.

    Attributes:
        series: a DataFrame indexed by ``generation``, with the columns
            ``fA``, ``fP``, ``fPA`` (fractions of all agents that are
            altruists, parochial, both) and ``wars`` (groups that fought a
            war), at the generations kept (every ``record_every``-th and the
            last). Its arrays are the engine's, read-only and shared without
            a copy; they stay valid when the Run is gone.
        parameters: the run's parameters by keyword.
        seed: the generator's state before the first draw.
        draws, end_state: the draws the run took and the generator's state
            after the last; ``run(seed=r.end_state)`` goes on with the
            stream, as the desktop program's next run does.
        status: ``"done"``, or the arithmetic error that ended the run.
        generations_run: the generations completed.
        seconds: how long the run took.
        provenance: the program's version and build.
    """

    __slots__ = ("_result", "_series", "__weakref__")

    def __init__(self, result):
        self._result = result
        self._series = None

    @property
    def series(self):
        if self._series is None:
            self._series = series_frame(self._result.arrays())
        return self._series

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
        """Whether an arithmetic error ended the run."""
        return self._result.status != DONE

    @property
    def generations_run(self):
        return self._result.generations_run

    @property
    def record_every(self):
        return self._result.record_every

    @property
    def seconds(self):
        return self._result.seconds

    @property
    def provenance(self):
        return dict(_core.provenance(), package="parochial_altruism")

    def summary(self, from_generation=None):
        """The summaries of a study's runs.csv: ``status``,
        ``generations_run``, the means over the window from
        ``from_generation`` on (by default half the run, as a study's
        ``summary-from``) of fA, fP, fPA and the groups at war
        (``mean_fA``, ``mean_fP``, ``mean_fPA``, ``mean_wars``), the share
        of generations with a war (``war_share``), and the last generation's
        ``final_fA``, ``final_fP``, ``final_fPA``; NaN where no generation
        counts. Computed as the study computes them, to the last bit. A
        window other than the default needs every generation kept
        (``record_every=1``)."""
        return self._result.summary(from_generation)

    def __repr__(self):
        return (
            f"<Run seed={self.seed}: {self.generations_run} of {max(self._result.planned, 0)} generations, "
            f"{self.status}>"
        )


def run(*, seed=None, generations=_parameters.DEFAULTS["generations"], record_every=1, log=None, errors="store",
        **parameters):
    given = _parameters.values(dict(parameters, generations=generations), "run")
    if not isinstance(errors, str) or errors not in ("store", "raise"):
        raise ValueError(f"errors must be 'store' or 'raise', not {errors!r}")
    result = _core.run(given, _parameters.seed(seed), _parameters.count("record_every", record_every),
                       _path(log, "log"))
    done = Run(result)
    if errors == "raise" and done.failed:
        raise RunError(f"the run ended at generation {done.generations_run}: {done.status}", done)
    return done


def replicate_seeds(n):
    """The start states of a study's first ``n`` replicates, as a numpy
    array: replicate r starts at the fraction v(r) of the generator's cycle,
    v being the base-2 radical inverse (0, 1/2, 1/4, 3/4, ...), so that the
    first n are spread evenly over it. Replicate 0 is state 1, the first run
    of the desktop program. Each is a function of its index alone:
    ``replicate_seeds(n)[r]`` is the same for every n > r."""
    return _core.replicate_seeds(_parameters.count("n", n))


class Runs(collections.abc.Sequence):
    """The runs of run_many(), in input order: for each parameter set, its
    replicates. A list of :class:`Run`, with tables of them all."""

    def __init__(self, runs, points, replicates):
        self._runs = list(runs)
        self._points = list(points)
        self._replicates = list(replicates)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return Runs(self._runs[index], self._points[index], self._replicates[index])
        return self._runs[index]

    def __len__(self):
        return len(self._runs)

    def __repr__(self):
        failed = sum(r.failed for r in self._runs)
        return f"<Runs: {len(self._runs)} runs" + (f", {failed} failed>" if failed else ">")

    def table(self):
        """One row per run, shaped like a study's runs.csv: ``run``,
        ``point`` (the parameter set), ``replicate``, ``start_state``,
        ``draws``, ``end_state``, every parameter, ``status``,
        ``generations_run``, the summaries over the default window (see
        :meth:`Run.summary`), ``shared_with`` and ``shared_draws`` (the
        other replicates whose random streams overlap, and the most draws
        shared with one), and ``seconds``."""
        rows = []
        shared_with, shared_draws = _core.shared_streams(self._replicates, [r.draws for r in self._runs])
        for k, r in enumerate(self._runs):
            row = {"run": k, "point": self._points[k], "replicate": self._replicates[k], "start_state": r.seed,
                   "draws": r.draws, "end_state": r.end_state}
            row.update(r.parameters)
            row.update(r.summary())
            row.update(shared_with=shared_with[k], shared_draws=shared_draws[k], seconds=r.seconds)
            rows.append(row)
        columns = (["run", "point", "replicate", "start_state", "draws", "end_state"] + list(_parameters.NAMES)
                   + ["status", "generations_run"] + list(SUMMARIES) + ["shared_with", "shared_draws", "seconds"])
        return pd.DataFrame(rows, columns=columns)

    def series(self):
        """Every run's series in one long DataFrame, indexed by ``run`` and
        ``generation``, with the columns fA, fP, fPA and wars (a copy)."""
        if not self._runs:
            index = pd.MultiIndex.from_arrays([[], []], names=["run", "generation"])
            return pd.DataFrame({"fA": [], "fP": [], "fPA": [], "wars": []}, index=index).astype({"wars": np.int32})
        return pd.concat([r.series for r in self._runs], keys=range(len(self._runs)), names=["run", "generation"])

    def to_netcdf(self, path, title="runs"):
        """Writes the runs' series as a NetCDF-4 file in the layout of a
        study's series.nc: the counts A, P and PA and the wars per run and
        generation kept, and per run its point, replicate, start state,
        parameters, status and generations run. :func:`open_series` reads it
        back."""
        _core.write_series(_path(path, "path"), [r._result for r in self._runs], self._points, self._replicates,
                           str(title), "")


def run_many(parameter_sets, *, replicates=1, jobs=None, generations=_parameters.DEFAULTS["generations"],
             record_every=1, progress=None):
    if isinstance(parameter_sets, pd.DataFrame):
        parameter_sets = parameter_sets.to_dict("records")
    if isinstance(parameter_sets, collections.abc.Mapping) or not isinstance(parameter_sets, collections.abc.Iterable):
        raise TypeError("parameter_sets must be a list of dicts of parameters (one dict per set)")
    replicates = _parameters.count("replicates", replicates)
    if replicates < 1:
        raise ValueError(f"replicates must be at least 1, not {replicates}")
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
    requests = [(s, seed) for s in sets for seed in seeds]
    bar = _progress.bar(len(requests), progress, "run", "runs")
    try:
        results = _core.run_many(requests, _parameters.count("record_every", record_every),
                                 None if jobs is None else _parameters.count("jobs", jobs),
                                 None if bar is None else bar.update)
    finally:
        if bar is not None:
            bar.close()
    points = [p for p in range(len(sets)) for _ in range(replicates)]
    replicate_numbers = [r for _ in sets for r in range(replicates)]
    runs = Runs([Run(r) for r in results], points, replicate_numbers)
    _warn_overlaps(runs)
    return runs


def _warn_overlaps(runs):
    table_with, _ = _core.shared_streams(runs._replicates, [r.draws for r in runs])
    pairs = {(min(r, int(o)), max(r, int(o))) for r, w in zip(runs._replicates, table_with) if w
             for o in w.split(";")}
    if pairs:
        shown = ", ".join(f"{a} and {b}" for a, b in sorted(pairs)[:5])
        more = f" and {len(pairs) - 5} more pairs" if len(pairs) > 5 else ""
        warnings.warn(f"the random streams of replicates {shown}{more} overlap (see the shared_with column of "
                      "table()); fewer or shorter replicates keep them apart", RuntimeWarning, stacklevel=3)
