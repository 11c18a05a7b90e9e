#!/usr/bin/env python3
"""Runs one script test in its own fesk process and checks the result.

A test passes when fesk exits with code 0, unless the comment lines at the top
of the file say otherwise. Each directive is one line "// @name value":

  @exit N              the expected exit code (default 0)
  @args A B ...        arguments given before the script (runtime options)
  @script-args A ...   arguments given after the script
  @stdin TEXT          a line of standard input (repeatable; else /dev/null)
  @env NAME=VALUE      an environment variable for the run (repeatable)
  @stdout TEXT         standard output is exactly these lines (repeatable)
  @stdout-match RE     standard output matches this regular expression
  @stderr TEXT         standard error is exactly these lines (repeatable)
  @stderr-match RE     standard error matches this regular expression
  @no-script           run fesk with @args only (no script file)
  @timeout SECONDS     kill the run after this long (default 30)

In values, {file} is the test's path, {dir} its folder and {test} the test/
folder. Arguments split on spaces. A failing test prints what differed, with
the run's stdout and stderr.

Usage: script_test.py FESK TEST.js (or TEST.mjs, which runs as an ES module)
"""

import os
import re
import shlex
import subprocess
import sys

DIRECTIVES = {
    "exit", "args", "script-args", "stdin", "env", "stdout", "stdout-match",
    "stderr", "stderr-match", "no-script", "timeout",
}


def parse_header(path):
    directives = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if number == 1 and line.startswith("#!"):
                continue
            if not line.startswith("//"):
                break
            m = re.match(r"//\s*@([a-z-]+)(?:\s(.*))?$", line)
            if not m:
                continue
            name, value = m.group(1), m.group(2) or ""
            if name not in DIRECTIVES:
                raise SystemExit("%s:%d: unknown directive @%s" % (path, number, name))
            directives.append((name, value))
    return directives


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    fesk, test = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    test_root = os.path.dirname(os.path.abspath(__file__))
    test_root = os.path.join(os.path.dirname(test_root), "test")
    subst = {"{file}": test, "{dir}": os.path.dirname(test), "{test}": test_root}

    def expand(value):
        for key, replacement in subst.items():
            value = value.replace(key, replacement)
        return value

    exit_code = 0
    args, script_args, stdin_lines = [], [], []
    env = dict(os.environ)
    stdout_lines, stderr_lines = None, None
    stdout_res, stderr_res = [], []
    with_script = True
    timeout = 30
    for name, value in parse_header(test):
        value = expand(value)
        if name == "exit":
            exit_code = int(value)
        elif name == "args":
            args += shlex.split(value)
        elif name == "script-args":
            script_args += shlex.split(value)
        elif name == "stdin":
            stdin_lines.append(value)
        elif name == "env":
            key, _, val = value.partition("=")
            env[key] = val
        elif name == "stdout":
            stdout_lines = (stdout_lines or []) + [value]
        elif name == "stdout-match":
            stdout_res.append(value)
        elif name == "stderr":
            stderr_lines = (stderr_lines or []) + [value]
        elif name == "stderr-match":
            stderr_res.append(value)
        elif name == "no-script":
            with_script = False
        elif name == "timeout":
            timeout = float(value)

    command = [fesk] + args + ([test] if with_script else []) + script_args
    stdin = ("\n".join(stdin_lines) + "\n").encode() if stdin_lines else None
    try:
        run = subprocess.run(command, input=stdin,
                             stdin=None if stdin is not None else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             cwd=os.path.dirname(test), env=env, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        print("TIMEOUT after %ss: %s" % (timeout, " ".join(command)))
        sys.stdout.write((e.stderr or b"").decode("utf-8", "replace"))
        return 1

    out = run.stdout.decode("utf-8", "replace")
    err = run.stderr.decode("utf-8", "replace")
    failures = []
    if run.returncode != exit_code:
        failures.append("exit code %d, expected %d" % (run.returncode, exit_code))
    for label, text, lines, patterns in (("stdout", out, stdout_lines, stdout_res),
                                         ("stderr", err, stderr_lines, stderr_res)):
        if lines is not None:
            got = text[:-1] if text.endswith("\n") else text
            want = "\n".join(lines)
            if got != want:
                failures.append("%s differs:\n--- expected\n%s\n--- got\n%s" % (label, want, got))
        for pattern in patterns:
            if not re.search(pattern, text, re.MULTILINE):
                failures.append("%s does not match /%s/" % (label, pattern))

    if failures:
        print("FAILED: %s" % " ".join(shlex.quote(c) for c in command))
        for f in failures:
            print("  " + f)
        print("--- stdout\n%s--- stderr\n%s---" % (out, err))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
