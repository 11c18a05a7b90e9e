'use strict';
// The engine module's heap statistics as a program reads them: the sizes
// hold together and follow the program's allocations, one record per space,
// the code-cache version tag, and engine flags from a text.
const assert = require('assert');
const engine = require('engine');

const kHeapFields = [
  'total_heap_size', 'total_heap_size_executable', 'total_physical_size', 'total_available_size',
  'used_heap_size', 'heap_size_limit', 'malloced_memory', 'peak_malloced_memory',
  'does_zap_garbage', 'number_of_native_contexts', 'number_of_detached_contexts',
  'total_global_handles_size', 'used_global_handles_size', 'external_memory',
];

const before = engine.getHeapStatistics();
assert.deepStrictEqual(Object.keys(before), kHeapFields);
for (const key of kHeapFields) assert.ok(Number.isFinite(before[key]) && before[key] >= 0, key);
assert.ok(before.used_heap_size <= before.total_heap_size);
assert.ok(before.total_heap_size <= before.heap_size_limit);
assert.ok([0, 1].includes(before.does_zap_garbage));
assert.ok(before.number_of_native_contexts >= 1);
// Each call is a new object: the shared arrays never leak out.
assert.notStrictEqual(engine.getHeapStatistics(), engine.getHeapStatistics());

// A program that keeps many objects sees the used size grow.
const kept = Array.from({ length: 200000 }, (_, i) => ({ i, text: `item ${i}` }));
const after = engine.getHeapStatistics();
assert.ok(after.used_heap_size > before.used_heap_size,
          `${after.used_heap_size} > ${before.used_heap_size}`);
assert.ok(after.peak_malloced_memory >= before.peak_malloced_memory);
assert.strictEqual(kept.length, 200000);

const spaces = engine.getHeapSpaceStatistics();
assert.ok(spaces.length >= 1);
assert.strictEqual(new Set(spaces.map((s) => s.space_name)).size, spaces.length);
for (const space of spaces) {
  assert.deepStrictEqual(Object.keys(space), ['space_name', 'space_size', 'space_used_size',
                                              'space_available_size', 'physical_space_size']);
  assert.strictEqual(typeof space.space_name, 'string');
  assert.ok(space.space_used_size <= space.space_size, space.space_name);
  assert.strictEqual(space.space_available_size, space.space_size - space.space_used_size);
}

assert.deepStrictEqual(Object.keys(engine.getHeapCodeStatistics()),
                       ['code_and_metadata_size', 'bytecode_and_metadata_size',
                        'external_script_source_size', 'cpu_profiler_metadata_size']);

const tag = engine.cachedDataVersionTag();
assert.ok(Number.isInteger(tag) && tag >= 0 && tag <= 0xffffffff);
assert.strictEqual(engine.cachedDataVersionTag(), tag);

// Flags: an empty text and unknown flags change nothing; a non-string is a
// coded error thrown before the binding is reached.
engine.setFlagsFromString('');
engine.setFlagsFromString('--no-such-flag --async-stack-traces');
assert.strictEqual(engine.getHeapStatistics().heap_size_limit, before.heap_size_limit);
for (const bad of [undefined, 5, null, ['--jit']]) {
  assert.throws(() => engine.setFlagsFromString(bad), { code: 'ERR_INVALID_ARG_TYPE' });
}
