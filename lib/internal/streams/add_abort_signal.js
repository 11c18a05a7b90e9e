'use strict';

// stream.addAbortSignal(signal, stream), and the `signal` option of the
// stream constructors: when the signal aborts, the stream is destroyed with
// an AbortError whose cause is the reason (at once when it is aborted
// already). The abort step goes once the stream is done, so a signal that
// outlives many streams holds none of them.

const { abortError, codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { isNodeStream } = require('internal/streams/utils');
const eos = require('internal/streams/end_of_stream');

let abortSignals;

function addAbortSignal(signal, stream) {
  abortSignals ??= require('internal/abort_controller');
  if (signal === undefined) throw new ERR_INVALID_ARG_TYPE('signal', 'AbortSignal', signal);
  abortSignals.validateAbortSignal(signal, 'signal');
  if (!isNodeStream(stream)) {
    throw new ERR_INVALID_ARG_TYPE('stream', ['ReadableStream', 'WritableStream', 'Stream'],
                                   stream);
  }
  return addAbortSignalNoValidate(signal, stream);
}

// For the constructors: `signal` is checked to be one already.
function addAbortSignalNoValidate(signal, stream) {
  abortSignals ??= require('internal/abort_controller');
  const onAbort = () => stream.destroy(abortError(signal.reason));
  if (signal.aborted) {
    onAbort();
  } else {
    abortSignals.onAbort(signal, onAbort);
    eos(stream, { error: false }, () => abortSignals.offAbort(signal, onAbort));
  }
  return stream;
}

// The `signal` option of a stream constructor, read once and checked.
function signalOption(options) {
  const { signal } = options;
  if (signal === undefined) return undefined;
  abortSignals ??= require('internal/abort_controller');
  abortSignals.validateAbortSignal(signal, 'options.signal');
  return signal;
}

module.exports = { addAbortSignal, addAbortSignalNoValidate, signalOption };
