"""Parochial altruism: how altruism and hostility to outsiders evolve
together in a population split into groups, from Python.

The engine is the batch command's, compiled: every run is exact (its log is
the batch command's, byte for byte), and long calls release the interpreter
lock and stop for Ctrl-C at the end of a generation.

Examples
--------
>>> import parochial_altruism as pa
>>> r = pa.run(seed=1, generations=5000, migration=0.3)
>>> r.series        # fA, fP, fPA, wars and the counts A, P, PA, members by generation
>>> r.summary()     # the summaries of a study's runs.csv

>>> runs = pa.run_many([{"migration": m} for m in (0.1, 0.3)], replicates=4, generations=5000)
>>> runs.table()    # one row per run, as runs.csv

>>> s = pa.Simulation(seed=1)
>>> s.advance(100).set(migration=0.5).advance(100)

>>> study = pa.Study(parameters={"migration": [0.1, 0.3]}, replicates=4, generations=5000)
>>> folder = study.run("migration")   # the study command's files
>>> folder.points                     # points.csv

Parameters are the batch command's options with ``_`` for ``-``
(``DEFAULTS`` lists them with their defaults, the desktop program's initial
values); a refused value raises ParameterError with the batch command's
message. Integers are read as Python reads an index (``operator.index``):
a float where an integer belongs raises TypeError.
"""

import inspect as _inspect

from . import _core
from ._errors import ParameterError, RunError, StudyError
from ._parameters import DEFAULTS
from ._runs import Run, Runs, replicate_seeds, run, run_many
from ._simulation import Simulation
from ._studies import Study, StudyFolder, open_series, open_study, write_tables
from . import _parameters, _runs, _version

__version__ = _version.pep440(_core.provenance()["version"])
__all__ = ["DEFAULTS", "ParameterError", "Run", "RunError", "Runs", "Simulation", "Study", "StudyError",
           "StudyFolder", "open_series", "open_study", "replicate_seeds", "run", "run_many", "write_tables"]


def _keyword(name, default):
    return _inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=default)


def _model_keywords(leave_out=()):
    return [_keyword(name, default) for name, default in DEFAULTS.items() if name not in leave_out]


run.__doc__ = f"""One run of the model, as ``parochial-altruism-batch --seed SEED`` makes it.

Parameters
----------
seed : int or None, default None
    The generator's state before the first draw, from 1 to 2^31 - 2. 1 is
    the first run of the desktop program and of the batch command. None
    draws a state from the operating system's entropy, so that runs differ;
    it is kept in the Run's ``seed`` and ``provenance``, and
    ``run(seed=r.seed, ...)`` makes the run again.
{_parameters.describe("", only=("generations",))}
record_every : int, default 1
    The series keeps every record_every-th generation (0, k, 2k, ...) and
    the last one.
log : str, bytes, os.PathLike or None, default None
    Also writes the batch command's log to this file, byte for byte
    (``"-"``: standard output).
errors : {{"store", "raise"}}, default "store"
    A run that ends with an arithmetic error is returned with the error in
    its ``status`` and the generations it completed in its ``series``; with
    "raise", RunError is raised instead, with the Run as its ``run``.
{_parameters.describe("", leave_out=("generations",))}

Returns
-------
Run

Raises
------
ParameterError
    For a value the batch command refuses, a ValueError with its message,
    as in ``--migration: Migration must be from 0 to 1!``.
TypeError
    For a keyword that is no parameter, or a value of the wrong type (a
    float where an integer belongs).
KeyboardInterrupt
    On Ctrl-C, at the end of a generation (a log keeps every complete
    generation).
OSError
    When the log cannot be written.

Examples
--------
>>> r = pa.run(seed=1, generations=20000, migration=0.3)
>>> r.series.plot(y=["fA", "fP", "fPA"])
>>> r.summary()["mean_fPA"]
"""
run.__signature__ = _inspect.Signature(
    [_keyword("seed", None), _keyword("generations", DEFAULTS["generations"]), _keyword("record_every", 1),
     _keyword("log", None), _keyword("errors", "store")] + _model_keywords(leave_out=("generations",)))

run_many.__doc__ = f"""Many runs: each parameter set with each replicate.

Parameters
----------
parameter_sets : list of dict, or pandas.DataFrame (one set per row)
    Each maps parameters (as for :func:`run`) to values; the others take
    their defaults. A set may give its own ``generations``.
replicates : int, default 1
    Replicate r of every set starts from ``replicate_seeds(...)[r]``, the
    study's start state of replicate r: a set's runs equal a study's runs
    of the same point, whichever way they are run.
jobs : int, optional
    Runs side by side on threads, with the interpreter lock released; every
    core by default. With an executor, the threads of each task (default 1).
generations : int, default {DEFAULTS['generations']}
    Generations of each run, unless its set gives its own.
record_every : int, default 1
    The series keeps every record_every-th generation and the last one.
progress : bool, optional
    A progress bar (tqdm) on standard error; by default one shows on a
    terminal and in a notebook.
executor : concurrent.futures.Executor, optional
    Runs the runs on it instead, as tasks of a share of the runs each (at
    most {_runs.MAX_TASKS} tasks): a ``ProcessPoolExecutor``, a dask.distributed
    client's ``client.get_executor()``, ``mpi4py.futures``'
    ``MPIPoolExecutor``. The processes it runs them in must import this
    package. The results are the same as with ``jobs=1``.

Returns
-------
Runs
    In input order: set 0's replicates 0, 1, ..., then set 1's.

Raises
------
ParameterError
    For a value refused, with a note naming its set; nothing runs.
KeyboardInterrupt
    On Ctrl-C, within 0.2 s: every run stops at the end of its generation
    (an executor's tasks not yet done are cancelled), and the results are
    lost.

Warns
-----
RuntimeWarning
    When replicates' random streams overlap, and when runs ended with an
    arithmetic error (how many, and where to look).

Examples
--------
>>> runs = pa.run_many([{{"migration": m}} for m in (0.1, 0.2, 0.3)], replicates=5, generations=20000)
>>> runs.table().groupby("migration").mean_fPA.agg(["mean", "sem"])

On a dask cluster:

>>> from dask.distributed import Client
>>> with Client("scheduler:8786") as client:
...     runs = pa.run_many(sets, replicates=8, executor=client.get_executor())
"""

Simulation.__init__.__signature__ = _inspect.Signature(
    [_inspect.Parameter("self", _inspect.Parameter.POSITIONAL_OR_KEYWORD),
     _inspect.Parameter("seed", _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=None)] + _model_keywords())
Simulation.__doc__ = Simulation.__doc__.replace(
    "    **parameters\n        The model's parameters by keyword (listed below); the others take\n        their defaults.\n",
    _parameters.describe("    ") + "\n")
