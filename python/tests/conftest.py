"""What the package's tests share: the batch and study commands of the
same build, and the logs and tables they write, to compare with."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

BATCH = os.environ.get("PA_BATCH_COMMAND", "")
STUDY = os.environ.get("PA_STUDY_COMMAND", "")
BUILD_DIR = Path(os.environ.get("PA_BUILD_DIR", "build"))
SOURCE_DIR = Path(os.environ.get("PA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PYTHON = "/usr/bin/python3"


def option_arguments(parameters):
    """The batch command's options for keyword parameters."""
    arguments = []
    for key, value in parameters.items():
        arguments += ["--" + key.replace("_", "-"), repr(value) if isinstance(value, float) else str(value)]
    return arguments


def run_batch(folder, *arguments):
    """Runs the batch command in `folder`: (status, stderr)."""
    done = subprocess.run([BATCH, *arguments], cwd=folder, capture_output=True, text=True)
    return done.returncode, done.stderr


def batch_log(folder, seed, parameters, runs=1):
    """The batch command's log of these runs, as bytes."""
    status, err = run_batch(folder, "--seed", str(seed), "--runs", str(runs), "--log", "batch.log",
                            *option_arguments(parameters))
    assert status in (0, 3), err
    return (Path(folder) / "batch.log").read_bytes()


def log_lines(log):
    """The generation lines of a log, split into fields (header lines left out)."""
    return [line.split() for line in log.decode().splitlines() if not line.startswith("generation")]


def run_study_command(*arguments, cwd=None):
    return subprocess.run([STUDY, *arguments], capture_output=True, text=True, cwd=cwd)


def python_child(script, **kwargs):
    """A child /usr/bin/python3 that runs `script` with the package on its path."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    return subprocess.Popen([PYTHON, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kwargs)


@pytest.fixture(autouse=True)
def _commands_built():
    if not BATCH or not STUDY:
        pytest.fail("PA_BATCH_COMMAND and PA_STUDY_COMMAND must name the build's commands (ctest sets them)")
    assert sys.executable == PYTHON or os.path.realpath(sys.executable) == os.path.realpath(PYTHON), sys.executable
