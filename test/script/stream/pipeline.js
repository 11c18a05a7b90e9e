// @stdout ok
'use strict';
// pipeline() over file-free chains: the value of a successful chain, and a
// chain where one stage fails — the callback (or the promise) gets that
// stage's error once, after every other stage has been stopped (streams
// destroyed, generators' finally blocks run).
const assert = require('assert');
const { PassThrough, Readable, Transform, Writable, pipeline } = require('stream');
const promises = require('stream/promises');
const util = require('util');

function numbers(count) {
  let i = 0;
  return new Readable({
    objectMode: true,
    read() { this.push(i < count ? i++ : null); },
  });
}

function collector(into) {
  return new Writable({
    objectMode: true,
    write(chunk, encoding, cb) { into.push(chunk); setImmediate(cb); },
  });
}

const boom = new Error('boom');
const finallyRan = [];

const cases = [
  {
    name: 'transform calls back with an error',
    stages: () => [
      numbers(100),
      new Transform({ objectMode: true,
                      transform(n, e, cb) { cb(n === 5 ? boom : null, n); } }),
      collector([]),
    ],
  },
  {
    name: 'generator stage throws',
    stages: () => [
      numbers(100),
      async function* double(source) {
        try {
          for await (const n of source) {
            if (n === 3) throw boom;
            yield n * 2;
          }
        } finally {
          finallyRan.push('double');
        }
      },
      collector([]),
    ],
  },
  {
    name: 'source destroyed with an error',
    stages: () => {
      const source = numbers(Infinity);
      setImmediate(() => source.destroy(boom));
      return [source, new PassThrough({ objectMode: true }), collector([])];
    },
  },
  {
    name: 'destination fails a write',
    stages: () => [
      numbers(100),
      new Writable({ objectMode: true, write(n, e, cb) { cb(n === 7 ? boom : null); } }),
    ],
  },
  {
    name: 'source generator feeding a failing sink function',
    stages: () => [
      async function* source() {
        try {
          for (let i = 0; ; i++) yield i;
        } finally {
          finallyRan.push('source');
        }
      },
      async function sink(source) {
        for await (const n of source) if (n === 10) throw boom;
      },
    ],
  },
];

async function runCase({ name, stages }) {
  const list = stages();
  const calls = [];
  await new Promise((resolve) => {
    pipeline(...list, (err, value) => {
      calls.push(err);
      setImmediate(resolve);
    });
  });
  assert.deepStrictEqual(calls, [boom], name);
  for (const stage of list) {
    if (typeof stage === 'object') assert.strictEqual(stage.destroyed, true, `${name}: destroyed`);
  }
  // The promise form reports the same error.
  await assert.rejects(promises.pipeline(...stages()), boom, name);
}

(async () => {
  for (const c of cases) await runCase(c);
  assert.deepStrictEqual(finallyRan, ['double', 'double', 'source', 'source']);

  // A chain that works: bytes through a transform and a generator into a
  // sink function whose value is the pipeline's.
  const upper = new Transform({
    transform(chunk, encoding, cb) { cb(null, chunk.toString().toUpperCase()); },
  });
  const value = await promises.pipeline(
    Readable.from(['ab', 'cd', 'ef']),
    upper,
    async function* (source) { for await (const chunk of source) yield `${chunk}`; },
    async function (source) {
      let text = '';
      for await (const chunk of source) text += chunk;
      return text;
    });
  assert.strictEqual(value, 'ABCDEF');

  // A readable stream into a writable stream, with the callback form and
  // util.promisify of it.
  const got = [];
  await util.promisify(pipeline)(numbers(5), collector(got));
  assert.deepStrictEqual(got, [0, 1, 2, 3, 4]);

  assert.throws(() => pipeline(numbers(1), () => {}), { code: 'ERR_MISSING_ARGS' });
  assert.throws(() => pipeline(numbers(1), collector([])), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => pipeline(42, collector([]), () => {}), { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('ok');
})();
