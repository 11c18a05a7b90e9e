#!/usr/bin/env python3
"""Checks that the host's includes point only downwards in the order of areas.

The order, lowest first, is ORDER below; the README's Layout writes the same
order in one line (the check fails when the two differ). A file under src/<area>/
may include headers of its own area and of areas below it; engine/ and
platform/ are the floor and include nothing of src/. An include that points
upward fails with the file and line.

Where a lower area must reach a higher one at run time, the higher one
installs a callback (src/core/host_hooks.h); there is no list of exceptions.

It also checks that a binding's name leads to its file: the binding that
FESK_BINDING(name, ...) declares lives in src/<area>/<name>_binding.cc, where
a name ending in "_wrap" may leave that out (tcp_wrap is tcp_binding.cc); a
file holds one binding, and every *_binding.cc file declares one.

Usage: check_layers.py [top]   (top defaults to the checkout this file is in)
"""
import os
import re
import sys

# Lowest first. engine and platform share the floor.
FLOOR = ["engine", "platform"]
ORDER = ["core", "encoding", "process", "diagnostics", "scripting", "crypto", "net", "fs", "subprocess",
         "http", "tls", "worker", "api", "startup"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/[^"]*"')
BINDING = re.compile(r'^\s*FESK_BINDING\(\s*([a-z0-9_]+)')


def binding_files(name):
    """The file names a binding called `name` may live in."""
    names = [name + "_binding.cc"]
    if name.endswith("_wrap"):
        names.append(name[:-len("_wrap")] + "_binding.cc")
    return names


def rank(area):
    if area in FLOOR:
        return 0
    if area in ORDER:
        return ORDER.index(area) + 1
    return None


def readme_order(top):
    """The order the README's Layout gives, from its line that starts with
    "Order of areas"."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as readme:
        for line in readme:
            if line.startswith("Order of areas"):
                return re.findall(r"`([a-z0-9_]+)/?`", line)
    return None


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    errors = []

    expected = FLOOR + ORDER
    if readme_order(top) != expected:
        errors.append("README.md: the \"Order of areas\" line must list, lowest first: " +
                      " ".join("`%s`" % area for area in expected))

    src = os.path.join(top, "src")
    for area in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, area)) and rank(area) is None:
            errors.append("src/%s: an area that is not in the order of areas" % area)

    roots = [("src", None)] + [(area, area) for area in FLOOR]
    for root, fixed_area in roots:
        for folder, _, files in os.walk(os.path.join(top, root)):
            for name in sorted(files):
                if not name.endswith((".h", ".cc")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, top)
                area = fixed_area or relative.split(os.sep)[1]
                own = rank(area)
                if own is None:
                    continue
                declared = []
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        binding = BINDING.match(line)
                        if binding:
                            declared.append(binding.group(1))
                            if name not in binding_files(binding.group(1)):
                                errors.append("%s:%d: binding %s must live in %s" %
                                              (relative, number, binding.group(1),
                                               " or ".join(binding_files(binding.group(1)))))
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        target_rank = rank(target)
                        if target_rank is None or target == area or target_rank < own:
                            continue
                        if target_rank == 0:
                            continue
                        header = line.split('"')[1]
                        errors.append("%s:%d: includes %s, which is above %s in the order of areas"
                                      % (relative, number, header, area))
                if name.endswith("_binding.cc") and len(declared) != 1:
                    errors.append("%s: a binding file declares one binding with FESK_BINDING, not %d"
                                  % (relative, len(declared)))
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
