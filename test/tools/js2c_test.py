#!/usr/bin/env python3
"""Checks tools/js2c.py: texts round-trip through the generated table exactly,
every text is stored as UTF-16 (Latin-1 ones too), ids are
paths without extensions, the texts an ids file lists come first in storage
while the table stays sorted, and a file that is not UTF-8 stops the build."""

import os
import subprocess
import sys
import tempfile

JS2C = os.path.abspath(sys.argv[1])
REPO = os.path.dirname(os.path.dirname(JS2C))

TEXTS = {
    "plain.js": 'print("hello");\n// quotes " and \\ and ?? trigraph-like ??=\n',
    "sub/latin1.js": "const s = 'caf\u00e9 \u00ff';\n",
    "sub/wide.js": "const s = '\u20ac \u4e2d';\nconst astral = '\U0001f600';\n",
    "empty.js": "",
}

MAIN = r'''
#include <cstdio>
#include "startup/builtin_table.h"
int main() {
  size_t count;
  const fesk::BuiltinSourceEntry* e = fesk::BuiltinSourceTable(&count);
  for (size_t i = 0; i < count; ++i) {
    printf("%s %d %zu", e[i].id, e[i].one_byte ? 1 : 2, (size_t)e[i].data);
    for (size_t j = 0; j < e[i].length; ++j) {
      unsigned c = e[i].one_byte ? ((const unsigned char*)e[i].data)[j]
                                 : ((const char16_t*)e[i].data)[j];
      printf(" %x", c);
    }
    printf("\n");
  }
  size_t n;
  const char* config = fesk::BuiltinConfigText(&n);
  printf("config");
  for (size_t j = 0; j < n; ++j) printf(" %x", (unsigned char)config[j]);
  printf("\n");
}
'''


def expect(cond, what):
    if not cond:
        print("FAILED: " + what)
        sys.exit(1)


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "lib")
    files = []
    for rel, text in TEXTS.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        files.append(path)
    config = os.path.join(tmp, "config.json")
    with open(config, "w", encoding="utf-8") as f:
        f.write('{"a": "\u00e9"}\n')

    # "sub/latin1" is listed first, an unknown id is ignored.
    first = os.path.join(tmp, "first.txt")
    with open(first, "w", encoding="utf-8") as f:
        f.write("sub/latin1\nnot/there\n")
    out = os.path.join(tmp, "table.cc")
    subprocess.run([sys.executable, JS2C, "--root", root, "--config", config,
                    "--first", first, "--out", out] + files, check=True)
    main = os.path.join(tmp, "main.cc")
    with open(main, "w") as f:
        f.write(MAIN)
    exe = os.path.join(tmp, "table")
    subprocess.run([os.environ.get("CXX", "c++"), "-std=c++17", "-I", os.path.join(REPO, "src"),
                    main, out, "-o", exe], check=True)
    lines = subprocess.run([exe], check=True, stdout=subprocess.PIPE).stdout.decode().splitlines()

    got = {}
    addresses = {}
    order = []
    for line in lines[:-1]:
        parts = line.split()
        got[parts[0]] = (int(parts[1]), [int(x, 16) for x in parts[3:]])
        addresses[parts[0]] = int(parts[2])
        order.append(parts[0])
    for rel, text in TEXTS.items():
        ident = rel[:-3]
        expect(ident in got, "id %s missing" % ident)
        width, units = got[ident]
        expect(width == 2, "%s is not stored as UTF-16" % ident)
        data = text.encode("utf-16-le")
        want = [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]
        expect(units == want, "%s does not round-trip" % ident)
    expect(order == sorted(order), "the table is not sorted by id")
    expect(addresses["sub/latin1"] < min(addresses["plain"], addresses["empty"]),
           "the listed text is not stored first")
    config_bytes = [int(x, 16) for x in lines[-1].split()[1:]]
    expect(bytes(config_bytes) == '{"a": "\u00e9"}\n'.encode("utf-8"), "config text differs")

    bad = os.path.join(root, "bad.js")
    with open(bad, "wb") as f:
        f.write(b"const s = '\xff\xfe';\n")
    run = subprocess.run([sys.executable, JS2C, "--root", root, "--out", out, bad],
                         stderr=subprocess.PIPE)
    expect(run.returncode != 0, "invalid UTF-8 was accepted")
    expect(b"bad.js" in run.stderr, "the error does not name the file")

print("ok")
