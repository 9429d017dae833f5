"""The CPython interpreters of this machine that the package supports: Debian's, any other
python3.N on PATH, and pyenv's (PYENV_ROOT, ~/.pyenv by default)."""

import functools
import glob
import os
import re
import shutil
import subprocess

OLDEST_SUPPORTED = (3, 8)
NEWEST_MINOR_LOOKED_FOR = 20
QUERY_TIMEOUT_S = 30


def _describe(python):
    """(major, minor, the interpreter's own file) of a CPython, else None. A launcher such as
    pyenv's shim names the interpreter it runs."""
    try:
        done = subprocess.run(
            [
                python,
                '-c',
                'import os, sys, platform; print(sys.version_info[0], '
                'sys.version_info[1], platform.python_implementation(), '
                'os.path.realpath(sys.executable))',
            ],
            capture_output=True,
            text=True,
            timeout=QUERY_TIMEOUT_S,
        )
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.fullmatch(r'(\d+) (\d+) CPython (.+)\n', done.stdout)
    return (int(found.group(1)), int(found.group(2)), found.group(3)) if found else None


def _candidates():
    yield '/usr/bin/python3'
    yield from sorted(glob.glob('/usr/bin/python3.[0-9]*'))
    for minor in range(OLDEST_SUPPORTED[1], NEWEST_MINOR_LOOKED_FOR + 1):
        found = shutil.which('python3.%d' % minor)
        if found:
            yield found
    pyenv = os.environ.get('PYENV_ROOT', os.path.expanduser('~/.pyenv'))
    yield from sorted(glob.glob(os.path.join(pyenv, 'versions', '*', 'bin', 'python3')))


@functools.lru_cache(maxsize=None)
def supported_interpreters():
    """(label, path) of each distinct supported CPython, Debian's first."""
    found, seen = [], set()
    for path in _candidates():
        if not os.access(path, os.X_OK):
            continue
        described = _describe(path)
        if described is None or described[:2] < OLDEST_SUPPORTED or described[2] in seen:
            continue
        seen.add(described[2])
        found.append(('%d.%d %s' % described, described[2]))
    return found
