"""The package's version, as PEP 440 has it: the release, and the git
description of the sources it was built from (`git describe --always
--dirty`) as its local part, "0.1.0+c464cfd.dirty"."""

import re

RELEASE = "0.1.0"


def pep440(description):
    """The version for the engine's git description ("unknown" when the
    sources were no git checkout): the local part is the description in
    lowercase, each run of other characters than letters and digits a dot."""
    local = re.sub(r"[^a-z0-9]+", ".", description.lower()).strip(".")
    return RELEASE if not local or description == "unknown" else f"{RELEASE}+{local}"
