# Types of the package parochial_altruism. The model's parameters are the
# batch command's options with "_" for "-"; their defaults are DEFAULTS.
import concurrent.futures
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal, SupportsIndex, overload

import numpy as np
import pandas as pd
import xarray as xr

__version__: str
DEFAULTS: Mapping[str, int | float]

class ParameterError(ValueError):
    key: str | None
    def __init__(self, message: str, key: str | None = ...) -> None: ...

class StudyError(ValueError): ...

class RunError(ArithmeticError):
    run: Run | Simulation | None
    def __init__(self, message: str, run: Run | Simulation | None = ...) -> None: ...

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
# An integer: whatever operator.index takes (but a bool).
_Int = SupportsIndex
_Number = SupportsIndex | float

class Run:
    @property
    def series(self) -> pd.DataFrame: ...
    @property
    def parameters(self) -> dict[str, int | float]: ...
    @property
    def seed(self) -> int: ...
    @property
    def draws(self) -> int: ...
    @property
    def end_state(self) -> int: ...
    @property
    def status(self) -> str: ...
    @property
    def failed(self) -> bool: ...
    @property
    def generations_run(self) -> int: ...
    @property
    def members(self) -> int: ...
    @property
    def record_every(self) -> int: ...
    @property
    def seconds(self) -> float: ...
    @property
    def provenance(self) -> dict[str, Any]: ...
    def summary(self, from_generation: _Int | None = None) -> pd.Series: ...

def run(
    *,
    seed: _Int | None = None,
    generations: _Int = 50000,
    record_every: _Int = 1,
    log: _Path | None = None,
    errors: Literal["store", "raise"] = "store",
    groups: _Int = 20,
    group_size: _Int = 26,
    migration: _Number = 0.25,
    mutation: _Number = 0.005,
    kappa: _Number = 1,
    delta_f: _Number = 0.14,
    delta_c: _Number = 2.5,
    benefit: _Number = 0.02,
    cost: _Number = 0.01,
    baseline: _Number = 1,
    exchange_benefit: _Number = 0.001,
) -> Run: ...

def replicate_seeds(n: _Int) -> np.ndarray: ...

class Runs(Sequence[Run]):
    @overload
    def __getitem__(self, index: int) -> Run: ...
    @overload
    def __getitem__(self, index: slice) -> Runs: ...
    def __len__(self) -> int: ...
    def table(self) -> pd.DataFrame: ...
    def series(self) -> pd.DataFrame: ...
    def to_netcdf(self, path: _Path, title: str = "runs") -> None: ...
    def to_xarray(self) -> xr.Dataset: ...

def run_many(
    parameter_sets: Iterable[Mapping[str, _Number]] | pd.DataFrame,
    *,
    replicates: _Int = 1,
    jobs: _Int | None = None,
    generations: _Int = 50000,
    record_every: _Int = 1,
    progress: bool | None = None,
    executor: concurrent.futures.Executor | None = None,
) -> Runs: ...

class Simulation:
    def __init__(
        self,
        seed: _Int | None = None,
        *,
        groups: _Int = 20,
        group_size: _Int = 26,
        migration: _Number = 0.25,
        mutation: _Number = 0.005,
        kappa: _Number = 1,
        delta_f: _Number = 0.14,
        delta_c: _Number = 2.5,
        generations: _Int = 50000,
        benefit: _Number = 0.02,
        cost: _Number = 0.01,
        baseline: _Number = 1,
        exchange_benefit: _Number = 0.001,
    ) -> None: ...
    def advance(self, generations: _Int) -> Simulation: ...
    @property
    def generation(self) -> int: ...
    @property
    def series(self) -> pd.DataFrame: ...
    @property
    def seed(self) -> int: ...
    @property
    def draws(self) -> int: ...
    @property
    def state(self) -> int: ...
    @property
    def status(self) -> str: ...
    @property
    def parameters(self) -> dict[str, int | float]: ...
    @property
    def provenance(self) -> dict[str, Any]: ...
    def set(
        self,
        *,
        groups: _Int = ...,
        group_size: _Int = ...,
        migration: _Number = ...,
        mutation: _Number = ...,
        kappa: _Number = ...,
        delta_f: _Number = ...,
        delta_c: _Number = ...,
        generations: _Int = ...,
        benefit: _Number = ...,
        cost: _Number = ...,
        baseline: _Number = ...,
        exchange_benefit: _Number = ...,
    ) -> Simulation: ...
    def frequencies(self) -> dict[str, float]: ...
    def groups(self) -> pd.DataFrame: ...

_Values = _Number | Sequence[_Number] | Mapping[str, _Number]

class Study:
    def __init__(
        self,
        *,
        parameters: Mapping[str, _Values] | None = None,
        replicates: _Int = 1,
        generations: _Int = 50000,
        sampling: Mapping[str, Any] | str | None = None,
        name: str = "study",
        summary_from: _Int | None = None,
        logs: Literal["all", "none"] | None = None,
        series_every: _Int | None = None,
        **settings: Any,
    ) -> None: ...
    @classmethod
    def from_toml(cls, path: _Path) -> Study: ...
    @property
    def name(self) -> str: ...
    @property
    def generations(self) -> int: ...
    @property
    def replicates(self) -> int: ...
    @property
    def summary_from(self) -> int: ...
    @property
    def logs(self) -> str: ...
    @property
    def points(self) -> int: ...
    @property
    def runs(self) -> int: ...
    @property
    def swept(self) -> list[str]: ...
    @property
    def toml(self) -> str: ...
    def design(self) -> pd.DataFrame: ...
    def run(self, out: _Path, *, jobs: _Int | None = None, progress: bool | None = None) -> StudyFolder: ...

class StudyFolder:
    path: str
    study: Study
    @property
    def runs(self) -> pd.DataFrame: ...
    @property
    def points(self) -> pd.DataFrame: ...
    @property
    def overlaps(self) -> pd.DataFrame: ...
    @property
    def series(self) -> xr.Dataset | None: ...

def open_study(path: _Path) -> StudyFolder: ...
def open_series(path: _Path) -> xr.Dataset: ...
def write_tables(path: _Path) -> StudyFolder: ...
