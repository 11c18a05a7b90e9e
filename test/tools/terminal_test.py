#!/usr/bin/env python3
"""Terminal behaviour of fesk under a pseudo-terminal made here: isTTY and the
window size of the standard streams, 'resize' when the window changes, raw
mode on and off, and a terminal left in raw mode put back at exit, whether
the program ends normally, by an uncaught exception or by SIGTERM (also
after a SIGTERM listener came and went, or through one that exits); console
colours on a terminal, and none with NO_COLOR or TERM=dumb. 'resize' still
comes after a program replaced the Set iterators.

Usage: terminal_test.py FESK
"""

import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_session  # noqa: E402
from pty_session import check, cooked, exited_with, set_size  # noqa: E402


class Run(pty_session.Session):
    """fesk -e CODE on a new pseudo-terminal of 30 rows by 100 columns."""

    def __init__(self, code, env=None):
        child_env = {"TERM": "xterm-256color", "NO_COLOR": None, "FORCE_COLOR": None}
        child_env.update(env or {})
        super().__init__([pty_session.FESK, "-e", code], child_env, 30, 100)

    def read_until(self, text, timeout=10):
        return self.wait_for(text, timeout)


# Replaces what a built-in must not use to walk its own collections.
REPLACED_ITERATORS = """
  const hijacked = () => { throw new Error('a replaced built-in was used'); };
  Object.getPrototypeOf(new Set().values()).next = hijacked;
  Set.prototype[Symbol.iterator] = hijacked;
  Set.prototype.values = hijacked;
"""


def test_streams_and_size():
    for prelude in ("", REPLACED_ITERATORS):
        streams_and_size(prelude)


def streams_and_size(prelude):
    tag = " (iterators replaced)" if prelude else ""
    run = Run(prelude + """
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
    check("stdio on a terminal" + tag,
          run.read_until("true true true true false 100 30 100x30 true 1"), run)
    # The watcher of size changes is in place once stdout exists, before
    # 'ready' is written.
    check("ready" + tag, run.read_until("ready"), run)
    set_size(run.fd, 20, 50)
    check("resize event" + tag, run.read_until("resized 50x20"), run)
    status = run.finish()
    check("exit 0 after resize" + tag, exited_with(status, 0), run)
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
    check("stdin paused lets the process end", exited_with(status, 0), run)
    run.close()


def test_restored_at_exit():
    # The first three end on a key typed once the test has seen raw mode, so
    # none ends before the test looked.
    keep = "setInterval(() => {}, 1000)"
    on_key = "process.stdin.once('data', () => { %s }); "
    endings = [
        ("a normal end", on_key % "process.stdin.pause()", None, 0),
        ("process.exit", on_key % "process.exit(4)", None, 4),
        ("an uncaught exception", on_key % "throw new Error('boom')", None, 1),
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
        else:
            os.write(run.fd, b"q")
        status = run.finish()
        if code is None:
            check("ended by the signal: " + name,
                  status is not None and os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig,
                  run)
        else:
            check("exit code: " + name, exited_with(status, code), run)
        check("terminal restored after " + name, cooked(run.lflags()), run)
        run.close()


if __name__ == "__main__":
    sys.exit(pty_session.main(__doc__, (test_streams_and_size, test_console_colours,
                                        test_raw_mode_on_and_off, test_restored_at_exit)))
