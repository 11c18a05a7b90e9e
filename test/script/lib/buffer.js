'use strict';
// The Buffer class: encodings both ways, the number methods at their
// limits, views that share memory, searching, filling, copying, and the
// errors of bad offsets and values.
const assert = require('assert');
const { Buffer, atob, btoa } = require('buffer');
const { inspect } = require('util');

// [text, encoding, bytes as hex]
const encodings = [
  ['héllo €', 'utf8', '68c3a96c6c6f20e282ac'],
  ['héllo €', 'UTF-8', '68c3a96c6c6f20e282ac'],
  ['h€', 'utf16le', '6800ac20'],
  ['h€', 'ucs2', '6800ac20'],
  ['hé', 'latin1', '68e9'],
  ['hé', 'binary', '68e9'],
  ['hi', 'ascii', '6869'],
  ['00ff7f', 'hex', '00ff7f'],
  ['aGk/+A==', 'base64', '68693ff8'],
  ['aGk_-A', 'base64url', '68693ff8'],
];
for (const [text, encoding, hex] of encodings) {
  const buffer = Buffer.from(text, encoding);
  assert.strictEqual(buffer.toString('hex'), hex, encoding);
  assert.strictEqual(Buffer.byteLength(text, encoding), hex.length / 2, encoding);
  assert.strictEqual(Buffer.from(hex, 'hex').toString(encoding), text, encoding);
  const target = Buffer.alloc(hex.length / 2);
  assert.strictEqual(target.write(text, encoding), hex.length / 2, encoding);
  assert.strictEqual(target.toString('hex'), hex, encoding);
}
assert.throws(() => Buffer.from('x', 'utf9'), { code: 'ERR_UNKNOWN_ENCODING' });

// Texts up to a page and past it (written into a buffer script makes, or
// made by the binding), texts whose byte length was only a guess (bad hex,
// base64 with a space), and lone surrogates: the buffer holds exactly what
// was written, and TextEncoder agrees.
for (const [text, encoding, hex] of [['6865zz', 'hex', '6865'], ['aGVs bG8=', 'base64', '68656c6c6f'],
                                     ['\ud800', 'utf8', 'efbfbd'], ['a\udc00', 'utf8', '61efbfbd']]) {
  const buffer = Buffer.from(text, encoding);
  assert.strictEqual(buffer.toString('hex'), hex, `${encoding} ${text}`);
  assert.strictEqual(buffer.buffer.byteLength, hex.length / 2, `${encoding} ${text}`);
}
for (const text of ['a'.repeat(4096), 'a'.repeat(4097), 'é'.repeat(2048), 'é'.repeat(2049), '€😀']) {
  const bytes = Buffer.from(text);
  assert.strictEqual(bytes.toString(), text);
  assert.strictEqual(bytes.buffer.byteLength, Buffer.byteLength(text));
  assert.ok(bytes.equals(new TextEncoder().encode(text)));
}
// A write into part of a small fresh buffer leaves the rest as it was,
// and one that stops early writes nothing past where it stopped.
const dotted = Buffer.from('........');
assert.strictEqual(dotted.write('ab', 3), 2);
assert.strictEqual(dotted.write('41zz', 6, 'hex'), 1);
assert.strictEqual(dotted.toString('latin1'), '...ab.A.');
const encoded = new Uint8Array(6).fill(0x2e);
assert.deepStrictEqual(new TextEncoder().encodeInto('hé!', encoded), { read: 3, written: 4 });
assert.strictEqual(Buffer.from(encoded).toString('latin1'), 'h\xc3\xa9!..');
assert.strictEqual(Buffer.from('héllo').toString('utf8', 1, 3), 'é');
assert.strictEqual(Buffer.from('abc').toString(undefined, 2, 99), 'c');

