// A program run with --trace-categories leaves a trace file named after
// --trace-file-pattern: whole JSON, with the program's async-resource events
// (begin and end paired by id) and the start-up milestones at their own
// times. process.exit() still completes the file; a run without trace
// categories writes none.
'use strict';
const assert = require('assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-trace-'));

function run(args, program) {
  const child = spawnSync(process.execPath, [...args, '-e', program], { cwd: folder });
  assert.strictEqual(child.status, 0, child.stderr.toString());
  return child;
}

function events(file) {
  const { traceEvents } = JSON.parse(fs.readFileSync(path.join(folder, file), 'utf8'));
  for (const event of traceEvents) {
    for (const key of ['pid', 'tid', 'ts', 'ph', 'cat', 'name', 'args']) {
      assert.ok(key in event, `${key} missing in ${JSON.stringify(event)}`);
    }
  }
  return traceEvents;
}

try {
  const pattern = path.join(folder, 'run-${pid}-${rotation}.json');
  const child = run(['--trace-categories', 'fesk.async_hooks,fesk.perf.milestone',
                     '--trace-file-pattern', pattern],
                    "require('fs').stat(__filename, () => {}); process.title = 'traced';");
  assert.deepStrictEqual(fs.readdirSync(folder), [`run-${child.pid}-1.json`]);
  const all = events(`run-${child.pid}-1.json`);

  const resources = all.filter((e) => e.cat === 'fesk.async_hooks');
  const begun = resources.filter((e) => e.ph === 'b' && e.name === 'FSREQCALLBACK');
  assert.strictEqual(begun.length, 1);
  assert.strictEqual(typeof begun[0].args.data.triggerAsyncId, 'number');
  const ended = resources.filter((e) => e.ph === 'e' && e.id === begun[0].id);
  assert.deepStrictEqual(ended.map((e) => e.name), ['FSREQCALLBACK_CALLBACK', 'FSREQCALLBACK']);
  assert.ok(resources.some((e) => e.name === 'FSREQCALLBACK_CALLBACK' && e.ph === 'b'));

  const milestones = all.filter((e) => e.cat === 'fesk.perf.milestone');
  const order = ['processSetupStart', 'engineStart', 'environment', 'bootstrapComplete',
                 'loopStart', 'loopExit'];
  assert.deepStrictEqual(milestones.map((e) => e.name).sort(), [...order].sort());
  const at = Object.fromEntries(milestones.map((e) => [e.name, e.ts]));
  for (let i = 1; i < order.length; i++) {
    assert.ok(at[order[i - 1]] <= at[order[i]], `${order[i - 1]} after ${order[i]}`);
  }
  assert.ok(all.some((e) => e.ph === 'M' && e.name === 'process_name' &&
                            e.args.name === 'traced'));

  fs.rmSync(path.join(folder, `run-${child.pid}-1.json`));
  run(['--trace-categories', 'fesk.async_hooks'],
      "require('fs').stat(__filename, () => process.exit(0)); setTimeout(() => {}, 5000);");
  const exited = events('fesk-trace-1.json');
  assert.ok(exited.some((e) => e.name === 'FSREQCALLBACK'));
  fs.rmSync(path.join(folder, 'fesk-trace-1.json'));

  run([], "require('fs').stat(__filename, () => {});");
  assert.deepStrictEqual(fs.readdirSync(folder), []);
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
