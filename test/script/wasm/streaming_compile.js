'use strict';
// @stdout ok
// WebAssembly.compileStreaming and instantiateStreaming read a response's
// body chunk by chunk: chunk sizes do not change the module, empty chunks
// and views into the middle of a buffer are fine, a buffer the body reuses
// for its next chunk is fine, a string chunk is a coded TypeError, an
// aborted body rejects with its own reason, and a module cut off anywhere
// (in its header, inside its code section) is a compile error.
const assert = require('assert');

// (module (func (export "add") (param i32 i32) (result i32)
//   local.get 0 local.get 1 i32.add))
const bytes = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f,
  0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00,
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b,
]);

const response = (chunks) => ({
  body: {
    async* [Symbol.asyncIterator]() {
      for (const chunk of chunks) {
        if (chunk instanceof Error) throw chunk;
        yield chunk;
      }
    },
  },
});

(async () => {
  const oneByte = [...bytes].map((b) => new Uint8Array([b]));
  const small = await WebAssembly.compileStreaming(response(oneByte));
  const large = await WebAssembly.compileStreaming(Promise.resolve(response([bytes])));
  assert.deepStrictEqual(WebAssembly.Module.exports(small), WebAssembly.Module.exports(large));

  // Empty chunks, a view into the middle of a larger buffer, a DataView and
  // a plain ArrayBuffer.
  const padded = new Uint8Array(bytes.length + 20);
  padded.set(bytes, 10);
  const mixed = [new Uint8Array(0), padded.subarray(10, 20), new ArrayBuffer(0),
                 new DataView(padded.buffer, 20, 10), padded.slice(30, 10 + bytes.length).buffer];
  const { instance, module } = await WebAssembly.instantiateStreaming(response(mixed));
  assert.ok(module instanceof WebAssembly.Module);
  assert.strictEqual(instance.exports.add(2, 40), 42);

  // One buffer refilled for every chunk: each push hands its bytes over at
  // once.
  const reused = {
    body: {
      async* [Symbol.asyncIterator]() {
        const chunk = new Uint8Array(4);
        for (let i = 0; i < bytes.length; i += 4) {
          const part = bytes.subarray(i, i + 4);
          chunk.fill(0xff);
          chunk.set(part);
          yield part.length === 4 ? chunk : chunk.subarray(0, part.length);
          await new Promise((resolve) => setImmediate(resolve));
        }
      },
    },
  };
  assert.strictEqual(new WebAssembly.Instance(await WebAssembly.compileStreaming(reused))
    .exports.add(1, 2), 3);

  // A body that waits, inside the code section, for work of the engine's
  // helper threads (another compilation) while nothing else keeps the
  // loop alive.
  const waiting = {
    body: {
      async* [Symbol.asyncIterator]() {
        yield bytes.subarray(0, 34);
        await WebAssembly.compile(bytes);
        yield bytes.subarray(34);
      },
    },
  };
  assert.ok(await WebAssembly.compileStreaming(waiting) instanceof WebAssembly.Module);

  // A body without iteration is read whole.
  const whole = { body: null, arrayBuffer: async () => bytes.slice().buffer };
  assert.ok(await WebAssembly.compileStreaming(whole) instanceof WebAssembly.Module);

  await assert.rejects(WebAssembly.compileStreaming(response([bytes.subarray(0, 8), 'text'])),
                       { code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError' });
  const reason = new Error('aborted by the caller');
  await assert.rejects(WebAssembly.compileStreaming(response([bytes.subarray(0, 8), reason])),
                       (error) => error === reason);
  for (const end of [5, 20, 35, bytes.length - 1]) {
    await assert.rejects(WebAssembly.compileStreaming(response([bytes.subarray(0, end)])),
                         WebAssembly.CompileError, `cut at ${end}`);
  }
  await assert.rejects(WebAssembly.compileStreaming({ body: 7 }),
                       { code: 'ERR_INVALID_ARG_TYPE', name: 'TypeError' });
  await assert.rejects(WebAssembly.compileStreaming(42), { code: 'ERR_INVALID_ARG_TYPE' });
  console.log('ok');
})();
