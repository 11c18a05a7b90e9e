"""A fesk process on a pseudo-terminal made here, for the tests that need a
terminal (terminal_test.py, prompt_test.py): the process, what it wrote,
keys typed to it, its terminal modes, and a failure list the tests fill.

Easy to get wrong: once the child side of the terminal is gone a read
fails with EIO instead of returning nothing; a child that never ends must
be killed and reaped, or the test hangs instead of failing; and the window
size must be in place before the program starts.
"""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

FESK = None
failures = []


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Session:
    """argv on a new pseudo-terminal of `rows` by `cols`; `env` changes the
    child's environment (a value of None removes the variable)."""

    def __init__(self, argv, env, rows, cols):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # The size is set here, before the program starts: set from the
            # parent it could come after the program read it, and its
            # SIGWINCH would then look like a resize.
            set_size(0, rows, cols)
            for name, value in env.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
            os.execv(argv[0], argv)
        self.output = b""
        self.mark = 0
        self.status = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno == errno.EIO:  # the child side is gone
                return False
            raise
        self.output += data
        return bool(data)

    def wait_for(self, text, timeout=10):
        """True once `text` shows after the last mark."""
        deadline = time.time() + timeout
        wanted = text.encode()
        while wanted not in self.output[self.mark:]:
            left = deadline - time.time()
            if left <= 0 or not self._read(left):
                return False
        return True

    def type(self, keys):
        self.mark = len(self.output)
        os.write(self.fd, keys.encode())

    def lflags(self):
        return termios.tcgetattr(self.fd)[3]

    def finish(self, timeout=10):
        """The wait status, once the process ended (killed after `timeout`);
        what it wrote last is read too."""
        deadline = time.time() + timeout
        while self.status is None and time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
            else:
                self._read(0.05)
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        while self._read(0.05):
            pass
        return self.status

    def close(self):
        os.close(self.fd)


def check(name, condition, session=None):
    if not condition:
        detail = ""
        if session is not None:
            detail = " (output %r)" % session.output[session.mark:].decode("utf-8", "replace")
        failures.append(name + detail)


def cooked(flags):
    return bool(flags & termios.ECHO) and bool(flags & termios.ICANON)


def exited_with(status, code):
    return status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == code


def main(doc, tests):
    """Runs `tests` against the fesk named on the command line."""
    global FESK
    if len(sys.argv) != 2:
        print(doc)
        return 2
    FESK = os.path.abspath(sys.argv[1])
    for test in tests:
        test()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0