// Creation from every kind of source.
assert.deepStrictEqual([...Buffer.from([1, 257, -1])], [1, 1, 255]);
assert.deepStrictEqual([...Buffer.from(new Uint16Array([1, 513]))], [1, 1]);
const arrayBuffer = new Uint8Array([1, 2, 3, 4]).buffer;
const shared = Buffer.from(arrayBuffer, 1, 2);
new Uint8Array(arrayBuffer)[1] = 9;
assert.deepStrictEqual([...shared], [9, 3]);
assert.throws(() => Buffer.from(arrayBuffer, 5), { code: 'ERR_BUFFER_OUT_OF_BOUNDS' });
assert.throws(() => Buffer.from(5), { code: 'ERR_INVALID_ARG_TYPE' });
const json = JSON.parse(JSON.stringify(Buffer.from('hi')));
assert.deepStrictEqual(json, { type: 'Buffer', data: [104, 105] });
assert.strictEqual(Buffer.from(json).toString(), 'hi');
assert.deepStrictEqual([...Buffer.alloc(5, 'ab')], [97, 98, 97, 98, 97]);
assert.deepStrictEqual([...Buffer.alloc(3, 0x101)], [1, 1, 1]);
assert.strictEqual(Buffer.allocUnsafe(7).length, 7);
assert.throws(() => Buffer.alloc(-1), { code: 'ERR_OUT_OF_RANGE' });
assert.strictEqual(Buffer.alloc(4) instanceof Uint8Array, true);
assert.strictEqual(Buffer.isBuffer(Buffer.alloc(1)), true);
assert.strictEqual(Buffer.isBuffer(new Uint8Array(1)), false);

// slice and subarray share memory; negative indexes count from the end.
const whole = Buffer.from('abcdef');
const part = whole.slice(-4, -1);
part[0] = 0x43;
assert.strictEqual(whole.toString(), 'abCdef');
assert.strictEqual(part.toString(), 'Cde');
assert.strictEqual(Buffer.isBuffer(whole.subarray(1)), true);
assert.strictEqual(whole.slice(4, 2).length, 0);

