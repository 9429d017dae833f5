"""asyncio face of the package: every call awaitable, transfers with progress as a callback or
an async iterator, and a task.cancel() that stops a transfer as surely as Ctrl-C does.

    from tarnwick_sftp import aio

    async with aio.connect(host='example.org', user='me', private_key='/home/me/.ssh/id') as s:
        for entry in await s.list_dir('/srv'):
            print(entry.name)
        transfer = s.download('/srv/big.iso', 'big.iso')
        async for progress in transfer:
            print('%.1f %%' % progress.percent)
        final = await transfer

Each call runs on the event loop's default executor, so none blocks the loop. A cancelled
transfer (task.cancel(), transfer.cancel(), or a progress callback returning False) has ended,
and a partial download has been removed, before CancelledError or TransferCancelled reaches the
awaiting code.
"""

from __future__ import annotations

import asyncio
import functools
import threading
from types import TracebackType
from typing import Any, AsyncIterator, Callable, Generator, List, Optional, Type, TypeVar, cast

from ._calls import LocalPath, Text
from .entries import FileEntry, Progress, SessionInfo
from .session import Session
from .transfer import DEFAULT_POLL_INTERVAL, ProgressCallback

_Result = TypeVar('_Result')


async def _in_thread(function: Callable[..., _Result], *args: Any, **options: Any) -> _Result:
    loop = asyncio.get_running_loop()
    return await loop.run_in_executor(None, functools.partial(function, *args, **options))


class Transfer:
    """A running transfer: await it for the final Progress; iterate it (async for) for each
    progress record, the final one last. cancel() asks it to stop; so does cancelling the task
    that awaits or iterates it, which then waits until the transfer has ended."""

    def __init__(
        self, start: Callable[[ProgressCallback], Progress], callback: Optional[ProgressCallback]
    ) -> None:
        self._loop = asyncio.get_running_loop()
        self._callback = callback
        self._records: 'asyncio.Queue[Progress]' = asyncio.Queue()
        self._stop = threading.Event()
        self._future = self._loop.run_in_executor(None, start, self._on_progress)

    def cancel(self) -> None:
        self._stop.set()

    def _on_progress(self, record: Progress) -> Optional[bool]:
        # On the transfer's polling thread: the record goes to the loop, and the answer tells
        # the transfer whether to stop.
        self._loop.call_soon_threadsafe(self._deliver, record)
        return False if self._stop.is_set() else None

    def _deliver(self, record: Progress) -> None:
        self._records.put_nowait(record)
        if self._callback is not None and self._callback(record) is False:
            self._stop.set()

    async def _until_ended(self) -> None:
        """After a cancel: waits, through further cancels, until the transfer has ended."""
        self._stop.set()
        while not self._future.done():
            try:
                await asyncio.wait({self._future})
            except asyncio.CancelledError:
                continue
        # Its TransferCancelled is expected: taken, so that asyncio does not report it.
        self._future.exception()

    async def _result(self) -> Progress:
        try:
            return await asyncio.shield(self._future)
        except asyncio.CancelledError:
            await self._until_ended()
            raise

    def __await__(self) -> Generator[Any, None, Progress]:
        return self._result().__await__()

    def __aiter__(self) -> AsyncIterator[Progress]:
        return self._iterate()

    async def _iterate(self) -> AsyncIterator[Progress]:
        try:
            while True:
                if not self._records.empty():
                    yield self._records.get_nowait()
                    continue
                if self._future.done():
                    # The final record is queued from the transfer's thread before it returns.
                    await asyncio.sleep(0)
                    if self._records.empty():
                        return
                    continue
                getter = asyncio.ensure_future(self._records.get())
                try:
                    await asyncio.wait({getter, self._future}, return_when=asyncio.FIRST_COMPLETED)
                finally:
                    if not getter.done():
                        getter.cancel()
                if getter.done() and not getter.cancelled():
                    yield getter.result()
        except asyncio.CancelledError:
            await self._until_ended()
            raise


