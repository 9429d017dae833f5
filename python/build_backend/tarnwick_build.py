"""The package's own PEP 517 build backend, standard library only, so that pip and
python3 -m build make the package offline with any CPython from 3.8 up, with no setuptools.

The package has no compiled code of its own: a wheel is a zip of its Python files, the library's
message catalogue (the same for every platform, so once in the package folder) and the shared
object of one platform, from the package's platforms/<name>/ folder (the build puts the library
of every platform it built there). The shared object is machine code, though no Python
extension module, so the wheel is tagged py3-none-<platform>: any Python 3 there loads it. The
wheel is for the platform that runs the build, or for the one the config setting platform names
(pip --config-settings platform=windows-x64, python3 -m build -C platform=linux-arm64).
"""

import base64
import hashlib
import io
import os
import platform
import runpy
import tarfile
import types
import zipfile

NAME = 'tarnwick-sftp'
VERSION = '1.1.1'
PACKAGE = 'tarnwick_sftp'
SUMMARY = 'SFTP and SCP file transfers over SSH through ' 'tarnwick-libssh2-sftp-client-transfer.so'
REQUIRES_PYTHON = '>=3.8'
CLASSIFIERS = (
    'Operating System :: POSIX :: Linux',
    'Programming Language :: Python :: 3',
    'Topic :: Communications :: File Sharing',
    'Typing :: Typed',
)
# The files of the source distribution beside the package folder.
SDIST_FILES = ('pyproject.toml', os.path.join('build_backend', 'tarnwick_build.py'))
# Zip entries get a fixed date, so two builds of the same files give the same wheel.
ZIP_DATE = (1980, 1, 1, 0, 0, 0)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = '%s-%s.dist-info' % (PACKAGE, VERSION)
MISSING_BUILT_FILE = (
    '%s is missing from %s: install the package the build assembles '
    '(cmake -S . -B build && cmake --build build, then pip install '
    './build/python-package)'
)
PLATFORM_SETTING = 'platform'
# Written by the build; errors.py reads it at import.
CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json'


def _load_platforms():
    # By its path: importing the package would load the library.
    path = os.path.join(ROOT, PACKAGE, '_platforms.py')
    return types.SimpleNamespace(**runpy.run_path(path, run_name='_tarnwick_platforms'))


_platforms = _load_platforms()


def _metadata():
    lines = [
        'Metadata-Version: 2.1',
        'Name: ' + NAME,
        'Version: ' + VERSION,
        'Summary: ' + SUMMARY,
        'Requires-Python: ' + REQUIRES_PYTHON,
    ]
    lines += ['Classifier: ' + classifier for classifier in CLASSIFIERS]
    return '\n'.join(lines) + '\n'


def _target(config_settings):
    name = (config_settings or {}).get(PLATFORM_SETTING)
    if name is None:
        name = _platforms.platform_name(platform.system(), platform.machine())
        if name is None:
            raise SystemExit(_platforms.unsupported_message(platform.system(), platform.machine()))
    elif name not in _platforms.LIBRARY_FILES:
        raise SystemExit(
            'platform must be one of %s, not %r' % (', '.join(_platforms.LIBRARY_FILES), name)
        )
    return name


def _python_files():
    """(path in the archive, path on disk) of the package's Python files."""
    folder = os.path.join(ROOT, PACKAGE)
    names = sorted(
        name for name in os.listdir(folder) if name.endswith('.py') or name == 'py.typed'
    )
    return [(PACKAGE + '/' + name, os.path.join(folder, name)) for name in names]


def _library_files(names):
    """(path in the archive, path on disk) of the libraries of the named platforms; each must be
    there, as a package without it would fail at import."""
    folder = os.path.join(ROOT, PACKAGE)
    found = []
    for name in names:
        path = _platforms.library_path(folder, name)
        if not os.path.isfile(path):
            raise SystemExit(MISSING_BUILT_FILE % (os.path.relpath(path, folder), folder))
        found.append((PACKAGE + '/' + os.path.relpath(path, folder).replace(os.sep, '/'), path))
    return found


def _catalogue_file():
    """(path in the archive, path on disk) of the message catalogue, which must be there too."""
    folder = os.path.join(ROOT, PACKAGE)
    path = os.path.join(folder, CATALOGUE_FILE_NAME)
    if not os.path.isfile(path):
        raise SystemExit(MISSING_BUILT_FILE % (CATALOGUE_FILE_NAME, folder))
    return [(PACKAGE + '/' + CATALOGUE_FILE_NAME, path)]


def _built_platforms():
    folder = os.path.join(ROOT, PACKAGE)
    return [
        name
        for name in _platforms.LIBRARY_FILES
        if os.path.isfile(_platforms.library_path(folder, name))
    ]


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode()
    return '%s,sha256=%s,%d' % (name, digest, len(data))


def _write(archive, name, data, executable=False):
    entry = zipfile.ZipInfo(name, ZIP_DATE)
    entry.compress_type = zipfile.ZIP_DEFLATED
    entry.external_attr = (0o755 if executable else 0o644) << 16
    archive.writestr(entry, data)
    return _record_line(name, data)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    target = _target(config_settings)
    tag = 'py3-none-' + _platforms.WHEEL_TAGS[target]
    wheel_name = '%s-%s-%s.whl' % (PACKAGE, VERSION, tag)
    wheel_info = (
        'Wheel-Version: 1.0\nGenerator: tarnwick_build\nRoot-Is-Purelib: false\n' 'Tag: %s\n' % tag
    )
    # Before the wheel file is made: it fails without the library.
    libraries = _library_files([target])
    catalogue = _catalogue_file()
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), 'w') as archive:
        for name, path in _python_files() + catalogue + libraries:
            with open(path, 'rb') as f:
                records.append(_write(archive, name, f.read(), (name, path) in libraries))
        records.append(_write(archive, DIST_INFO + '/METADATA', _metadata().encode()))
        records.append(_write(archive, DIST_INFO + '/WHEEL', wheel_info.encode()))
        records.append(DIST_INFO + '/RECORD,,')
        _write(archive, DIST_INFO + '/RECORD', ('\n'.join(records) + '\n').encode())
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = '%s-%s' % (PACKAGE, VERSION)
    sdist_name = base + '.tar.gz'
    # Every platform's library the build left, but at least this platform's.
    files = _python_files() + _library_files(_built_platforms() or [_target(config_settings)])
    files += _catalogue_file()
    files += [(name.replace(os.sep, '/'), os.path.join(ROOT, name)) for name in SDIST_FILES]
    with tarfile.open(
        os.path.join(sdist_directory, sdist_name), 'w:gz', format=tarfile.PAX_FORMAT
    ) as archive:
        for name, path in files:
            archive.add(path, arcname=base + '/' + name, recursive=False)
        info = tarfile.TarInfo(base + '/PKG-INFO')
        data = _metadata().encode()
        info.size = len(data)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(data))
    return sdist_name
