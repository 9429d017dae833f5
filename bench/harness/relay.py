"""A TCP relay on 127.0.0.1 that emulates a long link: every chunk read from one side is written to
the other side half a round trip after it arrived, in order, in both directions. Bandwidth is not
limited; only time is added.

    /usr/bin/python3 relay.py --target-port PORT --rtt-ms MS

prints "listening PORT" once ready and runs until it is terminated or its standard input
reaches its end (so it never outlives the harness that started it).
"""
import argparse
import asyncio
import collections
import signal
import os
import socket
import sys

# Far above any SSH window, so the relay never throttles; only a stuck peer makes it pause.
HIGH_WATER = 64 << 20


class Direction(asyncio.Protocol):
    """One side of a relayed connection: what it reads is due at the other side after the delay."""

    def __init__(self, loop, delay_s):
        self.loop = loop
        self.delay_s = delay_s
        self.transport = None
        self.peer = None
        self.queue = collections.deque()  # (due time, bytes or None for end of stream)
        self.timer = None
        self.input_ended = False

    # Connection to the peer side is made by the listener; both sides point at each other.
    def connection_made(self, transport):
        self.transport = transport
        sock = transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def data_received(self, data):
        self._enqueue(data)

    def eof_received(self):
        self._end_input()
        return True  # keep our side open for writing until the peer's data has been delivered

    def connection_lost(self, exc):
        self._end_input()

    def _end_input(self):
        if not self.input_ended:
            self.input_ended = True
            self._enqueue(None)

    def _enqueue(self, item):
        self.queue.append((self.loop.time() + self.delay_s, item))
        if self.timer is None:
            self._schedule()

    def _schedule(self):
        due = self.queue[0][0]
        self.timer = self.loop.call_at(due, self._deliver)

    def _deliver(self):
        self.timer = None
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now:
            _, item = self.queue.popleft()
            if self.peer is None or self.peer.transport is None or self.peer.transport.is_closing():
                continue
            if item is None:
                # Both directions have ended, or ours cannot be half-closed: the relay is done.
                if self.peer.input_ended or not self.peer.transport.can_write_eof():
                    self.peer.transport.close()
                    self.transport.close()
                else:
                    self.peer.transport.write_eof()
                continue
            self.peer.transport.write(item)
        if self.queue:
            self._schedule()

    # Flow control of the peer's writes pauses our reads, so a stuck side cannot fill memory.
    def pause_writing(self):
        if self.peer is not None and self.peer.transport is not None:
            self.peer.transport.pause_reading()

    def resume_writing(self):
        if self.peer is not None and self.peer.transport is not None:
            self.peer.transport.resume_reading()


async def relay_connection(loop, client_sock, target_port, delay_s):
    client_side = Direction(loop, delay_s)
    server_side = Direction(loop, delay_s)
    client_side.peer, server_side.peer = server_side, client_side
    await loop.connect_accepted_socket(lambda: client_side, client_sock)
    client_side.transport.pause_reading()
    try:
        await loop.create_connection(lambda: server_side, "127.0.0.1", target_port)
    except OSError:
        client_side.transport.close()
        return
    for side in (client_side, server_side):
        side.transport.set_write_buffer_limits(high=HIGH_WATER)
    client_side.transport.resume_reading()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    args = parser.parse_args()
    loop = asyncio.get_running_loop()
    delay_s = args.rtt_ms / 2000.0

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    listener.setblocking(False)
    print(f"listening {listener.getsockname()[1]}", flush=True)

    stop = loop.create_future()

    def finish():
        if not stop.done():
            stop.set_result(None)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            finish()

    loop.add_signal_handler(signal.SIGTERM, finish)
    loop.add_signal_handler(signal.SIGINT, finish)
    loop.add_reader(sys.stdin.fileno(), stdin_readable)

    async def accept_loop():
        while True:
            sock, _ = await loop.sock_accept(listener)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            loop.create_task(relay_connection(loop, sock, args.target_port, delay_s))

    acceptor = loop.create_task(accept_loop())
    await stop
    acceptor.cancel()
    listener.close()


if __name__ == "__main__":
    asyncio.run(main())
