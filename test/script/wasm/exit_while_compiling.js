// @timeout 20
'use strict';
// process.exit() while the engine's helper threads still compile a large
// module ends the process at once, with the code given: the exit does not
// wait for the workers, one of which waits for compile tasks that the
// stopped queue no longer runs.
function leb(n) {
  const out = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n !== 0) byte |= 0x80;
    out.push(byte);
  } while (n !== 0);
  return out;
}
const section = (id, bytes) => [id, ...leb(bytes.length), ...bytes];
// 40,000 functions of (x + 1) * 2 ^ 3.
const count = 40000;
const body = [0x00, 0x20, 0x00, 0x41, 0x01, 0x6a, 0x41, 0x02, 0x6c, 0x41, 0x03, 0x73, 0x0b];
const code = [];
for (let i = 0; i < count; i++) code.push(...leb(body.length), ...body);
const bytes = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
  ...section(1, [1, 0x60, 1, 0x7f, 1, 0x7f]),
  ...section(3, [...leb(count), ...new Array(count).fill(0)]),
  ...section(10, [...leb(count), ...code]),
]);
WebAssembly.compile(bytes);
setTimeout(() => process.exit(0), 20);
