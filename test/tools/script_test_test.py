#!/usr/bin/env python3
"""Checks tools/script_test.py: a test passes when its expectations hold and
fails (showing why) when any one of them does not."""

import os
import subprocess
import sys
import tempfile

RUNNER, FESK = sys.argv[1], sys.argv[2]

CASES = [
    # (header and body, should pass)
    ("console.log('hi');\n", True),
    ("// @stdout hi\nconsole.log('hi');\n", True),
    ("// @stdout bye\nconsole.log('hi');\n", False),
    ("// @stdout-match ^h.$\nconsole.log('hi');\n", True),
    ("// @exit 1\nthrow new Error('x');\n", True),
    ("throw new Error('x');\n", False),
    ("// @exit 1\n// @stderr-match Error: x\nthrow new Error('x');\n", True),
    ("// @exit 1\n// @stderr-match Error: y\nthrow new Error('x');\n", False),
]

failed = False
with tempfile.TemporaryDirectory() as tmp:
    for i, (text, should_pass) in enumerate(CASES):
        path = os.path.join(tmp, "case%d.js" % i)
        with open(path, "w") as f:
            f.write(text)
        run = subprocess.run([sys.executable, RUNNER, FESK, path],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if (run.returncode == 0) != should_pass:
            failed = True
            print("case %d: expected %s, runner said:\n%s" %
                  (i, "pass" if should_pass else "fail", run.stdout.decode()))
        if not should_pass and b"FAILED" not in run.stdout:
            failed = True
            print("case %d: a failure does not say what failed" % i)
sys.exit(1 if failed else 0)
