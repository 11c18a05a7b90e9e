// @timeout 120
// Short-lived crypto objects made by the ten thousand: each counts the
// native memory it holds with the collector, so resident memory levels off
// instead of growing with every call until a full collection happens to
// come (each of these holds half a kilobyte or more of native memory).
const assert = require('assert');
const crypto = require('crypto');

const data = Buffer.alloc(64);
const cases = [
  // Two updates: a hash fed once makes no native object of its own.
  ['createHash', () => crypto.createHash('sha256').update(data).update(data).digest()],
  ['createHmac', () => crypto.createHmac('sha256', 'key').update(data).digest()],
  ['createCipheriv', () => crypto.createCipheriv('aes-128-ctr', data.subarray(0, 16),
                                                 data.subarray(0, 16)).update(data)],
];
// The first 50,000 calls bring the first collections; the next 100,000
// would take some 55 MiB more if nothing collected them, where collected
// they level off at 10-25 MiB.
for (const [name, call] of cases) {
  for (let i = 0; i < 50000; i++) call();
  const before = process.memoryUsage.rss();
  for (let i = 0; i < 100000; i++) call();
  const grown = (process.memoryUsage.rss() - before) / 1048576;
  assert.ok(grown < 32, `${name}: resident memory grew by ${grown.toFixed(1)} MiB`);
}

// A cipher hands each update's output to script as a buffer over memory
// the engine then owns and frees: 128 MiB of 16 KiB outputs, dropped at
// once, must not take more than a few collections' worth of memory (they
// once took some 70 MiB, the engine waiting for its own malloc trigger).
{
  const chunk = Buffer.alloc(16384);
  const cipher = crypto.createCipheriv('aes-256-gcm', Buffer.alloc(32), Buffer.alloc(12));
  for (let i = 0; i < 2048; i++) cipher.update(chunk);
  const before = process.memoryUsage.rss();
  for (let i = 0; i < 8192; i++) cipher.update(chunk);
  const grown = (process.memoryUsage.rss() - before) / 1048576;
  assert.ok(grown < 32, `cipher output: resident memory grew by ${grown.toFixed(1)} MiB`);
}
