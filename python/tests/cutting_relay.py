"""A TCP relay on 127.0.0.1 in front of a server that cuts the next connections after a set number
of bytes (both directions together), as a link that drops does; later connections are relayed
whole. It counts the connections it accepted, the cuts it made and the bytes it carried from the
server to the client."""

import socket
import threading

POLL_S = 0.05
CHUNK = 64 * 1024


class CuttingRelay:
    def __init__(self, target_port, cut_after=()):
        self._target = ('127.0.0.1', target_port)
        self._cuts = list(cut_after)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.accepted = 0
        self.cuts = 0
        self.downstream = 0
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
            with self._lock:
                self.accepted += 1
                cut_after = self._cuts.pop(0) if self._cuts else None
            thread = threading.Thread(target=self._pump, args=(client, server, cut_after))
            thread.daemon = True
            thread.start()
            self._threads.append(thread)

    def _pump(self, client, server, cut_after):
        import selectors

        carried = 0
        with selectors.DefaultSelector() as selector:
            selector.register(client, selectors.EVENT_READ, server)
            selector.register(server, selectors.EVENT_READ, client)
            open_ = True
            while open_ and not self._stop.is_set():
                for key, _ in selector.select(POLL_S):
                    want = CHUNK if cut_after is None else min(CHUNK, cut_after - carried)
                    data = key.fileobj.recv(want) if want > 0 else b''
                    if not data:
                        open_ = False
                        break
                    key.data.sendall(data)
                    carried += len(data)
                    if key.fileobj is server:
                        with self._lock:
                            self.downstream += len(data)
                    if cut_after is not None and carried >= cut_after:
                        with self._lock:
                            self.cuts += 1
                        open_ = False
                        break
        for sock in (client, server):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join()
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
