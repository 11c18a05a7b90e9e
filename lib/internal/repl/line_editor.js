'use strict';

// The line editor of the interactive prompt and of readline, on a terminal
// in raw mode: it takes the keys the terminal sends (text, control keys,
// escape sequences for cursor keys), keeps the line being typed and where
// the cursor is in it, redraws the prompt and the line after every change,
// and gives whole lines to its owner. Up and down walk the history of
// earlier lines.
//
// Keys: left/right (and Ctrl-B/F) move, Home/End (and Ctrl-A/E) jump,
// Alt-B/F move by words, Backspace and Delete delete, Ctrl-U/K cut to the
// start/end, Ctrl-W cuts the word before the cursor, Ctrl-L clears the
// screen, up/down (and Ctrl-P/N) go through the history, Enter gives the
// line, Ctrl-C and Ctrl-D go to the owner (Ctrl-D deletes under the cursor
// when the line is not empty).
//
// Easy to get wrong:
// - An escape sequence may arrive split over two reads: what is not whole
//   yet waits for the next read.
// - A line longer than the window wraps: the redraw moves up to the row
//   where the prompt starts, clears to the end of the screen, writes all
//   again and puts the cursor back on its row and column. When the text
//   ends exactly at the right edge the terminal has not moved to the next
//   row yet, so the editor moves there itself.
// - The cursor counts UTF-16 units in the line but columns on the screen:
//   a character outside the basic plane (two units) moves and deletes as
//   one, together with the combining marks that follow it; wide East Asian
//   characters and emoji take two columns, and one that does not fit at the
//   end of a row starts the next.

const { ArrayPrototypeIndexOf, ArrayPrototypePop, ArrayPrototypeSplice, ArrayPrototypeUnshift,
        RegExpPrototypeTest,
        StringPrototypeCharCodeAt, StringPrototypeSlice } = intrinsics;
const { getStringWidth, stripEscapeSequences } = require('internal/util/inspect');

const kHistorySize = 1000;

// The row and column where `text` leaves the cursor on a screen `width`
// columns wide. A wide character that does not fit at the end of a row
// goes to the next one, as terminals do.
function layout(text, width) {
  let row = 0;
  let column = 0;
  for (let i = 0; i < text.length; i++) {
    let end = i + 1;
    if (isPair(text, i)) end++;
    const columns = getStringWidth(StringPrototypeSlice(text, i, end));
    i = end - 1;
    if (column + columns > width) {
      row++;
      column = 0;
    }
    column += columns;
    if (column === width) {
      row++;
      column = 0;
    }
  }
  return { row, column };
}

function isPair(text, position) {
  const high = StringPrototypeCharCodeAt(text, position);
  const low = StringPrototypeCharCodeAt(text, position + 1);
  return high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF;
}

// Whether the character at `position` takes no column (a combining mark,
// a joiner): the cursor never stops in front of one.
function isZeroWidthAt(text, position) {
  if (position >= text.length || StringPrototypeCharCodeAt(text, position) < 0x300) return false;
  return getStringWidth(StringPrototypeSlice(text, position,
                                             position + (isPair(text, position) ? 2 : 1))) === 0;
}

const isWordChar = (ch) => RegExpPrototypeTest(/[\p{L}\p{N}_$]/u, ch);

class LineEditor {
  // `write(text)` puts text on the terminal; `width()` is the window's
  // columns; `onLine(line)`, `onInterrupt(line)` (Ctrl-C) and `onEnd()`
  // (Ctrl-D on an empty line) are the owner's. The history (newest first)
  // may be given, with its size and whether a line entered again leaves
  // its older copies; `onHistory(history)` hears of each change.
  constructor({ write, width, onLine, onInterrupt, onEnd, history = [],
                historySize = kHistorySize, removeHistoryDuplicates = false,
                onHistory = undefined }) {
    this.write = write;
    this.width = width;
    this.onLine = onLine;
    this.onInterrupt = onInterrupt;
    this.onEnd = onEnd;
    this.historySize = historySize;
    this.removeHistoryDuplicates = removeHistoryDuplicates;
    this.onHistory = onHistory;
    this.promptText = '';
    this.line = '';
    this.cursor = 0;
    // The row of the cursor below the prompt's first row, as last drawn.
    this.cursorRow = 0;
    this.history = history;
    this.historyIndex = -1;
    this.savedLine = '';
    this.pending = '';
    this.afterCarriageReturn = false;
    this.active = false;
  }

