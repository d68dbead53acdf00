"""Shared pieces of the module's tests: the generated files and the C++ layer's temperatures."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

ORACLE = os.environ.get("THERMAL_TEST_ORACLE", "")
SAMPLES = pathlib.Path(os.environ.get("THERMAL_SAMPLES_DIR", "/nonexistent"))


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    """The generated test files by name (written once by the C++ fixture generator)."""
    folder = tmp_path_factory.mktemp("fixtures")
    out = subprocess.run([ORACLE, "fixtures", str(folder)], check=True, capture_output=True, text=True)
    return {pathlib.Path(line).name: pathlib.Path(line) for line in out.stdout.splitlines()}


@pytest.fixture(scope="session")
def cpp_temperatures(tmp_path_factory):
    """cpp_temperatures(path, frame=None): the temperatures the C++ access layer gives, or None
    when it fails to open the file."""
    folder = tmp_path_factory.mktemp("oracle")

    def read(path, frame=None):
        out = folder / "matrix.bin"
        command = [ORACLE, "temperatures", str(path), str(out)] + ([] if frame is None else [str(frame)])
        if subprocess.run(command, stderr=subprocess.DEVNULL).returncode == 1:
            return None
        data = out.read_bytes()
        rows, cols = np.frombuffer(data[:8], dtype=np.int32)
        return np.frombuffer(data[8:], dtype=np.float64).reshape(rows, cols)

    return read
