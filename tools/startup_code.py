#!/usr/bin/env python3
"""The functions that every start of fesk runs, kept together in the executable.

Each page of code the start touches stays resident, and the kernel maps
the neighbouring pages of a file with it; spread over the whole code, the
few hundred kilobytes a start runs made nearly all of the executable's 1.5 MB
of code resident. Built with one section per function, the executable
places the functions of this list first (an output section of their own,
before .text), so a start touches a few contiguous pages instead.

  startup_code.py record FESK LIST   run FESK on an empty program under
                                     callgrind and write the (mangled)
                                     names of its functions that ran
  startup_code.py script LIST OUT    write the linker script that places
                                     the listed functions first
  startup_code.py check LIST FESK    fail when FESK does not start with the
                                     listed functions, or when fewer than
                                     half of the names still exist (the
                                     list is stale: record it again)

The list is kept in the source tree (tools/startup_functions.txt) and
recorded again by hand when start-up changes much: a name that no longer
exists matches nothing, and a function missing from the list only sits
where it would anyway, so a stale list costs memory, never correctness.
"""
import os
import re
import subprocess
import sys
import tempfile

HEADER = "# Functions every start runs (tools/startup_code.py record); one mangled name a line.\n"


def record(fesk, out_path):
    with tempfile.TemporaryDirectory() as tmp:
        program = os.path.join(tmp, "empty.js")
        open(program, "w").close()
        profile = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                        "--callgrind-out-file=" + profile, fesk, program],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        # Every function that ran, by name, kept when the executable defines
        # it: the profile does not always tell which object ran a function.
        # A constructor or destructor has several names for one body (C1
        # and C2, D1 and D2), and its section takes one of them: every name
        # at a function's address goes on the list.
        address_of, names_at = {}, {}
        symbols = subprocess.run(["nm", "--defined-only", fesk], check=True,
                                 capture_output=True, text=True).stdout
        for line in symbols.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "tTwW":
                address_of[parts[2]] = parts[0]
                names_at.setdefault(parts[0], []).append(parts[2])
        functions, names, seen = {}, [], set()
        with open(profile) as lines:
            for line in lines:
                m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
                if not m:
                    continue
                ident, name = m.groups()
                if name:
                    functions[ident] = name
                    if name in address_of and name not in seen:
                        for alias in names_at[address_of[name]]:
                            if alias not in seen:
                                seen.add(alias)
                                names.append(alias)
    with open(out_path, "w") as out:
        out.write(HEADER)
        for name in names:
            out.write(name + "\n")
    print("%d functions" % len(names))


def script(list_path, out_path):
    names = []
    with open(list_path) as lines:
        for line in lines:
            line = line.strip()
            # Names are symbols: anything else could change the script's meaning.
            if line and not line.startswith("#") and re.fullmatch(r"[A-Za-z0-9_.$]+", line):
                names.append(line)
    text = ["/* Made by tools/startup_code.py from %s; do not edit. */" % os.path.basename(list_path),
            "SECTIONS", "{", "  .text.startup_code :", "  {"]
    # The compiler's own start-up sections (main and the static
    # initialisers) run at every start, and their names differ from the
    # functions': they go first, whole.
    text += ["    *(.text.startup .text.startup.*)"]
    # So do the program's entry (_start) and the C library's small static
    # part (atexit), which are not built with a section per function.
    text += ["    *crt1.o(.text)", "    *crtbegin*.o(.text)",
             "    *libc_nonshared.a:*(.text .text.*)"]
    text += ["    *(.text.%s)" % name for name in names]
    text += ["  }", "}", "INSERT BEFORE .text;", ""]
    new = "\n".join(text)
    try:
        with open(out_path) as f:
            if f.read() == new:
                return
    except OSError:
        pass
    with open(out_path, "w") as out:
        out.write(new)


def check(list_path, fesk):
    names = [line.strip() for line in open(list_path)
             if line.strip() and not line.startswith("#")]
    sections = subprocess.run(["readelf", "-SW", fesk], check=True,
                              capture_output=True, text=True).stdout
    m = re.search(r"\.text\.startup_code\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)",
                  sections)
    if not m:
        sys.exit("%s has no .text.startup_code section" % fesk)
    start, size = int(m.group(1), 16), int(m.group(2), 16)
    address_of = {}
    symbols = subprocess.run(["nm", "--defined-only", fesk], check=True,
                             capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW":
            address_of[parts[2]] = int(parts[0], 16)
    present = [n for n in names if n in address_of]
    placed = [n for n in present if start <= address_of[n] < start + size]
    if len(present) * 2 < len(names):
        sys.exit("only %d of the %d functions of %s exist: record the list again"
                 % (len(present), len(names), list_path))
    # Functions that a compiler inlines everywhere or folds into another
    # keep their names elsewhere; most must be in place.
    if len(placed) * 10 < len(present) * 9:
        sys.exit("only %d of %d listed functions are placed first" % (len(placed), len(present)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "script":
        script(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
