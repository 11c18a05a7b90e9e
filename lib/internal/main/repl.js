'use strict';

// The main script of the interactive prompt: a read-eval-print loop. On a
// terminal (standard input and output both terminals) the line is edited
// in raw mode by the line editor (cursor keys, history); otherwise lines
// are read from standard input as they come. Each input runs as a script
// of the global scope, named REPL1, REPL2, ..., so its declarations stay
// for the later ones; its value is printed with inspect. An error is
// printed as "Uncaught ..." and the loop goes on; so is an error that
// reaches the top of the event loop while the prompt runs (the prompt
// listens for uncaughtException). The prompt, the values and the errors
// all go to standard output, in the order they happen. Dot commands:
// .break drops an unfinished input, .exit leaves, .help lists them.
//
// Without a terminal the loop ends at the end of standard input; callbacks
// still pending then run to their end, without further prompts. On a
// terminal, Ctrl-D on an empty line or .exit ends the process, and so does
// a second Ctrl-C on an empty line; the terminal gets its mode back.
//
// Easy to get wrong: an input is incomplete, and the prompt asks for more
// with "... ", only when compiling it fails at its very end (an open brace,
// bracket, template or comment); a syntax error before the end is an error
// at once, so a mistyped line never leaves the prompt waiting. Input that
// starts with "{" is first tried as an object literal in parentheses, as
// people who type {a: 1} expect an object. A line starting with a dot is a
// command only when it is not a number (".5 + 1" is an expression).
// Standard input is read with the file-system module's callback form, so
// timers and other callbacks run while the prompt waits for input; bytes
// are cut into lines at newline bytes, which never occur inside a UTF-8
// sequence, and only whole lines are decoded. While an input runs, the
// terminal stays in raw mode: Ctrl-C does not stop a script that never
// returns.

const { ArrayPrototypeFilter, ArrayPrototypeJoin, NumberIsNaN, NumberParseFloat, ReflectApply,
        RegExpPrototypeTest,
        StringPrototypeEndsWith, StringPrototypeIncludes, StringPrototypeSlice,
        StringPrototypeSplit, StringPrototypeStartsWith, StringPrototypeTrim,
        StringPrototypeTrimEnd, SyntaxError, TypedArrayPrototypeSet,
        TypedArrayPrototypeSubarray, Uint8Array } = intrinsics;
const { checkScript, writeStdout } = internalBinding('startup');
const { CompiledScript } = internalBinding('script_contexts');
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

const kHelp = ArrayPrototypeJoin([
  '.break    Drop the unfinished input (also Ctrl-C)',
  '.exit     Leave the prompt (also Ctrl-D on an empty line)',
  '.help     Show these commands',
  '',
  'Keys: left, right, Home, End and Ctrl-A/E move; Backspace, Delete, Ctrl-U/K/W delete;',
  'up and down go through the earlier lines; Ctrl-L clears the screen.',
  '',
], '\n');

let exitPrompt = () => process.exit();

// The prompt after a dot command, or undefined when `line` is not one.
function dotCommand(line) {
  const text = StringPrototypeTrim(line);
  if (!StringPrototypeStartsWith(text, '.') || StringPrototypeStartsWith(text, '..') ||
      !NumberIsNaN(NumberParseFloat(text))) {
    return undefined;
  }
  const name = StringPrototypeSplit(text, ' ')[0];
  switch (name) {
    case '.break':
      pendingText = '';
      return kPrompt;
    case '.exit':
      exitPrompt();
      return undefined;
    case '.help':
      writeStdout(kHelp);
      break;
    default:
      writeStdout(`Invalid command: ${name} (.help lists the commands)\n`);
  }
  return pendingText === '' ? kPrompt : kMorePrompt;
}

function evaluateLine(line) {
  const command = dotCommand(line);
  if (command !== undefined) return command;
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
    // A compiled script, so that import() in the input resolves from the
    // working folder.
    const result = new CompiledScript(script, name).runInThisContext(-1, false, false, false);
    writeStdout(`${inspect(result)}\n`);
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

// The prompt on a terminal: keys from standard input in raw mode, through
// the line editor.
function startTerminal() {
  const { LineEditor } = require('internal/repl/line_editor');
  const stdin = process.stdin;
  const stdout = process.stdout;
  // A Ctrl-C on an empty line asks for a second one to leave.
  let interrupted = false;
  const editor = new LineEditor({
    write: writeStdout,
    width: () => stdout.columns,
    onLine(line) {
      interrupted = false;
      const next = evaluateLine(line);
      if (next !== undefined) editor.prompt(next);
    },
    onInterrupt(line) {
      if (line === '' && pendingText === '') {
        if (interrupted) {
          exitPrompt();
          return;
        }
        interrupted = true;
        writeStdout('(To leave, press Ctrl-C again or Ctrl-D, or type .exit)\n');
      } else {
        interrupted = false;
        pendingText = '';
      }
      editor.prompt(kPrompt);
    },
    onEnd() {
      writeStdout('\n');
      exitPrompt();
    },
  });
  exitPrompt = () => {
    stdin.setRawMode(false);
    process.exit();
  };
  process.on('uncaughtException', (error) => {
    editor.clear();
    printThrown(error);
    if (editor.active) editor.refresh();
  });
  stdin.setRawMode(true);
  stdin.setEncoding('utf8');
  stdin.on('data', (text) => editor.feed(text));
  stdin.on('end', () => exitPrompt());
  editor.prompt(kPrompt);
}

markBootstrapComplete();
setupGlobalModule('[repl]');
const { isatty } = require('tty');
if (isatty(0) && isatty(1)) {
  startTerminal();
} else {
  process.on('uncaughtException', (error) => {
    printThrown(error);
    if (!inputEnded) writeStdout(pendingText === '' ? kPrompt : kMorePrompt);
  });
  writeStdout(kPrompt);
  readMore();
}
