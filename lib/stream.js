'use strict';

// The stream module: Readable, Writable, Duplex, Transform and PassThrough,
// finished() and pipeline() with their promise forms under `promises`, and
// addAbortSignal().
// The module itself is the legacy Stream class, as programs expect
// `require('stream')` to be a constructor with the classes on it.

const { ObjectDefineProperty, SymbolFor } = intrinsics;
const { Stream } = require('internal/streams/legacy');
const Readable = require('internal/streams/readable');
const Writable = require('internal/streams/writable');
const Duplex = require('internal/streams/duplex');
const { PassThrough, Transform } = require('internal/streams/transform');
const eos = require('internal/streams/end_of_stream');
const { pipeline } = require('internal/streams/pipeline');
const { destroyer } = require('internal/streams/destroy');
const { addAbortSignal } = require('internal/streams/add_abort_signal');
const { isDestroyed, isReadable, isWritable, isReadableFinished, isWritableFinished } =
  require('internal/streams/utils');
const promises = require('stream/promises');

Stream.Stream = Stream;
Stream.Readable = Readable;
Stream.Writable = Writable;
Stream.Duplex = Duplex;
Stream.Transform = Transform;
Stream.PassThrough = PassThrough;
Stream.finished = eos;
Stream.pipeline = pipeline;
Stream.destroy = destroyer;
Stream.addAbortSignal = addAbortSignal;
Stream.isDestroyed = isDestroyed;
Stream.isReadable = isReadable;
Stream.isWritable = isWritable;
Stream.isErrored = (stream) =>
  !!(stream?._readableState?.errored || stream?._writableState?.errored);
Stream.isDisturbed = (stream) => !!stream?._readableState?.dataEmitted;
Stream.isFinished = (stream) =>
  !!((isReadableFinished(stream) ?? true) && (isWritableFinished(stream) ?? true));

ObjectDefineProperty(Stream, 'promises', {
  enumerable: true,
  configurable: true,
  get() { return promises; },
});
// util.promisify(pipeline) and util.promisify(finished) give the promise
// forms.
const kCustomPromisify = SymbolFor('fesk.util.promisify.custom');
ObjectDefineProperty(pipeline, kCustomPromisify, { value: promises.pipeline });
ObjectDefineProperty(eos, kCustomPromisify, { value: promises.finished });

module.exports = Stream;
