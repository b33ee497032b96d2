"""Studies: defined in Python or read from a study file, run into a folder
as the study command runs them, their tables written, and study folders
opened as pandas tables and an xarray Dataset."""

import collections.abc
import json
import math
import os
import re
import warnings

import numpy as np
import pandas as pd

from . import _core, _parameters, _paths, _pickles, _progress, _tables
from ._errors import StudyError
from ._runs import _warn_failures, _warn_pairs

# The label of a study built from Python values, in its messages.
LABEL = "Study"
# A study file's keys whose values are integers, and its sampling's.
_INTEGER_KEYS = {"generations", "replicates", "summary_from", "series_every"}
_INTEGER_SAMPLING = {"points", "seed"}


def _toml_number(value, kind, name):
    """A value as TOML: an integer by the package's integer rule where one
    belongs (kind int), a number for a parameter (kind float), and a number
    or a string for the other keys (kind None)."""
    if isinstance(value, str) and kind is None:
        return json.dumps(value)
    if kind is int:
        return str(_parameters.integer(name, value))
    number = _parameters.real(name, value)
    if isinstance(number, int):
        return str(number)
    if math.isnan(number):
        return "nan"
    if math.isinf(number):
        return "inf" if number > 0 else "-inf"
    return repr(number)


def _toml_value(value, kind, name):
    """A study's value as TOML: a number, a list of numbers, or a range
    {from, to, step}; the study's own checks judge it."""
    if isinstance(value, collections.abc.Mapping):
        return "{ " + ", ".join(f"{_toml_key(key)} = {_toml_value(v, kind, name)}" for key, v in value.items()) + " }"
    if isinstance(value, (str, bytes)) or not isinstance(value, collections.abc.Iterable) or (
            isinstance(value, np.ndarray) and value.ndim == 0):
        return _toml_number(value, kind, name)
    return "[" + ", ".join(_toml_number(v, kind, name) for v in value) + "]"


def _toml_key(key):
    if not isinstance(key, str):
        raise TypeError(f"a study's keys are strings, not {type(key).__name__}")
    return json.dumps(key.replace("_", "-"))


def _setting(key, value, integers):
    """A key of a study file (or of its sampling) and its value as TOML: a
    single integer for the keys that take one."""
    if key in integers:
        return f"{_toml_key(key)} = {_parameters.integer(key, value)}"
    return f"{_toml_key(key)} = {_toml_value(value, None, key)}"


def study_toml(parameters, replicates, generations, sampling, name, settings):
    """The text of a study file with these settings."""
    lines = [f"name = {_toml_value(name, None, 'name')}", _setting("generations", generations, _INTEGER_KEYS),
             _setting("replicates", replicates, _INTEGER_KEYS)]
    lines += [_setting(key, value, _INTEGER_KEYS) for key, value in settings.items() if value is not None]
    if sampling is not None:
        if isinstance(sampling, str):
            sampling = {"method": sampling}
        if not isinstance(sampling, collections.abc.Mapping):
            raise TypeError(f"sampling must be a dict such as {{'method': 'latin-hypercube', 'points': 20, "
                            f"'seed': 1}}, not {type(sampling).__name__}")
        lines.append("[sampling]")
        lines += [_setting(key, value, _INTEGER_SAMPLING) for key, value in sampling.items()]
    if parameters:
        if not isinstance(parameters, collections.abc.Mapping):
            raise TypeError(f"parameters must be a dict, not {type(parameters).__name__}")
        lines.append("[parameters]")
        for key, value in parameters.items():
            keyword = key.replace("-", "_") if isinstance(key, str) else key
            kind = _parameters.KINDS.get(keyword, float)  # an unknown one, which the study names
            lines.append(f"{_toml_key(key)} = {_toml_value(value, kind, keyword)}")
    return "\n".join(lines) + "\n"


