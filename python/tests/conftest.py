import os
import pathlib
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "bench" / "peers"))


@pytest.fixture(scope="session")
def molvane_exe():
    exe = os.environ.get("MOLVANE_EXE")
    if not exe:
        pytest.skip("MOLVANE_EXE names the built molvane program")
    return exe


@pytest.fixture(scope="session")
def source():
    return SOURCE
