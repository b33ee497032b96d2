"""Studies: defined in Python or read from a study file, run into a folder
as the study command runs them, and study folders opened as pandas tables
and an xarray Dataset."""

import collections.abc
import json
import math
import numbers
import os
import re
import warnings

import pandas as pd

from . import _core, _parameters, _progress
from ._errors import StudyError
from ._runs import _path

# The label of a study built from Python values, in its messages.
LABEL = "Study"


def _toml_number(value, kind):
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        return "true" if value else "false"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        value = float(value)
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        if kind is int and value.is_integer() and abs(value) < 2**62:
            return str(int(value))
        return repr(value)
    if isinstance(value, str):
        return json.dumps(value)
    raise TypeError(f"a study's value must be a number, not {type(value).__name__}")


def _toml_value(value, kind=None):
    """A study's value as TOML: a number, a list of numbers, or a range
    {from, to, step}; the study's own checks judge it."""
    if isinstance(value, collections.abc.Mapping):
        return "{ " + ", ".join(f"{key} = {_toml_value(v, kind)}" for key, v in value.items()) + " }"
    if isinstance(value, (str, bytes)) or not isinstance(value, collections.abc.Iterable):
        return _toml_number(value, kind)
    return "[" + ", ".join(_toml_number(v, kind) for v in value) + "]"


def _toml_key(key):
    if not isinstance(key, str):
        raise TypeError(f"a study's keys are strings, not {type(key).__name__}")
    return json.dumps(key.replace("_", "-"))


def study_toml(parameters, replicates, generations, sampling, name, settings):
    """The text of a study file with these settings."""
    lines = [f"name = {json.dumps(name) if isinstance(name, str) else _toml_value(name)}",
             f"generations = {_toml_value(generations, int)}",
             f"replicates = {_toml_value(replicates, int)}"]
    for key, value in settings.items():
        if value is not None:
            lines.append(f"{_toml_key(key)} = {_toml_value(value, int)}")
    if sampling is not None:
        if isinstance(sampling, str):
            sampling = {"method": sampling}
        if not isinstance(sampling, collections.abc.Mapping):
            raise TypeError(f"sampling must be a dict such as {{'method': 'latin-hypercube', 'points': 20, "
                            f"'seed': 1}}, not {type(sampling).__name__}")
        lines.append("[sampling]")
        lines += [f"{_toml_key(k)} = {_toml_value(v, int)}" for k, v in sampling.items()]
    if parameters:
        if not isinstance(parameters, collections.abc.Mapping):
            raise TypeError(f"parameters must be a dict, not {type(parameters).__name__}")
        lines.append("[parameters]")
        for key, value in parameters.items():
            keyword = key.replace("-", "_") if isinstance(key, str) else key
            lines.append(f"{_toml_key(key)} = {_toml_value(value, _parameters.KINDS.get(keyword))}")
    return "\n".join(lines) + "\n"