  // Starts a new line with `text` as its prompt.
  prompt(text) {
    this.promptText = text;
    this.line = '';
    this.cursor = 0;
    this.cursorRow = 0;
    this.historyIndex = -1;
    this.active = true;
    this.refresh();
  }

  // Takes the prompt and the line off the screen (before other output),
  // leaving the cursor at the start of the row where the prompt began.
  clear() {
    if (!this.active) return;
    let text = '';
    if (this.cursorRow > 0) text += `\x1b[${this.cursorRow}A`;
    this.write(`${text}\r\x1b[J`);
    this.cursorRow = 0;
  }

  addHistory(line) {
    if (line === '' || this.historySize === 0 || this.history[0] === line) return;
    if (this.removeHistoryDuplicates) {
      const at = ArrayPrototypeIndexOf(this.history, line);
      if (at !== -1) ArrayPrototypeSplice(this.history, at, 1);
    }
    ArrayPrototypeUnshift(this.history, line);
    while (this.history.length > this.historySize) ArrayPrototypePop(this.history);
    if (this.onHistory !== undefined) this.onHistory(this.history);
  }

  refresh() {
    const width = this.width() || 80;
    const before = this.cursorRow > 0 ? `\x1b[${this.cursorRow}A` : '';
    const prompt = stripEscapeSequences(this.promptText);
    const end = layout(prompt + this.line, width);
    const cursor = layout(prompt + StringPrototypeSlice(this.line, 0, this.cursor), width);
    let text = `${before}\r\x1b[J${this.promptText}${this.line}`;
    // Text ending at the right edge: go to the next row now.
    if (end.row > 0 && end.column === 0) text += '\r\n';
    if (end.row > cursor.row) text += `\x1b[${end.row - cursor.row}A`;
    text += '\r';
    if (cursor.column > 0) text += `\x1b[${cursor.column}C`;
    this.write(text);
    this.cursorRow = cursor.row;
  }

  // Takes what the terminal sent (decoded text).
  feed(text) {
    const input = this.pending + text;
    this.pending = '';
    let i = 0;
    while (i < input.length) {
      const ch = input[i];
      const code = StringPrototypeCharCodeAt(input, i);
      if (code === 0x1b) {
        const used = this.escape(input, i);
        if (used === 0) {
          this.pending = StringPrototypeSlice(input, i);
          return;
        }
        i += used;
        continue;
      }
      if (code === 10 && this.afterCarriageReturn) {
        // The newline of a "\r\n" pair (pasted text).
        this.afterCarriageReturn = false;
        i++;
        continue;
      }
      this.afterCarriageReturn = false;
      if (code < 0x20 || code === 0x7f) {
        this.control(code);
        i++;
        continue;
      }
      // A run of ordinary characters goes in at once (pasted text).
      let end = i + 1;
      while (end < input.length) {
        const next = StringPrototypeCharCodeAt(input, end);
        if (next < 0x20 || next === 0x7f) break;
        end++;
      }
      this.insert(StringPrototypeSlice(input, i, end));
      i = end;
    }
  }

  // An escape sequence at input[i]: how many units it takes, 0 if it is
  // not whole yet.
  escape(input, i) {
    if (i + 1 >= input.length) return 0;
    const kind = input[i + 1];
    if (kind !== '[' && kind !== 'O') {
      // Alt with a key.
      if (kind === 'b' || kind === 'B') this.moveTo(this.wordStart());
      else if (kind === 'f' || kind === 'F') this.moveTo(this.wordEnd());
      else if (kind === '\x7f' || kind === '\b') this.cutTo(this.wordStart());
      return 2;
    }
    // Parameter and intermediate bytes, then one final byte.
    let j = i + 2;
    while (j < input.length && RegExpPrototypeTest(/[\x20-\x3f]/, input[j])) j++;
    if (j >= input.length) return 0;
    const sequence = StringPrototypeSlice(input, i + 2, j + 1);
    switch (sequence) {
      case 'A': this.historyMove(1); break;
      case 'B': this.historyMove(-1); break;
      case 'C': this.moveTo(this.nextPosition()); break;
      case 'D': this.moveTo(this.previousPosition()); break;
      case 'H': case '1~': case '7~': this.moveTo(0); break;
      case 'F': case '4~': case '8~': this.moveTo(this.line.length); break;
      case '3~': this.deleteForward(); break;
      case '1;5C': case '1;3C': this.moveTo(this.wordEnd()); break;
      case '1;5D': case '1;3D': this.moveTo(this.wordStart()); break;
      default: break;  // Keys the editor does not use.
    }
    return j + 1 - i;
  }

