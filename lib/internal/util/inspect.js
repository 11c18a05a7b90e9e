'use strict';

// util.inspect and util.format: the text form of any value, as console.log
// shows it.
//
// inspect walks the value to `depth` levels (deeper objects show as
// [Object], [Array], [Foo]) and marks cycles: the object that is reached
// again shows as [Circular *1] and the object it refers to gets <ref *1>.
// Reading a value never runs user code except its own inspect function
// (inspect.custom), getters when the `getters` option asks for it, and
// toString for %s: proxies are shown through their target without
// triggering traps, promises and collections through the util binding.
//
// An object goes on one line when it has at most `compact` (3) levels
// inside it and fits in `breakLength` (80) columns; otherwise each entry
// gets its own line, two spaces deeper. Arrays of more than six short
// entries are set out in aligned columns.

const {
  ArrayIsArray, Error, Number, Uint8Array, ArrayPrototypeIncludes, ArrayPrototypeIndexOf,
  ArrayPrototypeJoin, ArrayPrototypeMap, ArrayPrototypePop, ArrayPrototypePush,
  ArrayPrototypeSort, ArrayPrototypeSplice, ArrayPrototypeUnshift, BigIntPrototypeValueOf,
  BooleanPrototypeValueOf, DatePrototypeGetTime, DatePrototypeToISOString,
  DatePrototypeToString, ErrorPrototypeToString, FunctionPrototypeCall,
  FunctionPrototypeToString, GuardedMap, GuardedMapIterator, GuardedSet, GuardedSetIterator,
  JSONStringify, MapPrototypeEntries, SetPrototypeValues, MathFloor, MathMax, MathMin,
  MathRound, MathSqrt, NumberIsNaN, NumberParseFloat, NumberParseInt, NumberPrototypeValueOf,
  ObjectAssign, ObjectDefineProperty, ObjectGetOwnPropertyDescriptor,
  ObjectGetOwnPropertyNames, ObjectGetOwnPropertySymbols, ObjectGetPrototypeOf, ObjectIs,
  ObjectKeys, ObjectPrototypeHasOwnProperty, ObjectPrototypePropertyIsEnumerable, RegExp, RegExpPrototypeExec, RegExpPrototypeSymbolReplace,
  RegExpPrototypeTest, RegExpPrototypeToString, SetPrototypeGetSize, MapPrototypeGetSize,
  String, StringPrototypeCharCodeAt, StringPrototypeEndsWith, StringPrototypeIncludes,
  StringPrototypeIndexOf, StringPrototypePadEnd, StringPrototypePadStart,
  StringPrototypeRepeat, StringPrototypeReplaceAll, StringPrototypeSlice,
  StringPrototypeSplit, StringPrototypeStartsWith, StringPrototypeToLowerCase,
  StringPrototypeValueOf, SymbolFor, SymbolIterator, SymbolPrototypeToString,
  SymbolPrototypeValueOf, SymbolToStringTag, TypedArrayPrototypeGetLength,
  TypedArrayPrototypeGetSymbolToStringTag,
} = intrinsics;
const { constructorNameOf, entriesPreview, kPending, kRejected, ownNonIndexKeys, promiseState,
        propertyFilter: { ALL_PROPERTIES, ONLY_ENUMERABLE }, proxyParts } =
  internalBinding('util');
const types = internalBinding('types');
const { hexSlice } = internalBinding('buffer');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateObject } = require('internal/validators');

const customInspectSymbol = SymbolFor('fesk.util.inspect.custom');

const inspectDefaultOptions = {
  showHidden: false,
  depth: 2,
  colors: false,
  customInspect: true,
  showProxy: false,
  maxArrayLength: 100,
  maxStringLength: 10000,
  breakLength: 80,
  compact: 3,
  sorted: false,
  getters: false,
};
const kOptionNames = ObjectKeys(inspectDefaultOptions);

// What formatProperty shows: a key and its value, an array element's value
// alone, or a key of an array-like object beside its elements.
const kObjectType = 0;
const kArrayExtrasType = 1;
const kArrayType = 2;
const kMinLineWidth = 16;

const isTypedArray = (value) => TypedArrayPrototypeGetSymbolToStringTag(value) !== undefined;
const isError = (value) => types.isNativeError(value) || value instanceof Error;

