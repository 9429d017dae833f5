"""resume, preserve and retries: a cancel that is a pause, a transfer that survives a dropped link
by connecting again and going on, and kept times and modes, against sshd."""

import hashlib
import os

import pytest

from cutting_relay import CuttingRelay
from delaying_relay import DelayingRelay
from servers import known_hosts_line
from tarnwick_sftp import TransferCancelled

POLL_INTERVAL_S = 0.01
FILE_SIZE = 32 * 1024 * 1024
PAUSE_AFTER = 1024 * 1024


def sha256_of(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


@pytest.fixture(scope='module')
def content():
    return os.urandom(FILE_SIZE)


@pytest.fixture
def source(tmp_path, content):
    path = tmp_path / 'source.bin'
    path.write_bytes(content)
    return str(path)


def resumed_line(lines, destination):
    return [line for line in lines if line.startswith('RESUME %s at ' % destination)]


@pytest.mark.parametrize('upload', [False, True], ids=['download', 'upload'])
def test_a_cancel_with_resume_is_a_pause(connect, source, tmp_path, log, upload):
    session = connect()
    copy = str(tmp_path / 'copy.bin')
    transfer = session.upload if upload else session.download
    ends = (source, copy)
    with pytest.raises(TransferCancelled):
        transfer(
            *ends,
            resume=True,
            progress=lambda record: record.transferred < PAUSE_AFTER,
            poll_interval=POLL_INTERVAL_S,
        )
    kept = os.path.getsize(copy)
    assert 0 < kept < FILE_SIZE
    final = transfer(*ends, resume=True)
    assert final.transferred == FILE_SIZE
    assert sha256_of(copy) == sha256_of(source)
    # The cancelled call began afresh; the second one went on from what it kept.
    assert resumed_line(log(), copy) == [
        'RESUME %s at 0 (no partial file)' % copy,
        'RESUME %s at %d (tail matches)' % (copy, kept),
    ]


@pytest.mark.parametrize('upload', [False, True], ids=['download', 'upload'])
def test_retries_connect_again_and_resume_after_two_cuts(
    connect, sshd, source, tmp_path, log, upload
):
    known_hosts = tmp_path / 'known_hosts'
    # About a third of the file per connection: the third one finishes it. The link is long, so
    # that a large copy stripes.
    with CuttingRelay(
        sshd.port, cut_after=[FILE_SIZE // 3, FILE_SIZE // 3]
    ) as relay, DelayingRelay(relay.port) as link:
        known_hosts.write_text(known_hosts_line('127.0.0.1', link.port, sshd.host_key_line))
        session = connect(port=link.port, known_hosts=str(known_hosts), timeout_ms=5000)
        copy = str(tmp_path / 'copy.bin')
        transfer = session.upload if upload else session.download
        final = transfer(source, copy, retries=3, retry_backoff=0.01)
        assert (relay.cuts, relay.accepted) == (2, 3)
    assert final.finished and final.error == ''
    assert sha256_of(copy) == sha256_of(source)
    resumed = resumed_line(log(), copy)
    # The first attempt asked for no resume, so a large upload went over several channels; cut
    # mid-stripe, it left a file of the whole size, which the first retry copied afresh.
    first = '(partial not shorter)' if upload else '(tail matches)'
    assert len(resumed) == 2
    assert resumed[0].endswith(first) and resumed[1].endswith('(tail matches)')


def test_retries_give_up_after_their_count(connect, sshd, source, tmp_path):
    known_hosts = tmp_path / 'known_hosts'
    with CuttingRelay(sshd.port, cut_after=[FILE_SIZE // 4] * 3) as relay:
        known_hosts.write_text(known_hosts_line('127.0.0.1', relay.port, sshd.host_key_line))
        session = connect(port=relay.port, known_hosts=str(known_hosts), timeout_ms=5000)
        with pytest.raises(Exception):
            session.download(source, str(tmp_path / 'copy.bin'), retries=1, retry_backoff=0.01)
        assert relay.accepted == 2


@pytest.mark.parametrize('upload', [False, True], ids=['download', 'upload'])
def test_preserve_keeps_times_and_mode(connect, tmp_path, upload):
    session = connect()
    source = tmp_path / 'a.txt'
    source.write_text('kept')
    os.chmod(source, 0o604)
    os.utime(source, (981173106, 981176706))
    copy = tmp_path / 'b.txt'
    (session.upload if upload else session.download)(str(source), str(copy), preserve=True)
    st = os.stat(copy)
    assert (int(st.st_mtime), st.st_mode & 0o7777) == (981176706, 0o604)
