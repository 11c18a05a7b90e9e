// Setters that user code puts on Object.prototype and Array.prototype, under
// the names native code gives the fields of the objects it makes (errors,
// addresses, results, a binding's exports), are never run by that code: a
// throwing one cannot turn into an abort, a recording one sees nothing.
'use strict';
const fs = require('fs');
const { spawnSync } = require('child_process');

// Names of bindings' exports: a setter that saw them would hold a class that
// only the built-in scripts may reach.
const exportKeys = ['TCP', 'Pipe', 'Process', 'Hash', 'KeyHandle', 'FsCallbackReq',
                    'statRecordArray'];
const keys = ['code', 'errno', 'syscall', 'path', 'address', 'family', 'port', 'pid', 'status',
              'stdout', 'output', 'username', 'homedir', '0', '1', ...exportKeys];
const calls = [
  () => fs.readFileSync('/nonexistent/file'),
  () => fs.openSync('/nonexistent/file'),
  () => spawnSync('/bin/true'),
  () => require('os').userInfo(),
  () => require('crypto').createHash('sha256').update('x').digest('hex'),
  () => require('net').createServer(),
];

const seen = new Set();
for (const mode of ['record', 'throw']) {
  const saved = [];
  for (const target of [Object.prototype, Array.prototype]) {
    for (const key of keys) {
      saved.push([target, key]);
      Object.defineProperty(target, key, {
        configurable: true,
        get() { return undefined; },
        set(value) {
          if (mode === 'throw') throw new Error(`setter of ${key}`);
          if (exportKeys.includes(key)) seen.add(key);
        },
      });
    }
  }
  for (const call of calls) {
    try {
      call();
    } catch {}
  }
  for (const [target, key] of saved) delete target[key];
}
if (seen.size !== 0) throw new Error(`setters saw the exports ${[...seen]}`);
console.log('ok');
