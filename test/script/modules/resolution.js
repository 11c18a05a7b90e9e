// How require() finds files and packages: each request with what it loads.
// Packages come from the nearest node_modules folder, so a package sees its
// own nested copy of a dependency; built-in names win over packages.
const path = `${__dirname}/fixtures`;
const cases = [
  ['./fixtures/plain', 'plain', (m) => m.name],
  ['./fixtures/plain.js', 'plain', (m) => m.name],
  [`${path}/plain`, 'plain', (m) => m.name],
  ['./fixtures/../fixtures/plain', `${path}/plain.js`, (m) => m.file],
  ['./fixtures/plain', path, (m) => m.dir],
  ['./fixtures/plain', true, (m) => m.self],
  ['./fixtures/data', 42, (m) => m.answer],
  ['./fixtures/data.json', 42, (m) => m.answer],
  ['./fixtures/common.cjs', 'cjs', (m) => m],
  ['./fixtures/folder', 'folder index', (m) => m],
  ['./fixtures/folder/', 'folder index', (m) => m],
  ['./fixtures/hashbang', `    at ${path}/hashbang.js:2:18`, (m) => m],
  ['./fixtures/uses_packages', 'top-level dep', (m) => m.dep],
  ['./fixtures/uses_packages', 'nested dep', (m) => m.top.dep],
  ['./fixtures/uses_packages', module, (m) => m.top.main],
  ['./fixtures/uses_packages', true, (m) => m.top === m.topByPath],
  ['./fixtures/uses_packages', `${path}/node_modules/top/lib/entry.js`, (m) => m.topResolved],
  ['./fixtures/uses_packages', 'nomain index', (m) => m.nomain],
  ['./fixtures/uses_packages', require('events'), (m) => m.events],
  ['events', 'function', (m) => typeof m],
];
let failed = 0;
for (const [request, expected, pick] of cases) {
  const got = pick(require(request));
  if (got !== expected) {
    console.log(`${request}: expected ${expected}, got ${got}`);
    failed++;
  }
}

// One file reached through a symbolic link or a package subpath runs once;
// require.resolve and require.cache agree with it.
const plain = require('./fixtures/plain');
if (require('./fixtures/link_to_plain') !== plain) failed++;
if (require.resolve('./fixtures/link_to_plain') !== `${path}/plain.js`) failed++;
if (require.resolve('fs') !== 'fs') failed++;
if (require.cache[`${path}/plain.js`].exports !== plain) failed++;
if (require.main !== module || module.id !== '.' || module.filename !== __filename) failed++;

// Taking a module out of the cache makes the next require run it again.
delete require.cache[`${path}/plain.js`];
if (require('./fixtures/plain') === plain) failed++;
process.exitCode = failed;
