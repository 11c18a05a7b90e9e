#!/usr/bin/env python3
"""Stubs that load a shared library on the first call into it (x86-64).

Libraries that an empty program never calls (OpenSSL, c-ares, nghttp2,
Brotli, the Unicode library) cost resident memory and start-up time when the loader maps them at
process start: relocations, symbol tables, constructors. Linked against the
stubs this file writes instead, the executable names none of them; the first
call into one dlopen()s it and fills every slot of it (platform's
deferred_library.cc), and each later call is one indirect jump.

  deferred_stubs.py --nm NM --objdump OBJDUMP --out FILE.S
                    [--undefined-in ARCHIVE ...] LIBRARY ...

LIBRARY is a shared library file (the linker's name for it is fine); the
stubs load it by its soname. With --undefined-in, a library gets a stub for
each of its functions that those objects leave undefined; without, one for
each function it exports (the tests' small library).

Easy to get wrong:
  - The stubs are hidden. Exported, they would interpose the library's own
    calls to its functions, and a library calling one of them while it is
    being loaded (a constructor) would wait for itself.
  - The first call must reach the real function with every argument intact:
    the integer and vector argument registers, %rax (the vector register
    count of a variadic call) and %r10 are saved around the load, and the
    stack, which holds the remaining arguments, is left as the caller made
    it.
  - A data symbol cannot be deferred (the executable would need its address
    before the library exists): the generator refuses one rather than make
    a stub that would be called as code.
"""
import argparse
import os
import subprocess
import sys

FUNCTION_TYPES = {"T", "i"}

# Saved around the load: the integer argument registers, %rax, %r10 (a
# static chain), %r11 (the slot being resolved) and eight vector registers.
INTEGER_REGISTERS = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "r10", "r11"]
VECTOR_REGISTERS = 8


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    if result.returncode != 0:
        sys.exit("deferred_stubs.py: %s failed: %s" % (" ".join(command), result.stderr.strip()))
    return result.stdout


def soname_of(objdump, library):
    for line in run([objdump, "-p", library]).splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "SONAME":
            return fields[1]
    sys.exit("deferred_stubs.py: %s has no soname" % library)


def exported_symbols(nm, library):
    """{name: nm type} of what the library defines, without versions."""
    symbols = {}
    for line in run([nm, "-D", "-P", "--defined-only", library]).splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name = fields[0].split("@", 1)[0]
        # A default version (@@) wins over an older one of the same name.
        if name not in symbols or "@@" in fields[0]:
            symbols[name] = fields[1]
    return symbols


def undefined_symbols(nm, objects):
    names = set()
    for path in objects:
        for line in run([nm, "-P", "--undefined-only", path]).splitlines():
            fields = line.split()
            if len(fields) == 2 and fields[1] in ("U", "w"):
                names.add(fields[0])
    return names


def plan(nm, objdump, libraries, objects):
    """[(soname, [function names])], each referenced name in one library."""
    wanted = undefined_symbols(nm, objects) if objects else None
    taken = set()
    result = []
    for library in libraries:
        exported = exported_symbols(nm, library)
        if wanted is None:
            names = sorted(n for n, t in exported.items() if t in FUNCTION_TYPES)
        else:
            names = []
            for name in sorted(wanted & set(exported)):
                if name in taken:
                    continue
                if exported[name] not in FUNCTION_TYPES:
                    sys.exit("deferred_stubs.py: %s is data (type %s) in %s; only functions can be "
                             "loaded on first use" % (name, exported[name], library))
                names.append(name)
        taken.update(names)
        # A library none of whose functions are called (one that another
        # needs, such as a data library) is left to its user to load.
        if names:
            result.append((soname_of(objdump, library), names))
    return result


def label(text):
    return "".join(c if c.isalnum() else "_" for c in text)


