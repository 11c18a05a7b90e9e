// How require() finds files and packages: each request with what it loads.
// Packages come from the nearest fesk_modules folder, so a package sees its
// own nested copy of a dependency; built-in names win over packages; a
// package with "exports" is entered only through them, and "#" names come
// from the "imports" of the requiring file's package.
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
  ['./fixtures/uses_packages', `${path}/fesk_modules/top/lib/entry.js`, (m) => m.topResolved],
  ['./fixtures/uses_packages', 'nomain index', (m) => m.nomain],
  ['./fixtures/uses_packages', require('events'), (m) => m.events],
  ['events', 'function', (m) => typeof m],
];
// Required from the fixtures folder, where the packages are.
const fromFixtures = require('./fixtures/requires');
const packageCases = [
  ['gated', 'gated main', (m) => m.name],
  ['gated', 'internal', (m) => m.internal],          // "#internal", by the default condition
  ['gated', 'top-level dep', (m) => m.dep],          // "#dep" names a package
  ['gated', 'util a', (m) => m.util],                // "#util/*"
  ['gated/feature', 'feature', (m) => m],            // the array's first target matches nothing
  ['gated/utils/a', 'util a', (m) => m],
  ['gated/package.json', 'gated', (m) => m.name],
];
let failed = 0;
for (const [load, table] of [[require, cases], [fromFixtures, packageCases]]) {
  for (const [request, expected, pick] of table) {
    const got = pick(load(request));
    if (got !== expected) {
      console.log(`${request}: expected ${expected}, got ${got}`);
      failed++;
    }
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

// What "exports" and "imports" refuse, and files that are ES modules:
// [request, error code].
const refused = [
  ['gated/lib/secret.js', 'ERR_PACKAGE_PATH_NOT_EXPORTED'],  // not listed
  ['gated/utils/private/x', 'ERR_PACKAGE_PATH_NOT_EXPORTED'],  // listed as null
  ['gated/climbs', 'ERR_INVALID_PACKAGE_TARGET'],  // a target outside the package
  ['#internal', 'ERR_PACKAGE_IMPORT_NOT_DEFINED'],  // no package.json holds this file
  ['./esm_syntax', 'ERR_REQUIRE_ESM'],
  ['./esm_file.mjs', 'ERR_REQUIRE_ESM'],
];
for (const [request, code] of refused) {
  try {
    fromFixtures(request);
    console.log(`${request}: loaded`);
    failed++;
  } catch (error) {
    if (error.code !== code) {
      console.log(`${request}: ${error.code} ${error.message}`);
      failed++;
    }
  }
}
try {
  fromFixtures('gated/lib/secret.js');
} catch (error) {
  const expected = `Package subpath './lib/secret.js' is not defined by "exports" in ` +
    `${path}/fesk_modules/gated/package.json imported from ${path}/requires.js`;
  if (error.message !== expected) failed++;
}
try {
  require('./fixtures/esm_syntax');
} catch (error) {
  if (!error.message.startsWith(`${path}/esm_syntax.js is an ES module`)) failed++;
}

// require.resolve from other folders: [request, paths, filename]
const resolvedFrom = [
  ['dep', [`${path}/fesk_modules/top`], `${path}/fesk_modules/top/fesk_modules/dep/index.js`],
  ['dep', ['/nowhere', path], `${path}/fesk_modules/dep/index.js`],
  ['./plain', [`${path}/folder`, path], `${path}/plain.js`],
];
for (const [request, paths, filename] of resolvedFrom) {
  const got = require.resolve(request, { paths });
  if (got !== filename) {
    console.log(`resolve ${request} from ${paths}: ${got}`);
    failed++;
  }
}
for (const paths of ['x', [1]]) {
  try {
    require.resolve('dep', { paths });
    failed++;
  } catch (error) {
    if (error.code !== 'ERR_INVALID_ARG_TYPE') failed++;
  }
}

// Taking a module out of the cache makes the next require run it again.
delete require.cache[`${path}/plain.js`];
if (require('./fixtures/plain') === plain) failed++;
process.exitCode = failed;
