'use strict';

// The class of every Buffer: a Uint8Array subclass whose prototype the
// buffer module makes Buffer.prototype. Built-in modules that wrap memory
// they own (the bytes a socket read) make their Buffers with it directly,
// skipping Buffer.from's checks of values that came from a user, and
// without reading anything a user can replace (such as Buffer's species).

const { Uint8Array } = intrinsics;

class FastBuffer extends Uint8Array {
  // A constructor of its own keeps Uint8Array's argument forms.
  constructor(bufferOrLength, byteOffset, length) {
    super(bufferOrLength, byteOffset, length);
  }
}

module.exports = { FastBuffer };