def resolver(index):
    """The code every unfilled slot of library `index` jumps to, with %r11
    holding the slot's address."""
    frame = 8 * len(INTEGER_REGISTERS) + 16 * VECTOR_REGISTERS
    lines = [
        ".Lresolve_%d:" % index,
        "\t.cfi_startproc",
        "\tpushq %rbp",
        "\t.cfi_def_cfa_offset 16",
        "\t.cfi_offset %rbp, -16",
        "\tmovq %rsp, %rbp",
        "\t.cfi_def_cfa_register %rbp",
        "\tsubq $%d, %%rsp" % frame,
        "\tandq $-16, %rsp",
    ]
    for i, register in enumerate(INTEGER_REGISTERS):
        lines.append("\tmovq %%%s, %d(%%rsp)" % (register, 8 * i))
    base = 8 * len(INTEGER_REGISTERS)
    for i in range(VECTOR_REGISTERS):
        lines.append("\tmovdqu %%xmm%d, %d(%%rsp)" % (i, base + 16 * i))
    lines += [
        "\tleaq .Llibrary_%d(%%rip), %%rdi" % index,
        "\tcall fesk_load_deferred_library",
    ]
    for i in range(VECTOR_REGISTERS):
        lines.append("\tmovdqu %d(%%rsp), %%xmm%d" % (base + 16 * i, i))
    for i, register in enumerate(INTEGER_REGISTERS):
        lines.append("\tmovq %d(%%rsp), %%%s" % (8 * i, register))
    lines += [
        "\tmovq %rbp, %rsp",
        "\tpopq %rbp",
        "\t.cfi_def_cfa %rsp, 8",
        "\tjmp *(%r11)",
        "\t.cfi_endproc",
    ]
    return lines


def assembly(libraries):
    out = ["# Generated by tools/deferred_stubs.py: stubs that load a library on first call.",
           "\t.section .note.GNU-stack,\"\",@progbits", "\t.text"]
    for index, (soname, names) in enumerate(libraries):
        out.append("# %s: %d functions" % (soname, len(names)))
        for n, name in enumerate(names):
            out += [
                "\t.p2align 3",
                "\t.globl %s" % name,
                "\t.hidden %s" % name,
                "\t.type %s, @function" % name,
                "%s:" % name,
                "\tjmp *.Lslot_%d_%d(%%rip)" % (index, n),
                ".Lload_%d_%d:" % (index, n),
                "\tleaq .Lslot_%d_%d(%%rip), %%r11" % (index, n),
                "\tjmp .Lresolve_%d" % index,
                "\t.size %s, .-%s" % (name, name),
            ]
        out += resolver(index)
    out.append("\t.data")
    for index, (soname, names) in enumerate(libraries):
        out += ["\t.p2align 3", ".Lslots_%d:" % index]
        for n in range(len(names)):
            out += [".Lslot_%d_%d:" % (index, n), "\t.quad .Lload_%d_%d" % (index, n)]
        # The record deferred_library.cc reads: soname, the names one after
        # another, the slots, their count, and whether it is loaded.
        out += [
            "\t.p2align 3",
            ".Llibrary_%d:  # %s" % (index, label(soname)),
            "\t.quad .Lsoname_%d" % index,
            "\t.quad .Lnames_%d" % index,
            "\t.quad .Lslots_%d" % index,
            "\t.quad %d" % len(names),
            "\t.quad 0",
        ]
    out.append("\t.section .rodata")
    for index, (soname, names) in enumerate(libraries):
        out += [".Lsoname_%d:" % index, "\t.asciz \"%s\"" % soname, ".Lnames_%d:" % index]
        out += ["\t.asciz \"%s\"" % name for name in names]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--out", required=True)
    parser.add_argument("--undefined-in", action="append", default=[])
    parser.add_argument("libraries", nargs="+")
    args = parser.parse_args()
    text = assembly(plan(args.nm, args.objdump, args.libraries, args.undefined_in))
    # Rewritten only when it changed, so that an unchanged set relinks nothing.
    try:
        with open(args.out) as existing:
            if existing.read() == text:
                return
    except OSError:
        pass
    tmp = args.out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
