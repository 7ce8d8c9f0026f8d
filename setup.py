"""Builds the compiled half of the Python module (_molvane) with the
project's CMake build, in a build tree of its own (build-python), and
puts it into the package; see pyproject.toml."""
import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        tree = ROOT / "build-python" / "cmake"
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                               "-DMOLVANE_BUILD_TESTS=OFF", "-DPython3_EXECUTABLE=" + sys.executable])
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
        subprocess.check_call(["cmake", "--build", str(tree), "--target", "_molvane", "-j", jobs])
        built = next((tree / "python" / "molvane").glob("_molvane*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(built, target)


setup(ext_modules=[Extension("molvane._molvane", sources=[])], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-python"}})
