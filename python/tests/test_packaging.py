"""The package as a user installs it: pip into a fresh virtual environment, offline, and a wheel;
then the README's example runs with no variable set. Takes the package the plain build assembles
(TARNWICK_PYTHON_PACKAGE names its folder); the source folder alone refuses to build."""

import glob
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

from interpreters import supported_interpreters
from servers import known_hosts_line

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.join(HERE, os.pardir)
README = os.path.join(PROJECT, os.pardir, 'README.md')
LIBRARY_FILE_NAME = 'tarnwick-libssh2-sftp-client-transfer.so'
# Where the package keeps this machine's library.
PACKAGED_LIBRARY = os.path.join('platforms', 'linux-x86_64', LIBRARY_FILE_NAME)
# The message catalogue is the same on every platform, so it sits once in the package folder.
CATALOGUE_FILE_NAME = 'tarnwick-sftp-messages.json'
INSTALL_TIMEOUT_S = 240
EXAMPLE_FILE_SIZE = 300 * 1024


def run(command, **options):
    done = subprocess.run(
        command, capture_output=True, text=True, timeout=INSTALL_TIMEOUT_S, **options
    )
    assert done.returncode == 0, '%s failed:\n%s%s' % (command, done.stdout, done.stderr)
    return done.stdout


def clean_environment(**extra):
    """No variable that points Python at the source tree or at another copy of the library."""
    env = {
        key: value
        for key, value in os.environ.items()
        if key not in ('TARNWICK_SFTP_LIBRARY', 'PYTHONPATH', 'LD_PRELOAD')
        and not key.startswith('PIP_')
    }
    env.update(extra)
    return env


# What pip, python3 -m build or Python itself leave in a package folder.
PIP_AND_BUILD_OUTPUTS = ('build', 'dist', '*.egg-info', '__pycache__')


@pytest.fixture
def source(tmp_path):
    """A copy of the package the build assembled, as the build left it (what pip or a user's
    earlier install put there left out)."""
    assembled = os.environ['TARNWICK_PYTHON_PACKAGE']
    copy = tmp_path / 'python'
    shutil.copytree(assembled, copy, ignore=shutil.ignore_patterns(*PIP_AND_BUILD_OUTPUTS))
    assert (copy / 'tarnwick_sftp' / PACKAGED_LIBRARY).is_file(), 'build the library first'
    return copy


def fresh_venv(path, python=sys.executable):
    run([python, '-m', 'venv', str(path)], env=clean_environment())
    return str(path / 'bin' / 'python')


def readme_example():
    with open(README) as f:
        text = f.read()
    section = text[text.index('\n## Python\n') :]
    return re.search(r'```python\n(.*?)```', section, re.S).group(1)


def run_readme_example(python, sshd, tmp_path):
    """The README's example with its names replaced by the test server's; the host key is
    checked against ~/.ssh/known_hosts of a home folder made for it."""
    home = tmp_path / 'home'
    (home / '.ssh').mkdir(parents=True)
    (home / '.ssh' / 'known_hosts').write_text(
        known_hosts_line(sshd.host, sshd.port, sshd.host_key_line)
    )
    remote = tmp_path / 'big.iso'
    remote.write_bytes(os.urandom(EXAMPLE_FILE_SIZE))
    local = tmp_path / 'copy.iso'
    code = readme_example()
    for placeholder, value in [
        ('files.example.org', sshd.host),
        ('port=22', 'port=%d' % sshd.port),
        ('/home/ann/.ssh/id_ed25519', sshd.key_path),
        ('"ann"', repr(sshd.user)),
        ('"/tmp/big.iso"', repr(str(local))),
        ('"big.iso"', repr(str(remote))),
    ]:
        assert placeholder in code
        code = code.replace(placeholder, value)
    output = run([python, '-c', code], cwd=str(tmp_path), env=clean_environment(HOME=str(home)))
    assert local.read_bytes() == remote.read_bytes()
    assert '100 %' in output


def installed_package(python):
    return run(
        [
            python,
            '-c',
            'import tarnwick_sftp, os; '
            'print(os.path.dirname(tarnwick_sftp.__file__), tarnwick_sftp.LIBRARY_PATH, '
            'tarnwick_sftp.errors.CATALOGUE_PATH)',
        ],
        env=clean_environment(),
        cwd='/',
    ).split()


def assert_installed(python, tmp_path):
    folder, library, catalogue = installed_package(python)
    assert folder.startswith(str(tmp_path / 'venv'))
    assert library == os.path.join(folder, PACKAGED_LIBRARY)
    assert catalogue == os.path.join(folder, CATALOGUE_FILE_NAME)
    assert os.path.isfile(os.path.join(folder, 'py.typed'))


