#!/usr/bin/env python3
"""Checks tools/deferred_stubs.py on small libraries built here: a stub for
each function the objects leave undefined, in the first library that defines
it, versions stripped; a library none of whose functions are used gets no
record; a referenced data symbol stops the build with its name; every stub is
hidden, so a loaded library never binds its own calls to it."""

import os
import re
import subprocess
import sys
import tempfile

TOOL = os.path.abspath(sys.argv[1])

LIBRARIES = {
    # name: (source, version script or None)
    "one": ("int f_a(void) { return 1; }\nint f_b(void) { return 2; }\nint d_x = 3;\n",
            "V1 { global: *; };\n"),
    "two": ("int f_a(void) { return 10; }\nint g(int x) { return x; }\n", None),
    "three": ("int h(void) { return 4; }\n", None),
}

USES_FUNCTIONS = "int f_a(void); int f_b(void); int g(int);\n" \
                 "int use(void) { return f_a() + f_b() + g(1); }\n"
USES_DATA = "extern int d_x;\nint use_data(void) { return d_x; }\n"


def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kw)


def check(ok, message):
    if not ok:
        sys.exit("FAIL: " + message)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        libraries = []
        for name, (source, versions) in LIBRARIES.items():
            c = os.path.join(tmp, name + ".c")
            with open(c, "w") as f:
                f.write(source)
            out = os.path.join(tmp, "lib%s.so" % name)
            command = ["cc", "-shared", "-fPIC", "-o", out, c, "-Wl,-soname,lib%s.so.7" % name]
            if versions:
                script = os.path.join(tmp, name + ".map")
                with open(script, "w") as f:
                    f.write(versions)
                command.append("-Wl,--version-script=" + script)
            result = run(command)
            check(result.returncode == 0, result.stderr)
            libraries.append(out)

        def objects(source, name):
            c = os.path.join(tmp, name + ".c")
            with open(c, "w") as f:
                f.write(source)
            o = os.path.join(tmp, name + ".o")
            check(run(["cc", "-c", "-fPIC", "-o", o, c]).returncode == 0, "compiling " + name)
            return o

        stubs = os.path.join(tmp, "stubs.S")
        uses = objects(USES_FUNCTIONS, "uses")
        result = run([sys.executable, TOOL, "--out", stubs, "--undefined-in", uses] + libraries)
        check(result.returncode == 0, result.stderr)
        text = open(stubs).read()
        records = re.findall(r"^# (\S+): (\d+) functions$", text, re.M)
        check(records == [("libone.so.7", "2"), ("libtwo.so.7", "1")], "records %r" % records)
        globals_ = re.findall(r"^\t\.globl (\S+)$", text, re.M)
        check(sorted(globals_) == ["f_a", "f_b", "g"], "stubs %r" % globals_)
        hidden = re.findall(r"^\t\.hidden (\S+)$", text, re.M)
        check(sorted(hidden) == sorted(globals_), "hidden %r" % hidden)
        names = re.findall(r'^\t\.asciz "([^"]*)"$', text, re.M)
        check(names == ["libone.so.7", "f_a", "f_b", "libtwo.so.7", "g"], "names %r" % names)
        check(run(["cc", "-c", "-o", os.path.join(tmp, "stubs.o"), stubs]).returncode == 0,
              "the stubs assemble")

        # Unchanged output is not rewritten.
        before = os.stat(stubs).st_mtime_ns
        os.utime(stubs, ns=(before - 10**9, before - 10**9))
        run([sys.executable, TOOL, "--out", stubs, "--undefined-in", uses] + libraries)
        check(os.stat(stubs).st_mtime_ns == before - 10**9, "an unchanged file was rewritten")

        data = objects(USES_DATA, "data")
        result = run([sys.executable, TOOL, "--out", os.path.join(tmp, "data.S"),
                      "--undefined-in", data] + libraries)
        check(result.returncode != 0 and "d_x" in result.stderr and "libone.so" in result.stderr,
              "a data symbol is refused: %r" % result.stderr)
        check(not os.path.exists(os.path.join(tmp, "data.S")), "no file for a refused set")

        # Without objects, every exported function of each library.
        everything = os.path.join(tmp, "all.S")
        result = run([sys.executable, TOOL, "--out", everything, libraries[2]])
        check(result.returncode == 0, result.stderr)
        check(re.findall(r"^\t\.globl (\S+)$", open(everything).read(), re.M) == ["h"],
              "all functions of a library")
    print("ok")


if __name__ == "__main__":
    main()
