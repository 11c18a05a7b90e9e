'use strict';

// readline's Interface: lines from a readable stream, one 'line' event
// each, with a prompt and questions written to an optional output stream.
// A for-await loop over an interface gives its lines; leaving the loop
// closes it.
//
// With `terminal` (by default when the output is a terminal) the input is
// put in raw mode and the line is edited by the interactive prompt's line
// editor (cursor keys, history, Ctrl-C as 'SIGINT' or close, Ctrl-D on an
// empty line closes). Otherwise the text is cut into lines at "\n", "\r\n"
// and "\r"; a "\r" that ends one read and a "\n" that starts the next
// within crlfDelay milliseconds are one line end. The end of the input
// closes the interface, after a last line that had no line end.
//
// Easy to get wrong: closing gives the terminal its mode back and pauses
// the input, so the process may end; a question's answer goes to its
// callback, not to 'line'; the async iterator holds lines until they are
// asked for, pausing the input while it holds many, so a fast file and a
// slow consumer do not fill memory.

const { ArrayPrototypeSlice, DateNow, MathMax, NumberIsFinite, StringPrototypeCharCodeAt,
        StringPrototypeSlice, SymbolAsyncIterator } = intrinsics;
const EventEmitter = require('events');
const { StringDecoder } = require('string_decoder');
const { LineEditor } = require('internal/repl/line_editor');
const { eventIterator } = require('internal/events/iterator');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE } } =
  require('internal/errors');
const { validateArray, validateBoolean, validateFunction, validateInteger, validateNumber,
        validateObject, validateString } = require('internal/validators');

const kHistorySize = 30;
const kCrlfDelay = 100;
// Lines the async iterator holds before it pauses the input, and resumes it
// at.
const kHighWaterMark = 1024;
const kLowWaterMark = 256;

let abortSignals;
function lazyAbortSignals() {
  abortSignals ??= require('internal/abort_controller');
  return abortSignals;
}

const useAfterClose = () =>
  codedError('ERR_USE_AFTER_CLOSE', 'readline was closed');

// The options of createInterface(input, output, completer, terminal) or
// createInterface(options), read once and checked.
function readOptions(input, output, completer, terminal) {
  let options = { input, output, completer, terminal };
  // One options object, or the input stream and the rest by position.
  if (input !== null && typeof input === 'object' && typeof input.on !== 'function') {
    options = input;
  }
  validateObject(options, 'options');
  const {
    input: source, output: sink, completer: complete, terminal: isTerminal,
    history = [], historySize = kHistorySize, removeHistoryDuplicates = false,
    prompt = '> ', crlfDelay = kCrlfDelay, escapeCodeTimeout = 500, tabSize = 8, signal,
  } = options;
  if (source === null || typeof source !== 'object' || typeof source.on !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('input', 'Readable', source);
  }
  if (sink !== undefined && sink !== null &&
      (typeof sink !== 'object' || typeof sink.write !== 'function')) {
    throw new ERR_INVALID_ARG_TYPE('output', 'Writable', sink);
  }
  if (complete !== undefined) validateFunction(complete, 'completer');
  if (isTerminal !== undefined) validateBoolean(isTerminal, 'terminal');
  validateArray(history, 'history');
  validateNumber(historySize, 'historySize', 0);
  validateBoolean(removeHistoryDuplicates, 'removeHistoryDuplicates');
  validateString(prompt, 'prompt');
  validateNumber(crlfDelay, 'crlfDelay');
  validateNumber(escapeCodeTimeout, 'escapeCodeTimeout');
  if (!(escapeCodeTimeout > 0) || !NumberIsFinite(escapeCodeTimeout)) {
    throw new ERR_INVALID_ARG_VALUE('escapeCodeTimeout', escapeCodeTimeout,
                                    'must be a positive finite number');
  }
  validateInteger(tabSize, 'tabSize', 1);
  if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'signal');
  return {
    input: source,
    output: sink ?? undefined,
    completer: complete,
    terminal: isTerminal ?? !!sink?.isTTY,
    history: ArrayPrototypeSlice(history),
    historySize,
    removeHistoryDuplicates,
    prompt,
    crlfDelay: MathMax(kCrlfDelay, crlfDelay),
    escapeCodeTimeout,
    tabSize,
    signal,
  };
}

