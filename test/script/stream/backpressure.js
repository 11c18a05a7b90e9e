// @stdout ok
'use strict';
// Back-pressure: a writer that waits for 'drain' whenever write() returns
// false keeps the queue within one chunk over the high-water mark, and a
// readable piped into a slow writable is paused, so 256 MiB go through
// while the process's resident memory stays bounded.
const assert = require('assert');
const { Readable, Writable } = require('stream');

const kChunk = 64 * 1024;
const kTotal = 256 * 1024 * 1024;
const kHighWaterMark = 256 * 1024;
const startRss = process.memoryUsage().rss;
let maxRss = 0;
const sampleRss = () => { maxRss = Math.max(maxRss, process.memoryUsage().rss); };

function slowSink(onChunk) {
  let received = 0;
  const sink = new Writable({
    highWaterMark: kHighWaterMark,
    write(chunk, encoding, cb) {
      received += chunk.length;
      onChunk?.(chunk);
      // Every so often the sink is slow: its callback waits for the loop.
      if ((received / kChunk) % 16 === 0) setImmediate(cb);
      else cb();
    },
  });
  sink.received = () => received;
  return sink;
}

// A writer that respects write() returning false.
function writeAll(done) {
  const sink = slowSink();
  const chunk = Buffer.alloc(kChunk, 1);
  let written = 0;
  let falses = 0;
  let maxQueued = 0;
  function writeMore() {
    while (written < kTotal) {
      written += kChunk;
      const ok = sink.write(chunk);
      maxQueued = Math.max(maxQueued, sink.writableLength);
      if (!ok) {
        falses++;
        assert.strictEqual(sink.writableNeedDrain, true);
        sink.once('drain', writeMore);
        return;
      }
    }
    sink.end();
  }
  sink.on('finish', () => {
    sampleRss();
    assert.strictEqual(sink.received(), kTotal);
    assert.ok(falses > 0, 'write() never asked the writer to wait');
    assert.ok(maxQueued <= kHighWaterMark + kChunk, `queued ${maxQueued} bytes`);
    done();
  });
  setInterval(sampleRss, 5).unref();
  writeMore();
}

// A fast endless source piped into the slow sink.
function pipeAll(done) {
  // One buffer pushed again and again: the memory measured is the
  // streams', not the collector's backlog of dead buffers.
  const chunk = Buffer.alloc(kChunk, 2);
  let produced = 0;
  let maxBuffered = 0;
  const source = new Readable({
    highWaterMark: kHighWaterMark,
    read() {
      maxBuffered = Math.max(maxBuffered, this.readableLength);
      if (produced >= kTotal) {
        this.push(null);
        return;
      }
      produced += kChunk;
      this.push(chunk);
    },
  });
  const sink = slowSink();
  source.pipe(sink);
  sink.on('finish', () => {
    sampleRss();
    assert.strictEqual(sink.received(), kTotal);
    assert.ok(maxBuffered <= kHighWaterMark + kChunk, `buffered ${maxBuffered} bytes`);
    done();
  });
}

writeAll(() => pipeAll(() => {
  // 256 MiB went through twice; what stays resident is a small multiple of
  // the high-water marks, not the data.
  const grown = maxRss - startRss;
  assert.ok(grown < 32 * 1024 * 1024, `resident memory grew by ${grown} bytes`);
  console.log('ok');
}));
