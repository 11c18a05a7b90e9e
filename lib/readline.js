'use strict';

// readline: lines from a readable stream (createInterface and its
// Interface, internal/readline/interface), and what it does to a terminal
// (cursorTo, moveCursor, clearLine, clearScreenDown, emitKeypressEvents).
// The promise forms are in readline/promises.

const { Interface } = require('internal/readline/interface');
const { clearLine, clearScreenDown, cursorTo, emitKeypressEvents, moveCursor } =
  require('internal/readline/terminal');

function createInterface(input, output = undefined, completer = undefined,
                         terminal = undefined) {
  return new Interface(input, output, completer, terminal);
}

let promises;

module.exports = {
  Interface, clearLine, clearScreenDown, createInterface, cursorTo, emitKeypressEvents,
  moveCursor,
  get promises() {
    promises ??= require('readline/promises');
    return promises;
  },
};
