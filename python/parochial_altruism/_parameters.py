"""The model's parameters: their names, defaults and help, from the table
that the desktop program, the batch command and study files share; and the
one rule by which every parameter and argument of the package is read."""

import numbers
import operator
import secrets
import types

import numpy as np

from . import _core

TABLE = tuple(_core.parameter_table())
# The batch command's options with "_" for "-", in its order.
NAMES = tuple(entry["keyword"] for entry in TABLE)
KINDS = {entry["keyword"]: (int if entry["kind"] == "int" else float) for entry in TABLE}
DEFAULTS = types.MappingProxyType({entry["keyword"]: KINDS[entry["keyword"]](entry["default"]) for entry in TABLE})
# The generator's states: a seed is one of them.
LARGEST_SEED = 2**31 - 2


def describe(indent="    ", leave_out=(), only=None):
    """A line or two per parameter (those of `only`, or all but those left
    out), in the NumPy style of a docstring's Parameters section: its
    keyword, kind and default, and its meaning."""
    lines = []
    for entry in TABLE:
        if entry["keyword"] in leave_out or (only is not None and entry["keyword"] not in only):
            continue
        lines.append(f"{indent}{entry['keyword']} : {entry['kind']}, default {entry['default']}")
        lines.append(f"{indent}    {entry['help']}")
    return "\n".join(lines)


def unknown(name, where):
    return TypeError(
        f"{where}() got an unexpected keyword argument {name!r}; the parameters are: " + ", ".join(NAMES)
    )


def _is_bool(value):
    return isinstance(value, (bool, np.bool_)) or (isinstance(value, np.ndarray) and value.dtype.kind == "b")


def integer(name, value):
    """An integer argument, read as Python reads an index: Python's and
    numpy's integers, 0-d integer arrays, anything that operator.index
    takes. A bool, a float (even a whole one, as the batch command refuses
    26.0) and anything else raise TypeError."""
    if not _is_bool(value):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError(f"{name} must be an int, not {type(value).__name__}")


def real(name, value):
    """A number: an integer as integer() takes it, or a real number
    (Python's and numpy's floats, 0-d float arrays). A bool and anything
    else raise TypeError."""
    if not _is_bool(value):
        try:
            return operator.index(value)
        except TypeError:
            pass
        if isinstance(value, numbers.Real) or (isinstance(value, np.ndarray) and value.ndim == 0
                                               and value.dtype.kind == "f"):
            return float(value)
    raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def value(name, given):
    """A parameter's value by its kind: an int for an integer parameter,
    an int or a float for the others."""
    return integer(name, given) if KINDS[name] is int else real(name, given)


def values(given, where):
    """The parameters given by keyword, checked by name and type (TypeError);
    their values are checked by the engine (ParameterError)."""
    checked = {}
    for name, given_value in given.items():
        if name not in KINDS:
            raise unknown(name, where)
        checked[name] = value(name, given_value)
    return checked


def seed(given):
    """The generator's state before the first draw, and where it came from:
    an int as given ("given"), or for None a state drawn from the operating
    system's entropy ("entropy"), any of the generator's states alike."""
    if given is None:
        return secrets.randbelow(LARGEST_SEED) + 1, "entropy"
    return integer("seed", given), "given"
