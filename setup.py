"""pip's build of the Python package parochial_altruism (see
pyproject.toml): scikit-build runs the project's CMake with the desktop
program, the tests and the benchmarks left out, and builds and installs the
extension module alone (the target install-python)."""

import subprocess
import sys
from pathlib import Path

from skbuild import setup

HERE = Path(__file__).resolve().parent


def version():
    """0+g<commit>: the commit the package is built from, as a version that
    pip takes (the module itself reports git describe)."""
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE, capture_output=True, text=True,
                                check=True).stdout.strip()
        return f"0+g{commit}"
    except (OSError, subprocess.CalledProcessError):
        return "0"


setup(
    name="parochial_altruism",
    version=version(),
    description="A simulation of how altruism and hostility to outsiders evolve together, from Python",
    packages=["parochial_altruism"],
    package_dir={"": "python"},
    package_data={"parochial_altruism": ["__init__.pyi", "py.typed"]},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"series": ["xarray", "netCDF4"], "progress": ["tqdm"]},
    cmake_args=[
        f"-DPython_EXECUTABLE={sys.executable}",
        "-DPA_BUILD_DESKTOP=OFF",
        "-DPA_BUILD_TESTS=OFF",
        "-DPA_BUILD_BENCHMARKS=OFF",
        "-DCMAKE_BUILD_TYPE=Release",
    ],
    cmake_install_target="install-python",
)
