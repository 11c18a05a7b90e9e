// @stdout ok
'use strict';
// The operators of readable streams: results and their order, concurrency
// (never more calls pending than asked, results still in order), leaving a
// stream early (take, some, find destroy it), errors from the function, an
// abort by signal, and the arguments they refuse.
const assert = require('assert');
const { Readable } = require('stream');

const numbers = () => Readable.from([1, 2, 3, 4, 5]);
const later = (value, ms = 1) => new Promise((resolve) => setTimeout(resolve, ms, value));

async function main() {
  const table = [
    [() => numbers().map((x) => x * 2).toArray(), [2, 4, 6, 8, 10]],
    [() => numbers().map(async (x) => later(x, 6 - x), { concurrency: 3 }).toArray(),
     [1, 2, 3, 4, 5]],
    [() => numbers().filter(async (x) => x % 2).toArray(), [1, 3, 5]],
    [() => numbers().flatMap((x) => [x, x]).take(4).toArray(), [1, 1, 2, 2]],
    [() => numbers().drop(3).toArray(), [4, 5]],
    [() => numbers().take(0).toArray(), []],
    [() => numbers().drop(Infinity).toArray(), []],
    [() => numbers().some((x) => x > 4), true],
    [() => numbers().every((x) => x > 1), false],
    [() => numbers().every(async (x) => x > 0), true],
    [() => numbers().find((x) => x > 2), 3],
    [() => numbers().find((x) => x > 9), undefined],
    [() => numbers().reduce((sum, x) => sum + x), 15],
    [() => numbers().reduce(async (sum, x) => sum + x, 10), 25],
    [() => Readable.from([]).reduce((sum, x) => sum + x, 'empty'), 'empty'],
    [async () => {
      const seen = [];
      await numbers().forEach((x) => seen.push(x));
      return seen;
    }, [1, 2, 3, 4, 5]],
    [() => Readable.from(['a', 'b']).map((x) => x.toUpperCase()).toArray(), ['A', 'B']],
  ];
  for (const [run, expected] of table) assert.deepStrictEqual(await run(), expected, `${run}`);

  // No more than `concurrency` calls are pending at once.
  let pending = 0;
  let most = 0;
  await Readable.from(Array.from({ length: 20 }, (_, i) => i)).forEach(async () => {
    most = Math.max(most, ++pending);
    await later();
    pending--;
  }, { concurrency: 4 });
  assert.strictEqual(most, 4);

  // Leaving early destroys the source, and an endless source is no trouble.
  let produced = 0;
  const endless = new Readable({ objectMode: true, read() { this.push(produced++); } });
  assert.strictEqual(await endless.some((x) => x === 3), true);
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(endless.destroyed);
  assert.deepStrictEqual(await Readable.from(function* () { for (;;) yield 1; }()).take(2).toArray(),
                         [1, 1]);

  // The function's error ends the operation; an abort ends it with an
  // AbortError, and the function's own signal is aborted.
  await assert.rejects(numbers().map((x) => { if (x === 2) throw new Error('two'); return x; })
    .toArray(), { message: 'two' });
  await assert.rejects(numbers().forEach(async (x) => { if (x === 3) throw new Error('three'); },
                                         { concurrency: 2 }), { message: 'three' });
  const controller = new AbortController();
  let inner;
  const stuck = numbers().map((x, { signal }) => {
    inner = signal;
    return new Promise(() => {});
  }, { signal: controller.signal }).toArray();
  setImmediate(() => controller.abort('halt'));
  await assert.rejects(stuck, { name: 'AbortError', cause: 'halt' });
  assert.strictEqual(inner.aborted, true);
  await assert.rejects(numbers().toArray({ signal: AbortSignal.abort() }), { name: 'AbortError' });

  // Arguments refused before anything is read.
  for (const [run, code] of [
    [() => numbers().map(5), 'ERR_INVALID_ARG_TYPE'],
    [() => numbers().map((x) => x, { concurrency: 0 }), 'ERR_OUT_OF_RANGE'],
    [() => numbers().filter((x) => x, { signal: {} }), 'ERR_INVALID_ARG_TYPE'],
    [() => numbers().take(-1), 'ERR_OUT_OF_RANGE'],
    [() => numbers().drop('1'), 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.throws(run, { code });
  }
  await assert.rejects(Readable.from([]).reduce((a, b) => a + b), { code: 'ERR_MISSING_ARGS' });
  await assert.rejects(numbers().toArray(5), { code: 'ERR_INVALID_ARG_TYPE' });
}

main().then(() => console.log('ok'));
