'use strict';

// The assertion module: checks that throw an AssertionError (code
// ERR_ASSERTION, with actual, expected and operator) when they fail.
//
// A check given a message uses it; given an Error as the message, it throws
// that error instead. Without one, the message shows the values through
// inspect: the deep checks list the actual value's lines after "+" and the
// expected value's after "-". assert.ok cannot show the expression that
// failed (the source is not read back); its message shows the value.
//
// throws/rejects take as `expected` an error class (instanceof), a RegExp
// (tested against the error's text), a validation function (must return
// true), or an object whose every property the error must have, deep-
// strictly equal (RegExp values are tested against string properties).
// assert.strict is the same module with the strict checks under the loose
// names.

const { ArrayPrototypeJoin, ArrayPrototypeMap, ArrayPrototypePush, Error, ObjectAssign,
        ObjectIs, ObjectKeys, ObjectPrototypeIsPrototypeOf, ReflectApply, RegExpPrototypeExec,
        String, StringPrototypeSplit, Symbol } = intrinsics;
const { inspect } = require('internal/util/inspect');
const { isDeepEqual, isDeepStrictEqual } = require('internal/util/comparisons');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_RETURN_VALUE, ERR_MISSING_ARGS },
        markCoded } = require('internal/errors');
const types = internalBinding('types');

const show = (value) => inspect(value, { depth: 1000, compact: false, sorted: true,
                                         getters: true, breakLength: Infinity });

const kOperatorText = {
  __proto__: null,
  strictEqual: 'Expected values to be strictly equal:',
  deepStrictEqual: 'Expected values to be strictly deep-equal:',
  deepEqual: 'Expected values to be loosely deep-equal:',
  notStrictEqual: 'Expected "actual" to be strictly unequal to:',
  notDeepStrictEqual: 'Expected "actual" not to be strictly deep-equal to:',
  notDeepEqual: 'Expected "actual" not to be loosely deep-equal to:',
};

function generatedMessage(actual, expected, operator) {
  switch (operator) {
    case '==':
    case '!=':
      return `${inspect(actual)} ${operator} ${inspect(expected)}`;
    case 'strictEqual':
      if (typeof actual !== 'object' && typeof expected !== 'object') {
        return `${kOperatorText[operator]}\n\n${inspect(actual)} !== ${inspect(expected)}\n`;
      }
      // Objects fall through to the line-by-line form.
    case 'deepStrictEqual':
    case 'deepEqual': {
      const prefix = (value, sign) =>
        ArrayPrototypeJoin(ArrayPrototypeMap(StringPrototypeSplit(show(value), '\n'),
                                             (line) => `${sign} ${line}`), '\n');
      return `${kOperatorText[operator]}\n+ actual - expected\n\n${prefix(actual, '+')}\n` +
             `${prefix(expected, '-')}`;
    }
    default:
      return `${kOperatorText[operator] ?? `Failed: ${operator}`}\n\n${show(expected)}\n`;
  }
}

class AssertionError extends Error {
  constructor(options) {
    if (typeof options !== 'object' || options === null) {
      throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
    }
    const { message, actual, expected, operator } = options;
    super(message !== undefined ? String(message) : generatedMessage(actual, expected, operator));
    this.generatedMessage = message === undefined;
    this.code = 'ERR_ASSERTION';
    this.actual = actual;
    this.expected = expected;
    this.operator = operator;
    markCoded(this, 'assert');
  }
}
AssertionError.prototype.name = 'AssertionError';

function fail(message = 'Failed') {
  if (message instanceof Error) throw message;
  throw new AssertionError({ message, operator: 'fail' });
}

// Throws what a failed check throws: the message when it is an Error, an
// AssertionError otherwise.
function report(actual, expected, operator, message) {
  if (message instanceof Error) throw message;
  throw new AssertionError({ actual, expected, operator, message });
}

function ok(...args) {
  if (args.length === 0) {
    throw new AssertionError({ message: 'No value argument passed to `assert.ok()`',
                               actual: undefined, expected: true, operator: '==' });
  }
  const value = args[0];
  const message = args[1];
  if (!value) {
    if (message instanceof Error) throw message;
    throw new AssertionError({
      actual: value, expected: true, operator: '==',
      message: message ?? `The expression evaluated to a falsy value: ${inspect(value)}`,
    });
  }
}

function requireTwo(count) {
  if (count < 2) throw new ERR_MISSING_ARGS('actual', 'expected');
}

// eslint-disable-next-line eqeqeq
const looseEqual = (a, b) => a == b || (a !== a && b !== b);

