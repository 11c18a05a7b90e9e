#!/usr/bin/env python3
"""readline on a pseudo-terminal made here, as a command-line tool asks its
user: questions answered with line editing (cursor keys, Backspace), an
answer recalled from the history with the up key, the answers reaching the
program, Ctrl-C without a 'SIGINT' listener closing the interface, and the
terminal put back in cooked mode once the program ends.

Usage: readline_test.py FESK
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_session  # noqa: E402
from pty_session import check, cooked, exited_with  # noqa: E402

LEFT, UP = "\x1b[D", "\x1b[A"
BACKSPACE = "\x7f"

PROGRAM = r"""
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin, output: process.stdout });
console.log(`terminal ${rl.terminal}`);
rl.question('Your name? ', (name) => {
  rl.question('Again? ', (again) => {
    console.log(`Hello ${name}, ${again}!`);
    rl.setPrompt('cmd> ');
    rl.prompt();
    rl.on('line', (line) => console.log(`ran ${line}`));
    rl.on('close', () => console.log('closed'));
  });
});
"""


def run(argv):
    return pty_session.Session([pty_session.FESK, "-e", PROGRAM] + argv, {"TERM": "xterm"}, 24, 60)


def test_questions():
    p = run([])
    check("the interface is a terminal one", p.wait_for("terminal true"), p)
    check("the question is shown", p.wait_for("Your name? "), p)
    check("raw mode while it asks", not cooked(p.lflags()), p)
    p.type("Adx" + BACKSPACE + "m" + LEFT + "a" + "\x05\r")
    check("the second question comes", p.wait_for("Again? "), p)
    p.type(UP + "!" + "\r")
    check("the edited answers reach the program",
          p.wait_for("Hello Adam, Adam!!"), p)
    check("the prompt after the questions", p.wait_for("cmd> "), p)
    p.type("ls -l\r")
    check("a line is a line event", p.wait_for("ran ls -l"), p)
    p.type("\x03")
    check("Ctrl-C without a SIGINT listener closes", p.wait_for("closed"), p)
    check("and the program ends", exited_with(p.finish(), 0), p)
    check("terminal cooked once it ends", cooked(p.lflags()), p)
    p.close()


if __name__ == "__main__":
    sys.exit(pty_session.main(__doc__, (test_questions,)))
