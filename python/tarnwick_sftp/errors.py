"""The exception raised for every failure the library reports."""


class SftpError(Exception):
    """A failed library call; message is the library's own one-line text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message