@pytest.mark.parametrize(
    'interpreter',
    [path for _label, path in supported_interpreters()],
    ids=[label for label, _path in supported_interpreters()],
)
def test_pip_installs_offline_into_a_venv_of_every_interpreter(sshd, source, tmp_path, interpreter):
    """The package builds with its own backend, which needs nothing pip would download."""
    python = fresh_venv(tmp_path / 'venv', interpreter)
    run([python, '-m', 'pip', 'install', '--no-index', str(source)], env=clean_environment())
    assert_installed(python, tmp_path)
    run_readme_example(python, sshd, tmp_path)


def test_pip_installs_without_build_isolation(source, tmp_path):
    python = fresh_venv(tmp_path / 'venv')
    run(
        [python, '-m', 'pip', 'install', '--no-index', '--no-build-isolation', str(source)],
        env=clean_environment(),
    )
    assert_installed(python, tmp_path)


def test_the_wheel_is_for_this_platform_and_carries_the_library(sshd, source, tmp_path):
    # As a user runs it: a source distribution, then the wheel built from it, each in an
    # isolated environment (so what the wheel holds, the source distribution held too).
    run(
        [sys.executable, '-m', 'build', '--outdir', str(tmp_path / 'dist'), str(source)],
        env=clean_environment(),
    )
    (wheel,) = glob.glob(str(tmp_path / 'dist' / '*.whl'))
    assert os.path.basename(wheel).endswith('-py3-none-linux_x86_64.whl')
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
    assert {
        'tarnwick_sftp/platforms/linux-x86_64/' + LIBRARY_FILE_NAME,
        'tarnwick_sftp/' + CATALOGUE_FILE_NAME,
        'tarnwick_sftp/py.typed',
        'tarnwick_sftp/__init__.py',
    } <= names

    python = fresh_venv(tmp_path / 'venv')
    run([python, '-m', 'pip', 'install', '--no-index', wheel], env=clean_environment())
    assert_installed(python, tmp_path)
    run_readme_example(python, sshd, tmp_path)


def test_the_assembled_package_holds_the_source_files_as_they_are_now(source):
    """The build copies each file of the package again when it changes, and drops one that left
    the source."""

    def files(root):
        found = {}
        for folder, subfolders, names in os.walk(root):
            left_out = shutil.ignore_patterns(*PIP_AND_BUILD_OUTPUTS, 'tests')(folder, subfolders)
            subfolders[:] = [name for name in subfolders if name not in left_out]
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, root)] = path
        for name in [name for name in found if 'platforms' in name.split(os.sep)]:
            found.pop(name)
        found.pop(os.path.join('tarnwick_sftp', CATALOGUE_FILE_NAME), None)
        return found

    packaged, in_source = files(str(source)), files(PROJECT)
    in_source.pop('.gitignore')
    in_source.pop('CMakeLists.txt')
    assert sorted(packaged) == sorted(in_source)
    for name, path in packaged.items():
        with open(path, 'rb') as copy, open(in_source[name], 'rb') as original:
            assert copy.read() == original.read(), name


def test_the_source_folder_alone_refuses_to_build_a_package(tmp_path):
    """Without the library beside it the package would fail at import, so the build stops."""
    copy = tmp_path / 'python'
    shutil.copytree(
        PROJECT,
        copy,
        ignore=shutil.ignore_patterns(*PIP_AND_BUILD_OUTPUTS, 'tests', LIBRARY_FILE_NAME),
    )
    done = subprocess.run(
        [
            sys.executable,
            '-m',
            'build',
            '--no-isolation',
            '--wheel',
            '--outdir',
            str(tmp_path / 'dist'),
            str(copy),
        ],
        capture_output=True,
        text=True,
        timeout=INSTALL_TIMEOUT_S,
        env=clean_environment(),
    )
    assert done.returncode != 0
    assert 'pip install ./build/python-package' in done.stdout + done.stderr
    assert not glob.glob(str(tmp_path / 'dist' / '*.whl'))


def test_the_package_type_checks_strictly():
    """Every public function and method carries type hints that agree with the code."""
    run(
        [
            sys.executable,
            '-m',
            'mypy',
            '--strict',
            '--no-incremental',
            '--cache-dir',
            os.devnull,
            os.path.join(PROJECT, 'tarnwick_sftp'),
        ],
        env=clean_environment(),
    )
