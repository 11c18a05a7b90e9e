'use strict';

// readline/promises: an Interface whose question() answers a promise
// (rejected with an AbortError when its signal aborts), and Readline, which
// gathers cursor and erase sequences for a terminal and writes them on
// commit() (or at once, with autoCommit).

const { Promise, PromiseReject, ReflectApply } = intrinsics;
const { Interface: CallbackInterface, lazyAbortSignals } =
  require('internal/readline/interface');
const { abortError, codes: { ERR_INVALID_ARG_TYPE } } =
  require('internal/errors');
const { validateBoolean, validateInteger, validateObject } = require('internal/validators');

const questionWithCallback = CallbackInterface.prototype.question;

class Interface extends CallbackInterface {
  question(query, options = undefined) {
    try {
      let signal;
      if (options !== undefined && options !== null) {
        validateObject(options, 'options');
        signal = options.signal;
        if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
      }
      if (signal?.aborted) throw abortError(signal.reason);
      return new Promise((resolve, reject) => {
        if (signal === undefined) {
          ReflectApply(questionWithCallback, this, [query, resolve]);
          return;
        }
        const { offAbort, onAbort } = lazyAbortSignals();
        const onAbortion = () => reject(abortError(signal.reason));
        onAbort(signal, onAbortion);
        ReflectApply(questionWithCallback, this, [query, { signal }, (answer) => {
          offAbort(signal, onAbortion);
          resolve(answer);
        }]);
      });
    } catch (error) {
      return ReflectApply(PromiseReject, Promise, [error]);
    }
  }
}

function createInterface(input, output = undefined, completer = undefined,
                         terminal = undefined) {
  return new Interface(input, output, completer, terminal);
}

const CSI = '\x1b[';

class Readline {
  #stream;
  #autoCommit;
  #todo = '';

  constructor(stream, options = undefined) {
    if (stream === null || typeof stream !== 'object' || typeof stream.write !== 'function') {
      throw new ERR_INVALID_ARG_TYPE('stream', 'Writable', stream);
    }
    let autoCommit = false;
    if (options !== undefined && options !== null) {
      validateObject(options, 'options');
      autoCommit = options.autoCommit ?? false;
      validateBoolean(autoCommit, 'options.autoCommit');
    }
    this.#stream = stream;
    this.#autoCommit = autoCommit;
  }

  #add(text) {
    if (this.#autoCommit) this.#stream.write(text);
    else this.#todo += text;
    return this;
  }

  cursorTo(x, y = undefined) {
    validateInteger(x, 'x');
    if (y !== undefined) validateInteger(y, 'y');
    return this.#add(y === undefined ? `${CSI}${x + 1}G` : `${CSI}${y + 1};${x + 1}H`);
  }

  moveCursor(dx, dy) {
    validateInteger(dx, 'dx');
    validateInteger(dy, 'dy');
    let text = '';
    if (dx < 0) text += `${CSI}${-dx}D`;
    else if (dx > 0) text += `${CSI}${dx}C`;
    if (dy < 0) text += `${CSI}${-dy}A`;
    else if (dy > 0) text += `${CSI}${dy}B`;
    return text === '' ? this : this.#add(text);
  }

  clearLine(dir) {
    validateInteger(dir, 'dir', -1, 1);
    return this.#add(dir < 0 ? `${CSI}1K` : dir > 0 ? `${CSI}0K` : `${CSI}2K`);
  }

  clearScreenDown() {
    return this.#add(`${CSI}0J`);
  }

  commit() {
    const text = this.#todo;
    this.#todo = '';
    return new Promise((resolve) => {
      if (text === '') resolve();
      else this.#stream.write(text, resolve);
    });
  }

  rollback() {
    this.#todo = '';
    return this;
  }
}

module.exports = { Interface, Readline, createInterface };
