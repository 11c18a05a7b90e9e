// What goes wrong in loading, each as a coded error naming what was asked
// for and the importing file.
import assert from 'assert';

const here = new URL(import.meta.url).pathname;
async function rejects(specifier, code, pattern) {
  let error;
  try {
    await import(specifier);
  } catch (caught) {
    error = caught;
  }
  assert.ok(error, `${specifier} loaded`);
  assert.strictEqual(error.code, code, `${specifier}: ${error.stack}`);
  assert.match(error.message, pattern);
  return error;
}

await rejects('./fixtures/missing.mjs', 'ERR_MODULE_NOT_FOUND',
              new RegExp(`Cannot find module '.*/fixtures/missing\\.mjs' imported from ${here}`));
await rejects('./fixtures/log', 'ERR_MODULE_NOT_FOUND', /fixtures\/log'/);
await rejects('no-such-package', 'ERR_MODULE_NOT_FOUND',
              /Cannot find package 'no-such-package' imported from/);
await rejects('./fixtures/dir', 'ERR_UNSUPPORTED_DIR_IMPORT', /fixtures\/dir'/);
await rejects('./fixtures/note.txt', 'ERR_UNKNOWN_FILE_EXTENSION', /"\.txt" for .*note\.txt/);
await rejects('https://example.com/x.mjs', 'ERR_UNSUPPORTED_ESM_URL_SCHEME', /'https:'/);
await rejects('file://remote-host/x.mjs', 'ERR_INVALID_MODULE_SPECIFIER', /file:\/\/remote-host/);
await rejects('./fixtures/hidden_user.mjs', 'ERR_PACKAGE_PATH_NOT_EXPORTED', /'\.\/hidden'/);

// A link error names the binding; a syntax error the file and line.
let linkError;
try {
  await import('./fixtures/bad_link.mjs');
} catch (error) {
  linkError = error;
}
assert.strictEqual(linkError.name, 'SyntaxError');
assert.match(linkError.message, /notThere/);

let syntaxError;
try {
  await import('./fixtures/syntax_error.mjs');
} catch (error) {
  syntaxError = error;
}
assert.strictEqual(syntaxError.name, 'SyntaxError');
assert.match(`${syntaxError.fileName}:${syntaxError.lineNumber}`, /fixtures\/syntax_error\.mjs:2$/);

// A run-time error rejects every import of that module with the same error.
const first = await rejects('./fixtures/throws_at_run.mjs', undefined, /thrown while running/);
const second = await rejects('./fixtures/throws_at_run.mjs', undefined, /thrown while running/);
assert.strictEqual(first, second);
assert.match(first.stack, /throws_at_run\.mjs:2/);

// require() of an ES module is refused.
const { default: requireIt } = await import('./fixtures/requires_esm.cjs');
assert.throws(requireIt, { code: 'ERR_REQUIRE_ESM' });
