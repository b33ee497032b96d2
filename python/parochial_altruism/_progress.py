"""Progress bars of long calls (tqdm): shown when asked for, or by default
on a terminal and in a notebook."""

import sys


def _in_notebook():
    shell = sys.modules.get("IPython")
    if shell is None or "ipykernel" not in sys.modules:
        return False
    try:
        return shell.get_ipython() is not None and "IPKernelApp" in shell.get_ipython().config
    except Exception:
        return False


def _on_terminal():
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def bar(total, show, unit, description):
    """A tqdm bar, or None. ``show``: True, False, or None for "on a
    terminal or in a notebook"."""
    if show is None:
        show = _on_terminal() or _in_notebook()
    if not show:
        return None
    try:
        from tqdm import std as tqdm_std
    except ImportError:
        raise ImportError("progress bars need tqdm (Debian's python3-tqdm); pass progress=False to go without") from None
    if _in_notebook():
        try:
            import ipywidgets  # noqa: F401  (the notebook bar needs it)
            from tqdm.notebook import tqdm as notebook_tqdm

            return notebook_tqdm(total=total, unit=unit, desc=description)
        except ImportError:
            pass
    return tqdm_std.tqdm(total=total, unit=unit, desc=description, file=sys.stderr)
