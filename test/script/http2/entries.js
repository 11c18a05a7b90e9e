// @stdout ok
// With an observer of 'http2' entries, a request and its answer give one
// session entry per side (with its kind) and one stream entry per stream.
'use strict';
const assert = require('assert');
const http2 = require('http2');
const { PerformanceObserver } = require('perf_hooks');

const entries = [];
const observer = new PerformanceObserver((list) => entries.push(...list.getEntries()));
observer.observe({ entryTypes: ['http2'] });
const server = http2.createServer((req, res) => res.end('x'));
server.listen(0, '127.0.0.1', () => {
  const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
  const req = client.request();
  req.resume();
  req.on('close', () => client.close(() => {
    server.close();
    setTimeout(() => {
      observer.disconnect();
      const summary = entries.map((e) => `${e.name} ${e.detail.sessionKind ?? e.detail.streamNumber}`)
        .sort();
      assert.deepStrictEqual(summary, ['Http2Session client', 'Http2Session server',
                                       'Http2Stream 1', 'Http2Stream 1']);
      for (const entry of entries) {
        assert.strictEqual(entry.entryType, 'http2');
        assert.ok(entry.duration >= 0 && entry.startTime >= 0, `${entry.duration} ${entry.startTime}`);
      }
      console.log('ok');
    }, 50);
  }));
});
