// @args --wasi
'use strict';
// What the module refuses, with coded errors before anything reaches the
// binding: bad options, an instance without a memory or the entry point
// asked for, a second start; and initialize() for a library without
// _start. The modules are written out byte by byte.
const { WASI } = require('wasi');
const { assert, scratch } = require('./fixtures/guest');

const dir = scratch();
// A module of the given sections after the header.
const moduleOf = (...sections) =>
  new WebAssembly.Module(new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, ...sections.flat()]));
const name = (text) => [text.length, ...Array.from(text, (c) => c.charCodeAt(0))];
// Exports: [name, kind (0 function, 2 memory), index].
function exportSection(...entries) {
  const body = [entries.length, ...entries.flatMap(([n, kind]) => [...name(n), kind, 0])];
  return [7, body.length, ...body];
}
const typeSection = [1, 4, 1, 0x60, 0, 0];        // one type: () -> ()
const functionSection = [3, 2, 1, 0];             // one function of that type
const memorySection = [5, 3, 1, 0, 1];            // one memory of one page
const codeSection = [10, 4, 1, 2, 0, 0x0b];       // its body: nothing
const instanceOf = (...exports) => new WebAssembly.Instance(moduleOf(
  typeSection, functionSection, memorySection, exportSection(...exports), codeSection));

// Options.
const refused = [
  [{ args: 'x' }, 'ERR_INVALID_ARG_TYPE'],
  [{ args: [1] }, 'ERR_INVALID_ARG_TYPE'],
  [{ args: ['a\0b'] }, 'ERR_INVALID_ARG_VALUE'],
  [{ env: 'A=1' }, 'ERR_INVALID_ARG_TYPE'],
  [{ env: { A: 'x\0y' } }, 'ERR_INVALID_ARG_VALUE'],
  [{ preopens: { '/d': 5 } }, 'ERR_INVALID_ARG_TYPE'],
  [{ preopens: { '/d': `${dir}\0/..` } }, 'ERR_INVALID_ARG_VALUE'],
  [{ stdin: -1 }, 'ERR_OUT_OF_RANGE'],
  [{ stdout: '1' }, 'ERR_INVALID_ARG_TYPE'],
  [{ returnOnExit: 1 }, 'ERR_INVALID_ARG_TYPE'],
  [5, 'ERR_INVALID_ARG_TYPE'],
];
for (const [options, code] of refused) {
  assert.throws(() => new WASI(options), { code }, JSON.stringify(options));
}
// A preopen the library cannot open: its error, shaped as a system error.
assert.throws(() => new WASI({ preopens: { '/d': `${dir}/missing` } }),
              { code: 'ENOENT', errno: 44, syscall: 'fwasi_init' });

// The import object.
const wasi = new WASI({ preopens: { '/d': dir } });
const imports = wasi.getImportObject().wasi_snapshot_preview1;
assert.strictEqual(imports, wasi.wasiImport);
assert.strictEqual(Object.keys(imports).length, 45);
assert.strictEqual(typeof imports.fd_write, 'function');
// A call before the guest started has no memory to work in.
assert.throws(() => imports.fd_close(3), { code: 'ERR_WASI_MEMORY_NOT_SET' });

// Instances start() and initialize() refuse.
const misfits = [
  [{}, 'instance'],
  [instanceOf(['_start', 0]), 'instance.exports.memory'],
  [instanceOf(['memory', 2]), 'instance.exports._start'],
  [instanceOf(['memory', 2], ['_start', 0], ['_initialize', 0]), 'instance.exports._initialize'],
];
for (const [instance, what] of misfits) {
  assert.throws(() => new WASI().start(instance),
                (error) => error.code === 'ERR_INVALID_ARG_TYPE' &&
                  error.message.includes(`"${what}"`), what);
}
assert.throws(() => new WASI().initialize(instanceOf(['memory', 2], ['_start', 0])),
              { code: 'ERR_INVALID_ARG_TYPE' });

// A command starts once; its exit code is 0 when _start returns.
const command = instanceOf(['memory', 2], ['_start', 0]);
assert.strictEqual(wasi.start(command), 0);
assert.throws(() => wasi.start(command), { code: 'ERR_WASI_ALREADY_STARTED' });
assert.throws(() => wasi.initialize(instanceOf(['memory', 2])),
              { code: 'ERR_WASI_ALREADY_STARTED' });
// Its memory is set: a call works now (3 is the preopen, 9 no descriptor).
assert.strictEqual(imports.fd_close(9), 8);

// A library: _initialize runs (or is absent), after which its calls work.
const library = new WASI();
assert.strictEqual(library.initialize(instanceOf(['memory', 2], ['_initialize', 0])), undefined);
assert.strictEqual(library.wasiImport.sched_yield(), 0);
new WASI().initialize(instanceOf(['memory', 2]));