class Study:
    """A parameter study: every point of a grid of parameter values (or of a
    Latin hypercube sample), each run ``replicates`` times from the
    replicates' start states.

    ``Study(parameters=..., replicates=..., generations=..., sampling=...)``
    builds the same study as a study file with these settings would:
    ``parameters`` maps the batch command's options (``_`` or ``-``) to a
    value (fixed), a list of values or a range ``{"from": a, "to": b,
    "step": s}`` (swept); ``sampling`` is None (a grid) or
    ``{"method": "latin-hypercube", "points": n, "seed": s}`` with ranges
    ``{"from": a, "to": b}``. ``name``, ``summary_from``, ``logs`` and any
    other key of a study file (``_`` for ``-``) may be given too. A study
    the study command would refuse raises StudyError with its message.
    ``Study.from_toml(path)`` reads a study file.
    """

    def __init__(self, *, parameters=None, replicates=1, generations=_parameters.DEFAULTS["generations"],
                 sampling=None, name="study", **settings):
        text = study_toml(parameters, replicates, generations, sampling, name, settings)
        try:
            handle = _core.StudyHandle.from_text(text, LABEL)
        except StudyError as e:
            # Lines and columns are those of the TOML text built here.
            raise StudyError(re.sub(rf"^{LABEL}:\d+:\d+: ", f"{LABEL}: ", str(e))) from None
        self._handle = handle

    @classmethod
    def from_toml(cls, path):
        """The study of a study file, checked as the study command checks it."""
        study = object.__new__(cls)
        study._handle = _core.StudyHandle.from_file(_path(path, "path"))
        return study

    @classmethod
    def _of_folder(cls, path):
        study = object.__new__(cls)
        study._handle = _core.StudyHandle.from_folder(path)
        return study

    name = property(lambda self: self._handle.name, doc="The study's name.")
    generations = property(lambda self: self._handle.generations, doc="Generations of every run.")
    replicates = property(lambda self: self._handle.replicates, doc="Runs per point.")
    summary_from = property(lambda self: self._handle.summary_from,
                            doc="The first generation that the run summaries average.")
    logs = property(lambda self: self._handle.logs, doc='"all" (every run\'s log is kept) or "none".')
    points = property(lambda self: self._handle.points, doc="The number of points.")
    runs = property(lambda self: self._handle.runs, doc="The number of runs: points x replicates.")
    swept = property(lambda self: list(self._handle.swept), doc="The swept parameters, by keyword.")
    toml = property(lambda self: self._handle.toml,
                    doc="The study as the study command writes it into its folder's study.toml.")

    def design(self):
        """One row per run, in run order: ``run``, ``point``, ``replicate``,
        ``start_state`` and every parameter's value."""
        return pd.DataFrame(self._handle.design())

    def run(self, out, *, jobs=None, progress=None):
        """Runs the study into the folder ``out`` exactly as
        ``parochial-altruism-study run STUDY --out OUT --jobs JOBS`` does
        (``jobs``: every core by default) and returns the folder opened
        (:func:`open_study`).

        The files are the command's, byte for byte but for the timings, and
        so are the folder's locks: a study begun here goes on with the
        command, and the other way round, and a larger study (more
        replicates, more values of a swept parameter) grows the one there.
        Ctrl-C stops the runs at the end of their generation and raises
        KeyboardInterrupt: the runs finished stay in the folder, and running
        the study again goes on from there. Runs that ended with an
        arithmetic error, and records set aside or left out, are reported as
        warnings; the tables list them."""
        folder = _path(out, "out")
        bar = _progress.bar(self.runs, progress, "run", self.name)

        def tick(completed, to_do):
            if bar.total != to_do:
                bar.total = to_do
            bar.update(completed - bar.n)

        try:
            outcome = self._handle.run(folder, None if jobs is None else _parameters.count("jobs", jobs),
                                       None if bar is None else tick)
        finally:
            if bar is not None:
                bar.close()
        for stray in outcome["set_aside"]:
            warnings.warn(f"set aside {stray}", RuntimeWarning, stacklevel=2)
        for problem in outcome["unsound"]:
            warnings.warn(f"left out of the tables: {problem}", RuntimeWarning, stacklevel=2)
        if outcome["failed"]:
            listed = "; ".join(f"run {run}: {message}" for run, message in outcome["failed"][:5])
            more = f" and {len(outcome['failed']) - 5} more" if len(outcome["failed"]) > 5 else ""
            warnings.warn(f"{len(outcome['failed'])} runs ended with an arithmetic error ({listed}{more}); "
                          "their status in runs.csv says which", RuntimeWarning, stacklevel=2)
        return open_study(folder)

    def __repr__(self):
        return f"<Study {self.name!r}: {self.points} points x {self.replicates} replicates of {self.generations} " \
               f"generations>"


def open_series(path):
    """A series.nc file (a study's, or one that Runs.to_netcdf wrote) as an
    xarray Dataset, with the fractions ``fA``, ``fP`` and ``fPA`` added: the
    counts A, P and PA divided by ``members``, NaN past a run's end."""
    with warnings.catch_warnings():
        # Debian's netCDF4 warns about numpy's binary layout when it is
        # imported: a warning about the installation, not about the file.
        warnings.simplefilter("ignore")
        import netCDF4  # noqa: F401
    import xarray as xr

    dataset = xr.open_dataset(_path(path, "path"))
    for trait in ("A", "P", "PA"):
        dataset["f" + trait] = dataset[trait] / dataset.members
        dataset["f" + trait].attrs["long_name"] = f"fraction of agents that carry {trait}"
    return dataset


class StudyFolder:
    """A study's folder, opened: ``study``, and its tables as DataFrames
    (``runs``, ``points``, ``overlaps``, read when first asked for, every
    number exactly as written) and ``series``, its series.nc as an xarray
    Dataset (None when the folder has none)."""

    def __init__(self, path):
        self.path = path
        self.study = Study._of_folder(path)
        self._tables = {}

    def _table(self, name, dtypes):
        if name not in self._tables:
            file = os.path.join(self.path, name)
            if not os.path.exists(file):
                raise FileNotFoundError(
                    f"{file} does not exist: the study's tables have not been written yet "
                    f"(parochial-altruism-study tables {self.path} writes them from the runs done)")
            self._tables[name] = pd.read_csv(file, float_precision="round_trip", dtype=dtypes,
                                             keep_default_na=False, na_values=["", "nan"])
        return self._tables[name]

    @property
    def runs(self):
        """runs.csv: one row per run."""
        return self._table("runs.csv", {"status": str, "key": str, "shared_with": str})

    @property
    def points(self):
        """points.csv: one row per point, with the means and standard errors."""
        return self._table("points.csv", None)

    @property
    def overlaps(self):
        """overlaps.csv: the pairs of replicates whose random streams overlap."""
        return self._table("overlaps.csv", None)

    @property
    def series(self):
        """series.nc as an xarray Dataset with fA, fP and fPA, or None."""
        if "series" not in self._tables:
            file = os.path.join(self.path, "series.nc")
            self._tables["series"] = open_series(file) if os.path.exists(file) else None
        return self._tables["series"]

    def __repr__(self):
        return f"<StudyFolder {self.path!r}: {self.study!r}>"


def open_study(path):
    """A study's folder, as the study command or Study.run wrote it."""
    return StudyFolder(_path(path, "path"))
