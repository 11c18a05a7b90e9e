#!/usr/bin/env python3
"""Writes start-up's list of built-in bindings from the bindings' own files.

Each binding declares itself once, with FESK_BINDING(name, ...) in its file
src/<area>/<name>_binding.cc (tools/check_layers.py checks the name); this
reads those lines and writes the X-macro that startup/binding_list.cc
expands, one row per binding, ordered by name. The file is rewritten only
when the list changed, so that editing a binding does not rebuild start-up.

Usage: binding_list.py OUT SOURCE...
"""
import re
import sys

BINDING = re.compile(r'^\s*FESK_BINDING\(\s*([a-z0-9_]+)\s*,', re.MULTILINE)


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    names = {}
    for path in sources:
        with open(path, encoding="utf-8") as source:
            for name in BINDING.findall(source.read()):
                if name in names:
                    print("%s: binding %s is declared in %s too" % (path, name, names[name]),
                          file=sys.stderr)
                    return 1
                names[name] = path
    rows = "".join("  V(%s) \\\n" % name for name in sorted(names))
    text = ("// Made by tools/binding_list.py from the bindings' FESK_BINDING lines.\n"
            "#define FESK_BUILTIN_BINDINGS(V) \\\n" + rows + "\n")
    try:
        with open(out, encoding="utf-8") as old:
            if old.read() == text:
                return 0
    except FileNotFoundError:
        pass
    with open(out, "w", encoding="utf-8") as new:
        new.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
