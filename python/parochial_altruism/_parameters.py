"""The model's parameters: their names, defaults and help, from the table
that the desktop program, the batch command and study files share, and the
checks of the values that Python code gives."""

import numbers
import types

from . import _core

TABLE = tuple(_core.parameter_table())
# The batch command's options with "_" for "-", in its order.
NAMES = tuple(entry["keyword"] for entry in TABLE)
KINDS = {entry["keyword"]: (int if entry["kind"] == "int" else float) for entry in TABLE}
DEFAULTS = types.MappingProxyType({entry["keyword"]: KINDS[entry["keyword"]](entry["default"]) for entry in TABLE})


def describe(indent="    "):
    """A line or two per parameter: its keyword, kind, default and meaning."""
    lines = []
    for entry in TABLE:
        lines.append(f"{indent}{entry['keyword']} : {entry['kind']}, default {entry['default']}")
        lines.append(f"{indent}    {entry['help']}")
    return "\n".join(lines)


def unknown(name, where):
    return TypeError(
        f"{where}() got an unexpected keyword argument {name!r}; the parameters are: " + ", ".join(NAMES)
    )


def number(name, value):
    """An int or a float for the engine: a number of any numeric type
    (numpy's too), but not a bool."""
    if isinstance(value, bool) or type(value).__name__ == "bool_":
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        return float(value)
    raise TypeError(f"{name} must be a number, not {type(value).__name__}")


def values(given, where):
    """The parameters given by keyword, checked by name and type (TypeError);
    their values are checked by the engine (ParameterError)."""
    checked = {}
    for name, value in given.items():
        if name not in KINDS:
            raise unknown(name, where)
        checked[name] = number(name, value)
    return checked


def count(name, value):
    """An int argument (numpy's ints too), checked for type only."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return int(value)


def seed(value):
    """None, or the generator's state as an int."""
    return None if value is None else count("seed", value)
