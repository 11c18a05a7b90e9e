'use strict';

// Heap snapshots for the engine module: writeHeapSnapshot writes one to a
// file (mode 0600 when new, an existing file truncated) and returns its
// name; getHeapSnapshot returns a readable stream of one. Both take the
// snapshot synchronously, stopping the program for as long as the walk of
// the heap takes. --heap-snapshot-signal installs a listener that writes
// one into --diagnostic-dir (else the working directory) on each signal.
//
// The stream reads from a native stream handle; its first read produces the
// whole document, pushed into the stream in reads of at most 64 KiB.

const { ObjectPrototypeHasOwnProperty, Symbol } = intrinsics;
const { Readable } = require('stream');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { os: { signals } } = internalBinding('constants');
const heapUtils = internalBinding('heap_utils');
const { openHeapSnapshotStream } = internalBinding('heap_snapshot_stream');
const { codes: { ERR_UNKNOWN_SIGNAL } } = require('internal/errors');
const { validatePath } = require('internal/fs/utils');
const { onStreamRead, readStart } = require('internal/stream_handle');

const kHandle = Symbol('kHandle');

class HeapSnapshotStream extends Readable {
  constructor(handle) {
    super({ autoDestroy: true });
    this[kHandle] = handle;
    handle[kOwner] = this;
    handle.onread = onStreamRead;
  }

  _read() {
    const handle = this[kHandle];
    if (handle !== undefined) readStart(this, handle);
  }

  _destroy(err, callback) {
    const handle = this[kHandle];
    if (handle !== undefined) {
      handle[kOwner] = undefined;
      this[kHandle] = undefined;
    }
    callback(err);
  }
}

function writeHeapSnapshot(filename) {
  if (filename !== undefined) validatePath(filename, 'filename');
  return heapUtils.writeHeapSnapshotToFile(filename);
}

function getHeapSnapshot() {
  return new HeapSnapshotStream(openHeapSnapshotStream());
}

// --heap-snapshot-signal: each delivery of `signal` writes a snapshot under
// a generated name in `directory`. A snapshot that cannot be written is a
// warning: the program goes on.
function writeSnapshotsOnSignal(signal, directory) {
  if (!ObjectPrototypeHasOwnProperty(signals, signal)) throw new ERR_UNKNOWN_SIGNAL(signal);
  process.on(signal, () => {
    try {
      heapUtils.writeHeapSnapshotToFile(undefined, directory);
    } catch (err) {
      process.emitWarning(`Could not write a heap snapshot: ${err.message}`);
    }
  });
}

module.exports = {
  HeapSnapshotStream,
  getHeapSnapshot,
  writeHeapSnapshot,
  writeSnapshotsOnSignal,
};
