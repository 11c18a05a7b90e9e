#!/usr/bin/env python3
"""The interactive prompt on a pseudo-terminal made here (40 columns): line
editing in raw mode (cursor keys, Home/End, deletions, history, a key
sequence split across reads, a line wrapped over rows, characters outside
the basic plane, combining marks and wide characters), the dot commands .break, .help and .exit, Ctrl-C and
Ctrl-D, an error thrown by a timer while the prompt waits, and the terminal
put back in cooked mode when the prompt ends.

What the editor did is checked through what the evaluated line printed,
not through the redraw sequences (except for the wrapped line's move up).

Usage: prompt_test.py FESK
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_session  # noqa: E402
from pty_session import check, cooked, exited_with  # noqa: E402

UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
HOME, END, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"
CTRL = {key: chr(ord(key) - 96) for key in "acdeklnpuw"}
BACKSPACE = "\x7f"


class Prompt(pty_session.Session):
    """fesk (no script: the prompt) on a new pseudo-terminal."""

    def __init__(self):
        super().__init__([pty_session.FESK], {"TERM": "xterm"}, 24, 40)
        self.wait_for("> ")

    def result(self, keys, expected, name):
        """Types `keys` and Enter; the line must print `expected`."""
        self.type(keys + "\r")
        check(name, self.wait_for("\r\n" + expected + "\r\n") and self.wait_for("> "), self)


def exited_cleanly(prompt):
    return exited_with(prompt.finish(), 0)


def test_editing():
    p = Prompt()
    check("raw mode while the prompt waits", not cooked(p.lflags()), p)
    edits = [
        ("cursor left and insert", "'ac'" + LEFT + LEFT + "b", "'abc'"),
        ("Ctrl-A and Ctrl-E", "23" + CTRL["a"] + "1" + CTRL["e"] + "4", "1234"),
        ("Home and End keys", "2" + HOME + "1" + END + "3", "123"),
        ("Backspace", "12x" + BACKSPACE + "3", "123"),
        ("Delete under the cursor", "1x23" + CTRL["a"] + RIGHT + DELETE, "123"),
        ("Ctrl-D inside a line deletes", "1x2" + LEFT + LEFT + CTRL["d"], "12"),
        ("Ctrl-U cuts to the start", "garbage" + CTRL["u"] + "7", "7"),
        ("Ctrl-W cuts a word", "1 + foo" + CTRL["w"] + "2", "3"),
        ("Ctrl-K cuts to the end", "45 junk" + LEFT * 5 + CTRL["k"], "45"),
        ("keys the editor does not use are ignored", "1\x1b[15~\x1b[<0;3;4M2\t", "12"),
        ("a character of two UTF-16 units moves as one", "'é😀'" + LEFT + LEFT + "x",
         "'éx😀'"),
        ("a combining mark moves with its letter", "'e\u0301x'" + LEFT * 3 + "y",
         "'ye\u0301x'"),
    ]
    for name, keys, expected in edits:
        p.result(keys, expected, name)

    # History: up goes back, down comes forward, and a recalled line can be
    # edited.
    p.result("let h = 40", "undefined", "history: first line")
    p.result("h + 1", "41", "history: second line")
    p.result(UP + UP + DOWN + END + "0", "50", "history: up, down and edit")
    p.result(CTRL["p"] + BACKSPACE + "2", "52", "history: Ctrl-P recalls the last line")
    p.result(UP + DOWN + DOWN + "6", "6", "history: down past the newest line is the typed one")

    # An escape sequence split across two reads still moves the cursor.
    p.type("'ac'\x1b")
    time.sleep(0.2)
    p.result("[D" + LEFT + "b", "'abc'", "a key sequence split over two reads")

    # A line longer than the window wraps; moving to its start goes up a row.
    long_text = "x" * 50
    p.type("'" + long_text + "'.length" + HOME)
    check("a wrapped line's redraw moves up a row", p.wait_for("\x1b[1A"), p)
    p.result("1+", "51", "inserting at the start of a wrapped line")

    # Wide characters take two columns: 25 of them wrap the 40-column line.
    p.type("'" + "漢" * 25 + "'.length" + HOME)
    check("a line of wide characters wraps", p.wait_for("\x1b[1A"), p)
    p.result("1+", "26", "inserting at the start of a line of wide characters")

    p.type(CTRL["d"])
    check("Ctrl-D on an empty line ends the prompt", exited_cleanly(p), p)
    check("terminal cooked after Ctrl-D", cooked(p.lflags()), p)
    p.close()


def test_commands_and_keys():
    p = Prompt()
    p.type("{\r")
    check("an unfinished input asks for more", p.wait_for("... "), p)
    p.type(".break\r")
    check(".break goes back to the first prompt", p.wait_for("\x1b[J> "), p)
    p.result("1 + 1", "2", "evaluation after .break")

    p.type("(\r")
    check("unfinished again", p.wait_for("... "), p)
    p.type(CTRL["c"])
    check("Ctrl-C drops the unfinished input", p.wait_for("\x1b[J> "), p)
    p.result(".5 + 1", "1.5", "a number starting with a dot is not a command")

    p.type(".help\r")
    check(".help lists the commands", p.wait_for(".exit") and p.wait_for(".break"), p)
    p.type(".nothing\r")
    check("an unknown command is named", p.wait_for("Invalid command: .nothing"), p)

    p.type("setTimeout(() => { throw new Error('late') }, 50); 'typed'\r")
    check("an error from a timer is printed", p.wait_for("Uncaught Error: late"), p)
    check("and the prompt comes back", p.wait_for("> "), p)
    p.result("'still here'", "'still here'", "the prompt goes on after the error")

    p.type(CTRL["c"])
    check("Ctrl-C on an empty line says how to leave", p.wait_for("Ctrl-C again"), p)
    p.type(CTRL["c"])
    check("a second Ctrl-C ends the prompt", exited_cleanly(p), p)
    check("terminal cooked after Ctrl-C", cooked(p.lflags()), p)
    p.close()

    p = Prompt()
    p.type(".exit\r")
    check(".exit ends the prompt", exited_cleanly(p), p)
    check("terminal cooked after .exit", cooked(p.lflags()), p)
    p.close()


if __name__ == "__main__":
    sys.exit(pty_session.main(__doc__, (test_editing, test_commands_and_keys)))
