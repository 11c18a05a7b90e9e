'use strict';

// The terminal module: isatty, and the read and write streams of a
// terminal, sockets over the native terminal handle. A ReadStream can be
// put in raw mode (keys arrive one by one, unechoed); a WriteStream knows
// the window size, says 'resize' when it changes, and how many colours the
// terminal takes.
//
// Easy to get wrong:
//  - Writes to a terminal are made blocking, as the standard streams'
//    writes to pipes and files are: output a program wrote before it exits
//    or crashes is on the screen, in order.
//  - A terminal a program leaves in raw mode is put back as fesk found it
//    when the process ends, whichever way it ends (native exit code does
//    that); setRawMode(false) restores it earlier.
//  - The colour depth comes from the environment: NO_COLOR (set and not
//    empty) and TERM=dumb mean none; FORCE_COLOR wins over both.

const { Boolean, NumberIsInteger } = intrinsics;
const net = require('net');
const { TTY, isTTY } = internalBinding('tty_wrap');
const { codedError, codes: { ERR_INVALID_ARG_VALUE } } = require('internal/errors');
const { validateInteger, validateObject } = require('internal/validators');
const { errnoException } = require('internal/net');
const { getColorDepth, watchResize } = require('internal/tty');

function isatty(fd) {
  return NumberIsInteger(fd) && fd >= 0 && fd <= 2147483647 && isTTY(fd);
}

// A terminal handle over `fd`, or the coded error of a descriptor that is
// none.
function terminalHandle(fd) {
  if (!NumberIsInteger(fd) || fd < 0 || fd > 2147483647) {
    throw codedError('ERR_INVALID_FD', `"fd" must be a positive integer: ${fd}`);
  }
  const ctx = {};
  const handle = new TTY(fd, ctx);
  if (ctx.code !== undefined) {
    const error = codedError('ERR_TTY_INIT_FAILED',
                             `TTY initialization failed: ${ctx.syscall} returned ${ctx.code} ` +
                             `(${ctx.message})`);
    error.errno = ctx.errno;
    error.syscall = ctx.syscall;
    throw error;
  }
  return handle;
}

class ReadStream extends net.Socket {
  constructor(fd, options = {}) {
    validateObject(options, 'options');
    const handle = terminalHandle(fd);
    super({ readableHighWaterMark: 0, ...options, handle, manualStart: true, writable: false });
    this.fd = fd;
    this.isRaw = false;
    this.isTTY = true;
  }

  setRawMode(flag) {
    flag = Boolean(flag);
    const err = this._handle?.setRawMode(flag);
    if (err) {
      this.emit('error', errnoException(err, 'setRawMode'));
      return this;
    }
    this.isRaw = flag;
    return this;
  }
}

class WriteStream extends net.Socket {
  constructor(fd) {
    const handle = terminalHandle(fd);
    super({ readableHighWaterMark: 0, writableHighWaterMark: 0, handle, manualStart: true,
            readable: false });
    this.fd = fd;
    this.isTTY = true;
    this._handle.setBlocking(true);
    const size = [0, 0];
    const err = this._handle.getWindowSize(size);
    this.columns = err ? undefined : size[0];
    this.rows = err ? undefined : size[1];
    watchResize(this);
  }

  // Reads the window size again; says 'resize' when it changed.
  _refreshSize() {
    if (this._handle === null) return;
    const size = [0, 0];
    const err = this._handle.getWindowSize(size);
    if (err) {
      this.emit('error', errnoException(err, 'getWindowSize'));
      return;
    }
    if (this.columns === size[0] && this.rows === size[1]) return;
    this.columns = size[0];
    this.rows = size[1];
    this.emit('resize');
  }

  getWindowSize() {
    return [this.columns, this.rows];
  }

  getColorDepth(env) {
    if (env !== undefined) validateObject(env, 'env');
    return getColorDepth(env);
  }

  hasColors(count, env) {
    if (env === undefined && typeof count === 'object' && count !== null) {
      env = count;
      count = 16;
    } else if (count === undefined) {
      count = 16;
    }
    validateInteger(count, 'count', 2);
    if (env !== undefined) validateObject(env, 'env');
    return count <= 2 ** getColorDepth(env);
  }

  cursorTo(x, y, callback) {
    if (typeof y === 'function') {
      callback = y;
      y = undefined;
    }
    validateInteger(x, 'x', 0);
    if (y !== undefined) validateInteger(y, 'y', 0);
    return this.write(y === undefined ? `\x1b[${x + 1}G` : `\x1b[${y + 1};${x + 1}H`, callback);
  }

  moveCursor(dx, dy, callback) {
    validateInteger(dx, 'dx');
    validateInteger(dy, 'dy');
    let text = '';
    if (dx < 0) text += `\x1b[${-dx}D`;
    else if (dx > 0) text += `\x1b[${dx}C`;
    if (dy < 0) text += `\x1b[${-dy}A`;
    else if (dy > 0) text += `\x1b[${dy}B`;
    return this.write(text, callback);
  }

  clearLine(dir, callback) {
    if (dir !== -1 && dir !== 0 && dir !== 1) {
      throw new ERR_INVALID_ARG_VALUE('dir', dir, 'must be -1, 0 or 1');
    }
    return this.write(dir < 0 ? '\x1b[1K' : dir > 0 ? '\x1b[0K' : '\x1b[2K', callback);
  }

  clearScreenDown(callback) {
    return this.write('\x1b[0J', callback);
  }
}

module.exports = { ReadStream, WriteStream, isatty };