  control(code) {
    switch (code) {
      case 13:  // Enter
        this.afterCarriageReturn = true;
        this.enter();
        break;
      case 10:
        this.enter();
        break;
      case 3:
        this.interrupt();
        break;
      case 4:
        if (this.line === '') {
          this.active = false;
          this.onEnd();
        } else {
          this.deleteForward();
        }
        break;
      case 1: this.moveTo(0); break;
      case 5: this.moveTo(this.line.length); break;
      case 2: this.moveTo(this.previousPosition()); break;
      case 6: this.moveTo(this.nextPosition()); break;
      case 8: case 0x7f: this.cutTo(this.previousPosition()); break;
      case 11:
        this.line = StringPrototypeSlice(this.line, 0, this.cursor);
        this.refresh();
        break;
      case 21: this.cutTo(0); break;
      case 23: this.cutTo(this.wordStart()); break;
      case 12:
        this.write('\x1b[H\x1b[2J');
        this.cursorRow = 0;
        this.refresh();
        break;
      case 16: this.historyMove(1); break;
      case 14: this.historyMove(-1); break;
      default: break;  // Tab and other keys do nothing.
    }
  }

  enter() {
    const line = this.line;
    // The cursor goes below the whole line before the owner writes.
    this.cursor = line.length;
    this.refresh();
    this.write('\r\n');
    this.active = false;
    this.cursorRow = 0;
    this.addHistory(line);
    this.onLine(line);
  }

  interrupt() {
    const line = this.line;
    this.cursor = line.length;
    this.refresh();
    this.write('\r\n');
    this.active = false;
    this.cursorRow = 0;
    this.onInterrupt(line);
  }

  insert(text) {
    this.line = StringPrototypeSlice(this.line, 0, this.cursor) + text +
                StringPrototypeSlice(this.line, this.cursor);
    this.cursor += text.length;
    this.refresh();
  }

  moveTo(position) {
    if (position === this.cursor) return;
    this.cursor = position;
    this.refresh();
  }

  // Deletes from `position` (before the cursor) to the cursor.
  cutTo(position) {
    if (position >= this.cursor) return;
    this.line = StringPrototypeSlice(this.line, 0, position) +
                StringPrototypeSlice(this.line, this.cursor);
    this.cursor = position;
    this.refresh();
  }

  deleteForward() {
    if (this.cursor >= this.line.length) return;
    const end = this.nextPosition();
    this.line = StringPrototypeSlice(this.line, 0, this.cursor) +
                StringPrototypeSlice(this.line, end);
    this.refresh();
  }

  // A character with the marks that follow it moves and deletes as one.
  previousPosition() {
    const line = this.line;
    let i = this.cursor;
    do {
      if (i === 0) return 0;
      i = i >= 2 && isPair(line, i - 2) ? i - 2 : i - 1;
    } while (isZeroWidthAt(line, i));
    return i;
  }

  nextPosition() {
    const line = this.line;
    let i = this.cursor;
    if (i >= line.length) return line.length;
    do i += isPair(line, i) ? 2 : 1;
    while (isZeroWidthAt(line, i));
    return i;
  }

  wordStart() {
    let i = this.cursor;
    while (i > 0 && !isWordChar(this.line[i - 1])) i--;
    while (i > 0 && isWordChar(this.line[i - 1])) i--;
    return i;
  }

  wordEnd() {
    let i = this.cursor;
    while (i < this.line.length && !isWordChar(this.line[i])) i++;
    while (i < this.line.length && isWordChar(this.line[i])) i++;
    return i;
  }

  // Up (1) shows older lines, down (-1) newer ones, and past the newest
  // the line that was being typed.
  historyMove(step) {
    const index = this.historyIndex + step;
    if (index < -1 || index >= this.history.length) return;
    if (this.historyIndex === -1) this.savedLine = this.line;
    this.historyIndex = index;
    this.line = index === -1 ? this.savedLine : this.history[index];
    this.cursor = this.line.length;
    this.refresh();
  }
}

module.exports = { LineEditor };
