"""The package as a user meets it: help that lists every parameter and
documents every argument, a type stub that agrees with the code, defaults
that are the batch command's, a PEP 440 version, and the package installed
by cmake --install where Debian's Python finds it."""

import ast
import inspect
import os
import pydoc
import re
import subprocess

import packaging.version
import pytest
from sphinx.ext.napoleon import Config
from sphinx.ext.napoleon.docstring import NumpyDocstring

import parochial_altruism as pa
from conftest import BATCH, BUILD_DIR, PYTHON, SOURCE_DIR

STUB = SOURCE_DIR / "python" / "parochial_altruism" / "__init__.pyi"


def batch_defaults():
    """The batch command's options and defaults, from its --help."""
    text = subprocess.run([BATCH, "--help"], capture_output=True, text=True, check=True).stdout
    found = dict(re.findall(r"^  --([a-z-]+) VALUE +(?:.*?) \[([^\]]+)\]$", text, re.M))
    return {name.replace("-", "_"): value for name, value in found.items()
            if name not in ("runs", "seed", "log", "plot", "series", "series-every")}


def test_defaults_are_the_batch_commands():
    defaults = batch_defaults()
    assert list(pa.DEFAULTS) == list(defaults)
    for name, text in defaults.items():
        assert pa.DEFAULTS[name] == type(pa.DEFAULTS[name])(text), name
    with pytest.raises(TypeError):
        pa.DEFAULTS["migration"] = 0.5


def test_help_lists_every_parameter_with_its_default_and_meaning():
    text = pydoc.render_doc(pa.run, renderer=pydoc.plaintext)
    for entry in pa._parameters.TABLE:
        assert f"{entry['keyword']} : {entry['kind']}, default {entry['default']}" in text
        assert entry["help"] in text
        assert f"{entry['keyword']}={pa.DEFAULTS[entry['keyword']]!r}" in text  # in the signature
    for argument in ("seed=None", "record_every=1", "log=None", "errors='store'"):
        assert argument in text
    assert text.count("generations : int") == 1 and text.count("generations=50000") == 1
    simulation = pydoc.render_doc(pa.Simulation, renderer=pydoc.plaintext)
    assert all(name in simulation for name in pa.DEFAULTS)


def stub_functions():
    tree = ast.parse(STUB.read_text())
    functions = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    functions[f"{node.name}.{item.name}"] = item
        elif isinstance(node, ast.FunctionDef) and node.col_offset == 0:
            functions[node.name] = node
    return functions


def keywords(function):
    """A stubbed function's arguments but self, with their defaults (... for none)."""
    arguments = function.args
    positional = [a for a in arguments.args if a.arg != "self"]
    defaults = [None] * (len(positional) - len(arguments.defaults)) + list(arguments.defaults)
    pairs = list(zip(positional, defaults)) + list(zip(arguments.kwonlyargs, arguments.kw_defaults))
    return {a.arg: ... if d is None else ast.literal_eval(d) for a, d in pairs}


@pytest.mark.parametrize("name,extra", [
    ("run", {"seed": None, "record_every": 1, "log": None, "errors": "store"}),
    ("Simulation.__init__", {"seed": None}),
    ("Simulation.set", {}),
])
def test_the_type_stub_has_every_parameter_and_default(name, extra):
    stubbed = keywords(stub_functions()[name])
    if name == "Simulation.set":
        assert set(stubbed) == set(pa.DEFAULTS)
        return
    assert stubbed == dict(pa.DEFAULTS, **extra)
    code = pa.run if name == "run" else pa.Simulation.__init__
    signature = inspect.signature(code)
    assert {k: p.default for k, p in signature.parameters.items() if k != "self"} == stubbed