class Study:
    """A parameter study: every point of a grid of parameter values (or of a
    Latin hypercube sample), each run ``replicates`` times from the
    replicates' start states (see :func:`replicate_seeds`).

    ``Study(...)`` builds the same study as a study file with these
    settings; ``Study.from_toml(path)`` reads a study file. A Study pickles
    and copies as its study file's text.

    Parameters
    ----------
    parameters : dict, optional
        The batch command's options (``_`` or ``-``), each to a value
        (fixed), a list of values or a range ``{"from": a, "to": b,
        "step": s}`` (swept).
    replicates : int, default 1
        Runs per point.
    generations : int, default 50000
        Generations of every run.
    sampling : dict or str, optional
        None for a grid, or ``{"method": "latin-hypercube", "points": n,
        "seed": s}`` with ranges ``{"from": a, "to": b}``.
    name : str, default "study"
        The study's name: letters, digits, ``-``, ``_`` and ``.``.
    **settings
        Any other key of a study file (``_`` for ``-``): ``summary_from``,
        ``logs`` (``"all"`` or ``"none"``), ``series_every``.

    Raises
    ------
    StudyError
        For a study the study command refuses, with its message.
    TypeError
        For a value of the wrong type (a float where an integer belongs).

    Examples
    --------
    >>> study = pa.Study(parameters={"migration": [0.1, 0.3]}, replicates=4, generations=5000)
    >>> folder = study.run("migration")   # the study command's files
    >>> folder.points                      # points.csv
    """

    def __init__(self, *, parameters=None, replicates=1, generations=_parameters.DEFAULTS["generations"],
                 sampling=None, name="study", **settings):
        text = study_toml(parameters, replicates, generations, sampling, name, settings)
        self._handle = self._of_text(text)

    @staticmethod
    def _of_text(text):
        try:
            return _core.StudyHandle.from_text(text, LABEL)
        except StudyError as e:
            # Lines and columns are those of the TOML text built here.
            raise StudyError(re.sub(rf"^{LABEL}:\d+:\d+: ", f"{LABEL}: ", str(e))) from None

    @classmethod
    def from_toml(cls, path):
        """The study of a study file, checked as the study command checks it.

        Parameters
        ----------
        path : str, bytes or os.PathLike

        Raises
        ------
        StudyError
            With the study command's message, naming the file, line and
            column.
        """
        study = object.__new__(cls)
        study._handle = _core.StudyHandle.from_file(_paths.encoded(path, "path"))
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
        """The study's runs.

        Returns
        -------
        pandas.DataFrame
            One row per run, in run order: ``run``, ``point``,
            ``replicate``, ``start_state`` and every parameter's value.
        """
        return pd.DataFrame(self._handle.design())

    def run(self, out, *, jobs=None, progress=None):
        """Runs the study into a folder, as ``parochial-altruism-study run
        STUDY --out OUT --jobs JOBS`` does, and opens it.

        The files are the command's, byte for byte but for the timings, and
        so are the folder's locks: a study begun here goes on with the
        command, and the other way round, and a larger study (more
        replicates, more values of a swept parameter) grows the one there.

        Parameters
        ----------
        out : str, bytes or os.PathLike
            The study's folder, made if need be.
        jobs : int, optional
            Runs side by side; every core by default.
        progress : bool, optional
            A progress bar (tqdm); by default on a terminal and in a
            notebook.

        Returns
        -------
        StudyFolder
            The folder opened (:func:`open_study`).

        Raises
        ------
        KeyboardInterrupt
            On Ctrl-C: the runs stop at the end of their generation, and
            those finished stay in the folder; running the study again goes
            on from there. During the tables, the tables written before stay
            as they were, and the next run or :func:`write_tables` writes
            them whole.
        StudyError
            When the folder holds another study.
        OSError
            When a file cannot be written.

        Warns
        -----
        RuntimeWarning
            For runs that ended with an arithmetic error, replicates whose
            random streams overlap, and records set aside or left out of
            the tables.
        """
        folder = _paths.encoded(out, "out")
        bar = _progress.bar(self.runs, progress, "run", self.name)

        def tick(completed, to_do):
            if bar.total != to_do:
                bar.total = to_do
            bar.update(completed - bar.n)

        try:
            outcome = self._handle.run(folder, None if jobs is None else _parameters.integer("jobs", jobs),
                                       None if bar is None else tick)
        finally:
            if bar is not None:
                bar.close()
        for stray in outcome["set_aside"]:
            warnings.warn(f"set aside {stray}", RuntimeWarning, stacklevel=2)
        _warn_tables(outcome)
        return open_study(folder)

    def __reduce__(self):
        return _restored_study, (_pickles.pack("Study", self.toml.encode()),)

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self

    def __repr__(self):
        return f"<Study {self.name!r}: {self.points} points x {self.replicates} replicates of {self.generations} " \
               f"generations>"


def _restored_study(state):
    text = _pickles.unpack("Study", state, "study")
    study = object.__new__(Study)
    try:
        study._handle = Study._of_text(text.decode())
    except (StudyError, UnicodeDecodeError) as e:
        raise ValueError(f"not a pickled study: {e}") from None
    return study


def _warn_tables(outcome):
    """Warns of what writing the tables found."""
    for problem in outcome["unsound"]:
        warnings.warn(f"left out of the tables: {problem}", RuntimeWarning, stacklevel=3)
    _warn_failures(outcome["failed"], "the status column of runs.csv")
    _warn_pairs({(a, b) for a, b, _ in outcome["overlaps"]}, "overlaps.csv and the shared_with column of runs.csv")


def write_tables(path):
    """Writes the tables and figures of a study's folder from the runs done
    so far, as ``parochial-altruism-study tables`` does, and opens it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The study's folder.

    Returns
    -------
    StudyFolder
        The folder opened.

    Raises
    ------
    StudyError
        When the folder holds no study.
    KeyboardInterrupt
        On Ctrl-C, within 0.2 s: the tables written before stay as they
        were.

    Warns
    -----
    RuntimeWarning
        As :meth:`Study.run` does, and when the tables hold fewer runs than
        the study has.
    """
    folder = _paths.encoded(path, "path")
    outcome = _core.write_tables(folder)
    _warn_tables(outcome)
    if outcome["recorded"] < outcome["runs"]:
        going_on = "; runs are still going on in the folder" if outcome["runs_going_on"] else ""
        warnings.warn(f"the tables hold {outcome['recorded']} of the study's {outcome['runs']} runs{going_on}",
                      RuntimeWarning, stacklevel=2)
    return open_study(folder)