// concat, compare, equals, copy, fill.
assert.strictEqual(Buffer.concat([Buffer.from('ab'), new Uint8Array([99])]).toString(), 'abc');
assert.deepStrictEqual([...Buffer.concat([Buffer.from('ab')], 4)], [97, 98, 0, 0]);
assert.strictEqual(Buffer.concat([Buffer.from('abc')], 2).toString(), 'ab');
// Each item is read once; a bad item is named by its index, unless a total
// stops the copy before it.
{
  let reads = 0;
  const list = [Buffer.from('ab'), null];
  Object.defineProperty(list, 1, { get: () => (reads++, new Uint8Array([99])) });
  assert.strictEqual(Buffer.concat(list).toString(), 'abc');
  assert.strictEqual(reads, 1);
  assert.throws(() => Buffer.concat([Buffer.from('a'), 'b']),
                { code: 'ERR_INVALID_ARG_TYPE', message: /"list\[1\]"/ });
  assert.throws(() => Buffer.concat([new Uint16Array(1)]), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.strictEqual(Buffer.concat([Buffer.from('a'), 'b'], 1).toString(), 'a');
  assert.strictEqual(Buffer.concat(new Proxy([Buffer.from('x'), Buffer.from('y')], {})).toString(), 'xy');
  assert.ok(Buffer.isBuffer(Buffer.concat([new Uint8Array(3)])));
}
assert.strictEqual(Buffer.compare(Buffer.from('a'), Buffer.from('b')), -1);
assert.strictEqual(Buffer.from('abc').compare(Buffer.from('xbc'), 1, 3, 1, 3), 0);
assert.strictEqual(Buffer.from('b').compare(Buffer.from('a')), 1);
assert.strictEqual(Buffer.from('hi').equals(Buffer.from('hi')), true);
assert.strictEqual(Buffer.from('hi').equals(Buffer.from('ho')), false);
const into = Buffer.alloc(5, '.');
assert.strictEqual(Buffer.from('xyz').copy(into, 3), 2);
assert.strictEqual(into.toString(), '...xy');
const overlap = Buffer.from('abcdef');
overlap.copy(overlap, 2, 0, 4);
assert.strictEqual(overlap.toString(), 'ababcd');
assert.strictEqual(Buffer.alloc(6).fill('xy', 1, 5).toString('hex'), '007879787900');
assert.strictEqual(Buffer.alloc(3).fill('e282ac', 'hex').toString(), '€');
assert.throws(() => Buffer.alloc(3).fill('zz', 'hex'), { code: 'ERR_INVALID_ARG_VALUE' });
assert.throws(() => Buffer.alloc(3).fill(1, 0, 4), { code: 'ERR_OUT_OF_RANGE' });
// A number fills with its low byte, over short and long ranges alike:
// [value, the byte].
for (const [value, byte] of [[1, 1], [-1, 255], [256, 0], [257, 1], [1.7, 1], [NaN, 0],
                             [2 ** 32 + 2, 2], [true, 1]]) {
  for (const [size, start, end] of [[16, 3, 10], [5000, 7, 4100], [20000, 0, 20000]]) {
    const buffer = Buffer.alloc(size, 0xee).fill(value, start, end);
    const expected = Buffer.alloc(size, 0xee);
    for (let i = start; i < end; i++) expected[i] = byte;
    assert.ok(buffer.equals(expected), `fill(${value}, ${start}, ${end})`);
  }
}

// Searching: strings in an encoding, buffers, bytes, from an offset.
const hay = Buffer.from('abc€abc€');
assert.strictEqual(hay.indexOf('€'), 3);
assert.strictEqual(hay.indexOf('€', 4), 9);
assert.strictEqual(hay.lastIndexOf('abc'), 6);
assert.strictEqual(hay.indexOf(Buffer.from('ca')), -1);
assert.strictEqual(hay.indexOf(0x62, -5), 7);
assert.strictEqual(hay.indexOf('616263', 1, 'hex'), 6);
assert.strictEqual(hay.includes('bc€a'), true);
assert.strictEqual(Buffer.from('h\0i\0', 'latin1').indexOf('i', 0, 'utf16le'), 2);

// The number methods: [method, size, value, bytes as hex].
const numbers = [
  ['UInt8', 1, 255, 'ff'], ['Int8', 1, -128, '80'],
  ['UInt16LE', 2, 0xbeef, 'efbe'], ['UInt16BE', 2, 0xbeef, 'beef'],
  ['Int16BE', 2, -2, 'fffe'], ['UInt32LE', 4, 0xdeadbeef, 'efbeadde'],
  ['Int32BE', 4, -(2 ** 31), '80000000'], ['FloatLE', 4, 1.5, '0000c03f'],
  ['DoubleBE', 8, -2.5, 'c004000000000000'],
  ['BigInt64LE', 8, -2n, 'feffffffffffffff'],
  ['BigUInt64BE', 8, 2n ** 64n - 1n, 'ffffffffffffffff'],
];
for (const [name, size, value, hex] of numbers) {
  const buffer = Buffer.alloc(size + 1);
  assert.strictEqual(buffer[`write${name}`](value, 1), size + 1, name);
  assert.strictEqual(buffer.toString('hex', 1), hex, name);
  assert.strictEqual(buffer[`read${name}`](1), value, name);
  assert.throws(() => buffer[`read${name}`](2), { code: 'ERR_OUT_OF_RANGE' }, name);
  assert.throws(() => buffer[`read${name}`](0.5), { code: 'ERR_OUT_OF_RANGE' }, name);
}
const variable = Buffer.alloc(6);
variable.writeIntBE(-(2 ** 47), 0, 6);
assert.strictEqual(variable.toString('hex'), '800000000000');
assert.strictEqual(variable.readIntBE(0, 6), -(2 ** 47));
variable.writeUIntLE(0x123456, 1, 3);
assert.strictEqual(variable.readUIntLE(1, 3), 0x123456);
assert.strictEqual(variable.readUint16BE(1), 0x5634);
assert.throws(() => variable.readUIntLE(0, 7), { code: 'ERR_OUT_OF_RANGE' });
assert.throws(() => Buffer.alloc(1).readUInt16LE(0), { code: 'ERR_BUFFER_OUT_OF_BOUNDS' });
assert.throws(() => Buffer.alloc(1).writeUInt8(256), {
  code: 'ERR_OUT_OF_RANGE',
  message: 'The value of "value" is out of range. It must be >= 0 and <= 255. Received 256',
});
assert.throws(() => Buffer.alloc(8).writeBigInt64LE(1), { code: 'ERR_INVALID_ARG_TYPE' });

// atob and btoa.
assert.strictEqual(btoa('hé'), 'aOk=');
assert.strictEqual(atob(' aO k= '), 'hé');
// Their errors are DOMExceptions, with the legacy code of the name, and
// their stacks start where the user called: on the line of the calls, as
// does the stack of the plain Error made on that line.
const topLine = (e) => /^[^\n]*\n {4}at [^\n]*buffer\.js:(\d+):/.exec(e.stack)?.[1];
const charCalls = [() => btoa('€'), () => atob('a'), () => atob('a*bc'), () => new Error()];
const callLine = topLine(charCalls.pop()());
assert.ok(callLine !== undefined);
for (const call of charCalls) {
  assert.throws(call, (e) => e instanceof DOMException && e instanceof Error &&
    e.name === 'InvalidCharacterError' && e.code === 5 &&
    e.code === DOMException.INVALID_CHARACTER_ERR && !Object.hasOwn(e, 'message') &&
    e.stack.startsWith('InvalidCharacterError: ') && topLine(e) === callLine);
}
// DOMException itself: [arguments, name, message, code]
const domCases = [
  [[], 'Error', '', 0],
  [['m'], 'Error', 'm', 0],
  [['m', 'AbortError'], 'AbortError', 'm', 20],
  [['m', { name: 'DataCloneError', cause: 1 }], 'DataCloneError', 'm', 25],
  [['m', 'MadeUpError'], 'MadeUpError', 'm', 0],
];
for (const [args, name, message, code] of domCases) {
  const e = new DOMException(...args);
  assert.deepStrictEqual([e.name, e.message, e.code, String(e)],
                         [name, message, code, message ? `${name}: ${message}` : name]);
}
assert.strictEqual(new DOMException('m', { cause: 'why' }).cause, 'why');
assert.strictEqual(DOMException.prototype.TIMEOUT_ERR, 23);
assert.strictEqual(Object.prototype.toString.call(new DOMException()), '[object DOMException]');
assert.throws(() => Object.getOwnPropertyDescriptor(DOMException.prototype, 'name').get.call({}),
              { code: 'ERR_INVALID_THIS' });

assert.strictEqual(inspect(Buffer.from('hi')), '<Buffer 68 69>');
assert.strictEqual(inspect(Buffer.alloc(52)), `<Buffer${' 00'.repeat(50)} ... 2 more bytes>`);

// Byte swaps in place: [method, unit, bytes after]
const swaps = [['swap16', 2, [2, 1, 4, 3, 6, 5, 8, 7]], ['swap32', 4, [4, 3, 2, 1, 8, 7, 6, 5]],
               ['swap64', 8, [8, 7, 6, 5, 4, 3, 2, 1]]];
for (const [method, unit, after] of swaps) {
  const bytes = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]);
  assert.strictEqual(bytes[method](), bytes);
  assert.deepStrictEqual([...bytes], after, method);
  assert.throws(() => Buffer.alloc(unit + 1)[method](), {
    code: 'ERR_INVALID_BUFFER_SIZE', message: `Buffer size must be a multiple of ${unit * 8}-bits`,
  });
  assert.throws(() => Buffer.prototype[method].call([1, 2, 3, 4, 5, 6, 7, 8]),
                { code: 'ERR_INVALID_ARG_TYPE' });
}
// [name, whether it is an encoding]
for (const [name, known] of [['utf8', true], ['UTF-8', true], ['ucs2', true], ['Latin1', true],
                             ['base64url', true], ['binary', true], ['utf-16', false],
                             ['', false], [1, false], [undefined, false]]) {
  assert.strictEqual(Buffer.isEncoding(name), known, String(name));
}
assert.strictEqual(Buffer.poolSize, 8192);

