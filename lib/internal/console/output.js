'use strict';

// What the console global's methods do (internal/console makes the methods
// and loads this on the first call of any). log, info, debug, dir, dirxml,
// table, count, timeEnd and timeLog write to standard output; error, warn,
// trace and a failed assert to standard error. The arguments are formatted
// as util.format does (%s, %d, %o, ..., then the rest inspected and joined
// by spaces), and every line of a call is indented by the groups that are
// open. The functions here take a method's rest arguments as the array they
// came in.
//
// Output goes through process.stdout and process.stderr once a program has
// made them (by using them); until then each call is one synchronous write
// of the whole text to descriptor 1 or 2, which is what those streams would
// do too: their writes are synchronous. Either way lines from the two come
// out in the order they were written. Output that cannot be written (a
// closed pipe) is dropped, as a console must not throw; a descriptor that
// is not ready yet (EAGAIN) is retried until it takes the text. Inspected
// values are coloured only on a terminal, and not when NO_COLOR is set.
//
// console.table draws a box around the rows of an array or object: one
// column for the row keys, one per property found in the rows (in order of
// first appearance, or the `properties` asked for) and a "Values" column
// for rows that are not objects; cells are centred. Anything else is logged
// as it is.

const { ArrayPrototypeConcat, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypeMap, ArrayPrototypePush,
        ArrayPrototypeUnshift, GuardedMap, MathFloor, MathMax, NumberPrototypeToFixed,
        ObjectKeys, ObjectPrototypeHasOwnProperty, StringPrototypeIncludes, StringPrototypeRepeat,
        StringPrototypeReplaceAll, StringPrototypeSlice, TypedArrayPrototypeGetLength } = intrinsics;
// The inspector is large and an empty program never logs: it loads on the
// first call that formats. The arguments of a call go on as the array they
// came in: spreading them would run the array iterator, which a program may
// have replaced.
let inspector;
const inspectorModule = () => (inspector ??= require('internal/util/inspect'));
const formatList = (options, args) => inspectorModule().formatList(options, args);
const inspect = (value, options) => inspectorModule().inspect(value, options);
const { stackWithoutFramesOf } = require('internal/errors');
const { hrtime } = require('internal/process/methods');
const { writeBytes } = internalBinding('fs');
const { utf8Bytes } = require('internal/util/encodings');
const { isTTY } = internalBinding('tty_wrap');
const { stdioStreamIfMade } = require('internal/process/stdio');

const kEAGAIN = -11;

function writeAll(fd, text) {
  const bytes = utf8Bytes(text);
  const size = TypedArrayPrototypeGetLength(bytes);  // not a getter user code may replace
  let offset = 0;
  while (offset < size) {
    const ctx = {};
    const written = writeBytes(fd, bytes, offset, size - offset, null, undefined, ctx);
    if (ctx.errno === kEAGAIN) continue;
    if (ctx.errno !== undefined || ctx.error !== undefined || !(written > 0)) return;
    offset += written;
  }
}

function noop() {}

// A write through a standard stream that must not throw or leave an
// unhandled 'error' behind (a closed pipe).
function writeToStream(stream, text) {
  const swallow = stream.listenerCount('error') === 0;
  if (swallow) stream.once('error', noop);
  try {
    stream.write(text, (error) => {
      if (error && stream.listenerCount('error') === 0) stream.once('error', noop);
    });
  } catch {
    // A console call never throws for its output.
  } finally {
    if (swallow) stream.removeListener('error', noop);
  }
}

function writeText(fd, text) {
  const stream = stdioStreamIfMade(fd);
  if (stream !== undefined) writeToStream(stream, text);
  else writeAll(fd, text);
}

// Colours for inspected values: only on a terminal that takes them.
const useColors = [undefined, undefined, undefined];
function colorsFor(fd) {
  useColors[fd] ??= isTTY(fd) && require('internal/tty').getColorDepth() > 1;
  return useColors[fd];
}

let indent = '';

function print(fd, text) {
  if (indent !== '') {
    text = indent + (StringPrototypeIncludes(text, '\n')
      ? StringPrototypeReplaceAll(text, '\n', `\n${indent}`) : text);
  }
  writeText(fd, `${text}\n`);
}

const out = (args) => print(1, formatList({ colors: colorsFor(1) }, args));
const err = (args) => print(2, formatList({ colors: colorsFor(2) }, args));

function dir(value, options) {
  print(1, inspect(value, { customInspect: false, ...options }));
}

// console.trace makes its error itself, so that the stack starts at its
// caller; its own frame is in internal/console.
const traceMessage = (args) => formatList({}, args);

function printTrace(error) {
  error.name = 'Trace';
  print(2, stackWithoutFramesOf(error, 'internal/console'));
}

function assert(condition, data) {
  if (condition) return;
  if (typeof data[0] === 'string') data[0] = `Assertion failed: ${data[0]}`;
  else ArrayPrototypeUnshift(data, 'Assertion failed');
  err(data);
}

// ---- Counters and timers -----------------------------------------------------

const counts = new GuardedMap();
const timers = new GuardedMap();

function count(label) {
  label = `${label}`;
  const value = (counts.get(label) ?? 0) + 1;
  counts.set(label, value);
  out([`${label}: ${value}`]);
}

