"""The asyncio API against sshd: awaitable calls, progress as an async iterator or a callback,
and cancelling a transfer's task, which ends it and removes the partial download before
CancelledError reaches the awaiting code."""

import asyncio
import os

import pytest

from tarnwick_sftp import TransferCancelled, aio

# Sparse on the server side, and far more than loopback carries before the cancel.
HUGE_SIZE = 8 * 1024 * 1024 * 1024
ROUND_TRIP_SIZE = 3 * 1024 * 1024 + 7
POLL_INTERVAL_S = 0.01
TIMEOUT_S = 60


@pytest.fixture
def settings(sshd):
    return dict(
        host=sshd.host,
        port=sshd.port,
        user=sshd.user,
        private_key=sshd.key_path,
        known_hosts=sshd.known_hosts,
    )


@pytest.fixture
def huge_remote(tmp_path):
    path = tmp_path / 'huge.bin'
    with open(path, 'wb') as f:
        f.truncate(HUGE_SIZE)
    return str(path)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, TIMEOUT_S))


def test_calls_are_awaitable_and_progress_comes_as_an_async_iterator(settings, tmp_path):
    source = tmp_path / 'source.bin'
    source.write_bytes(os.urandom(ROUND_TRIP_SIZE))

    async def main():
        async with aio.connect(**settings) as session:
            assert (await session.info()).connected
            await session.mkdir(str(tmp_path / 'a' / 'b'), parents=True)
            assert await session.exists(str(tmp_path / 'a' / 'b'))
            transfer = session.upload(
                str(source), str(tmp_path / 'a' / 'b' / 'up.bin'), poll_interval=POLL_INTERVAL_S
            )
            records = [record async for record in transfer]
            final = await transfer
            assert records[-1] == final
            assert (final.finished, final.transferred) == (True, ROUND_TRIP_SIZE)
            seen = []
            await session.download(
                str(tmp_path / 'a' / 'b' / 'up.bin'),
                str(tmp_path / 'down'),
                progress=seen.append,
                poll_interval=POLL_INTERVAL_S,
            )
            assert seen[-1].finished
            names = [entry.name for entry in await session.list_dir(str(tmp_path / 'a' / 'b'))]
            assert names == ['up.bin']
            await session.remove_tree(str(tmp_path / 'a'))
        assert not session.is_connected()

    run(main())
    assert (tmp_path / 'down').read_bytes() == source.read_bytes()
    assert not (tmp_path / 'a').exists()


@pytest.mark.parametrize('how', ['awaited', 'iterated'])
def test_cancelling_the_task_ends_the_transfer_first(settings, huge_remote, tmp_path, how):
    local = tmp_path / 'partial.bin'

    async def main():
        async with aio.connect(**settings) as session:
            running = asyncio.Event()

            def on_progress(record):
                # The first record may come before any byte has landed; cancel once some have.
                if record.transferred > 0:
                    running.set()

            async def download():
                transfer = session.download(
                    huge_remote,
                    str(local),
                    progress=on_progress,
                    poll_interval=POLL_INTERVAL_S,
                )
                if how == 'awaited':
                    await transfer
                else:
                    async for _record in transfer:
                        pass

            task = asyncio.ensure_future(download())
            await running.wait()
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            # Already over when the cancel reached us: nothing left to wait for.
            assert not local.exists()
            record = session.progress()
            assert (record.active, record.finished, record.cancelled) == (False, True, True)
            assert 0 < record.transferred < HUGE_SIZE

    run(main())


def test_a_callback_returning_false_cancels(settings, huge_remote, tmp_path):
    local = tmp_path / 'partial.bin'

    async def main():
        async with await aio.connect(**settings) as session:
            with pytest.raises(TransferCancelled):
                await session.download(
                    huge_remote,
                    str(local),
                    progress=lambda record: record.transferred == 0,
                    poll_interval=POLL_INTERVAL_S,
                )
            assert not local.exists()

    run(main())
