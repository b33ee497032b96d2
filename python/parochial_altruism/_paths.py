"""Paths as Python's own open() takes them: str, bytes or os.PathLike,
handed to the engine as the bytes that os.fsencode makes (a name that is
no UTF-8 included); a NUL byte raises ValueError, as it does for open()."""

import os


def encoded(value, name):
    """The path's bytes, for the engine."""
    try:
        path = os.fspath(value)
    except TypeError:
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), not {type(value).__name__}") from None
    path = os.fsencode(path)
    if b"\0" in path:
        raise ValueError(f"{name}: embedded null byte")
    return path


def decoded(value, name):
    """The path as text, as os.fsdecode gives it (os.listdir's names)."""
    return os.fsdecode(encoded(value, name))