// Buffer.concat's lists read in one go and item by item alike.
{
  // A hole reads through to the prototypes, and a getter's changes to later
  // items are seen, with and without a total.
  const a = Buffer.from('a');
  const b = Buffer.from('b');
  Array.prototype[1] = Buffer.from('p');
  try {
    assert.strictEqual(Buffer.concat([a, , b]).toString(), 'apb');
  } finally {
    delete Array.prototype[1];
  }
  assert.throws(() => Buffer.concat([a, , b]), { message: /"list\[1\]".*undefined/ });
  for (const total of [undefined, 3]) {
    const changing = [a, null, b];
    Object.defineProperty(changing, 1, { get: () => (changing[2] = Buffer.from('z'), a) });
    assert.strictEqual(Buffer.concat(changing, total).toString(), 'aaz');
    const throwing = [a, null];
    Object.defineProperty(throwing, 1, { get: () => { throw new Error('from the getter'); } });
    assert.throws(() => Buffer.concat(throwing, total), { message: 'from the getter' });
  }
  // More items than one batch of handles, of mixed kinds, and a total past
  // their sum zero-filled.
  const many = Array.from({ length: 3000 }, (_, i) =>
    i % 3 === 0 ? Buffer.from([i & 0xff]) : new Uint8Array([i & 0xff]));
  const joined = Buffer.concat(many, 3002);
  assert.ok(many.every((_, i) => joined[i] === (i & 0xff)));
  assert.deepStrictEqual([...joined.subarray(3000)], [0, 0]);
}