// A two-value check named `name`: fails unless `passes(actual, expected)`.
function comparison(name, operator, passes) {
  const holder = {
    [name](actual, expected, message) {
      requireTwo(arguments.length);
      if (!passes(actual, expected)) report(actual, expected, operator, message);
    },
  };
  return holder[name];
}

const equal = comparison('equal', '==', looseEqual);
const notEqual = comparison('notEqual', '!=', (a, b) => !looseEqual(a, b));
const strictEqual = comparison('strictEqual', 'strictEqual', ObjectIs);
const notStrictEqual = comparison('notStrictEqual', 'notStrictEqual', (a, b) => !ObjectIs(a, b));
const deepEqual = comparison('deepEqual', 'deepEqual', isDeepEqual);
const notDeepEqual = comparison('notDeepEqual', 'notDeepEqual', (a, b) => !isDeepEqual(a, b));
const deepStrictEqual = comparison('deepStrictEqual', 'deepStrictEqual', isDeepStrictEqual);
const notDeepStrictEqual = comparison('notDeepStrictEqual', 'notDeepStrictEqual',
                                      (a, b) => !isDeepStrictEqual(a, b));

// match and doesNotMatch: `string` must be a string that the RegExp does
// (or does not) match.
function checkMatch(string, regexp, message, wanted, operator) {
  if (!types.isRegExp(regexp)) throw new ERR_INVALID_ARG_TYPE('regexp', 'RegExp', regexp);
  if (typeof string === 'string' && (RegExpPrototypeExec(regexp, string) !== null) === wanted) {
    return;
  }
  if (message instanceof Error) throw message;
  throw new AssertionError({
    actual: string, expected: regexp, operator,
    message: message ?? (typeof string !== 'string' ?
      `The "string" argument must be of type string. Received type ${typeof string} ` +
      `(${inspect(string)})` :
      `The input ${wanted ? 'did not match' : 'was expected to not match'} the regular ` +
      `expression ${inspect(regexp)}. Input:\n\n${inspect(string)}\n`),
  });
}

const match = (string, regexp, message) => checkMatch(string, regexp, message, true, 'match');
const doesNotMatch = (string, regexp, message) =>
  checkMatch(string, regexp, message, false, 'doesNotMatch');

// For error-first callbacks: passes on null or undefined and throws an
// AssertionError for anything else, naming the value's message and keeping
// the value itself as `actual` and `origin`.
function ifError(value) {
  if (value === null || value === undefined) return;
  let message = 'ifError got unwanted exception: ';
  if (typeof value === 'object' && typeof value.message === 'string') {
    message += value.message.length === 0 && value.constructor ?
      value.constructor.name : value.message;
  } else {
    message += inspect(value);
  }
  const error = new AssertionError({ actual: value, expected: null, operator: 'ifError',
                                     message });
  error.origin = value;
  throw error;
}

const isErrorClass = (fn) => fn === Error || ObjectPrototypeIsPrototypeOf(Error, fn);

// Whether the thrown value meets `expected`; throws the AssertionError (or
// the validator's own error) when it does not.
function checkError(actual, expected, message, operator) {
  if (types.isRegExp(expected)) {
    const text = String(actual);
    if (RegExpPrototypeExec(expected, text) !== null) return;
    report(actual, expected, operator, message ??
      `The input did not match the regular expression ${inspect(expected)}. ` +
      `Input:\n\n${inspect(text)}\n`);
  }
  if (typeof expected === 'function') {
    if (expected.prototype !== undefined && actual instanceof expected) return;
    if (isErrorClass(expected)) {
      const received = actual?.constructor?.name ?? inspect(actual);
      report(actual, expected, operator, message ??
        `The error is expected to be an instance of "${expected.name}". ` +
        `Received "${received}"`);
    }
    const result = expected(actual);
    if (result !== true) {
      report(actual, expected, operator, message ??
        `The ${expected.name ? `"${expected.name}" ` : ''}validation function is expected ` +
        `to return "true". Received ${inspect(result)}`);
    }
    return;
  }
  if (typeof expected !== 'object' || expected === null) {
    throw new ERR_INVALID_ARG_TYPE('error', ['Function', 'RegExp', 'Object'], expected);
  }
  if (typeof actual !== 'object' || actual === null) {
    report(actual, expected, operator, message ??
      `The error is expected to be an object. Received ${inspect(actual)}`);
  }
  const keys = ObjectKeys(expected);
  // The name and message of an error are not enumerable, so they are
  // named here.
  if (expected instanceof Error) ArrayPrototypePush(keys, 'name', 'message');
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i];
    const want = expected[key];
    const have = actual[key];
    if (types.isRegExp(want) && typeof have === 'string') {
      if (RegExpPrototypeExec(want, have) !== null) continue;
    } else if (isDeepStrictEqual(have, want)) {
      continue;
    }
    if (message instanceof Error) throw message;
    throw new AssertionError({
      actual, expected, operator,
      message: message ?? `${kOperatorText.deepStrictEqual}\n+ actual - expected\n\n` +
        `Comparison of property "${key}":\n+ ${inspect(have)}\n- ${inspect(want)}`,
    });
  }
}

