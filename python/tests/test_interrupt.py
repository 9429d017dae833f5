"""Ctrl-C during a download, as a user presses it: a real SIGINT to a child interpreter, for
every CPython on the machine. By the time KeyboardInterrupt reaches the script the transfer has
ended, its record says cancelled and the partial file is gone."""

import json
import os
import signal
import subprocess
import sys

import pytest

from interpreters import supported_interpreters

PACKAGE_PARENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
# Sparse on the server side, and far more than loopback carries in the moment the test waits.
REMOTE_SIZE = 8 * 1024 * 1024 * 1024
CHILD_TIMEOUT_S = 60

CHILD = r'''
import dataclasses, json, os, sys
import tarnwick_sftp
settings, remote, local = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
announced = []
def progress(record):
    if record.transferred and not announced:
        announced.append(True)
        print('running', flush=True)
with tarnwick_sftp.Session(**settings) as session:
    try:
        session.download(remote, local, progress=progress, poll_interval=0.01)
        report = {'outcome': 'finished'}
    except KeyboardInterrupt:
        report = {'outcome': 'interrupted', 'partial_file_left': os.path.exists(local),
                  'progress': dataclasses.asdict(tarnwick_sftp.progress())}
    print(json.dumps(report), flush=True)
    # A transfer that went on in the background would fill the disk: the report is all we need.
    os._exit(0)
'''


@pytest.fixture(scope='module')
def remote_file(tmp_path_factory):
    path = tmp_path_factory.mktemp('remote') / 'huge.bin'
    with open(path, 'wb') as f:
        f.truncate(REMOTE_SIZE)
    return str(path)


@pytest.mark.parametrize(
    'python',
    [path for _label, path in supported_interpreters()],
    ids=[label for label, _path in supported_interpreters()],
)
def test_ctrl_c_ends_the_download_and_removes_the_partial_file(sshd, remote_file, tmp_path, python):
    settings = dict(
        host=sshd.host,
        port=sshd.port,
        user=sshd.user,
        private_key=sshd.key_path,
        known_hosts=sshd.known_hosts,
    )
    local = tmp_path / 'partial.bin'
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, PYTHONDONTWRITEBYTECODE='1')
    child = subprocess.Popen(
        [python, '-c', CHILD, json.dumps(settings), remote_file, str(local)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert child.stdout.readline() == 'running\n', child.stderr.read()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        assert line, child.stderr.read()
        report = json.loads(line)
        assert child.wait(CHILD_TIMEOUT_S) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()
        left_behind = local.exists()
        local.unlink(missing_ok=True)
    assert report['outcome'] == 'interrupted'
    assert report['partial_file_left'] is False
    progress = report['progress']
    assert (progress['active'], progress['finished'], progress['cancelled'], progress['error']) == (
        False,
        True,
        True,
        'cancelled',
    )
    assert 0 < progress['transferred'] < REMOTE_SIZE
    assert not left_behind
