"""One connect of ours through the 50 ms relay under strace, for the list of round trips in
bench/README.md: every poll of about a round trip is one wait for the server. Needs a built
driver in build-bench/ and strace.

    /usr/bin/python3 connect_trace.py [TRACE_FILE]
"""
import json, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sshd import start_sshd

work = tempfile.mkdtemp(prefix="tarnwick-connect-trace-")
sshd = start_sshd(os.path.join(work, "sshd"))
relay = subprocess.Popen(
    [
        "/usr/bin/python3",
        os.path.join(HERE, "relay.py"),
        "--target-port",
        str(sshd.port),
        "--rtt-ms",
        "50",
    ],
    stdin=subprocess.PIPE,
    stdout=subprocess.PIPE,
    text=True,
)
port = int(relay.stdout.readline().split()[1])
cfg = {
    "host": "127.0.0.1",
    "user": sshd.user,
    "private_key": sshd.key_path,
    "port": port,
    "timeout_ms": 60000,
}
subprocess.run(
    [
        "strace",
        "-r",
        "-T",
        "-e",
        "trace=connect,poll,sendto,recvfrom,write",
        "-o",
        (sys.argv[1] if len(sys.argv) > 1 else "/tmp/connect-trace.txt"),
        os.path.join(HERE, "..", "..", "build-bench", "bench", "tarnwick-bench-driver"),
        json.dumps(cfg),
        "run",
        "connect",
    ],
    capture_output=True,
)
relay.stdin.close()
relay.terminate()
sshd.stop() if hasattr(sshd, "stop") else None
subprocess.run(["rm", "-rf", work])