// Escapes of the characters a quoted string cannot show as they are.
const meta = [];
for (let code = 0; code < 0xa0; code++) {
  meta[code] = code < 0x20 || code >= 0x7f ?
    `\\x${StringPrototypePadStart(code.toString(16).toUpperCase(), 2, '0')}` : '';
}
meta[8] = '\\b';
meta[9] = '\\t';
meta[10] = '\\n';
meta[12] = '\\f';
meta[13] = '\\r';
meta[39] = "\\'";
meta[92] = '\\\\';
const escapeAll = /[\x00-\x1f\x27\x5c\x7f-\x9f]/;
const escapeAllGlobal = /[\x00-\x1f\x27\x5c\x7f-\x9f]/g;
const escapeNoQuote = /[\x00-\x1f\x5c\x7f-\x9f]/;
const escapeNoQuoteGlobal = /[\x00-\x1f\x5c\x7f-\x9f]/g;
const escapeCharacter = (character) => meta[StringPrototypeCharCodeAt(character, 0)];
const identifierKey = /^[a-zA-Z_][a-zA-Z_0-9]*$/;
const colorCodes = /\u001b\[\d\d?m/g;

function strEscape(text) {
  let quote = "'";
  let test = escapeAll;
  let replace = escapeAllGlobal;
  if (StringPrototypeIncludes(text, "'")) {
    if (!StringPrototypeIncludes(text, '"')) {
      quote = '"';
    } else if (!StringPrototypeIncludes(text, '`') && !StringPrototypeIncludes(text, '${')) {
      quote = '`';
    }
    if (quote !== "'") {
      test = escapeNoQuote;
      replace = escapeNoQuoteGlobal;
    }
  }
  if (RegExpPrototypeTest(test, text)) {
    text = RegExpPrototypeSymbolReplace(replace, text, escapeCharacter);
  }
  return `${quote}${text}${quote}`;
}

function stylizeNoColor(text) {
  return text;
}

function stylizeWithColor(text, styleType) {
  const style = inspect.styles[styleType];
  const color = style === undefined ? undefined : inspect.colors[style];
  if (color === undefined) return text;
  return `\u001b[${color[0]}m${text}\u001b[${color[1]}m`;
}

// The terminal columns of `text`: wide East Asian characters and emoji
// take two, combining marks and control and format characters none, and so
// do escape sequences (colours, cursor moves) unless `keepEscapes`.
const kEscapeSequence = /\u001b\[[\d;?]*[ -/]*[@-~]/g;
const kPrintableAscii = /^[\x20-\x7e]*$/;
let unicode;
const stripEscapeSequences = (text) => RegExpPrototypeSymbolReplace(kEscapeSequence, text, '');
function getStringWidth(text, keepEscapes = false) {
  if (!keepEscapes) text = stripEscapeSequences(text);
  if (RegExpPrototypeTest(kPrintableAscii, text)) return text.length;
  unicode ??= internalBinding('unicode');
  return unicode.getStringWidth(text);
}

const textWidth = (text, colors) =>
  getStringWidth(colors ? RegExpPrototypeSymbolReplace(colorCodes, text, '') : text, true);

function formatNumber(stylize, number) {
  return stylize(ObjectIs(number, -0) ? '-0' : `${number}`, 'number');
}

function formatBigInt(stylize, bigint) {
  return stylize(`${bigint}n`, 'bigint');
}

function formatPrimitive(stylize, value, ctx) {
  switch (typeof value) {
    case 'string': {
      let trailer = '';
      if (value.length > ctx.maxStringLength) {
        const remaining = value.length - ctx.maxStringLength;
        value = StringPrototypeSlice(value, 0, ctx.maxStringLength);
        trailer = `... ${remaining} more character${remaining > 1 ? 's' : ''}`;
      }
      // A long string with line breaks shows one line per piece.
      if (ctx.compact !== true && value.length > kMinLineWidth &&
          value.length > ctx.breakLength - ctx.indentationLvl - 4) {
        const lines = StringPrototypeSplit(value, /(?<=\n)/);
        if (lines.length > 1) {
          const separator = ` +\n${StringPrototypeRepeat(' ', ctx.indentationLvl + 2)}`;
          return ArrayPrototypeJoin(ArrayPrototypeMap(lines, (line) =>
            stylize(strEscape(line), 'string')), separator) + trailer;
        }
      }
      return stylize(strEscape(value), 'string') + trailer;
    }
    case 'number': return formatNumber(stylize, value);
    case 'bigint': return formatBigInt(stylize, value);
    case 'boolean': return stylize(`${value}`, 'boolean');
    case 'undefined': return stylize('undefined', 'undefined');
    default: return stylize(SymbolPrototypeToString(value), 'symbol');
  }
}

function isInstanceof(object, constructor) {
  try {
    return object instanceof constructor;
  } catch {
    return false;
  }
}

// The name of the nearest constructor on the prototype chain; null for an
// object without prototype.
function getConstructorName(object) {
  let current = object;
  let first;
  while (current !== null && current !== undefined) {
    const descriptor = ObjectGetOwnPropertyDescriptor(current, 'constructor');
    if (descriptor !== undefined && typeof descriptor.value === 'function' &&
        descriptor.value.name !== '' && isInstanceof(object, descriptor.value)) {
      return String(descriptor.value.name);
    }
    current = ObjectGetPrototypeOf(current);
    if (first === undefined) first = current;
  }
  if (first === null) return null;
  return `${constructorNameOf(object)} <Complex prototype>`;
}

function getPrefix(constructor, tag, fallback, size = '') {
  if (constructor === null) {
    if (tag !== '' && fallback !== tag) return `[${fallback}${size}: null prototype] [${tag}] `;
    return `[${fallback}${size}: null prototype] `;
  }
  if (tag !== '' && constructor !== tag) return `${constructor}${size} [${tag}] `;
  return `${constructor}${size} `;
}

// Walked by index, as every array here: a program may have replaced the
// array iterator.
const kShownByStack = ['name', 'message', 'stack'];
const kTypedArrayHidden = ['BYTES_PER_ELEMENT', 'length', 'byteLength', 'byteOffset', 'buffer'];

function getKeys(value, showHidden) {
  const symbols = ObjectGetOwnPropertySymbols(value);
  if (showHidden) {
    const keys = ObjectGetOwnPropertyNames(value);
    for (let i = 0; i < symbols.length; i++) ArrayPrototypePush(keys, symbols[i]);
    return keys;
  }
  const keys = ObjectKeys(value);
  for (let i = 0; i < symbols.length; i++) {
    if (ObjectPrototypePropertyIsEnumerable(value, symbols[i])) ArrayPrototypePush(keys, symbols[i]);
  }
  return keys;
}

function getFunctionBase(value, constructor, tag) {
  const source = FunctionPrototypeToString(value);
  if (RegExpPrototypeTest(/^class[\s{]/, source)) {
    const name = (ObjectPrototypeHasOwnProperty(value, 'name') && value.name) || '(anonymous)';
    let base = `class ${name}`;
    if (constructor !== 'Function' && constructor !== null) base += ` [${constructor}]`;
    if (tag !== '' && constructor !== tag) base += ` [${tag}]`;
    if (constructor === null) {
      base += ' extends [null prototype]';
    } else {
      const superName = ObjectGetPrototypeOf(value).name;
      if (superName) base += ` extends ${superName}`;
    }
    return `[${base}]`;
  }
  let type = 'Function';
  if (types.isGeneratorFunction(value)) type = `Generator${type}`;
  if (types.isAsyncFunction(value)) type = `Async${type}`;
  let base = `[${type}`;
  if (constructor === null) base += ' (null prototype)';
  base += value.name === '' ? ' (anonymous)' : `: ${value.name}`;
  base += ']';
  if (constructor !== type && constructor !== null) base += ` ${constructor}`;
  if (tag !== '' && constructor !== tag) base += ` [${tag}]`;
  return base;
}

// An error's stack with the class name in front when the stack names a
// less precise one ("Error: x" of a MyError shows "MyError: x").
function improveStack(stack, constructor, name, tag) {
  let length = name.length;
  if (constructor === null ||
      (StringPrototypeEndsWith(name, 'Error') && StringPrototypeStartsWith(stack, name) &&
       (stack.length === length || stack[length] === ':' || stack[length] === '\n'))) {
    let fallback = 'Error';
    if (constructor === null) {
      const start = RegExpPrototypeExec(/^([A-Z][a-z_ A-Z0-9[\]()-]+)(?::|\n\s+at)/, stack) ||
                    RegExpPrototypeExec(/^([a-z_A-Z0-9-]*Error)$/, stack);
      fallback = (start && start[1]) || '';
      length = fallback.length;
      fallback = fallback || 'Error';
    }
    const prefix = StringPrototypeSlice(getPrefix(constructor, tag, fallback), 0, -1);
    if (name !== prefix) {
      if (StringPrototypeIncludes(prefix, name)) {
        stack = length === 0 ? `${prefix}: ${stack}` : `${prefix}${StringPrototypeSlice(stack, length)}`;
      } else {
        stack = `${prefix} [${name}]${StringPrototypeSlice(stack, length)}`;
      }
    }
  }
  return stack;
}

function formatError(error, constructor, tag, ctx, keys) {
  const name = error.name != null ? String(error.name) : 'Error';
  let stack;
  try {
    stack = error.stack ? String(error.stack) : ErrorPrototypeToString(error);
  } catch {
    stack = ErrorPrototypeToString(error);
  }
  // Own name, message and stack properties the stack already shows are
  // left out.
  if (!ctx.showHidden && keys.length !== 0) {
    for (let k = 0; k < kShownByStack.length; k++) {
      const key = kShownByStack[k];
      const index = ArrayPrototypeIndexOf(keys, key);
      if (index !== -1 && StringPrototypeIncludes(stack, error[key])) {
        ArrayPrototypeSplice(keys, index, 1);
      }
    }
  }
  if ('cause' in error && !ArrayPrototypeIncludes(keys, 'cause')) ArrayPrototypePush(keys, 'cause');
  if (ArrayIsArray(error.errors) && !ArrayPrototypeIncludes(keys, 'errors')) {
    ArrayPrototypePush(keys, 'errors');
  }
  stack = improveStack(stack, constructor, name, tag);
  let messageEnd = (error.message && StringPrototypeIndexOf(stack, error.message)) || -1;
  if (messageEnd !== -1) messageEnd += error.message.length;
  // Without frames, brackets keep the error apart from what is around it.
  // A stack made without script frames may still end in the newline that
  // would have led them; it goes, so the bracket closes the line.
  if (StringPrototypeIndexOf(stack, '\n    at', messageEnd) === -1) {
    let end = stack.length;
    while (end > messageEnd && end > 0 && stack[end - 1] === '\n') end--;
    stack = `[${StringPrototypeSlice(stack, 0, end)}]`;
  }
  if (ctx.indentationLvl !== 0) {
    stack = StringPrototypeReplaceAll(stack, '\n',
                                      `\n${StringPrototypeRepeat(' ', ctx.indentationLvl)}`);
  }
  return stack;
}

function getBoxedBase(value, ctx, keys, constructor, tag) {
  let valueOf;
  let type;
  if (types.isNumberObject(value)) {
    valueOf = NumberPrototypeValueOf;
    type = 'Number';
  } else if (types.isStringObject(value)) {
    valueOf = StringPrototypeValueOf;
    type = 'String';
    // The characters show in the primitive; their index keys are left out.
    ArrayPrototypeSplice(keys, 0, value.length);
  } else if (types.isBooleanObject(value)) {
    valueOf = BooleanPrototypeValueOf;
    type = 'Boolean';
  } else if (types.isBigIntObject(value)) {
    valueOf = BigIntPrototypeValueOf;
    type = 'BigInt';
  } else {
    valueOf = SymbolPrototypeValueOf;
    type = 'Symbol';
  }
  let base = `[${type}`;
  if (type !== constructor) base += constructor === null ? ' (null prototype)' : ` (${constructor})`;
  base += `: ${formatPrimitive(stylizeNoColor, valueOf(value), ctx)}]`;
  if (tag !== '' && tag !== constructor) base += ` [${tag}]`;
  if (keys.length !== 0 || ctx.stylize === stylizeNoColor) return base;
  return ctx.stylize(base, StringPrototypeToLowerCase(type));
}

const remainingText = (remaining, what = 'item') =>
  `... ${remaining} more ${what}${remaining > 1 ? 's' : ''}`;

// The own array-index keys of `value`, ascending (the order own keys come
// in).
function arrayIndices(value) {
  const indices = [];
  const keys = ObjectGetOwnPropertyNames(value);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const index = +key;
    if (index >= 0 && index < 4294967295 && `${index}` === key) ArrayPrototypePush(indices, index);
  }
  return indices;
}

function formatArray(ctx, value, recurseTimes) {
  const length = value.length;
  const limit = MathMin(MathMax(0, ctx.maxArrayLength), length);
  const output = [];
  let index = 0;
  let ownIndices;  // the own index keys, read at the first hole
  let next = 0;
  while (index < length && output.length < limit) {
    if (ObjectPrototypeHasOwnProperty(value, index)) {
      ArrayPrototypePush(output, formatProperty(ctx, value, recurseTimes, index, kArrayType));
      index++;
      continue;
    }
    // A run of holes ends at the next own index, found among the keys so
    // that a huge sparse array costs what its elements cost, not its length.
    ownIndices ??= arrayIndices(value);
    while (next < ownIndices.length && ownIndices[next] <= index) next++;
    const end = next < ownIndices.length ? MathMin(ownIndices[next], length) : length;
    const holes = end - index;
    ArrayPrototypePush(output, ctx.stylize(`<${holes} empty item${holes > 1 ? 's' : ''}>`,
                                           'undefined'));
    index = end;
  }
  if (index < length) ArrayPrototypePush(output, remainingText(length - index));
  return output;
}

function formatTypedArray(value, length, ctx, recurseTimes) {
  const limit = MathMin(MathMax(0, ctx.maxArrayLength), length);
  const output = [];
  const element = length > 0 && typeof value[0] === 'bigint' ? formatBigInt : formatNumber;
  for (let i = 0; i < limit; i++) ArrayPrototypePush(output, element(ctx.stylize, value[i]));
  if (length > limit) ArrayPrototypePush(output, remainingText(length - limit));
  if (ctx.showHidden) {
    ctx.indentationLvl += 2;
    for (let k = 0; k < kTypedArrayHidden.length; k++) {
      const key = kTypedArrayHidden[k];
      ArrayPrototypePush(output, `[${key}]: ${formatValue(ctx, value[key], recurseTimes, true)}`);
    }
    ctx.indentationLvl -= 2;
  }
  return output;
}

function formatArrayBuffer(ctx, value) {
  let bytes;
  try {
    bytes = new Uint8Array(value);
  } catch {
    return [ctx.stylize('(detached)', 'special')];
  }
  const shown = MathMin(MathMax(0, ctx.maxArrayLength), bytes.length);
  let text = RegExpPrototypeSymbolReplace(/(.{2})(?!$)/g, FunctionPrototypeCall(hexSlice, bytes, 0,
                                                                                 shown), '$1 ');
  if (bytes.length > shown) text += ` ${remainingText(bytes.length - shown, 'byte')}`;
  return [`${ctx.stylize('[Uint8Contents]', 'special')}: <${text}>`];
}

function formatSet(set, ctx, recurseTimes) {
  const output = [];
  const limit = MathMax(0, ctx.maxArrayLength);
  ctx.indentationLvl += 2;
  // The engine's iterator, stepped with its own next: the Set's contents
  // whatever a program did to Set.prototype or the Set iterators.
  for (const value of new GuardedSetIterator(SetPrototypeValues(set))) {
    if (output.length >= limit) break;
    ArrayPrototypePush(output, formatValue(ctx, value, recurseTimes));
  }
  const size = SetPrototypeGetSize(set);
  if (size > output.length) ArrayPrototypePush(output, remainingText(size - output.length));
  ctx.indentationLvl -= 2;
  return output;
}

function formatMap(map, ctx, recurseTimes) {
  const output = [];
  const limit = MathMax(0, ctx.maxArrayLength);
  ctx.indentationLvl += 2;
  for (const { 0: key, 1: value } of new GuardedMapIterator(MapPrototypeEntries(map))) {
    if (output.length >= limit) break;
    ArrayPrototypePush(output, `${formatValue(ctx, key, recurseTimes)} => ` +
                               formatValue(ctx, value, recurseTimes));
  }
  const size = MapPrototypeGetSize(map);
  if (size > output.length) ArrayPrototypePush(output, remainingText(size - output.length));
  ctx.indentationLvl -= 2;
  return output;
}

function formatPromise(ctx, value, recurseTimes) {
  const settled = promiseState(value);
  const state = settled[0];
  const result = settled[1];
  if (state === kPending) return [ctx.stylize('<pending>', 'special')];
  ctx.indentationLvl += 2;
  const text = formatValue(ctx, result, recurseTimes);
  ctx.indentationLvl -= 2;
  return [state === kRejected ? `${ctx.stylize('<rejected>', 'special')} ${text}` : text];
}

function formatProperty(ctx, value, recurseTimes, key, type) {
  let descriptor = ObjectGetOwnPropertyDescriptor(value, key) ||
                   { value: value[key], enumerable: true };
  // A native data property (process.versions' entries, process.title, ...)
  // reads as a data property does, so it is shown by its value; one whose
  // read fails is shown as the getter it is.
  if (descriptor.get !== undefined && types.isNativeDataGetter(descriptor.get)) {
    try {
      descriptor = { value: value[key], enumerable: descriptor.enumerable };
    } catch {
      // shown as a getter below
    }
  }
  let text;
  if (descriptor.value !== undefined) {
    ctx.indentationLvl += 2;
    text = formatValue(ctx, descriptor.value, recurseTimes);
    ctx.indentationLvl -= 2;
  } else if (descriptor.get !== undefined) {
    const label = descriptor.set !== undefined ? 'Getter/Setter' : 'Getter';
    const getters = ctx.getters;
    if (getters === true || (getters === 'get' && descriptor.set === undefined) ||
        (getters === 'set' && descriptor.set !== undefined)) {
      const s = ctx.stylize;
      try {
        const result = FunctionPrototypeCall(descriptor.get, value);
        ctx.indentationLvl += 2;
        if (typeof result === 'object' && result !== null) {
          text = `${s(`[${label}]`, 'special')} ${formatValue(ctx, result, recurseTimes)}`;
        } else {
          const shown = result === null ? s('null', 'null') : formatPrimitive(s, result, ctx);
          text = `${s(`[${label}:`, 'special')} ${shown}${s(']', 'special')}`;
        }
        ctx.indentationLvl -= 2;
      } catch (error) {
        text = `${s(`[${label}:`, 'special')} <Inspection threw (${error?.message})>` +
               s(']', 'special');
      }
    } else {
      text = ctx.stylize(`[${label}]`, 'special');
    }
  } else if (descriptor.set !== undefined) {
    text = ctx.stylize('[Setter]', 'special');
  } else {
    text = ctx.stylize('undefined', 'undefined');
  }
  if (type === kArrayType) return text;
  let name;
  if (typeof key === 'symbol') {
    name = `[${ctx.stylize(SymbolPrototypeToString(key), 'symbol')}]`;
  } else if (key === '__proto__') {
    name = "['__proto__']";
  } else if (descriptor.enumerable === false) {
    name = `[${RegExpPrototypeSymbolReplace(escapeAllGlobal, key, escapeCharacter)}]`;
  } else if (RegExpPrototypeTest(identifierKey, key)) {
    name = ctx.stylize(key, 'name');
  } else {
    name = ctx.stylize(strEscape(key), 'string');
  }
  return `${name}: ${text}`;
}

// Sets short array entries out in columns, each as wide as its widest
// entry (numbers aligned to the right).
function groupArrayElements(ctx, output, value) {
  let totalLength = 0;
  let maxLength = 0;
  let outputLength = output.length;
  if (ctx.maxArrayLength < output.length) outputLength--;  // the "... more items" entry
  const separatorSpace = 2;
  const widths = [];
  for (let i = 0; i < outputLength; i++) {
    const width = textWidth(output[i], ctx.colors);
    widths[i] = width;
    totalLength += width + separatorSpace;
    if (maxLength < width) maxLength = width;
  }
  const actualMax = maxLength + separatorSpace;
  if (actualMax * 3 + ctx.indentationLvl >= ctx.breakLength ||
      (totalLength / actualMax <= 5 && maxLength > 6)) {
    return output;
  }
  const averageBias = MathSqrt(actualMax - totalLength / output.length);
  const biasedMax = MathMax(actualMax - 3 - averageBias, 1);
  const columns = MathMin(
    MathRound(MathSqrt(2.5 * biasedMax * outputLength) / biasedMax),
    MathFloor((ctx.breakLength - ctx.indentationLvl) / actualMax),
    ctx.compact * 4,
    15,
  );
  if (columns <= 1) return output;
  const columnWidths = [];
  for (let i = 0; i < columns; i++) {
    let width = 0;
    for (let j = i; j < outputLength; j += columns) width = MathMax(width, widths[j]);
    ArrayPrototypePush(columnWidths, width + separatorSpace);
  }
  let pad = StringPrototypePadStart;
  if (value !== undefined) {
    for (let i = 0; i < outputLength; i++) {
      if (typeof value[i] !== 'number' && typeof value[i] !== 'bigint') {
        pad = StringPrototypePadEnd;
        break;
      }
    }
  }
  const grouped = [];
  for (let i = 0; i < outputLength; i += columns) {
    const end = MathMin(i + columns, outputLength);
    let line = '';
    let j = i;
    for (; j < end - 1; j++) {
      const padding = columnWidths[j - i] + output[j].length - widths[j];
      line += pad(`${output[j]}, `, padding, ' ');
    }
    if (pad === StringPrototypePadStart) {
      const padding = columnWidths[j - i] + output[j].length - widths[j] - separatorSpace;
      line += StringPrototypePadStart(output[j], padding, ' ');
    } else {
      line += output[j];
    }
    ArrayPrototypePush(grouped, line);
  }
  if (outputLength < output.length) ArrayPrototypePush(grouped, output[outputLength]);
  return grouped;
}

function isBelowBreakLength(ctx, output, start, base) {
  let totalLength = output.length + start;
  if (totalLength + output.length > ctx.breakLength) return false;
  for (let i = 0; i < output.length; i++) {
    totalLength += textWidth(output[i], ctx.colors);
    if (totalLength > ctx.breakLength) return false;
  }
  return base === '' || !StringPrototypeIncludes(base, '\n');
}

function reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, value) {
  const prefix = base ? `${base} ` : '';
  if (ctx.compact !== true) {
    if (typeof ctx.compact === 'number' && ctx.compact >= 1) {
      const entries = output.length;
      if (extrasType === kArrayExtrasType && entries > 6) {
        output = groupArrayElements(ctx, output, value);
      }
      if (ctx.currentDepth - recurseTimes < ctx.compact && entries === output.length) {
        const start = output.length + ctx.indentationLvl + braces[0].length + base.length + 10;
        if (isBelowBreakLength(ctx, output, start, base)) {
          const joined = ArrayPrototypeJoin(output, ', ');
          if (!StringPrototypeIncludes(joined, '\n')) {
            return `${prefix}${braces[0]} ${joined} ${braces[1]}`;
          }
        }
      }
    }
    const indentation = `\n${StringPrototypeRepeat(' ', ctx.indentationLvl)}`;
    return `${prefix}${braces[0]}${indentation}  ` +
           `${ArrayPrototypeJoin(output, `,${indentation}  `)}${indentation}${braces[1]}`;
  }
  if (isBelowBreakLength(ctx, output, 0, base)) {
    return `${braces[0]}${base ? ` ${base}` : ''} ${ArrayPrototypeJoin(output, ', ')} ` +
           braces[1];
  }
  const indentation = StringPrototypeRepeat(' ', ctx.indentationLvl);
  const lineStart = base === '' && braces[0].length === 1 ?
    ' ' : `${base ? ` ${base}` : ''}\n${indentation}  `;
  return `${braces[0]}${lineStart}${ArrayPrototypeJoin(output, `,\n${indentation}  `)} ${braces[1]}`;
}

function formatRaw(ctx, value, recurseTimes, typedArray) {
  const constructor = getConstructorName(value);
  let tag = value[SymbolToStringTag];
  if (typeof tag !== 'string' ||
      (tag !== '' && (ctx.showHidden ? ObjectPrototypeHasOwnProperty :
        ObjectPrototypePropertyIsEnumerable)(value, SymbolToStringTag))) {
    tag = '';
  }
  const filter = ctx.showHidden ? ALL_PROPERTIES : ONLY_ENUMERABLE;
  let keys;
  let base = '';
  let braces;
  let formatter = () => [];
  let extrasType = kObjectType;
  let noIterator = true;

  if (value[SymbolIterator] || constructor === null) {
    noIterator = false;
    if (ArrayIsArray(value)) {
      const prefix = constructor !== 'Array' || tag !== '' ?
        getPrefix(constructor, tag, 'Array', `(${value.length})`) : '';
      keys = ownNonIndexKeys(value, filter);
      braces = [`${prefix}[`, ']'];
      if (value.length === 0 && keys.length === 0) return `${braces[0]}]`;
      extrasType = kArrayExtrasType;
      formatter = formatArray;
    } else if (types.isSet(value)) {
      const size = SetPrototypeGetSize(value);
      const prefix = getPrefix(constructor, tag, 'Set', `(${size})`);
      keys = getKeys(value, ctx.showHidden);
      formatter = (c, v, r) => formatSet(v, c, r);
      if (size === 0 && keys.length === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, '}'];
    } else if (types.isMap(value)) {
      const size = MapPrototypeGetSize(value);
      const prefix = getPrefix(constructor, tag, 'Map', `(${size})`);
      keys = getKeys(value, ctx.showHidden);
      formatter = (c, v, r) => formatMap(v, c, r);
      if (size === 0 && keys.length === 0) return `${prefix}{}`;
      braces = [`${prefix}{`, '}'];
    } else if (isTypedArray(value)) {
      keys = ownNonIndexKeys(value, filter);
      const size = TypedArrayPrototypeGetLength(value);
      const fallback = constructor === null ? TypedArrayPrototypeGetSymbolToStringTag(value) : '';
      const prefix = getPrefix(constructor, tag, fallback, `(${size})`);
      braces = [`${prefix}[`, ']'];
      if (size === 0 && keys.length === 0 && !ctx.showHidden) return `${braces[0]}]`;
      formatter = (c, v, r) => formatTypedArray(v, size, c, r);
      extrasType = kArrayExtrasType;
    } else if (types.isMapIterator(value) || types.isSetIterator(value)) {
      keys = getKeys(value, ctx.showHidden);
      const kind = types.isMapIterator(value) ? 'Map' : 'Set';
      braces = [`[${tag || `${kind} Iterator`}] {`, '}'];
      formatter = (c) => {
        const entries = entriesPreview(value, true)[0];
        if (entries.length === 0) return [c.stylize('<items unknown>', 'special')];
        return ArrayPrototypeMap(entries, (entry) => formatValue(c, entry, recurseTimes));
      };
    } else if (types.isArgumentsObject(value)) {
      keys = ownNonIndexKeys(value, filter);
      braces = ['[Arguments] [', ']'];
      if (value.length === 0 && keys.length === 0) return '[Arguments] []';
      extrasType = kArrayExtrasType;
      formatter = formatArray;
    } else {
      noIterator = true;
    }
  }
  if (noIterator) {
    keys = getKeys(value, ctx.showHidden);
    braces = ['{', '}'];
    if (constructor === 'Object') {
      if (tag !== '') braces[0] = `${getPrefix(constructor, tag, 'Object')}{`;
      if (keys.length === 0) return `${braces[0]}}`;
    } else if (typeof value === 'function') {
      base = getFunctionBase(value, constructor, tag);
      if (keys.length === 0) return ctx.stylize(base, 'special');
    } else if (types.isRegExp(value)) {
      base = RegExpPrototypeToString(constructor !== null ? value : new RegExp(value));
      const prefix = getPrefix(constructor, tag, 'RegExp');
      if (prefix !== 'RegExp ') base = `${prefix}${base}`;
      if (keys.length === 0 || (ctx.depth !== null && recurseTimes > ctx.depth)) {
        return ctx.stylize(base, 'regexp');
      }
    } else if (types.isDate(value)) {
      base = NumberIsNaN(DatePrototypeGetTime(value)) ? DatePrototypeToString(value) :
        DatePrototypeToISOString(value);
      const prefix = getPrefix(constructor, tag, 'Date');
      if (prefix !== 'Date ') base = `${prefix}${base}`;
      if (keys.length === 0) return ctx.stylize(base, 'date');
    } else if (isError(value)) {
      base = formatError(value, constructor, tag, ctx, keys);
      if (keys.length === 0) return base;
    } else if (types.isAnyArrayBuffer(value)) {
      const kind = types.isArrayBuffer(value) ? 'ArrayBuffer' : 'SharedArrayBuffer';
      const prefix = getPrefix(constructor, tag, kind);
      if (typedArray === undefined) {
        formatter = formatArrayBuffer;
      } else if (keys.length === 0) {
        return `${prefix}{ byteLength: ${formatNumber(ctx.stylize, value.byteLength)} }`;
      }
      braces[0] = `${prefix}{`;
      ArrayPrototypeUnshift(keys, 'byteLength');
    } else if (types.isDataView(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'DataView')}{`;
      ArrayPrototypeUnshift(keys, 'byteLength', 'byteOffset', 'buffer');
    } else if (types.isPromise(value)) {
      braces[0] = `${getPrefix(constructor, tag, 'Promise')}{`;
      formatter = formatPromise;
    } else if (types.isWeakSet(value) || types.isWeakMap(value)) {
      braces[0] = `${getPrefix(constructor, tag, types.isWeakSet(value) ? 'WeakSet' : 'WeakMap')}{`;
      formatter = (c) => [c.stylize('<items unknown>', 'special')];
    } else if (types.isBoxedPrimitive(value)) {
      base = getBoxedBase(value, ctx, keys, constructor, tag);
      if (keys.length === 0) return base;
    } else {
      if (keys.length === 0) {
        if (types.isExternal(value)) return ctx.stylize('[External: <address>]', 'special');
        return `${getPrefix(constructor, tag, 'Object')}{}`;
      }
      braces[0] = `${getPrefix(constructor, tag, 'Object')}{`;
    }
  }

  if (ctx.depth !== null && recurseTimes > ctx.depth) {
    let name = StringPrototypeSlice(getPrefix(constructor, tag, 'Object'), 0, -1);
    if (constructor !== null) name = `[${name}]`;
    return ctx.stylize(name, 'special');
  }
  recurseTimes += 1;
  ArrayPrototypePush(ctx.seen, value);
  ctx.currentDepth = recurseTimes;
  const output = formatter(ctx, value, recurseTimes);
  for (let i = 0; i < keys.length; i++) {
    ArrayPrototypePush(output, formatProperty(ctx, value, recurseTimes, keys[i], extrasType));
  }
  if (ctx.circular !== undefined) {
    const index = ctx.circular.get(value);
    if (index !== undefined) {
      const reference = ctx.stylize(`<ref *${index}>`, 'special');
      if (ctx.compact !== true) base = base === '' ? reference : `${reference} ${base}`;
      else braces[0] = `${reference} ${braces[0]}`;
    }
  }
  ArrayPrototypePop(ctx.seen);
  if (ctx.sorted) {
    const comparator = ctx.sorted === true ? undefined : ctx.sorted;
    if (extrasType === kObjectType) {
      ArrayPrototypeSort(output, comparator);
    } else if (keys.length > 1) {
      const extras = ArrayPrototypeSplice(output, output.length - keys.length, keys.length);
      ArrayPrototypeSort(extras, comparator);
      for (let i = 0; i < extras.length; i++) ArrayPrototypePush(output, extras[i]);
    }
  }
  return reduceToSingleString(ctx, output, base, braces, extrasType, recurseTimes, value);
}

function userOptions(ctx) {
  const options = { stylize: ctx.stylize };
  for (let i = 0; i < kOptionNames.length; i++) options[kOptionNames[i]] = ctx[kOptionNames[i]];
  return options;
}

function formatValue(ctx, value, recurseTimes, typedArray) {
  if (typeof value !== 'object' && typeof value !== 'function') {
    return formatPrimitive(ctx.stylize, value, ctx);
  }
  if (value === null) return ctx.stylize('null', 'null');
  const context = value;
  const proxy = proxyParts(value, !!ctx.showProxy);
  if (proxy !== undefined) {
    if (ctx.showProxy) {
      ctx.indentationLvl += 2;
      const parts = [formatValue(ctx, proxy[0], recurseTimes), formatValue(ctx, proxy[1], recurseTimes)];
      ctx.indentationLvl -= 2;
      return reduceToSingleString(ctx, parts, '', ['Proxy [', ']'], kArrayExtrasType, recurseTimes);
    }
    if (proxy === null) return ctx.stylize('<Revoked Proxy>', 'special');
    value = proxy;
  }
  if (ctx.customInspect) {
    const custom = value[customInspectSymbol];
    if (typeof custom === 'function' && custom !== inspect &&
        !(value.constructor && value.constructor.prototype === value)) {
      const depth = ctx.depth === null ? null : ctx.depth - recurseTimes;
      const result = FunctionPrototypeCall(custom, context, depth, userOptions(ctx), inspect);
      if (result !== context) {
        if (typeof result !== 'string') return formatValue(ctx, result, recurseTimes);
        return StringPrototypeReplaceAll(result, '\n',
                                         `\n${StringPrototypeRepeat(' ', ctx.indentationLvl)}`);
      }
    }
  }
  if (ArrayPrototypeIncludes(ctx.seen, value)) {
    ctx.circular ??= new GuardedMap();
    let index = ctx.circular.get(value);
    if (index === undefined) {
      index = ctx.circular.size + 1;
      ctx.circular.set(value, index);
    }
    return ctx.stylize(`[Circular *${index}]`, 'special');
  }
  return formatRaw(ctx, value, recurseTimes, typedArray);
}

function inspect(value, options) {
  const ctx = {
    seen: [],
    indentationLvl: 0,
    currentDepth: 0,
    stylize: stylizeNoColor,
    ...inspectDefaultOptions,
  };
  if (arguments.length > 1) {
    // The old form: inspect(value, showHidden, depth, colors).
    if (arguments.length > 2 && arguments[2] !== undefined) ctx.depth = arguments[2];
    if (arguments.length > 3 && arguments[3] !== undefined) ctx.colors = arguments[3];
    if (typeof options === 'boolean') {
      ctx.showHidden = options;
    } else if (options) {
      const names = ObjectKeys(options);
      for (let i = 0; i < names.length; i++) {
        const name = names[i];
        if (ObjectPrototypeHasOwnProperty(inspectDefaultOptions, name) || name === 'stylize') {
          ctx[name] = options[name];
        }
      }
    }
  }
  if (ctx.colors) ctx.stylize = stylizeWithColor;
  if (ctx.maxArrayLength === null) ctx.maxArrayLength = Infinity;
  if (ctx.maxStringLength === null) ctx.maxStringLength = Infinity;
  return formatValue(ctx, value, 0);
}

inspect.custom = customInspectSymbol;

ObjectDefineProperty(inspect, 'defaultOptions', {
  get: () => inspectDefaultOptions,
  set(options) {
    validateObject(options, 'options');
    ObjectAssign(inspectDefaultOptions, options);
  },
});

// The colours by name, each [start, end] of the terminal code; and which
// colour each kind of text takes.
inspect.colors = ObjectAssign({ __proto__: null }, {
  reset: [0, 0],
  bold: [1, 22],
  dim: [2, 22],
  italic: [3, 23],
  underline: [4, 24],
  inverse: [7, 27],
  black: [30, 39],
  red: [31, 39],
  green: [32, 39],
  yellow: [33, 39],
  blue: [34, 39],
  magenta: [35, 39],
  cyan: [36, 39],
  white: [37, 39],
  gray: [90, 39],
  grey: [90, 39],
});
inspect.styles = ObjectAssign({ __proto__: null }, {
  special: 'cyan',
  number: 'yellow',
  bigint: 'yellow',
  boolean: 'yellow',
  undefined: 'grey',
  null: 'bold',
  string: 'green',
  symbol: 'green',
  date: 'magenta',
  regexp: 'red',
  module: 'underline',
});

// The built-in classes, whose toString %s does not call.
let builtInClasses;
function hasBuiltInToString(value) {
  const proxy = proxyParts(value, false);
  if (proxy !== undefined) {
    if (proxy === null) return true;
    value = proxy;
  }
  if (typeof value.toString !== 'function') return true;
  if (ObjectPrototypeHasOwnProperty(value, 'toString')) return false;
  let holder = value;
  do {
    holder = ObjectGetPrototypeOf(holder);
  } while (!ObjectPrototypeHasOwnProperty(holder, 'toString'));
  const descriptor = ObjectGetOwnPropertyDescriptor(holder, 'constructor');
  if (builtInClasses === undefined) {
    builtInClasses = new GuardedSet();
    const names = ObjectGetOwnPropertyNames(intrinsics);
    for (let i = 0; i < names.length; i++) {
      if (RegExpPrototypeTest(/^[A-Z][a-zA-Z0-9]+$/, names[i])) builtInClasses.add(names[i]);
    }
  }
  return descriptor !== undefined && typeof descriptor.value === 'function' &&
         builtInClasses.has(descriptor.value.name);
}

function tryStringify(value) {
  try {
    return JSONStringify(value);
  } catch (error) {
    // The engine says "cyclic object value".
    if (error?.name === 'TypeError' &&
        RegExpPrototypeTest(/cyclic|circular/, `${error.message}`)) {
      return '[Circular]';
    }
    throw error;
  }
}

function formatWithOptionsInternal(inspectOptions, args) {
  const first = args[0];
  let a = 0;
  let text = '';
  let join = '';
  if (typeof first === 'string') {
    if (args.length === 1) return first;
    let lastPos = 0;
    for (let i = 0; i < first.length - 1; i++) {
      if (StringPrototypeCharCodeAt(first, i) !== 37) continue;  // '%'
      const next = StringPrototypeCharCodeAt(first, ++i);
      if (a + 1 !== args.length) {
        let piece;
        switch (next) {
          case 115: {  // 's'
            const arg = args[++a];
            if (typeof arg === 'number') piece = formatNumber(stylizeNoColor, arg);
            else if (typeof arg === 'bigint') piece = formatBigInt(stylizeNoColor, arg);
            else if (typeof arg !== 'object' || arg === null || !hasBuiltInToString(arg)) piece = String(arg);
            else piece = inspect(arg, { ...inspectOptions, depth: 0, colors: false, compact: 3 });
            break;
          }
          case 106:  // 'j'
            piece = tryStringify(args[++a]);
            break;
          case 100: {  // 'd'
            const arg = args[++a];
            if (typeof arg === 'bigint') piece = formatBigInt(stylizeNoColor, arg);
            else if (typeof arg === 'symbol') piece = 'NaN';
            else piece = formatNumber(stylizeNoColor, Number(arg));
            break;
          }
          case 79:  // 'O'
            piece = inspect(args[++a], inspectOptions);
            break;
          case 111:  // 'o'
            piece = inspect(args[++a], { ...inspectOptions, showHidden: true, showProxy: true,
                                         depth: 4 });
            break;
          case 105: {  // 'i'
            const arg = args[++a];
            if (typeof arg === 'bigint') piece = formatBigInt(stylizeNoColor, arg);
            else if (typeof arg === 'symbol') piece = 'NaN';
            else piece = formatNumber(stylizeNoColor, NumberParseInt(arg));
            break;
          }
          case 102: {  // 'f'
            const arg = args[++a];
            piece = typeof arg === 'symbol' ? 'NaN' :
              formatNumber(stylizeNoColor, NumberParseFloat(arg));
            break;
          }
          case 99:  // 'c': CSS, which a terminal does not show
            a++;
            piece = '';
            break;
          case 37:  // '%'
            text += StringPrototypeSlice(first, lastPos, i);
            lastPos = i + 1;
            continue;
          default:
            continue;
        }
        if (lastPos !== i - 1) text += StringPrototypeSlice(first, lastPos, i - 1);
        text += piece;
        lastPos = i + 1;
      } else if (next === 37) {
        text += StringPrototypeSlice(first, lastPos, i);
        lastPos = i + 1;
      }
    }
    if (lastPos !== 0) {
      a++;
      join = ' ';
      if (lastPos < first.length) text += StringPrototypeSlice(first, lastPos);
    }
  }
  while (a < args.length) {
    const value = args[a];
    text += join;
    text += typeof value !== 'string' ? inspect(value, inspectOptions) : value;
    join = ' ';
    a++;
  }
  return text;
}

function format(...args) {
  return formatWithOptionsInternal(undefined, args);
}

function formatWithOptions(inspectOptions, ...args) {
  if (typeof inspectOptions !== 'object' || inspectOptions === null) {
    throw new ERR_INVALID_ARG_TYPE('inspectOptions', 'object', inspectOptions);
  }
  return formatWithOptionsInternal(inspectOptions, args);
}

// formatList(options, args) is formatWithOptions over an array the caller
// already has, for fesk's own callers: no spread, nothing to check.
module.exports = { format, formatList: formatWithOptionsInternal, formatWithOptions, getStringWidth,
                   inspect, stripEscapeSequences };
