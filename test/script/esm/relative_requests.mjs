// @stdout ok
// Relative requests name the same module however they are spelled: plain
// ones ("./a.mjs") and ones a URL parser must escape or normalise give the
// URL and file name the parser gives, and a symbolic link is its target.
import assert from 'assert';
import fs from 'fs';
import os from 'os';
import { dirname } from 'path';
import { pathToFileURL } from 'url';

const root = fs.realpathSync(fs.mkdtempSync(`${os.tmpdir()}/relative-requests-`));
const write = (name, text) => {
  fs.mkdirSync(dirname(`${root}/${name}`), { recursive: true });
  fs.writeFileSync(`${root}/${name}`, text);
};
const reporter = 'export const url = import.meta.url, filename = import.meta.filename;\n';
write('plain/a.mjs', reporter);
write('plain/sub/c-d_e.f.mjs', reporter);
write('plain/name with space.mjs', reporter);
write('plain/...mjs', reporter);
fs.symlinkSync(`${root}/plain/a.mjs`, `${root}/plain/link.mjs`);
write('plain/entry.mjs', [
  "import * as n1 from './a.mjs';",
  "import * as n2 from './sub/../a.mjs';",
  "import * as n3 from './/a.mjs';",
  "import * as n4 from './link.mjs';",
  "import * as nested from './sub/c-d_e.f.mjs';",
  "import * as spaced from './name with space.mjs';",
  "import * as dots from './...mjs';",
  'export { n1, n2, n3, n4, nested, spaced, dots };',
].join('\n'));
write('odd 100%/x.mjs', "export * from './y.mjs';\n");
write('odd 100%/y.mjs', reporter);

try {
  const entry = pathToFileURL(`${root}/plain/entry.mjs`).href;
  const { n1, n2, n3, n4, nested, spaced, dots } = await import(entry);
  for (const other of [n2, n3, n4]) assert.strictEqual(other, n1);
  assert.strictEqual(n1.url, pathToFileURL(`${root}/plain/a.mjs`).href);
  assert.strictEqual(n1.filename, `${root}/plain/a.mjs`);
  for (const [namespace, request, file] of [[nested, './sub/c-d_e.f.mjs', 'sub/c-d_e.f.mjs'],
                                            [spaced, './name with space.mjs', 'name with space.mjs'],
                                            [dots, './...mjs', '...mjs']]) {
    assert.strictEqual(namespace.url, new URL(request, entry).href, request);
    assert.strictEqual(namespace.filename, `${root}/plain/${file}`, request);
  }

  // An importer whose URL holds escapes.
  const odd = await import(pathToFileURL(`${root}/odd 100%/x.mjs`).href);
  assert.strictEqual(odd.url, pathToFileURL(`${root}/odd 100%/y.mjs`).href);
  assert.strictEqual(odd.filename, `${root}/odd 100%/y.mjs`);
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
console.log('ok');
