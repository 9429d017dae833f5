"""What the Python client workers share: one session kept open, one command per stdin line
("OP SRC DST", "list DIR", "connect", "quit"), one JSON result line per command on stdout, with
the same fields as the C++ driver's lines."""
import json
import os
import resource
import sys
import time


class Sample:
    def __init__(self):
        self.wall = time.monotonic()
        ru = resource.getrusage(resource.RUSAGE_SELF)
        self.user, self.sys, self.maxrss = ru.ru_utime, ru.ru_stime, ru.ru_maxrss

    def result(self, op, ok, error="", **extra):
        end = Sample()
        out = {
            "op": op,
            "ok": ok,
            "error": error,
            "wall_s": end.wall - self.wall,
            "user_s": end.user - self.user,
            "sys_s": end.sys - self.sys,
            "maxrss_kb": end.maxrss,
        }
        out.update(extra)
        return out


def emit(result):
    sys.stdout.write(json.dumps(result) + "\n")
    sys.stdout.flush()


def transferred(op, src, dst):
    """Bytes now at the destination (the local file of a download, the source for an upload)."""
    local = dst if op.endswith("download") else src
    try:
        return os.path.getsize(local)
    except OSError:
        return -1


def file_names(names):
    return [n for n in names if n not in (".", "..")]


def connection_args(argv):
    host, port, user, key = argv[1], int(argv[2]), argv[3], argv[4]
    return host, port, user, key