function countReset(label) {
  label = `${label}`;
  if (!counts.has(label)) {
    process.emitWarning(`Count for '${label}' does not exist`);
    return;
  }
  counts.delete(label);
}

function now() {
  const time = hrtime();
  return time[0] * 1e3 + time[1] / 1e6;
}

// 12.345ms, 1.234s, 1:02.345 (m:ss.mmm), 1:02:03.456 (h:mm:ss.mmm).
function formatDuration(ms) {
  const fixed = (value) => NumberPrototypeToFixed(value, 3);
  if (ms < 1000) return `${fixed(ms)}ms`;
  if (ms < 60000) return `${fixed(ms / 1000)}s`;
  const hours = MathFloor(ms / 3600000);
  const minutes = MathFloor(ms / 60000) % 60;
  const seconds = fixed((ms % 60000) / 1000);
  const ss = seconds.length < 6 ? `0${seconds}` : seconds;
  if (hours === 0) return `${minutes}:${ss} (m:ss.mmm)`;
  return `${hours}:${minutes < 10 ? '0' : ''}${minutes}:${ss} (h:mm:ss.mmm)`;
}

function time(label) {
  label = `${label}`;
  if (timers.has(label)) {
    process.emitWarning(`Label '${label}' already exists for console.time()`);
    return;
  }
  timers.set(label, now());
}

function elapsed(label, method) {
  label = `${label}`;
  const start = timers.get(label);
  if (start === undefined) {
    process.emitWarning(`No such label '${label}' for console.${method}()`);
    return undefined;
  }
  return `${label}: ${formatDuration(now() - start)}`;
}

function timeEnd(label) {
  const text = elapsed(label, 'timeEnd');
  if (text === undefined) return;
  timers.delete(`${label}`);
  out([text]);
}

function timeLog(label, data) {
  const text = elapsed(label, 'timeLog');
  if (text === undefined) return;
  ArrayPrototypeUnshift(data, text);
  out(data);
}

// ---- Groups ----------------------------------------------------------------------

function group(label) {
  if (label.length > 0) out(label);
  indent += '  ';
}

function groupEnd() {
  indent = StringPrototypeSlice(indent, 0, -2);
}

// ---- Tables ----------------------------------------------------------------------

const cellText = (value) => (typeof value === 'string' ? inspect(value)
  : inspect(value, { depth: 1, breakLength: Infinity, maxArrayLength: 3 }));

// Cells are measured in terminal columns: a wide character takes two, a
// combining mark none.
const textWidth = (text) => inspectorModule().getStringWidth(text);

function centre(text, width) {
  const space = width - textWidth(text);
  const left = MathFloor(space / 2);
  return `${StringPrototypeRepeat(' ', left)}${text}${StringPrototypeRepeat(' ', space - left)}`;
}

function renderTable(head, rows) {
  const widths = ArrayPrototypeMap(head, (title, i) => {
    let width = textWidth(title);
    for (let r = 0; r < rows.length; r++) width = MathMax(width, textWidth(rows[r][i]));
    return width + 2;
  });
  const line = (left, middle, right) =>
    `${left}${ArrayPrototypeJoin(ArrayPrototypeMap(widths, (w) => StringPrototypeRepeat('─', w)),
                                 middle)}${right}`;
  const row = (cells) =>
    `│${ArrayPrototypeJoin(ArrayPrototypeMap(cells, (cell, i) => centre(cell, widths[i])), '│')}│`;
  const lines = [line('┌', '┬', '┐'), row(head), line('├', '┼', '┤')];
  for (let r = 0; r < rows.length; r++) ArrayPrototypePush(lines, row(rows[r]));
  ArrayPrototypePush(lines, line('└', '┴', '┘'));
  return ArrayPrototypeJoin(lines, '\n');
}

function table(data, properties) {
  if (data === null || typeof data !== 'object') {
    out([data]);
    return;
  }
  const keys = ObjectKeys(data);
  const columns = properties === undefined ? [] : ArrayPrototypeMap(properties, (p) => `${p}`);
  let hasValues = false;
  for (let i = 0; i < keys.length; i++) {
    const item = data[keys[i]];
    if (item === null || (typeof item !== 'object' && typeof item !== 'function')) {
      hasValues = true;
    } else if (properties === undefined) {
      const own = ObjectKeys(item);
      for (let k = 0; k < own.length; k++) {
        if (!ArrayPrototypeIncludes(columns, own[k])) ArrayPrototypePush(columns, own[k]);
      }
    }
  }
  const head = ArrayPrototypeConcat(['(index)'], columns);
  if (hasValues) ArrayPrototypePush(head, 'Values');
  const rows = ArrayPrototypeMap(keys, (key) => {
    const item = data[key];
    const primitive = item === null || (typeof item !== 'object' && typeof item !== 'function');
    const cells = [key];
    for (let c = 0; c < columns.length; c++) {
      const has = !primitive && ObjectPrototypeHasOwnProperty(item, columns[c]);
      ArrayPrototypePush(cells, has ? cellText(item[columns[c]]) : '');
    }
    if (hasValues) ArrayPrototypePush(cells, primitive ? cellText(item) : '');
    return cells;
  });
  print(1, renderTable(head, rows));
}

module.exports = {
  log: out,
  error: err,
  dir,
  traceMessage,
  printTrace,
  assert,
  count,
  countReset,
  time,
  timeEnd,
  timeLog,
  group,
  groupEnd,
  table,
};
