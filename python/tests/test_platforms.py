"""The library of each platform we build: which one the package loads, what it says on a
platform we do not build, and the wheel made for each."""

import os
import platform
import shutil
import subprocess
import sys
import zipfile

import pytest

from tarnwick_sftp import _platforms

PROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
STEM = 'tarnwick-libssh2-sftp-client-transfer'
CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json'
RUN_TIMEOUT_S = 60

PLATFORMS = [
    # platform.system(), platform.machine(), the package's name, library path, wheel tag
    ('Linux', 'x86_64', 'linux-x86_64', 'platforms/linux-x86_64/%s.so' % STEM, 'linux_x86_64'),
    ('Linux', 'aarch64', 'linux-arm64', 'platforms/linux-arm64/%s.so' % STEM, 'linux_aarch64'),
    ('Windows', 'AMD64', 'windows-x64', 'platforms/windows-x64/%s.dll' % STEM, 'win_amd64'),
]
UNBUILT = [('Darwin', 'arm64'), ('Linux', 'riscv64'), ('Windows', 'ARM64'), ('FreeBSD', 'amd64')]


@pytest.mark.parametrize('system, machine, name, library, tag', PLATFORMS)
def test_each_built_platform_has_its_library_and_wheel_tag(system, machine, name, library, tag):
    assert _platforms.platform_name(system, machine) == name
    assert _platforms.library_path('/pkg', name) == os.path.join('/pkg', *library.split('/'))
    assert _platforms.WHEEL_TAGS[name] == tag


@pytest.mark.parametrize('system, machine', UNBUILT)
def test_a_platform_we_do_not_build_has_no_name(system, machine):
    assert _platforms.platform_name(system, machine) is None


@pytest.fixture
def package(tmp_path):
    """A copy of the package's source with a stand-in library for each platform but Windows, and
    a stand-in message catalogue, which every platform shares."""
    copy = tmp_path / 'python'
    shutil.copytree(PROJECT, copy, ignore=shutil.ignore_patterns('tests', '__pycache__'))
    (copy / 'tarnwick_sftp' / CATALOGUE_FILE_NAME).write_text('{}')
    for name in ('linux-x86_64', 'linux-arm64'):
        library = copy / 'tarnwick_sftp' / _platforms.PLATFORMS_FOLDER / name / (STEM + '.so')
        library.parent.mkdir(parents=True)
        library.write_bytes(name.encode())
    return copy


IMPORT_AS = (
    'import platform, sys; platform.system = lambda: sys.argv[1]; '
    'platform.machine = lambda: sys.argv[2]; import tarnwick_sftp'
)


@pytest.mark.parametrize(
    'system, machine, expected',
    [
        (
            'Darwin',
            'arm64',
            'tarnwick-sftp has no library for this platform (Darwin arm64): it is '
            'built for linux-x86_64, linux-arm64, windows-x64',
        ),
        ('Windows', 'AMD64', 'cannot find %s.dll for windows-x64 at ' % STEM),
        # The stand-in is found and loaded: ctypes refuses it, so the path was this platform's.
        ('Linux', 'aarch64', 'cannot load '),
    ],
)
def test_the_import_takes_this_platforms_library_or_says_why_not(
    package, system, machine, expected
):
    env = {key: value for key, value in os.environ.items() if key != 'TARNWICK_SFTP_LIBRARY'}
    env['PYTHONPATH'] = str(package)
    done = subprocess.run(
        [sys.executable, '-c', IMPORT_AS, system, machine],
        env=env,
        capture_output=True,
        text=True,
        timeout=RUN_TIMEOUT_S,
    )
    assert done.returncode != 0
    assert 'ImportError: ' + expected in done.stderr
    if system == 'Linux':
        assert os.path.join('platforms', 'linux-arm64', STEM + '.so') in done.stderr


def build_wheel(package, out, settings):
    code = (
        'import sys; sys.path.insert(0, "build_backend"); import tarnwick_build; '
        'print(tarnwick_build.build_wheel(sys.argv[1], %r))' % (settings,)
    )
    done = subprocess.run(
        [sys.executable, '-c', code, str(out)],
        cwd=str(package),
        capture_output=True,
        text=True,
        timeout=RUN_TIMEOUT_S,
    )
    return done


@pytest.mark.parametrize(
    'name, tag', [('linux-x86_64', 'linux_x86_64'), ('linux-arm64', 'linux_aarch64')]
)
def test_a_wheel_per_platform_carries_that_platforms_library_only(package, tmp_path, name, tag):
    done = build_wheel(package, tmp_path, {'platform': name})
    assert done.returncode == 0, done.stderr
    wheel = done.stdout.strip()
    assert wheel == 'tarnwick_sftp-1.1.1-py3-none-%s.whl' % tag
    with zipfile.ZipFile(str(tmp_path / wheel)) as archive:
        libraries = [item for item in archive.namelist() if '/platforms/' in item]
        assert libraries == ['tarnwick_sftp/platforms/%s/%s.so' % (name, STEM)]
        assert archive.read(libraries[0]) == name.encode()
        assert [item for item in archive.namelist() if item.endswith(CATALOGUE_FILE_NAME)] == [
            'tarnwick_sftp/' + CATALOGUE_FILE_NAME
        ]
        assert (
            'Tag: py3-none-%s' % tag in archive.read('tarnwick_sftp-1.1.1.dist-info/WHEEL').decode()
        )


def test_a_wheel_for_a_platform_whose_library_is_missing_is_refused(package, tmp_path):
    done = build_wheel(package, tmp_path, {'platform': 'windows-x64'})
    assert done.returncode != 0
    assert 'platforms/windows-x64/%s.dll is missing' % STEM in done.stderr
    assert not list(tmp_path.glob('*.whl'))


@pytest.mark.skipif(
    (platform.system(), platform.machine()) != ('Linux', 'x86_64'),
    reason='names the machine the tests run on',
)
def test_this_machine_is_linux_x86_64():
    assert _platforms.platform_name(platform.system(), platform.machine()) == 'linux-x86_64'
