# The manual: the user's guide, the Python API reference from the package's
# docstrings, and the measured figures. Built by scripts/build-web.sh into
# the site's manual/ with Debian's Sphinx, with every warning an error; its
# Python examples run as doctests against the package of the native build
# (PYTHONPATH names it).
import os
import sys

project = "Parochial altruism"
author = "the Parochial altruism developers"
copyright = "the Parochial altruism developers"
version = release = os.environ.get("PA_VERSION", "")

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.doctest",
]

source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
# The repository's own files beside the manual's pages.
exclude_patterns = ["_build", "examples", "README.md"]

myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3

# The API reference: the package's docstrings, NumPy style, in the order of
# the source.
autodoc_member_order = "bysource"
autodoc_typehints = "description"
autodoc_default_options = {"members": True, "undoc-members": False}
napoleon_google_docstring = True
napoleon_numpy_docstring = True
napoleon_use_rtype = False
napoleon_use_ivar = True

# The examples run in a folder of their own, so that the studies they run
# leave nothing in the source tree.
doctest_global_setup = """
import os, tempfile
_pa_source_folder = os.getcwd()
_pa_examples = tempfile.TemporaryDirectory(prefix="pa-manual-")
os.chdir(_pa_examples.name)
"""
doctest_global_cleanup = """
os.chdir(_pa_source_folder)
_pa_examples.cleanup()
"""
import doctest as _doctest

doctest_default_flags = _doctest.ELLIPSIS | _doctest.NORMALIZE_WHITESPACE | _doctest.DONT_ACCEPT_TRUE_FOR_1
# The examples that run are the pages' doctest blocks; the docstrings'
# examples (a plot, a cluster, a folder of the reader's) are shown, not run.
doctest_test_doctest_blocks = ""

html_theme = "furo"
html_title = "Parochial altruism"
html_static_path = ["_static"]
html_css_files = ["manual.css"]
html_show_sourcelink = False
html_copy_source = False
pygments_style = "sphinx"

# The package of the native build, when the environment does not name it.
_here = os.path.dirname(os.path.abspath(__file__))
_built = os.path.join(_here, "..", "build", "python")
if "parochial_altruism" not in sys.modules and os.path.isdir(_built) and not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, _built)