class Interface extends EventEmitter {
  #prompt;
  #crlfDelay;
  #editor = undefined;
  #decoder = new StringDecoder('utf8');
  #partial = '';            // text after the last line end (no terminal)
  #returnAt = undefined;    // when the last read ended in "\r"
  #question = undefined;    // the callback of the question being asked
  #paused = false;
  #closed = false;
  #listeners;               // what the interface listens to on its streams

  constructor(input, output = undefined, completer = undefined, terminal = undefined) {
    super();
    const options = readOptions(input, output, completer, terminal);
    this.input = options.input;
    this.output = options.output;
    this.terminal = options.terminal;
    this.completer = options.completer;
    this.history = options.history;
    this.historySize = options.historySize;
    this.removeHistoryDuplicates = options.removeHistoryDuplicates;
    this.crlfDelay = options.crlfDelay;
    this.escapeCodeTimeout = options.escapeCodeTimeout;
    this.tabSize = options.tabSize;
    this.#prompt = options.prompt;
    this.#crlfDelay = options.crlfDelay;

    const onData = (data) => this.#onData(data);
    const onEnd = () => this.#onEnd();
    const onError = (error) => this.emit('error', error);
    const onResize = () => {
      if (this.#editor?.active) this.#editor.refresh();
    };
    this.#listeners = { onData, onEnd, onError, onResize };
    if (this.terminal) {
      this.#editor = new LineEditor({
        write: (text) => this.output?.write(text),
        width: () => this.output?.columns ?? 80,
        onLine: (line) => this.#onLine(line),
        onInterrupt: () => {
          if (this.listenerCount('SIGINT') > 0) this.emit('SIGINT');
          else this.close();
        },
        onEnd: () => this.close(),
        history: this.history,
        historySize: this.historySize,
        removeHistoryDuplicates: this.removeHistoryDuplicates,
        onHistory: (history) => this.emit('history', ArrayPrototypeSlice(history)),
      });
      if (typeof this.input.setRawMode === 'function') this.input.setRawMode(true);
      if (typeof this.output?.on === 'function') this.output.on('resize', onResize);
    }
    this.input.on('data', onData);
    this.input.on('end', onEnd);
    this.input.on('error', onError);
    if (typeof this.input.resume === 'function') this.input.resume();

