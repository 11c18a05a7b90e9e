// trace_events as a program uses it: createTracing checks its options,
// Tracing objects switch their categories on and off as groups, and the
// events recorded while a category was on land in the trace file, whole.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

if (process.argv[2] === 'child') {
  const trace = require('trace_events');
  const { createTracing, getEnabledCategories } = trace;
  for (const [options, code] of [
    [undefined, 'ERR_INVALID_ARG_TYPE'],
    [{}, 'ERR_INVALID_ARG_TYPE'],
    [{ categories: 'fesk.async_hooks' }, 'ERR_INVALID_ARG_TYPE'],
    [{ categories: ['a', 1] }, 'ERR_INVALID_ARG_TYPE'],
    [{ categories: [] }, 'ERR_TRACE_EVENTS_CATEGORY_REQUIRED'],
  ]) {
    assert.throws(() => createTracing(options), { code }, JSON.stringify(options));
  }
  assert.strictEqual(getEnabledCategories(), undefined);

  // Not recorded: no category is on yet.
  fs.statSync(__filename);
  fs.stat(__filename, () => {
    const hooks = createTracing({ categories: ['fesk.async_hooks', 'fesk.async_hooks'] });
    assert.strictEqual(hooks.enabled, false);
    hooks.enable();
    hooks.enable();
    assert.strictEqual(hooks.enabled, true);
    assert.strictEqual(hooks.categories, 'fesk.async_hooks,fesk.async_hooks');
    assert.strictEqual(getEnabledCategories(), 'fesk.async_hooks');

    const both = createTracing({ categories: ['fesk.environment', 'fesk.async_hooks'] });
    both.enable();
    assert.strictEqual(getEnabledCategories(), 'fesk.async_hooks,fesk.environment');
    hooks.disable();
    assert.strictEqual(getEnabledCategories(), 'fesk.async_hooks,fesk.environment');
    fs.readdir(__dirname, () => {
      both.disable();
      both.disable();
      assert.strictEqual(getEnabledCategories(), undefined);
      fs.access(__filename, () => {});  // not recorded either
    });
  });
  return;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-trace-module-'));
try {
  const child = spawnSync(process.execPath, [__filename, 'child'], { cwd: folder });
  assert.strictEqual(child.status, 0, child.stderr.toString());
  assert.deepStrictEqual(fs.readdirSync(folder), ['fesk-trace-1.json']);
  const text = fs.readFileSync(path.join(folder, 'fesk-trace-1.json'), 'utf8');
  const names = new Set(JSON.parse(text).traceEvents.map((e) => e.name));
  assert.ok(names.has('FSREQCALLBACK'), [...names].join());
  assert.ok(names.has('RunNativeImmediates') || names.has('CheckImmediates'), [...names].join());
  // The first stat ran before, the access after tracing.
  const resources = JSON.parse(text).traceEvents.filter((e) => e.ph === 'b' &&
                                                              e.name === 'FSREQCALLBACK');
  assert.strictEqual(resources.length, 1);

  const listed = spawnSync(process.execPath, [
    '--trace-categories', 'b,a', '--trace-file-pattern', path.join(folder, 'listed.json'),
    '-p', "require('trace_events').getEnabledCategories()"]);
  assert.strictEqual(listed.stdout.toString(), 'a,b\n');
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