class AsyncSession:
    """A Session whose calls are awaitable; see Session for what each does."""

    def __init__(self, session: Session) -> None:
        self.session = session

    async def __aenter__(self) -> 'AsyncSession':
        return self

    async def __aexit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        await self.close()

    async def close(self) -> None:
        await _in_thread(self.session.close)

    def is_connected(self) -> bool:
        return self.session.is_connected()

    def progress(self) -> Progress:
        return self.session.progress()

    async def info(self) -> SessionInfo:
        return await _in_thread(self.session.info)

    async def list_dir(self, path: Optional[Text] = None, **options: Any) -> List[FileEntry]:
        return await _in_thread(self.session.list_dir, path, **options)

    async def stat(self, path: Text) -> FileEntry:
        return await _in_thread(self.session.stat, path)

    async def exists(self, path: Text) -> bool:
        return await _in_thread(self.session.exists, path)

    async def realpath(self, path: Optional[Text] = None) -> str:
        return await _in_thread(self.session.realpath, path)

    async def mkdir(self, path: Text, *, parents: bool = False) -> None:
        await _in_thread(self.session.mkdir, path, parents=parents)

    async def rmdir(self, path: Text, *, recursive: bool = False) -> None:
        await _in_thread(self.session.rmdir, path, recursive=recursive)

    async def remove_tree(self, path: Text) -> None:
        await _in_thread(self.session.remove_tree, path)

    async def delete(self, path: Text) -> None:
        await _in_thread(self.session.delete, path)

    async def rename(self, source: Text, destination: Text) -> None:
        await _in_thread(self.session.rename, source, destination)

    async def chmod(self, path: Text, mode: int) -> None:
        await _in_thread(self.session.chmod, path, mode)

    def download(
        self,
        remote_path: Text,
        local_file: LocalPath,
        *,
        protocol: str = 'sftp',
        progress: Optional[ProgressCallback] = None,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
        recursive: bool = False,
        **transfer_options: Any,
    ) -> Transfer:
        """Starts a download; progress(record), when given, is called on the event loop's
        thread, and returning False cancels. recursive=True copies a folder; resume, preserve,
        retries and retry_backoff as for Session.download."""
        return Transfer(
            lambda report: self.session.download(
                remote_path,
                local_file,
                protocol=protocol,
                progress=report,
                poll_interval=poll_interval,
                recursive=recursive,
                **transfer_options,
            ),
            progress,
        )

    def upload(
        self,
        local_file: LocalPath,
        remote_path: Text,
        *,
        protocol: str = 'sftp',
        mode: Optional[int] = None,
        progress: Optional[ProgressCallback] = None,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
        recursive: bool = False,
        **transfer_options: Any,
    ) -> Transfer:
        """Starts an upload; progress, recursive and the other options as for download."""
        return Transfer(
            lambda report: self.session.upload(
                local_file,
                remote_path,
                protocol=protocol,
                mode=mode,
                progress=report,
                poll_interval=poll_interval,
                recursive=recursive,
                **transfer_options,
            ),
            progress,
        )


def _close_opened(opening: 'asyncio.Future[Session]') -> None:
    if opening.exception() is None:
        opening.result().close()


class _Connecting:
    """What connect() returns: await it, or use it in async with."""

    def __init__(self, settings: Any) -> None:
        self._settings = settings
        self._session: Optional[AsyncSession] = None

    async def _open(self) -> AsyncSession:
        opening = asyncio.get_running_loop().run_in_executor(
            None, functools.partial(Session, **self._settings)
        )
        try:
            self._session = AsyncSession(await asyncio.shield(opening))
        except asyncio.CancelledError:
            # The connect goes on in its thread; the session it opens is closed, not left open.
            opening.add_done_callback(_close_opened)
            raise
        return self._session

    def __await__(self) -> Generator[Any, None, AsyncSession]:
        return self._open().__await__()

    async def __aenter__(self) -> AsyncSession:
        return await self._open()

    async def __aexit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        await cast(AsyncSession, self._session).close()


def connect(**settings: Any) -> _Connecting:
    """Opens a session with Session's settings: `session = await connect(...)` or
    `async with connect(...) as session`."""
    return _Connecting(settings)