def open_series(path):
    """A series.nc file (a study's, or one that :meth:`Runs.to_netcdf`
    wrote) as an xarray Dataset.

    Parameters
    ----------
    path : str, bytes or os.PathLike

    Returns
    -------
    xarray.Dataset
        The file's variables, with the fractions ``fA``, ``fP`` and ``fPA``
        added: the counts ``A``, ``P`` and ``PA`` divided by ``members``
        (NaN past a run's end), the same values to the last bit as
        :attr:`Run.series` has. A file whose name is not UTF-8 is read into
        memory whole; any other is read as it is used.
    """
    with warnings.catch_warnings():
        # Debian's netCDF4 warns about numpy's binary layout when it is
        # imported: a warning about the installation, not about the file.
        warnings.simplefilter("ignore")
        import netCDF4  # noqa: F401
    import xarray as xr

    name = _paths.encoded(path, "path")
    try:
        dataset = xr.open_dataset(name.decode())
    except UnicodeDecodeError:
        # The netCDF library takes the name from its text as UTF-8: this one
        # it reads through the descriptor of the file opened here.
        descriptor = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
        try:
            with xr.open_dataset(f"/proc/self/fd/{descriptor}") as opened:
                dataset = opened.load()
        finally:
            os.close(descriptor)
    for trait in ("A", "P", "PA"):
        dataset["f" + trait] = dataset[trait] / dataset.members
        dataset["f" + trait].attrs["long_name"] = f"fraction of agents that carry {trait}"
    return dataset


class StudyFolder:
    """A study's folder, opened (see :func:`open_study`).

    Attributes
    ----------
    path : str
        The folder, as os.fsdecode gives it.
    study : Study
        The study of its study.toml.
    runs, points, overlaps : pandas.DataFrame
        Its tables runs.csv, points.csv and overlaps.csv, read when first
        asked for, every number exactly as written: integers as int64,
        other numbers as float64 (NaN where a value is missing), text as
        str.
    series : xarray.Dataset or None
        Its series.nc with the fractions (see :func:`open_series`), or None
        when the folder has none.

    A folder pickles and copies as its path: restored, it is opened again.
    """

    def __init__(self, path):
        self._path = path  # bytes
        self.path = os.fsdecode(path)
        self.study = Study._of_folder(path)
        self._tables = {}

    def _table(self, name, kinds):
        if name not in self._tables:
            file = os.path.join(self._path, name.encode())
            if not os.path.exists(file):
                raise FileNotFoundError(
                    f"{os.fsdecode(file)} does not exist: the study's tables have not been written yet "
                    f"(pa.write_tables({self.path!r}) writes them from the runs done)")
            names, columns = _core.read_table(file, {k: v for k, v in kinds.items() if v != "text"})
            self._tables[name] = _tables.frame(names, columns, kinds)
        return self._tables[name]

    @property
    def runs(self):
        """runs.csv: one row per run."""
        return self._table("runs.csv", _tables.RUNS)

    @property
    def points(self):
        """points.csv: one row per point, with the means and standard errors."""
        return self._table("points.csv", _tables.POINTS)

    @property
    def overlaps(self):
        """overlaps.csv: the pairs of replicates whose random streams overlap."""
        return self._table("overlaps.csv", _tables.OVERLAPS)

    @property
    def series(self):
        """series.nc as an xarray Dataset with fA, fP and fPA, or None."""
        if "series" not in self._tables:
            file = os.path.join(self._path, b"series.nc")
            self._tables["series"] = open_series(file) if os.path.exists(file) else None
        return self._tables["series"]

    def __reduce__(self):
        return _restored_folder, (_pickles.pack("StudyFolder", self._path),)

    def __copy__(self):
        return open_study(self._path)

    def __deepcopy__(self, memo):
        return open_study(self._path)

    def __repr__(self):
        return f"<StudyFolder {self.path!r}: {self.study!r}>"


def _restored_folder(state):
    return open_study(_pickles.unpack("StudyFolder", state, "study folder"))


def open_study(path):
    """A study's folder, as the study command or :meth:`Study.run` wrote it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The folder.

    Returns
    -------
    StudyFolder
        Its study, and its tables and series.nc as they are asked for.

    Raises
    ------
    StudyError
        When the folder holds no study, or a table that is cut short, is
        not CSV or not UTF-8 (naming the file and the line).
    FileNotFoundError
        When a table is asked for before the tables are written
        (:func:`write_tables` writes them).
    """
    return StudyFolder(_paths.encoded(path, "path"))
