"""Parochial altruism: how altruism and hostility to outsiders evolve
together in a population split into groups, from Python.

The engine is the batch command's, compiled: every run is exact (its log is
the batch command's, byte for byte), and long calls release the interpreter
lock and stop for Ctrl-C at the end of a generation.

    import parochial_altruism as pa

    r = pa.run(seed=1, generations=5000, migration=0.3)
    r.series            # fA, fP, fPA and wars by generation (pandas)
    r.summary()         # the summaries of a study's runs.csv

    runs = pa.run_many([{"migration": m} for m in (0.1, 0.3)], replicates=4, generations=5000)
    runs.table()        # one row per run, as runs.csv

    s = pa.Simulation(seed=1)
    s.advance(100).set(migration=0.5).advance(100)

    study = pa.Study(parameters={"migration": [0.1, 0.3]}, replicates=4, generations=5000)
    folder = study.run("migration")   # the study command's files
    folder.points                     # points.csv

Parameters are the batch command's options with ``_`` for ``-``
(``DEFAULTS`` lists them with their defaults, the desktop program's initial
values); a refused value raises ParameterError with the batch command's
message.
"""

import inspect as _inspect

from . import _core
from ._errors import ParameterError, RunError, StudyError
from ._parameters import DEFAULTS
from ._runs import Run, Runs, replicate_seeds, run, run_many
from ._simulation import Simulation
from ._studies import Study, StudyFolder, open_series, open_study
from . import _parameters

__version__ = _core.provenance()["version"]
__all__ = ["DEFAULTS", "ParameterError", "Run", "RunError", "Runs", "Simulation", "Study", "StudyError",
           "StudyFolder", "open_series", "open_study", "replicate_seeds", "run", "run_many"]


def _keyword(name, default):
    return _inspect.Parameter(name, _inspect.Parameter.KEYWORD_ONLY, default=default)


def _model_keywords(leave_out=()):
    return [_keyword(name, default) for name, default in DEFAULTS.items() if name not in leave_out]


run.__doc__ = f"""One run of the model, as ``parochial-altruism-batch --seed SEED`` makes it.

Arguments (all by keyword):
    seed : int or None, default None
        The generator's state before the first draw, from 1 to 2^31 - 2.
        None is 1, the first run of the desktop program and of the batch
        command.
    generations : int, default {DEFAULTS['generations']}
        Generations of the run.
    record_every : int, default 1
        The series keeps every record_every-th generation (0, k, 2k, ...)
        and the last one.
    log : path or None, default None
        Also writes the batch command's log to this file, byte for byte
        (``"-"``: standard output).
    errors : "store" or "raise", default "store"
        A run that ends with an arithmetic error is returned with the error
        in its ``status`` and the generations it completed in its
        ``series``; with "raise", RunError is raised instead, with the Run
        as its ``run``.

The model's parameters (the batch command's options, ``_`` for ``-``):
{_parameters.describe()}

A value the batch command would refuse raises ParameterError (a
ValueError) with its message, as in ``--migration: Migration must be from
0 to 1!``; a keyword that is no parameter raises TypeError.

Ctrl-C stops the run at the end of its generation and raises
KeyboardInterrupt (a log keeps every complete generation).

Returns a Run.
"""
run.__signature__ = _inspect.Signature(
    [_keyword("seed", None), _keyword("generations", DEFAULTS["generations"]), _keyword("record_every", 1),
     _keyword("log", None), _keyword("errors", "store")] + _model_keywords(leave_out=("generations",)))

run_many.__doc__ = f"""Many runs, each parameter set with ``replicates`` replicates, on
``jobs`` threads (default: every core) with the interpreter lock released.

Arguments:
    parameter_sets : list of dicts (or a DataFrame, one set per row)
        Each maps parameters (as for run()) to values; the others take their
        defaults. A set may give its own ``generations``.
    replicates : int, default 1
        Replicate r of every set starts from replicate_seeds(...)[r], the
        study's start state of replicate r: a set's runs equal a study's
        runs of the same point, and results are the same whatever ``jobs``.
    jobs : int or None, default None
    generations : int, default {DEFAULTS['generations']}
    record_every : int, default 1
    progress : bool or None, default None
        A progress bar (tqdm) on standard error; None shows one on a
        terminal and in a notebook.

Returns Runs, in input order: set 0's replicates 0, 1, ..., then set 1's.
Ctrl-C stops every run at the end of its generation and raises
KeyboardInterrupt; the results are lost. A RuntimeWarning tells when
replicates' random streams overlap.
"""

Simulation.__init__.__signature__ = _inspect.Signature(
    [_inspect.Parameter("self", _inspect.Parameter.POSITIONAL_OR_KEYWORD),
     _inspect.Parameter("seed", _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=None)] + _model_keywords())
Simulation.__doc__ += f"""
The model's parameters:
{_parameters.describe()}
"""
