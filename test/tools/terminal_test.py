#!/usr/bin/env python3
"""Terminal behaviour of fesk under a pseudo-terminal made here: isTTY and the
window size of the standard streams, 'resize' when the window changes, raw
mode on and off, and a terminal left in raw mode put back at exit, whether
the program ends normally, by an uncaught exception or by SIGTERM (also
after a SIGTERM listener came and went, or through one that exits); console
colours on a terminal, and none with NO_COLOR or TERM=dumb.

Usage: terminal_test.py FESK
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


class Run:
    """fesk -e CODE on a new pseudo-terminal of 30 rows by 100 columns."""

    def __init__(self, code, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.environ.pop("NO_COLOR", None)
            os.environ.pop("FORCE_COLOR", None)
            os.environ.update(env or {})
            os.execv(FESK, [FESK, "-e", code])
        set_size(self.fd, 30, 100)
        self.output = b""
        self.status = None

    def read_until(self, text, timeout=10):
        deadline = time.time() + timeout
        while text.encode() not in self.output:
            left = deadline - time.time()
            if left <= 0 or not self._read(left):
                return False
        return True

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError as e:
            if e.errno == errno.EIO:  # the child side is gone
                return False
            raise
        self.output += data
        return bool(data)

    def lflags(self):
        return termios.tcgetattr(self.fd)[3]

    def finish(self, timeout=10):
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


def check(name, condition, run=None):
    if not condition:
        detail = "" if run is None else " (output %r)" % run.output.decode("utf-8", "replace")
        failures.append(name + detail)


def cooked(flags):
    return bool(flags & termios.ECHO) and bool(flags & termios.ICANON)


def test_streams_and_size():
    run = Run("""
      const tty = require('tty');
      console.log([process.stdout.isTTY, process.stderr.isTTY, process.stdin.isTTY,
                   tty.isatty(1), tty.isatty(99), process.stdout.columns, process.stdout.rows,
                   process.stdout.getWindowSize().join('x'), process.stdout.hasColors(256),
                   process.stdout.getColorDepth({ NO_COLOR: '1', TERM: 'xterm' })].join(' '));
      const wait = setInterval(() => {}, 1000);
      process.stdout.once('resize', () => {
        console.log(`resized ${process.stdout.columns}x${process.stdout.rows}`);
        clearInterval(wait);
      });
      console.log('ready');
    """)
    check("stdio on a terminal",
          run.read_until("true true true true false 100 30 100x30 true 1"), run)
    check("ready", run.read_until("ready"), run)
    time.sleep(0.2)
    set_size(run.fd, 20, 50)
    check("resize event", run.read_until("resized 50x20"), run)
    status = run.finish()
    check("exit 0 after resize", status is not None and os.WIFEXITED(status)
          and os.WEXITSTATUS(status) == 0, run)
    run.close()


def test_console_colours():
    code = "console.log({ n: 1 }); console.log(`${process.stdout.hasColors()}`)"
    for env, coloured in (({}, True), ({"NO_COLOR": "1"}, False), ({"TERM": "dumb"}, False)):
        run = Run(code, env)
        run.finish()
        text = run.output.decode("utf-8", "replace")
        check("console colours with %r" % env,
              ("\x1b[33m1\x1b[39m" in text) == coloured and
              text.rstrip().endswith("true" if coloured else "false"), run)
        run.close()


def test_raw_mode_on_and_off():
    run = Run("""
      process.stdin.setRawMode(true);
      console.log(`raw ${process.stdin.isRaw}`);
      process.stdin.once('data', (key) => {
        process.stdin.setRawMode(false);
        console.log(`key ${key[0]} raw ${process.stdin.isRaw}`);
        process.stdin.pause();
      });
    """)
    check("raw on", run.read_until("raw true"), run)
    check("terminal raw while on", not cooked(run.lflags()), run)
    os.write(run.fd, b"q")
    check("one key without Enter", run.read_until("key 113 raw false"), run)
    check("no echo of the key", b"q" not in run.output, run)
    check("terminal cooked after setRawMode(false)", cooked(run.lflags()), run)
    status = run.finish()
    check("stdin paused lets the process end", status is not None and os.WIFEXITED(status)
          and os.WEXITSTATUS(status) == 0, run)
    run.close()


def test_restored_at_exit():
    keep = "setInterval(() => {}, 1000)"
    endings = [
        ("a normal end", "setTimeout(() => {}, 50)", None, 0),
        ("process.exit", "setTimeout(() => process.exit(4), 50)", None, 4),
        ("an uncaught exception", "setTimeout(() => { throw new Error('boom') }, 50)", None, 1),
        ("SIGTERM", keep, signal.SIGTERM, None),
        ("SIGTERM after its listener went",
         "const h = () => {}; process.on('SIGTERM', h); process.off('SIGTERM', h); " + keep,
         signal.SIGTERM, None),
        ("a SIGTERM listener that exits",
         "process.on('SIGTERM', () => process.exit(3)); " + keep, signal.SIGTERM, 3),
    ]
    for name, rest, sig, code in endings:
        run = Run("process.stdin.setRawMode(true); " + rest + "; console.log('ready');")
        check("ready: " + name, run.read_until("ready"), run)
        check("raw before the end: " + name, not cooked(run.lflags()), run)
        if sig is not None:
            os.kill(run.pid, sig)
        status = run.finish()
        if code is None:
            check("ended by the signal: " + name,
                  status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig,
                  run)
        else:
            check("exit code: " + name, status is not None and os.WIFEXITED(status)
                  and os.WEXITSTATUS(status) == code, run)
        check("terminal restored after " + name, cooked(run.lflags()), run)
        run.close()


def main():
    global FESK
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    FESK = os.path.abspath(sys.argv[1])
    for test in (test_streams_and_size, test_console_colours, test_raw_mode_on_and_off,
                 test_restored_at_exit):
        test()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
