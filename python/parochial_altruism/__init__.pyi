# Types of the package parochial_altruism. The model's parameters are the
# batch command's options with "_" for "-"; their defaults are DEFAULTS.
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, Literal, overload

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
    def record_every(self) -> int: ...
    @property
    def seconds(self) -> float: ...
    @property
    def provenance(self) -> dict[str, str]: ...
    def summary(self, from_generation: int | None = None) -> dict[str, Any]: ...

def run(
    *,
    seed: int | None = None,
    generations: int = 50000,
    record_every: int = 1,
    log: _Path | None = None,
    errors: Literal["store", "raise"] = "store",
    groups: int = 20,
    group_size: int = 26,
    migration: float = 0.25,
    mutation: float = 0.005,
    kappa: float = 1,
    delta_f: float = 0.14,
    delta_c: float = 2.5,
    benefit: float = 0.02,
    cost: float = 0.01,
    baseline: float = 1,
    exchange_benefit: float = 0.001,
) -> Run: ...

def replicate_seeds(n: int) -> np.ndarray: ...

class Runs(Sequence[Run]):
    @overload
    def __getitem__(self, index: int) -> Run: ...
    @overload
    def __getitem__(self, index: slice) -> Runs: ...
    def __len__(self) -> int: ...
    def table(self) -> pd.DataFrame: ...
    def series(self) -> pd.DataFrame: ...
    def to_netcdf(self, path: _Path, title: str = "runs") -> None: ...

def run_many(
    parameter_sets: Iterable[Mapping[str, int | float]] | pd.DataFrame,
    *,
    replicates: int = 1,
    jobs: int | None = None,
    generations: int = 50000,
    record_every: int = 1,
    progress: bool | None = None,
) -> Runs: ...

class Simulation:
    def __init__(
        self,
        seed: int | None = None,
        *,
        groups: int = 20,
        group_size: int = 26,
        migration: float = 0.25,
        mutation: float = 0.005,
        kappa: float = 1,
        delta_f: float = 0.14,
        delta_c: float = 2.5,
        generations: int = 50000,
        benefit: float = 0.02,
        cost: float = 0.01,
        baseline: float = 1,
        exchange_benefit: float = 0.001,
    ) -> None: ...
    def advance(self, generations: int) -> Simulation: ...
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
    def set(
        self,
        *,
        groups: int = ...,
        group_size: int = ...,
        migration: float = ...,
        mutation: float = ...,
        kappa: float = ...,
        delta_f: float = ...,
        delta_c: float = ...,
        generations: int = ...,
        benefit: float = ...,
        cost: float = ...,
        baseline: float = ...,
        exchange_benefit: float = ...,
    ) -> Simulation: ...
    def frequencies(self) -> dict[str, float]: ...
    def groups(self) -> pd.DataFrame: ...

_Values = int | float | Sequence[int | float] | Mapping[str, int | float]

class Study:
    def __init__(
        self,
        *,
        parameters: Mapping[str, _Values] | None = None,
        replicates: int = 1,
        generations: int = 50000,
        sampling: Mapping[str, Any] | str | None = None,
        name: str = "study",
        summary_from: int | None = None,
        logs: Literal["all", "none"] | None = None,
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
    def run(self, out: _Path, *, jobs: int | None = None, progress: bool | None = None) -> StudyFolder: ...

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
