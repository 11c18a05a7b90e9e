'use strict';

// Duplex streams: a readable and a writable side in one object (a socket).
// The prototype chain is Readable's; Writable's methods are copied on, and
// Writable's instanceof check accepts any object with a writable state.
//
// Easy to get wrong: with allowHalfOpen false, the end of the readable side
// ends the writable side too; `readable: false` / `writable: false` make a
// side start out finished, so that end-of-stream waits only for the other.

const { FunctionPrototypeCall1, ObjectDefineProperties, ObjectGetOwnPropertyDescriptor, ObjectKeys,
        ObjectSetPrototypeOf } = intrinsics;
const { addAbortSignalNoValidate, signalOption } = require('internal/streams/add_abort_signal');

function Duplex(options) {
  if (!(this instanceof Duplex)) return new Duplex(options);
  FunctionPrototypeCall1(Readable, this, options);
  FunctionPrototypeCall1(Writable, this, options);
  if (options) {
    this.allowHalfOpen = options.allowHalfOpen !== false;
    if (options.readable === false) {
      this._readableState.readable = false;
      this._readableState.ended = true;
      this._readableState.endEmitted = true;
    }
    if (options.writable === false) {
      this._writableState.writable = false;
      this._writableState.ending = true;
      this._writableState.ended = true;
      this._writableState.finished = true;
    }
    const signal = signalOption(options);
    if (signal !== undefined) addAbortSignalNoValidate(signal, this);
  } else {
    this.allowHalfOpen = true;
  }
}

module.exports = Duplex;

// Loaded after the export, as Readable and Writable look Duplex up.
const Readable = require('internal/streams/readable');
const Writable = require('internal/streams/writable');

ObjectSetPrototypeOf(Duplex.prototype, Readable.prototype);
ObjectSetPrototypeOf(Duplex, Readable);

// Methods only: the state getters are copied below, with their descriptors.
// Lists here are walked by index: this module may first load after a
// program replaced the array iterator.
const writableMethods = ObjectKeys(Writable.prototype);
for (let i = 0; i < writableMethods.length; i++) {
  const method = writableMethods[i];
  if (!Duplex.prototype[method]) Duplex.prototype[method] = Writable.prototype[method];
}
const writableGetters = {};
const writableGetterNames = ['writable', 'writableHighWaterMark', 'writableObjectMode',
  'writableBuffer', 'writableLength', 'writableFinished', 'writableCorked', 'writableEnded',
  'writableNeedDrain', 'writableAborted'];
for (let i = 0; i < writableGetterNames.length; i++) {
  const name = writableGetterNames[i];
  writableGetters[name] = ObjectGetOwnPropertyDescriptor(Writable.prototype, name);
}
ObjectDefineProperties(Duplex.prototype, {
  ...writableGetters,
  destroyed: {
    get() {
      if (this._readableState === undefined || this._writableState === undefined) return false;
      return this._readableState.destroyed && this._writableState.destroyed;
    },
    set(value) {
      if (this._readableState && this._writableState) {
        this._readableState.destroyed = value;
        this._writableState.destroyed = value;
      }
    },
  },
});
Duplex.prototype.destroy = Writable.prototype.destroy;
