"""The example notebook runs headless from start to end, with no error, in
under 60 s, and is kept without outputs."""

import os
import time

import nbformat
from nbclient import NotebookClient

from conftest import SOURCE_DIR

NOTEBOOK = SOURCE_DIR / "docs" / "examples" / "notebook.ipynb"


def test_the_example_notebook_runs(tmp_path):
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    code = [cell for cell in notebook.cells if cell.cell_type == "code"]
    assert code and all(cell.outputs == [] and cell.execution_count is None for cell in code), "saved with outputs"
    assert os.environ["PYTHONPATH"], "the kernel must see the package"
    client = NotebookClient(notebook, kernel_name="python3", timeout=60,
                            resources={"metadata": {"path": str(tmp_path)}})
    started = time.monotonic()
    client.execute()  # raises CellExecutionError for a cell that fails
    assert time.monotonic() - started < 60
    errors = [output for cell in code for output in cell.outputs if output.output_type == "error"]
    assert not errors
    images = [output for cell in code for output in cell.outputs if "image/png" in output.get("data", {})]
    assert len(images) == 2, "the two figures"
