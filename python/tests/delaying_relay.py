"""A TCP relay on 127.0.0.1 that gives a server a long link: every chunk read from one side is
written to the other half a round trip after it arrived, in order, in both directions. It can stand
in front of a CuttingRelay; a connection cut behind it reaches the client after its last bytes.
Over such a link one SFTP channel's window cannot keep up, so a large copy stripes."""

import queue
import socket
import threading
import time

POLL_S = 0.05
CHUNK = 64 * 1024
HELD_CHUNKS = 1024  # per direction; a side that sends more waits, as behind a full link
LONG_LINK_S = 0.02


class DelayingRelay:
    def __init__(self, target_port, round_trip_s=LONG_LINK_S):
        self._target = ('127.0.0.1', target_port)
        self._one_way = round_trip_s / 2
        self._stop = threading.Event()
        self._sockets = []
        self._listener = socket.socket()
        self._listener.bind(('127.0.0.1', 0))
        self._listener.listen(16)
        self._listener.settimeout(POLL_S)
        self.port = self._listener.getsockname()[1]
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            server = socket.create_connection(self._target)
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                sock.settimeout(POLL_S)  # for reads and writes alike
                self._sockets.append(sock)
            for source, sink in ((client, server), (server, client)):
                held = queue.Queue(HELD_CHUNKS)
                for work in (self._read, self._write):
                    thread = threading.Thread(target=work, args=(source, sink, held), daemon=True)
                    thread.start()
                    self._threads.append(thread)

    def _read(self, source, sink, held):
        """Stamps what arrives with when it is due; None marks the end."""
        while not self._stop.is_set():
            try:
                data = source.recv(CHUNK)
            except socket.timeout:
                continue
            except OSError:
                data = b''
            if not self._put(held, (time.monotonic() + self._one_way, data)) or not data:
                return

    def _put(self, held, item):
        while not self._stop.is_set():
            try:
                held.put(item, timeout=POLL_S)
                return True
            except queue.Full:
                continue
        return False

    def _write(self, source, sink, held):
        while not self._stop.is_set():
            try:
                due, data = held.get(timeout=POLL_S)
            except queue.Empty:
                continue
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)  # at most half a round trip: the chunk's own delay
            if not data:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if not self._send(sink, data):
                return

    def _send(self, sink, data):
        view = memoryview(data)
        while view and not self._stop.is_set():
            try:
                view = view[sink.send(view) :]
            except socket.timeout:
                continue
            except OSError:
                return False
        return not view

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join()
        for sock in self._sockets:
            sock.close()
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
