'use strict';

// The main script of the interactive prompt: a line-based read-eval-print
// loop over standard input (raw terminal editing needs a terminal handle,
// which this build does not have). Each input runs as a script of the
// global scope, named REPL1, REPL2, ..., so its declarations stay for the
// later ones; its value is printed with inspect. An error is printed as
// "Uncaught ..." and the loop goes on; so is an error that reaches the top
// of the event loop while the prompt runs (the prompt listens for
// uncaughtException). The prompt, the values and the errors all go to
// standard output, in the order they happen. The loop ends at the end of
// standard input; callbacks still pending then run to their end, without
// further prompts.
//
// Easy to get wrong: an input is incomplete, and the prompt asks for more
// with "... ", only when compiling it fails at its very end (an open brace,
// bracket, template or comment); a syntax error before the end is an error
// at once, so a mistyped line never leaves the prompt waiting. Input that
// starts with "{" is first tried as an object literal in parentheses, as
// people who type {a: 1} expect an object. Standard input is read with the
// file-system module's callback form, so timers and other callbacks run
// while the prompt waits for input; bytes are cut into lines at newline bytes, which never
// occur inside a UTF-8 sequence, and only whole lines are decoded.

const { ArrayPrototypeFilter, ArrayPrototypeJoin, ReflectApply, RegExpPrototypeTest,
        StringPrototypeEndsWith, StringPrototypeIncludes, StringPrototypeSlice,
        StringPrototypeSplit, StringPrototypeStartsWith, StringPrototypeTrim,
        StringPrototypeTrimEnd, SyntaxError, TypedArrayPrototypeSet,
        TypedArrayPrototypeSubarray, Uint8Array } = intrinsics;
const { checkScript, runScript, writeStdout } = internalBinding('startup');
const { utf8Slice } = internalBinding('buffer');
const { inspect } = require('internal/util/inspect');
const { setupGlobalModule } = require('internal/modules/cjs');
const errors = require('internal/errors');
const fs = require('fs');

const kPrompt = '> ';
const kMorePrompt = '... ';
const kChunkSize = 65536;

let inputCount = 0;
let inputEnded = false;
let pendingText = '';      // the lines of an incomplete input so far
let pendingBytes = new Uint8Array(0);  // the start of a line not yet ended

// The stack text of an error without the frames of fesk's own scripts.
function describeThrown(value) {
  if (!errors.isErrorLike(value) || typeof value.stack !== 'string') return inspect(value);
  const lines = StringPrototypeSplit(value.stack, '\n');
  return ArrayPrototypeJoin(ArrayPrototypeFilter(lines, (line) =>
    !(StringPrototypeStartsWith(StringPrototypeTrim(line), 'at ') &&
      StringPrototypeIncludes(line, 'fesk:'))), '\n');
}

function printThrown(value) {
  writeStdout(`Uncaught ${describeThrown(value)}\n`);
}

// Whether `error`, thrown by compiling `text`, says that the text ended too
// early: the engine places such errors at the end of the text.
function endsTooEarly(error, text) {
  if (!(error instanceof SyntaxError) || typeof error.lineNumber !== 'number') return false;
  const lines = StringPrototypeSplit(StringPrototypeTrimEnd(text), '\n');
  if (error.lineNumber > lines.length) return true;
  return error.lineNumber === lines.length &&
         error.columnNumber >= lines[lines.length - 1].length;
}

// The script to run for `text`, or undefined when more lines are needed.
// A syntax error is thrown.
function scriptFor(text, name) {
  if (StringPrototypeStartsWith(text, '{') && !StringPrototypeEndsWith(text, ';')) {
    const asExpression = `(${text}\n)`;
    try {
      checkScript(asExpression, name);
      return asExpression;
    } catch {
      // Not an object literal: a block.
    }
  }
  try {
    checkScript(text, name);
  } catch (error) {
    if (endsTooEarly(error, text)) return undefined;
    throw error;
  }
  return text;
}

function evaluateLine(line) {
  const text = pendingText === '' ? line : `${pendingText}\n${line}`;
  if (RegExpPrototypeTest(/^\s*$/, text)) {
    pendingText = '';
    return kPrompt;
  }
  const name = `REPL${++inputCount}`;
  let script;
  try {
    script = scriptFor(text, name);
  } catch (error) {
    pendingText = '';
    printThrown(error);
    return kPrompt;
  }
  if (script === undefined) {
    pendingText = text;
    inputCount--;
    return kMorePrompt;
  }
  pendingText = '';
  try {
    writeStdout(`${inspect(runScript(script, name))}\n`);
  } catch (error) {
    printThrown(error);
  }
  return kPrompt;
}

// Evaluates every whole line of `bytes` (after what is left of the last
// read) and keeps the rest.
function takeBytes(bytes) {
  const all = new Uint8Array(pendingBytes.length + bytes.length);
  TypedArrayPrototypeSet(all, pendingBytes, 0);
  TypedArrayPrototypeSet(all, bytes, pendingBytes.length);
  let start = 0;
  for (let i = 0; i < all.length; i++) {
    if (all[i] !== 10) continue;
    let line = ReflectApply(utf8Slice, all, [start, i]);
    if (StringPrototypeEndsWith(line, '\r')) line = StringPrototypeSlice(line, 0, -1);
    start = i + 1;
    writeStdout(evaluateLine(line));
  }
  pendingBytes = TypedArrayPrototypeSubarray(all, start);
}

function readMore() {
  const chunk = new Uint8Array(kChunkSize);
  fs.read(0, chunk, 0, kChunkSize, null, (error, count) => {
    if (error) {
      writeStdout(`\nCannot read standard input: ${error.message}\n`);
      return;
    }
    if (count === 0) {
      // The end of input ends a last line that has no newline.
      if (pendingBytes.length > 0) takeBytes(new Uint8Array([10]));
      writeStdout('\n');
      inputEnded = true;
      return;
    }
    takeBytes(TypedArrayPrototypeSubarray(chunk, 0, count));
    readMore();
  });
}

markBootstrapComplete();
setupGlobalModule('[repl]');
process.on('uncaughtException', (error) => {
  printThrown(error);
  if (!inputEnded) writeStdout(pendingText === '' ? kPrompt : kMorePrompt);
});
writeStdout(kPrompt);
readMore();
