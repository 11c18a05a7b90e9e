'use strict';

// What readline does to a terminal without an interface: the cursor and
// erase sequences (cursorTo, moveCursor, clearLine, clearScreenDown), and
// emitKeypressEvents, which makes a stream's input into 'keypress' events
// of (text, key) with key = { sequence, name, ctrl, meta, shift }.
//
// Easy to get wrong: a key's escape sequence may arrive over two reads, so
// the part not yet whole waits for the next; a lone Escape is only known
// when nothing follows it within escapeCodeTimeout. Decoding starts only
// once someone listens for 'keypress', so a stream nobody reads keys from
// is left flowing as it was.

const { GuardedWeakSet, NumberIsNaN, RegExpPrototypeExec, StringFromCharCode,
        StringPrototypeCharCodeAt, StringPrototypeSlice, StringPrototypeToLowerCase } = intrinsics;
const { StringDecoder } = require('string_decoder');
const { codes: { ERR_INVALID_ARG_VALUE, ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateFunction } = require('internal/validators');
const timers = require('internal/timers');

const CSI = '\x1b[';
const kEscapeCodeTimeout = 500;

// The callback of a call with no stream is called anyway.
function noStream(callback) {
  if (typeof callback === 'function') process.nextTick(callback, null);
  return true;
}

function checkCallback(callback) {
  if (callback !== undefined) validateFunction(callback, 'callback');
}

function cursorTo(stream, x, y = undefined, callback = undefined) {
  if (typeof y === 'function') {
    callback = y;
    y = undefined;
  }
  checkCallback(callback);
  if (typeof x !== 'number' || NumberIsNaN(x)) throw new ERR_INVALID_ARG_VALUE('x', x);
  if (y !== undefined && (typeof y !== 'number' || NumberIsNaN(y))) {
    throw new ERR_INVALID_ARG_VALUE('y', y);
  }
  if (stream === undefined || stream === null) return noStream(callback);
  const text = y === undefined ? `${CSI}${x + 1}G` : `${CSI}${y + 1};${x + 1}H`;
  return stream.write(text, callback);
}

function moveCursor(stream, dx, dy, callback = undefined) {
  checkCallback(callback);
  if (stream === undefined || stream === null || !(dx || dy)) return noStream(callback);
  let text = '';
  if (dx < 0) text += `${CSI}${-dx}D`;
  else if (dx > 0) text += `${CSI}${dx}C`;
  if (dy < 0) text += `${CSI}${-dy}A`;
  else if (dy > 0) text += `${CSI}${dy}B`;
  return stream.write(text, callback);
}

// dir: -1 to the left of the cursor, 1 to the right, 0 the whole line.
function clearLine(stream, dir, callback = undefined) {
  checkCallback(callback);
  if (stream === undefined || stream === null) return noStream(callback);
  const text = dir < 0 ? `${CSI}1K` : dir > 0 ? `${CSI}0K` : `${CSI}2K`;
  return stream.write(text, callback);
}

function clearScreenDown(stream, callback = undefined) {
  checkCallback(callback);
  if (stream === undefined || stream === null) return noStream(callback);
  return stream.write(`${CSI}0J`, callback);
}

// ---- Keys ------------------------------------------------------------------

// The final parts of CSI and SS3 sequences (after any numbers) and the
// numbered "~" keys.
const kFinalKeys = { __proto__: null, A: 'up', B: 'down', C: 'right', D: 'left', E: 'clear',
                     F: 'end', H: 'home', P: 'f1', Q: 'f2', R: 'f3', S: 'f4', Z: 'tab' };
const kTildeKeys = { __proto__: null, 1: 'home', 2: 'insert', 3: 'delete', 4: 'end',
                     5: 'pageup', 6: 'pagedown', 7: 'home', 8: 'end', 11: 'f1', 12: 'f2',
                     13: 'f3', 14: 'f4', 15: 'f5', 17: 'f6', 18: 'f7', 19: 'f8', 20: 'f9',
                     21: 'f10', 23: 'f11', 24: 'f12' };
const kSequence = /^(?:\x1b\x1b?)(?:\[(\d*)(?:;(\d+))?([~A-Za-z])|O(\d?)([A-Za-z]))/;

function newKey(sequence, name, ctrl = false, meta = false, shift = false) {
  return { sequence, name, ctrl, meta, shift };
}

// The key at `text[i]`: [key, units used], or undefined when it is an
// escape sequence that is not whole yet.
function readKey(text, i) {
  const ch = text[i];
  const code = StringPrototypeCharCodeAt(text, i);
  if (code === 0x1b) {
    const rest = StringPrototypeSlice(text, i);
    const match = RegExpPrototypeExec(kSequence, rest);
    if (match !== null) {
      const sequence = match[0];
      const meta = sequence[1] === '\x1b';
      let name;
      let modifier;
      if (match[3] !== undefined) {
        name = match[3] === '~' ? kTildeKeys[match[1]] : kFinalKeys[match[3]];
        modifier = match[2];
      } else {
        name = kFinalKeys[match[5]];
        modifier = match[4];
      }
      const bits = modifier ? (modifier | 0) - 1 : 0;
      const key = newKey(sequence, name ?? 'undefined', !!(bits & 4), meta || !!(bits & 10),
                         !!(bits & 1) || match[3] === 'Z');
      return [key, sequence.length];
    }
    // An escape at the end, or the start of a sequence cut short.
    if (rest.length === 1 || RegExpPrototypeExec(/^\x1b\x1b?(?:\[[\d;]*|O\d?)?$/, rest)) {
      return undefined;
    }
    // Alt (Meta) with a key.
    const { 0: inner, 1: used } = readKey(text, i + 1) ?? [newKey(rest, 'escape'), rest.length];
    inner.meta = true;
    inner.sequence = `\x1b${inner.sequence}`;
    return [inner, used + 1];
  }
  if (ch === '\r') return [newKey(ch, 'return'), 1];
  if (ch === '\n') return [newKey(ch, 'enter'), 1];
  if (ch === '\t') return [newKey(ch, 'tab'), 1];
  if (ch === '\b' || ch === '\x7f') return [newKey(ch, 'backspace'), 1];
  if (ch === ' ') return [newKey(ch, 'space'), 1];
  if (code < 0x20) {
    return [newKey(ch, StringFromCharCode(code + 0x60), true), 1];
  }
  if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.length) {
    return [newKey(StringPrototypeSlice(text, i, i + 2), undefined), 2];
  }
  if (RegExpPrototypeExec(/^[a-z0-9]$/, ch)) return [newKey(ch, ch), 1];
  if (RegExpPrototypeExec(/^[A-Z]$/, ch)) {
    return [newKey(ch, StringPrototypeToLowerCase(ch), false, false, true), 1];
  }
  return [newKey(ch, undefined), 1];
}

const emitting = new GuardedWeakSet();

function emitKeypressEvents(stream, iface = undefined) {
  if (stream === null || typeof stream !== 'object' || typeof stream.on !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('stream', 'Readable', stream);
  }
  if (emitting.has(stream)) return;
  emitting.add(stream);
  const decoder = new StringDecoder('utf8');
  let pending = '';
  let timer = null;
  const timeout = iface?.escapeCodeTimeout ?? kEscapeCodeTimeout;

  function emitKeys(text) {
    let i = 0;
    while (i < text.length) {
      const read = readKey(text, i);
      if (read === undefined) {
        pending = StringPrototypeSlice(text, i);
        timer = timers.setTimeout(() => {
          timer = null;
          const lone = pending;
          pending = '';
          // What never became a sequence goes out key by key.
          stream.emit('keypress', undefined, newKey(lone, 'escape', false, lone.length > 1));
        }, timeout);
        return;
      }
      const { 0: key, 1: used } = read;
      const sequence = StringPrototypeSlice(text, i, i + used);
      stream.emit('keypress', used === 1 || key.name === undefined ? sequence : undefined, key);
      i += used;
    }
  }

  function onData(data) {
    if (timer !== null) {
      timers.clearTimeout(timer);
      timer = null;
    }
    const text = pending + (typeof data === 'string' ? data : decoder.write(data));
    pending = '';
    emitKeys(text);
  }

  function onNewListener(event) {
    if (event !== 'keypress') return;
    stream.on('data', onData);
    stream.removeListener('newListener', onNewListener);
  }

  if (stream.listenerCount('keypress') > 0) stream.on('data', onData);
  else stream.on('newListener', onNewListener);
}

module.exports = { clearLine, clearScreenDown, cursorTo, emitKeypressEvents, moveCursor };
