"""The tables of a study's folder and their columns' kinds, which Runs.table()
and the opened folder share: the same columns hold the same dtypes
whichever way a table was made (int64, float64, or text as str)."""

import pandas as pd

from . import _parameters

SUMMARIES = ("mean_fA", "mean_fP", "mean_fPA", "mean_wars", "war_share", "final_fA", "final_fP", "final_fPA")
_PARAMETERS = {name: "int" if kind is int else "float" for name, kind in _parameters.KINDS.items()}

# runs.csv, in its order.
RUNS = dict(
    {"run": "int", "point": "int", "replicate": "int", "start_state": "int", "draws": "int", "end_state": "int"},
    **_PARAMETERS, status="text", generations_run="int", **{s: "float" for s in SUMMARIES}, shared_with="text",
    shared_draws="int", key="text", seconds="float")
# points.csv, in its order.
POINTS = dict({"point": "int"}, **_PARAMETERS, replicates_done="int",
              **{name: "float" for s in SUMMARIES for name in (s, s + "_se")})
# overlaps.csv.
OVERLAPS = {"replicate_a": "int", "replicate_b": "int", "shared_draws": "int"}

_DTYPES = {"int": "int64", "float": "float64", "text": object}


def frame(names, columns, kinds):
    """A DataFrame of the columns (by name, in the order of `names`), each
    of its kind's dtype (text: str objects, "" for none)."""
    return pd.DataFrame({name: pd.Series(columns[name], dtype=_DTYPES[kinds.get(name, "text")]) for name in names},
                        columns=list(names))
