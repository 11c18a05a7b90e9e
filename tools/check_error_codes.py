#!/usr/bin/env python3
"""Checks the built-in scripts' coded errors against the one table of codes.

The table is FESK_CODED_ERRORS in src/core/coded_errors.h: every code, with
its class, that native code or a script raises. A script raises a code
through lib/internal/errors.js, as `new codes.ERR_X(...)` (defined there with
`define('ERR_X', message)`) or as `codedError('ERR_X', message)`; the class
comes from the table. This fails, with the file and line, on:
  - an "ERR_..." code a script raises or defines that the table does not list;
  - a code taken from `codes` that errors.js does not define (the module
    would fail at the raise with "not a constructor");
  - a code defined twice, or listed twice in the table;
  - the older call form that named a class, `codedError(TypeError, ...)`, or
    any first argument that is not a code.

Usage: check_error_codes.py [top]   (top defaults to the checkout this file is in)
"""
import os
import re
import sys

TABLE_ROW = re.compile(r'V\(k\w+,\s*"([A-Z0-9_]+)",\s*(\w+)\)')
DEFINE = re.compile(r"^define\('([A-Z0-9_]+)'", re.M)
RAISED = re.compile(r"codedError\(\s*'(ERR_[A-Z0-9_]+)'|\.code = '(ERR_[A-Z0-9_]+)'")
# codedError's first argument is a code: a quoted text or a name holding one
# (`code`), never a class or another value.
CLASS_FIRST = re.compile(r"codedError\(\s*(?!['\"]|code\b)[^)\s]")
# `codes: { ERR_A, ERR_B: B }` and `codes.ERR_A` (the HTTP/2 module's `errors`
# is the same object).
CODES_BLOCK = re.compile(r"codes:\s*\{([^}]*)\}")
CODES_MEMBER = re.compile(r"\b(?:codes|errors)\.(ERR_[A-Z0-9_]+)")


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check(top):
    problems = []
    header = os.path.join(top, "src", "core", "coded_errors.h")
    with open(header, encoding="utf-8") as f:
        table_text = f.read()
    table = set()
    for match in TABLE_ROW.finditer(table_text):
        if match.group(1) in table:
            problems.append(f"{header}:{line_of(table_text, match.start())}: "
                            f"{match.group(1)} listed twice")
        table.add(match.group(1))

    errors_js = os.path.join(top, "lib", "internal", "errors.js")
    with open(errors_js, encoding="utf-8") as f:
        errors_text = f.read()
    defined = set()
    for match in DEFINE.finditer(errors_text):
        code = match.group(1)
        where = f"{errors_js}:{line_of(errors_text, match.start())}"
        if code in defined:
            problems.append(f"{where}: {code} defined twice")
        if code not in table:
            problems.append(f"{where}: {code} is not in the table of codes ({header})")
        defined.add(code)

    for folder, _, files in os.walk(os.path.join(top, "lib")):
        for name in sorted(files):
            if not name.endswith((".js", ".mjs")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for match in RAISED.finditer(text):
                code = match.group(1) or match.group(2)
                if code not in table:
                    problems.append(f"{path}:{line_of(text, match.start())}: {code} is not in "
                                    f"the table of codes ({header})")
            for match in CLASS_FIRST.finditer(text):
                problems.append(f"{path}:{line_of(text, match.start())}: codedError takes the "
                                f"code first; its class comes from the table")
            taken = []
            for block in CODES_BLOCK.finditer(text):
                for item in re.finditer(r"(ERR_[A-Z0-9_]+)", block.group(1)):
                    taken.append((item.group(1), block.start() + item.start()))
            for match in CODES_MEMBER.finditer(text):
                taken.append((match.group(1), match.start()))
            for code, offset in taken:
                if code not in defined:
                    problems.append(f"{path}:{line_of(text, offset)}: codes.{code} is not "
                                    f"defined in {errors_js}")
    return problems


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = check(top)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
