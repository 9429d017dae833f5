"""asyncssh client worker, default settings: SFTP get/put, SCP both ways, readdir.

    /usr/bin/python3 asyncssh_worker.py HOST PORT USER KEY
"""
import asyncio
import sys
import warnings

warnings.filterwarnings("ignore")  # asyncssh imports ciphers that cryptography deprecates

import asyncssh  # noqa: E402

from protocol import Sample, connection_args, emit, file_names, transferred  # noqa: E402


class Session:
    def __init__(self, host, port, user, key):
        self.args = dict(host=host, port=port, username=user, client_keys=[key], known_hosts=None)
        self.conn = None
        self.sftp = None

    async def connect(self):
        if self.conn is not None:
            self.conn.close()
            await self.conn.wait_closed()
        s = Sample()
        try:
            self.conn = await asyncssh.connect(**self.args)
            self.sftp = await self.conn.start_sftp_client()
        except (OSError, asyncssh.Error) as e:
            return s.result("connect", False, str(e))
        return s.result("connect", True)

    async def run(self, words):
        op = words[0]
        s = Sample()
        try:
            if op == "sftp_download":
                await self.sftp.get(words[1], words[2])
            elif op == "sftp_upload":
                await self.sftp.put(words[1], words[2])
            elif op == "scp_download":
                await asyncssh.scp((self.conn, words[1]), words[2])
            elif op == "scp_upload":
                await asyncssh.scp(words[1], (self.conn, words[2]))
            elif op == "list":
                names = [n.filename for n in await self.sftp.readdir(words[1])]
                files = len(file_names(names))
                return s.result(op, True, entries_returned=len(names), files_returned=files)
            else:
                return s.result(op, False, "unknown operation")
        except (OSError, asyncssh.Error) as e:
            return s.result(op, False, str(e))
        return s.result(op, True, bytes=transferred(op, words[1], words[2]))


async def main():
    session = Session(*connection_args(sys.argv))
    emit(await session.connect())
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        words = line.split()
        if not line or (words and words[0] == "quit"):
            break
        if not words:
            continue
        emit(await session.connect() if words[0] == "connect" else await session.run(words))
    if session.conn is not None:
        session.conn.close()


if __name__ == "__main__":
    asyncio.run(main())