// throws(fn[, expected][, message]): a string in place of `expected` is
// the message.
function splitExpected(expected, message) {
  if (typeof expected === 'string') return [undefined, expected];
  return [expected, message];
}

const kNothing = Symbol('nothing thrown');

function missingText(kind, expected, message) {
  let text = `Missing expected ${kind}`;
  if (typeof expected === 'function' && expected.name) text += ` (${expected.name})`;
  return text + (message ? `: ${message}` : '.');
}

function unwantedText(kind, actual, message) {
  const detail = actual && actual.message !== undefined ? actual.message : inspect(actual);
  return `Got unwanted ${kind}${message ? `: ${message}` : '.'}\nActual message: "${detail}"`;
}

function throws(fn, ...rest) {
  if (typeof fn !== 'function') throw new ERR_INVALID_ARG_TYPE('fn', 'Function', fn);
  const { 0: expected, 1: message } = splitExpected(rest[0], rest[1]);
  let actual = kNothing;
  try {
    fn();
  } catch (error) {
    actual = error;
  }
  if (actual === kNothing) {
    report(undefined, expected, 'throws', missingText('exception', expected, message));
  }
  if (expected !== undefined) checkError(actual, expected, message, 'throws');
}

// An error that does not meet `expected` passes through as it is.
function meets(actual, expected) {
  if (expected === undefined) return true;
  if (types.isRegExp(expected)) return RegExpPrototypeExec(expected, String(actual)) !== null;
  if (typeof expected === 'function') {
    if (expected.prototype !== undefined && actual instanceof expected) return true;
    if (isErrorClass(expected)) return false;
    return expected(actual) === true;
  }
  throw new ERR_INVALID_ARG_TYPE('expected', ['Function', 'RegExp'], expected);
}

function doesNotThrow(fn, ...rest) {
  if (typeof fn !== 'function') throw new ERR_INVALID_ARG_TYPE('fn', 'Function', fn);
  const { 0: expected, 1: message } = splitExpected(rest[0], rest[1]);
  try {
    fn();
  } catch (error) {
    if (!meets(error, expected)) throw error;
    report(error, expected, 'doesNotThrow', unwantedText('exception', error, message));
  }
}

async function settle(promiseOrFn) {
  let promise = promiseOrFn;
  if (typeof promiseOrFn === 'function') {
    promise = promiseOrFn();
    if (typeof promise?.then !== 'function') {
      throw new ERR_INVALID_RETURN_VALUE('instance of Promise', 'promiseFn', promise);
    }
  } else if (typeof promiseOrFn?.then !== 'function') {
    throw new ERR_INVALID_ARG_TYPE('promiseFn', ['Function', 'Promise'], promiseOrFn);
  }
  try {
    await promise;
  } catch (error) {
    return error;
  }
  return kNothing;
}

async function rejects(promiseOrFn, ...rest) {
  const { 0: expected, 1: message } = splitExpected(rest[0], rest[1]);
  const actual = await settle(promiseOrFn);
  if (actual === kNothing) {
    report(undefined, expected, 'rejects', missingText('rejection', expected, message));
  }
  if (expected !== undefined) checkError(actual, expected, message, 'rejects');
}

async function doesNotReject(promiseOrFn, ...rest) {
  const { 0: expected, 1: message } = splitExpected(rest[0], rest[1]);
  const actual = await settle(promiseOrFn);
  if (actual === kNothing) return;
  if (!meets(actual, expected)) throw actual;
  report(actual, expected, 'doesNotReject', unwantedText('rejection', actual, message));
}

// The arguments go on as they are, by ReflectApply: a program may have
// replaced the array iterator that spreading them would run.
const assert = function assert(...args) {
  ReflectApply(ok, undefined, args);
};

ObjectAssign(assert, {
  AssertionError, deepEqual, deepStrictEqual, doesNotMatch, doesNotReject, doesNotThrow, equal,
  fail, ifError, match, notDeepEqual, notDeepStrictEqual, notEqual, notStrictEqual, ok, rejects,
  strictEqual, throws,
});

const strict = function strict(...args) {
  ReflectApply(ok, undefined, args);
};
ObjectAssign(strict, assert, {
  equal: strictEqual,
  notEqual: notStrictEqual,
  deepEqual: deepStrictEqual,
  notDeepEqual: notDeepStrictEqual,
});
assert.strict = strict;
strict.strict = strict;

module.exports = assert;
