"""Running the clients: one process per measurement (timed from spawn to exit, with the child's
own CPU time and peak memory from wait4), or a worker kept open that answers commands."""
import json
import os
import select
import signal
import subprocess
import time


GNU_TIME = "/usr/bin/time"


class ProcessResult:
    def __init__(self, exit_code, wall_s, rusage, maxrss_kb, stdout, stderr, timed_out):
        self.exit_code = exit_code
        self.wall_s = wall_s
        self.cpu_s = rusage.ru_utime + rusage.ru_stime if rusage else 0.0
        self.maxrss_kb = maxrss_kb
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out

    @property
    def ok(self):
        return self.exit_code == 0 and not self.timed_out

    def json_lines(self):
        out = []
        for line in self.stdout.splitlines():
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
        return out


def read_peak_kb(path):
    """GNU time's %M: its last line (a non-zero exit adds a line before it)."""
    try:
        with open(path) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return 0


def run_process(argv, scratch, timeout_s, env=None):
    """Runs argv with no input; output goes to files in scratch (a listing can be large).

    The client runs under GNU time, a small process of its own: a child forked straight from
    this interpreter would report the interpreter's resident size as its own peak (Linux keeps
    the high-water mark across exec). CPU comes from wait4 on time, which covers its child.
    """
    out_path = os.path.join(scratch, "stdout")
    err_path = os.path.join(scratch, "stderr")
    peak_path = os.path.join(scratch, "peak-rss")
    wrapped = [GNU_TIME, "-f", "%M", "-o", peak_path] + argv
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        # Its own process group, so a timed-out client goes down together with time.
        proc = subprocess.Popen(
            wrapped,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=err,
            env=env,
            start_new_session=True,
        )
        pidfd = os.pidfd_open(proc.pid)
        try:
            ready, _, _ = select.select([pidfd], [], [], timeout_s)
            wall = time.perf_counter() - start
            timed_out = not ready
            if timed_out:
                os.killpg(proc.pid, signal.SIGKILL)
            _, status, rusage = os.wait4(proc.pid, 0)
        except BaseException:
            # Interrupted (the run is being stopped): take the client down with us.
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        finally:
            os.close(pidfd)
        # Reaped here (wait4 gives the child's own resource use), so Popen must not wait again.
        proc.returncode = os.waitstatus_to_exitcode(status)
    with open(out_path, errors="replace") as f:
        stdout = f.read()
    with open(err_path, errors="replace") as f:
        stderr = f.read()
    return ProcessResult(
        proc.returncode, wall, rusage, read_peak_kb(peak_path), stdout, stderr, timed_out
    )


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


class Worker:
    """A client process that keeps one session and answers one JSON line per command line."""

    def __init__(self, argv, stderr_path, timeout_s):
        self.timeout_s = timeout_s
        self.stderr_file = open(stderr_path, "wb")
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr_file, bufsize=0
        )
        self.buffer = b""
        self.first = self.read_line()  # the worker's connect result

    def read_line(self):
        deadline = time.monotonic() + self.timeout_s
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("worker did not answer in time")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise EOFError("worker ended")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def request(self, words):
        self.proc.stdin.write((" ".join(words) + "\n").encode())
        return self.read_line()

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        self.stderr_file.close()
