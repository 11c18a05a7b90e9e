#!/usr/bin/env python3
"""Checks tools/check_layers.py: it passes on the checkout, and on a copy of
the checkout it fails, naming the file and line, on each kind of fault it
exists to catch."""

import os
import shutil
import subprocess
import sys
import tempfile

CHECKER = os.path.abspath(sys.argv[1])
REPO = os.path.dirname(os.path.dirname(CHECKER))


def run(top):
    result = subprocess.run([sys.executable, CHECKER, top], capture_output=True, text=True,
                            timeout=60)
    return result.returncode, result.stderr


def copy_tree(into):
    for folder in ("src", "engine", "platform"):
        shutil.copytree(os.path.join(REPO, folder), os.path.join(into, folder),
                        ignore=shutil.ignore_patterns("*.js", "*.json", "*.txt"))
    shutil.copy(os.path.join(REPO, "README.md"), into)


def insert_line(path, number, text):
    with open(path, encoding="utf-8") as source:
        lines = source.readlines()
    lines.insert(number - 1, text + "\n")
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(lines)


def plant_upward(top):
    insert_line(os.path.join(top, "src/core/binding_registry.cc"), 3,
                '#include "startup/run_main.h"')
    return "src/core/binding_registry.cc:3: includes startup/run_main.h"


def plant_in_engine(top):
    insert_line(os.path.join(top, "engine/src/value.cc"), 2, '#  include "core/environment.h"')
    return "engine/src/value.cc:2: includes core/environment.h"


def plant_area(top):
    os.makedirs(os.path.join(top, "src/newarea"))
    return "src/newarea: an area that is not in the order of areas"


def plant_readme(top):
    path = os.path.join(top, "README.md")
    with open(path, encoding="utf-8") as readme:
        text = readme.read()
    with open(path, "w", encoding="utf-8") as readme:
        readme.write(text.replace("`core`, `encoding`", "`encoding`, `core`", 1))
    return 'README.md: the "Order of areas" line must list'


def plant_binding_file(top):
    os.rename(os.path.join(top, "src/encoding/zlib_binding.cc"),
              os.path.join(top, "src/encoding/compression.cc"))
    return "src/encoding/compression.cc:"


def plant_file_without_binding(top):
    with open(os.path.join(top, "src/core/stray_binding.cc"), "w", encoding="utf-8") as out:
        out.write("// nothing\n")
    return "src/core/stray_binding.cc: a binding file declares one binding"


def main():
    code, errors = run(REPO)
    assert code == 0 and errors == "", errors

    faults = [plant_upward, plant_in_engine, plant_area, plant_readme, plant_binding_file,
              plant_file_without_binding]
    for plant in faults:
        with tempfile.TemporaryDirectory() as top:
            copy_tree(top)
            expected = plant(top)
            code, errors = run(top)
            assert code == 1, "%s: exit %d" % (plant.__name__, code)
            assert expected in errors, "%s: %r not in %r" % (plant.__name__, expected, errors)
            assert len(errors.strip().split("\n")) == 1, "%s: %r" % (plant.__name__, errors)
    print("ok")


if __name__ == "__main__":
    main()
