"""Runs one blocking transfer call on a worker thread while the calling thread polls its progress,
hands it to a callback and cancels the transfer when asked to."""

from __future__ import annotations

import threading
from typing import Callable, Optional, cast

from . import _calls, library
from .entries import Progress
from .errors import TransferCancelled, catalogue_text

# Called with each progress record; returning False cancels the transfer.
ProgressCallback = Callable[[Progress], Optional[bool]]

DEFAULT_POLL_INTERVAL = 0.1
CANCELLED_MESSAGE = catalogue_text('TransferCancelled')


class _TransferRun:
    """One transfer. The worker thread holds the session lock for the whole call, so the progress
    record shows either the previous transfer (until this one begins) or this one."""

    def __init__(
        self,
        inst: _calls.Instance,
        call: Callable[[], None],
        callback: Optional[ProgressCallback],
        poll_interval: float,
    ) -> None:
        self._inst = inst  # the copy of the library the transfer runs in
        self._call = call  # raises SftpError when the transfer fails
        self._callback = callback
        self._poll_interval = poll_interval
        self._thread = threading.Thread(target=self._work, name='tarnwick-sftp-transfer')
        # Set by the worker as its last act. Thread.is_alive() cannot say when the worker ends:
        # on Python 3.9 to 3.12 a join that KeyboardInterrupt breaks marks it stopped at once.
        self._ended = threading.Event()
        # Set by the worker once it holds the session lock, just before the call.
        self._started = False
        # Set by the worker, under _gate, before it lets the session lock go: from then on the
        # record and a cancel request may belong to the next transfer.
        self._call_done = False
        self._gate = threading.Lock()
        self._abandoned = False
        self._cancel_wanted = False
        self._cancel_sent = False
        self._seen_active = False
        self._failure: Optional[BaseException] = None
        self._final: Optional[Progress] = None

    def run(self) -> Progress:
        self._thread.start()
        try:
            while not self._ended.wait(self._poll_interval):
                self._poll(deliver=True)
        except BaseException:
            # The callback raised, or KeyboardInterrupt: stop the transfer, then pass it on.
            self._cancel_wanted = True
            self._abandoned = True
            self._wind_down()
            raise
        if (
            self._callback is not None
            and self._final is not None
            and (self._failure is None or self._seen_active)
        ):
            self._callback(self._final)
        if self._failure is not None:
            raise self._failure
        # The worker records the final progress whenever its call ran, and it ran: it did not fail.
        return cast(Progress, self._final)

    def _work(self) -> None:
        try:
            with self._inst.session_lock:
                if self._abandoned:
                    raise TransferCancelled(CANCELLED_MESSAGE)
                self._started = True
                try:
                    self._call()
                finally:
                    self._final = library.instance_progress(self._inst)
                    with self._gate:
                        self._call_done = True
        except BaseException as error:  # handed to the calling thread, which raises it
            self._failure = error
        finally:
            self._ended.set()

    def _wind_down(self) -> None:
        while not self._ended.is_set():
            try:
                if not self._ended.wait(self._poll_interval):
                    self._poll(deliver=False)
            except KeyboardInterrupt:
                # Already stopping: the transfer ends at its next block or its time-out.
                continue

    def _poll(self, deliver: bool) -> None:
        if not self._started:
            return
        snapshot = library.instance_progress(self._inst)
        with self._gate:
            if self._call_done or not snapshot.active:
                return
        self._seen_active = True
        if deliver and self._callback is not None and not self._cancel_wanted:
            if self._callback(snapshot) is False:
                self._cancel_wanted = True
        if self._cancel_wanted:
            self._send_cancel()

    def _send_cancel(self) -> None:
        # The transfer drops older requests when it takes the session lock, before its record
        # turns active, so one request sent now is sure to be seen. The gate keeps it from
        # reaching the next transfer.
        with self._gate:
            if self._call_done or self._cancel_sent:
                return
            self._inst.lib.sftp_transfer_cancel()
            self._cancel_sent = True


def run_transfer(
    inst: _calls.Instance,
    call: Callable[[], None],
    callback: Optional[ProgressCallback] = None,
    poll_interval: float = DEFAULT_POLL_INTERVAL,
) -> Progress:
    """Runs call(), one transfer in inst that raises SftpError when it fails, on a worker thread
    and waits for it.

    While it runs, callback(progress) is called about every poll_interval seconds with this
    transfer's progress, and once more with its final record. A callback that returns False asks
    the transfer to stop (TransferCancelled follows, and a partial download is
    removed); one that raises stops it too and its exception is passed on. KeyboardInterrupt
    stops the transfer the same way before it propagates. Returns the final Progress record.
    """
    if poll_interval <= 0:
        raise ValueError('poll_interval must be positive')
    return _TransferRun(inst, call, callback, poll_interval).run()