def test_the_stub_names_everything_the_package_exports():
    names = {n.name for n in ast.parse(STUB.read_text()).body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    names |= {t.id for n in ast.parse(STUB.read_text()).body if isinstance(n, ast.AnnAssign) for t in [n.target]}
    assert set(pa.__all__) <= names


# Everything a user calls, with the sections its docstring must have.
DOCUMENTED = {
    pa.run: ("Returns", "Raises"), pa.run_many: ("Returns", "Raises"), pa.replicate_seeds: ("Returns",),
    pa.open_study: ("Returns", "Raises"), pa.open_series: ("Returns",), pa.write_tables: ("Returns", "Raises"),
    pa.Run.summary: ("Returns",), pa.Runs.table: ("Returns",), pa.Runs.series: ("Returns",),
    pa.Runs.to_netcdf: (), pa.Runs.to_xarray: ("Returns",), pa.Study: ("Raises",), pa.Study.from_toml: (),
    pa.Study.run: ("Returns", "Raises"), pa.Study.design: ("Returns",), pa.Simulation: ("Raises",),
    pa.Simulation.advance: ("Returns", "Raises"), pa.Simulation.set: ("Returns",),
    pa.Simulation.frequencies: ("Returns",), pa.Simulation.groups: ("Returns",),
}


@pytest.mark.parametrize("function", DOCUMENTED, ids=lambda f: f.__qualname__)
def test_every_argument_is_documented_in_the_numpy_style(function):
    """Each argument of the signature has its entry under Parameters, as
    Sphinx's napoleon reads the docstring, and help() shows it whole."""
    documented = function.__init__ if inspect.isclass(function) else function
    doc = inspect.getdoc(function)
    assert doc and doc.splitlines()[0].strip(), "a summary line"
    read = str(NumpyDocstring(doc, Config(napoleon_use_param=True)))
    arguments = [name for name, p in inspect.signature(documented).parameters.items() if name != "self"]
    for name in arguments:
        kind = inspect.signature(documented).parameters[name].kind
        entry = re.escape(r"\*\*" + name if kind == inspect.Parameter.VAR_KEYWORD else name)
        assert re.search(rf"^:param {entry}:", read, re.M), f"{name} is not documented"
    for section in DOCUMENTED[function]:
        assert re.search(rf"^{section}\n-+$", doc, re.M), section
    shown = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert all(line.strip() in shown for line in doc.splitlines() if line.strip())


def test_the_version_is_pep_440_with_the_git_description_as_its_local_part():
    provenance = pa.run(generations=1).provenance
    described = provenance["version"]
    version = packaging.version.Version(pa.__version__)
    assert str(version) == pa.__version__ and version.public == pa._version.RELEASE
    if described != "unknown":
        assert version.local == re.sub(r"[^a-z0-9]+", ".", described.lower()).strip(".")
        done = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=SOURCE_DIR, capture_output=True,
                              text=True)
        if done.returncode == 0:
            assert described.split("-dirty")[0] == done.stdout.strip().split("-dirty")[0]
    assert provenance["package"] == "parochial_altruism"
    assert provenance["kernels"] in ("avx2", "portable", "some avx2")


def test_cmake_install_puts_the_package_where_debians_python_finds_it(tmp_path):
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    folder = re.search(r"^PA_PYTHON_INSTALL_DIR:STRING=(.*)$", cache, re.M).group(1)
    # The folders Debian's Python reads packages from, whether they exist yet or not.
    read = subprocess.run([PYTHON, "-c", "import site; print('\\n'.join(site.getsitepackages()))"],
                          capture_output=True, text=True, env={"PATH": os.environ["PATH"]}).stdout.split()
    assert "/usr/local/" + folder in read, (folder, read)
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--component", "python", "--prefix", str(tmp_path)],
                   check=True, capture_output=True)
    installed = tmp_path / folder / "parochial_altruism"
    assert sorted(p.name for p in installed.iterdir() if not p.name.startswith("_core")) == sorted(
        ["__init__.py", "__init__.pyi", "_errors.py", "_parameters.py", "_paths.py", "_pickles.py", "_progress.py",
         "_runs.py", "_simulation.py", "_studies.py", "_tables.py", "_version.py", "parochial-altruism-series-writer",
         "py.typed"])
    script = "import parochial_altruism as pa; print(pa.__file__); print(pa.run(seed=5, generations=10).draws)"
    # Nothing of the environment but the PATH (and, in the sanitizer build,
    # the sanitizers' runtime and options).
    kept = {name: os.environ[name] for name in ("PATH", "LD_PRELOAD", "ASAN_OPTIONS") if name in os.environ}
    done = subprocess.run([PYTHON, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                          env=dict(kept, PYTHONPATH=str(tmp_path / folder)))
    assert done.returncode == 0, done.stderr
    where, draws = done.stdout.split()
    assert where.startswith(str(installed)) and int(draws) == pa.run(seed=5, generations=10).draws
