"""The parts of the build that pyproject.toml cannot say: the package carries the shared object,
so it must be there, and the wheel is for this platform only."""

import os

from setuptools import setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

LIBRARY_FILE_NAME = 'tarnwick-libssh2-sftp-client-transfer.so'
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'tarnwick_sftp')


class BuildWithLibrary(build_py):
    """Refuses to build a package without the shared object, which would fail at import."""

    def run(self):
        if not os.path.isfile(os.path.join(PACKAGE_DIR, LIBRARY_FILE_NAME)):
            raise SystemExit('%s is missing from %s: install the package the build assembles '
                             '(cmake -S . -B build && cmake --build build, then pip install '
                             './build/python-package)' % (LIBRARY_FILE_NAME, PACKAGE_DIR))
        super().run()


class PlatformWheel(bdist_wheel):
    """A wheel for this platform: the shared object is machine code, though no Python
    extension module, so any Python 3 on the platform can load it."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _python, _abi, platform = super().get_tag()
        return 'py3', 'none', platform


setup(cmdclass={'build_py': BuildWithLibrary, 'bdist_wheel': PlatformWheel})