// Long plain lists: the first items' lengths guess the result's size, which
// may be far too small or far too large; results of a few MiB and more are
// made in steps. The bytes are checked against a copy made here item by item.
{
  const big = Buffer.alloc(65536);
  for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 0xff;
  const small = (i) => Buffer.from([i & 0xff, (i >> 8) & 0xff]);
  const filled = (n, make) => Array.from({ length: n }, (_, i) => make(i));
  const expected = (list, total) => {
    const out = new Uint8Array(total ?? list.reduce((sum, item) => sum + item.length, 0));
    let at = 0;
    for (const item of list) {
      const part = item.subarray(0, Math.max(0, Math.min(item.length, out.length - at)));
      out.set(part, at);
      at += part.length;
    }
    return out;
  };
  const cases = [
    ['small items, then large ones', [...filled(300, small), ...filled(60, () => big)]],
    ['large items, then empty ones', [...filled(256, () => big), ...filled(20000, () => Buffer.alloc(0))]],
    ['a guess past the largest buffer', [...filled(256, () => big), ...filled(70000, () => new Uint8Array(0))]],
    ['equal items', filled(100000, small)],
    ['only empty items', filled(1000, () => Buffer.alloc(0))],
    ['a total past the sum', filled(40, () => big), 40 * 65536 + 100],
    ['a total short of the sum', [...filled(300, small), ...filled(60, () => big)], 2000000],
  ];
  // The process's peak resident memory, which a guess far too large (about
  // 1.3 GB for the second case) must not raise: it is reserved, never filled.
  const peak = () => 1024 * Number(/VmHWM:\s*(\d+)/.exec(
    require('fs').readFileSync('/proc/self/status', 'latin1'))[1]);
  for (const [name, list, total] of cases) {
    const peakBefore = peak();
    const result = Buffer.concat(list, total);
    assert.ok(peak() - peakBefore < 256 * 1024 * 1024, name);
    assert.ok(Buffer.isBuffer(result), name);
    assert.ok(result.equals(expected(list, total)), name);
  }
  // A bad item past the first few hundred is named by its index, whether or
  // not the result grew before it was met.
  for (const before of [filled(300, small), filled(300, () => big)]) {
    assert.throws(() => Buffer.concat([...before, 'x', big]),
                  { code: 'ERR_INVALID_ARG_TYPE', message: /"list\[300\]"/ });
    assert.throws(() => Buffer.concat([...before, new Uint8ClampedArray(1)]),
                  { code: 'ERR_INVALID_ARG_TYPE', message: /"list\[300\]"/ });
  }
}
