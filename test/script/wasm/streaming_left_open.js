'use strict';
// @stdout fed
// A body that stops yielding in the middle of the module's code section
// leaves its compilation waiting for bytes on one of the engine's helper
// threads; the run still ends when nothing else is left to do, and the
// promise stays pending.
const bytes = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f,
  0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00,
  0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b,
]);

const stalled = {
  body: {
    async* [Symbol.asyncIterator]() {
      yield bytes.subarray(0, 34);
      setImmediate(() => console.log('fed'));
      await new Promise(() => {});
    },
  },
};
WebAssembly.compileStreaming(stalled).then(() => process.exit(1), () => process.exit(2));
