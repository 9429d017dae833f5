"""The package's own PEP 517 build backend, standard library only, so that pip and
python3 -m build make the package offline with any CPython from 3.8 up, with no setuptools.

The package has no compiled code of its own: a wheel is a zip of its Python files and the
shared object the build put beside them. The shared object is machine code, though no Python
extension module, so the wheel is tagged py3-none-<platform>: any Python 3 there loads it.
"""

import base64
import hashlib
import io
import os
import sysconfig
import tarfile
import zipfile

NAME = 'tarnwick-sftp'
VERSION = '1.1.1'
PACKAGE = 'tarnwick_sftp'
LIBRARY_FILE_NAME = 'tarnwick-libssh2-sftp-client-transfer.so'
SUMMARY = ('SFTP and SCP file transfers over SSH through '
           'tarnwick-libssh2-sftp-client-transfer.so')
REQUIRES_PYTHON = '>=3.8'
CLASSIFIERS = ('Operating System :: POSIX :: Linux', 'Programming Language :: Python :: 3',
               'Topic :: Communications :: File Sharing', 'Typing :: Typed')
# The files of the source distribution beside the package folder.
SDIST_FILES = ('pyproject.toml', os.path.join('build_backend', 'tarnwick_build.py'))
# Zip entries get a fixed date, so two builds of the same files give the same wheel.
ZIP_DATE = (1980, 1, 1, 0, 0, 0)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = '%s-%s.dist-info' % (PACKAGE, VERSION)
MISSING_LIBRARY = ('%s is missing from %s: install the package the build assembles '
                   '(cmake -S . -B build && cmake --build build, then pip install '
                   './build/python-package)')


def _metadata():
    lines = ['Metadata-Version: 2.1', 'Name: ' + NAME, 'Version: ' + VERSION,
             'Summary: ' + SUMMARY, 'Requires-Python: ' + REQUIRES_PYTHON]
    lines += ['Classifier: ' + classifier for classifier in CLASSIFIERS]
    return '\n'.join(lines) + '\n'


def _platform_tag():
    return sysconfig.get_platform().replace('-', '_').replace('.', '_')


def _package_files():
    """(path in the archive, path on disk) of the package's files."""
    folder = os.path.join(ROOT, PACKAGE)
    library = os.path.join(folder, LIBRARY_FILE_NAME)
    if not os.path.isfile(library):
        # A package without it would fail at import.
        raise SystemExit(MISSING_LIBRARY % (LIBRARY_FILE_NAME, folder))
    names = sorted(name for name in os.listdir(folder)
                   if name.endswith('.py') or name in ('py.typed', LIBRARY_FILE_NAME))
    return [(PACKAGE + '/' + name, os.path.join(folder, name)) for name in names]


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
    tag = 'py3-none-' + _platform_tag()
    wheel_name = '%s-%s-%s.whl' % (PACKAGE, VERSION, tag)
    wheel_info = ('Wheel-Version: 1.0\nGenerator: tarnwick_build\nRoot-Is-Purelib: false\n'
                  'Tag: %s\n' % tag)
    files = _package_files()  # before the wheel file is made: it fails without the library
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), 'w') as archive:
        for name, path in files:
            with open(path, 'rb') as f:
                records.append(_write(archive, name, f.read(), name.endswith('.so')))
        records.append(_write(archive, DIST_INFO + '/METADATA', _metadata().encode()))
        records.append(_write(archive, DIST_INFO + '/WHEEL', wheel_info.encode()))
        records.append(DIST_INFO + '/RECORD,,')
        _write(archive, DIST_INFO + '/RECORD', ('\n'.join(records) + '\n').encode())
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = '%s-%s' % (PACKAGE, VERSION)
    sdist_name = base + '.tar.gz'
    files = _package_files()
    files += [(name.replace(os.sep, '/'), os.path.join(ROOT, name)) for name in SDIST_FILES]
    with tarfile.open(os.path.join(sdist_directory, sdist_name), 'w:gz',
                      format=tarfile.PAX_FORMAT) as archive:
        for name, path in files:
            archive.add(path, arcname=base + '/' + name, recursive=False)
        info = tarfile.TarInfo(base + '/PKG-INFO')
        data = _metadata().encode()
        info.size = len(data)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(data))
    return sdist_name
