"""The relay's own ceiling: plain TCP through bench/harness/relay.py, one stream each way, no SSH.
Every figure over an emulated link is a share of this physical limit.

    /usr/bin/python3 relay_ceiling.py [RTT_MS [MIB]]      (defaults: 50 ms, 256 MiB)
"""
import os
import socket
import subprocess
import sys
import threading
import time

MIB = 1 << 20
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay.py")


def through_relay(direction, rtt_ms, size):
    """MB/s of size bytes sent up (client to server) or down through a fresh relay."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    relay = subprocess.Popen(
        ["/usr/bin/python3", RELAY, "--target-port", str(server.getsockname()[1])]
        + ["--rtt-ms", str(rtt_ms)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    relay_port = int(relay.stdout.readline().split()[1])
    block = b"x" * MIB

    def serve():
        peer, _ = server.accept()
        if direction == "up":
            got = 0
            while got < size:
                data = peer.recv(4 * MIB)
                if not data:
                    break
                got += len(data)
            peer.sendall(b"k")  # the end is seen by the sender, half a round trip later
        else:
            peer.recv(1)
            for _ in range(size // MIB):
                peer.sendall(block)
        peer.close()

    worker = threading.Thread(target=serve)
    worker.start()
    client = socket.create_connection(("127.0.0.1", relay_port))
    start = time.monotonic()
    if direction == "up":
        for _ in range(size // MIB):
            client.sendall(block)
        client.recv(1)
    else:
        client.sendall(b"g")
        got = 0
        while got < size:
            data = client.recv(4 * MIB)
            if not data:
                break
            got += len(data)
    seconds = time.monotonic() - start
    worker.join()
    client.close()
    relay.stdin.close()
    relay.terminate()
    relay.wait()
    return size / seconds / 1e6


def main():
    rtt_ms = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    size = (int(sys.argv[2]) if len(sys.argv) > 2 else 256) * MIB
    for direction in ("up", "down"):
        print(f"{direction} {through_relay(direction, rtt_ms, size):.0f} MB/s", flush=True)


if __name__ == "__main__":
    main()