    const { signal } = options;
    if (signal !== undefined) abortSignals.abortUntil(signal, this, 'close', () => this.close());
  }

  get closed() {
    return this.#closed;
  }

  get line() {
    return this.#editor?.line ?? '';
  }

  get cursor() {
    return this.#editor?.cursor ?? 0;
  }

  getPrompt() {
    return this.#prompt;
  }

  setPrompt(prompt) {
    validateString(prompt, 'prompt');
    this.#prompt = prompt;
  }

  // Writes the prompt (on a terminal, starts a new line to edit) and
  // resumes a paused input; with `preserveCursor` the line being typed
  // stays.
  prompt(preserveCursor = false) {
    if (this.#closed) throw useAfterClose();
    if (this.#paused) this.resume();
    this.#showPrompt(this.#prompt, preserveCursor);
  }

  #showPrompt(text, preserveCursor = false) {
    if (this.#editor !== undefined) {
      if (preserveCursor && this.#editor.active) {
        this.#editor.promptText = text;
        this.#editor.refresh();
      } else {
        this.#editor.prompt(text);
      }
    } else if (this.output !== undefined) {
      this.output.write(text);
    }
  }

  // Asks `query` and calls back with the next line instead of emitting it.
  // An abort of options.signal takes the question back.
  question(query, options = undefined, callback = undefined) {
    if (typeof options === 'function') {
      callback = options;
      options = undefined;
    }
    if (this.#closed) throw useAfterClose();
    validateFunction(callback, 'callback');
    let signal;
    if (options !== undefined && options !== null) {
      validateObject(options, 'options');
      signal = options.signal;
      if (signal !== undefined) lazyAbortSignals().validateAbortSignal(signal, 'options.signal');
    }
    if (signal?.aborted) return;
    if (this.#question !== undefined) {
      // One question at a time: a second one waits for no answer.
      this.prompt();
      return;
    }
    let answered = callback;
    if (signal !== undefined) {
      const cancel = () => {
        if (this.#question === answered) this.#question = undefined;
      };
      abortSignals.onAbort(signal, cancel);
      answered = (answer) => {
        abortSignals.offAbort(signal, cancel);
        callback(answer);
      };
    }
    this.#question = answered;
    if (this.#paused) this.resume();
    this.#showPrompt(`${query}`);
  }

  pause() {
    if (this.#closed || this.#paused) return this;
    if (typeof this.input.pause === 'function') this.input.pause();
    this.#paused = true;
    this.emit('pause');
    return this;
  }

  resume() {
    if (this.#closed || !this.#paused) return this;
    if (typeof this.input.resume === 'function') this.input.resume();
    this.#paused = false;
    this.emit('resume');
    return this;
  }

  // Takes `data` as if it had been typed (on a terminal) or read.
  write(data) {
    if (this.#closed) throw useAfterClose();
    if (this.#paused) this.resume();
    if (data === undefined || data === null) return;
    if (this.#editor !== undefined) this.#editor.feed(`${data}`);
    else this.#takeText(`${data}`);
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    const { onData, onEnd, onError, onResize } = this.#listeners;
    this.input.removeListener('data', onData);
    this.input.removeListener('end', onEnd);
    this.input.removeListener('error', onError);
    if (this.#editor !== undefined && typeof this.output?.removeListener === 'function') {
      this.output.removeListener('resize', onResize);
    }
    if (this.#editor !== undefined && typeof this.input.setRawMode === 'function') {
      this.input.setRawMode(false);
    }
    if (typeof this.input.pause === 'function') this.input.pause();
    this.#paused = true;
    this.emit('close');
  }

  getCursorPos() {
    const editor = this.#editor;
    if (editor === undefined) return { rows: 0, cols: 0 };
    const width = this.output?.columns ?? 80;
    const position = editor.promptText.length + editor.cursor;
    return { rows: (position / width) | 0, cols: position % width };
  }

  #onLine(line) {
    const answer = this.#question;
    if (answer !== undefined) {
      this.#question = undefined;
      answer(line);
      return;
    }
    this.emit('line', line);
  }

  #onData(data) {
    if (this.#closed) return;
    const text = typeof data === 'string' ? data : this.#decoder.write(data);
    if (this.#editor !== undefined) this.#editor.feed(text);
    else this.#takeText(text);
  }

  // Cuts text into lines at "\n", "\r\n" and "\r".
  #takeText(text) {
    let start = 0;
    if (this.#returnAt !== undefined && StringPrototypeCharCodeAt(text, 0) === 0x0A &&
        DateNow() - this.#returnAt <= this.#crlfDelay) {
      start = 1;  // the "\n" of a "\r\n" split over two reads
    }
    this.#returnAt = undefined;
    let line = this.#partial;
    for (let i = start; i < text.length; i++) {
      const code = StringPrototypeCharCodeAt(text, i);
      if (code !== 0x0A && code !== 0x0D) continue;
      line += StringPrototypeSlice(text, start, i);
      this.#partial = '';
      if (code === 0x0D) {
        if (i + 1 === text.length) this.#returnAt = DateNow();
        else if (StringPrototypeCharCodeAt(text, i + 1) === 0x0A) i++;
      }
      start = i + 1;
      this.#onLine(line);
      if (this.#closed) return;
      line = '';
    }
    this.#partial = line + StringPrototypeSlice(text, start);
  }

  #onEnd() {
    const rest = this.#partial + this.#decoder.end();
    this.#partial = '';
    if (this.#editor === undefined && rest !== '') this.#onLine(rest);
    this.close();
  }

  [SymbolAsyncIterator]() {
    return linesOf(this);
  }
}

// The async iterator over the lines of `rl`: it holds lines until they are
// asked for, pausing the interface while it holds many; leaving it closes
// the interface.
function linesOf(rl) {
  const iterator = eventIterator(rl, 'line', undefined, ['close'], {
    firstArgument: true,
    highWaterMark: kHighWaterMark,
    lowWaterMark: kLowWaterMark,
    pause: () => rl.pause(),
    resume: () => rl.resume(),
    onReturn: () => rl.close(),
  });
  if (rl.closed) iterator.return();
  return iterator;
}

module.exports = { Interface, lazyAbortSignals };
