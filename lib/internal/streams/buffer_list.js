'use strict';

// The queue of a readable stream's chunks: an array with a moving head, so
// that taking from the front is cheap, plus the reads that take n bytes or
// characters across chunk boundaries.
//
// Easy to get wrong: a read of n that ends inside a chunk leaves the rest
// of that chunk at the head; strings and buffers are never mixed in one
// queue (a decoder makes every chunk a string).

const { ArrayPrototypePush, ArrayPrototypeSplice, StringPrototypeSlice, TypedArrayPrototypeSet } =
  intrinsics;
const { Buffer } = require('buffer');

class BufferList {
  constructor() {
    this.items = [];
    this.head = 0;
  }

  get length() {
    return this.items.length - this.head;
  }

  push(chunk) {
    ArrayPrototypePush(this.items, chunk);
  }

  unshift(chunk) {
    if (this.head > 0) this.items[--this.head] = chunk;
    else ArrayPrototypeSplice(this.items, 0, 0, chunk);
  }

  first() {
    return this.items[this.head];
  }

  shift() {
    const chunk = this.items[this.head];
    this.items[this.head++] = undefined;
    if (this.head === this.items.length) this.clear();
    else if (this.head > 1024 && this.head * 2 > this.items.length) {
      ArrayPrototypeSplice(this.items, 0, this.head);
      this.head = 0;
    }
    return chunk;
  }

  clear() {
    this.items = [];
    this.head = 0;
  }

  // All chunks as one string or buffer of `total` length, and empty.
  takeAll(asString, total) {
    let result;
    if (this.length === 1) {
      result = this.first();
    } else if (asString) {
      result = '';
      for (let i = this.head; i < this.items.length; i++) result += this.items[i];
    } else {
      result = Buffer.allocUnsafe(total);
      let offset = 0;
      for (let i = this.head; i < this.items.length; i++) {
        const chunk = this.items[i];
        TypedArrayPrototypeSet(result, chunk, offset);
        offset += chunk.length;
      }
    }
    this.clear();
    return result;
  }

  // The first n units (characters or bytes), with n less than the total.
  consume(n, asString) {
    const first = this.first();
    if (n < first.length) {
      this.items[this.head] = asString ? StringPrototypeSlice(first, n) : first.subarray(n);
      return asString ? StringPrototypeSlice(first, 0, n) : first.subarray(0, n);
    }
    if (n === first.length) return this.shift();
    if (asString) {
      let result = '';
      while (n > 0) {
        const chunk = this.first();
        if (n >= chunk.length) {
          result += chunk;
          n -= chunk.length;
          this.shift();
        } else {
          result += StringPrototypeSlice(chunk, 0, n);
          this.items[this.head] = StringPrototypeSlice(chunk, n);
          n = 0;
        }
      }
      return result;
    }
    const result = Buffer.allocUnsafe(n);
    let offset = 0;
    while (offset < n) {
      const chunk = this.first();
      const want = n - offset;
      if (want >= chunk.length) {
        TypedArrayPrototypeSet(result, chunk, offset);
        offset += chunk.length;
        this.shift();
      } else {
        TypedArrayPrototypeSet(result, chunk.subarray(0, want), offset);
        this.items[this.head] = chunk.subarray(want);
        offset = n;
      }
    }
    return result;
  }
}

module.exports = { BufferList };
