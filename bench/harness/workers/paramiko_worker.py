"""paramiko client worker, default settings: SFTP get/put and listdir_attr (paramiko has no SCP).

    /usr/bin/python3 paramiko_worker.py HOST PORT USER KEY
"""
import sys

import paramiko

from protocol import Sample, connection_args, emit, file_names, transferred


class Session:
    def __init__(self, host, port, user, key):
        self.args = dict(
            hostname=host,
            port=port,
            username=user,
            key_filename=key,
            look_for_keys=False,
            allow_agent=False,
        )
        self.client = None
        self.sftp = None

    def connect(self):
        if self.client is not None:
            self.client.close()
        s = Sample()
        try:
            self.client = paramiko.SSHClient()
            self.client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
            self.client.connect(**self.args)
            self.sftp = self.client.open_sftp()
        except (OSError, paramiko.SSHException) as e:
            return s.result("connect", False, str(e))
        return s.result("connect", True)

    def run(self, words):
        op = words[0]
        s = Sample()
        try:
            if op == "sftp_download":
                self.sftp.get(words[1], words[2])
            elif op == "sftp_upload":
                self.sftp.put(words[1], words[2])
            elif op == "list":
                names = [a.filename for a in self.sftp.listdir_attr(words[1])]
                files = len(file_names(names))
                return s.result(op, True, entries_returned=len(names), files_returned=files)
            else:
                return s.result(op, False, "unsupported operation")
        except (OSError, paramiko.SSHException) as e:
            return s.result(op, False, str(e))
        return s.result(op, True, bytes=transferred(op, words[1], words[2]))


def main():
    session = Session(*connection_args(sys.argv))
    emit(session.connect())
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        emit(session.connect() if words[0] == "connect" else session.run(words))
    if session.client is not None:
        session.client.close()


if __name__ == "__main__":
    main()
