'use strict';

// ChildProcess: a child started through the child-process binding, with
// its standard streams as sockets over pipe handles and, for fork(), a
// message channel.
//
// Events: 'spawn' once it started; 'error' when it could not be started
// (the error of the failed exec, then 'close' with the negative code; the
// stdio streams exist all the same and end without data) or a kill
// failed; 'exit' (code, signal) when it ended; 'close' (code, signal)
// once it ended and every output stream of ours and the channel are
// closed, so that 'close' comes after the last 'data'. Output that no one
// reads is thrown away once the child has ended.
//
// Easy to get wrong: the process handle must be closed also when the spawn
// failed; a kill after the exit was reported must not reach the system, as
// the child's process id may belong to another process by then (the
// binding answers ESRCH, and kill() returns false).

const { ArrayIsArray, ArrayPrototypePush, ArrayPrototypeSlice, NumberIsInteger } = intrinsics;
const EventEmitter = require('events');
const { Process } = internalBinding('process_wrap');
const { Pipe, constants: PipeConstants } = internalBinding('pipe_wrap');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { codes: { ERR_INVALID_ARG_VALUE, ERR_IPC_ONE_PIPE } } = require('internal/errors');
const { checkSpawnRequest, childError, signalNumber, uvErrorName } =
  require('internal/child_process/options');
const { kChannelVariable, setUpChannel } = require('internal/child_process/channel');

let net;
const lazyNet = () => net ??= require('net');

// The binding's stdio entries, and what the parent keeps of each.
function asyncStdio(stdio) {
  if (stdio === undefined || stdio === null) stdio = 'pipe';
  if (typeof stdio === 'string') {
    if (stdio !== 'pipe' && stdio !== 'overlapped' && stdio !== 'inherit' && stdio !== 'ignore') {
      throw new ERR_INVALID_ARG_VALUE('options.stdio', stdio);
    }
    stdio = [stdio, stdio, stdio];
  } else if (ArrayIsArray(stdio)) {
    // One read of the length and of each entry, whatever the array is.
    stdio = ArrayPrototypeSlice(stdio);
  } else {
    throw new ERR_INVALID_ARG_VALUE('options.stdio', stdio);
  }
  const entries = [];
  const kept = [];
  let ipc = -1;
  for (let i = 0; i < stdio.length || i < 3; i++) {
    let value = stdio[i];
    if (value === undefined || value === null) value = i < 3 ? 'pipe' : 'ignore';
    if (value === 'pipe' || value === 'overlapped') {
      const handle = new Pipe(PipeConstants.SOCKET);
      ArrayPrototypePush(entries, { type: value, handle });
      ArrayPrototypePush(kept, handle);
    } else if (value === 'ipc') {
      if (ipc >= 0) throw new ERR_IPC_ONE_PIPE();
      ipc = i;
      const handle = new Pipe(PipeConstants.IPC);
      ArrayPrototypePush(entries, { type: 'pipe', handle });
      ArrayPrototypePush(kept, handle);
    } else if (value === 'ignore') {
      ArrayPrototypePush(entries, { type: 'ignore' });
      ArrayPrototypePush(kept, null);
    } else if (value === 'inherit') {
      ArrayPrototypePush(entries, { type: 'fd', fd: i });
      ArrayPrototypePush(kept, null);
    } else {
      // A descriptor, or a stream over one (a file stream, process.stdout);
      // its fd is read once, as a getter could answer differently later.
      const fd = typeof value === 'number' ? value : typeof value === 'object' ? value.fd : NaN;
      if (!NumberIsInteger(fd) || fd < 0 || fd > 2147483647) {
        throw new ERR_INVALID_ARG_VALUE('options.stdio', value);
      }
      ArrayPrototypePush(entries, { type: 'fd', fd });
      ArrayPrototypePush(kept, null);
    }
  }
  return { entries, kept, ipc };
}

function closeHandles(kept) {
  for (let i = 0; i < kept.length; i++) if (kept[i] !== null) kept[i].close();
}

class ChildProcess extends EventEmitter {
  constructor() {
    super();
    this._closesNeeded = 1;
    this._closesGot = 0;
    this.connected = false;
    this.signalCode = null;
    this.exitCode = null;
    this.killed = false;
    this.spawnfile = null;
    this.spawnargs = [];
    this.pid = undefined;
    this.stdin = null;
    this.stdout = null;
    this.stderr = null;
    this.stdio = [];
    this.channel = undefined;
    this._handle = new Process();
    this._handle[kOwner] = this;
    this._handle.onexit = (exitCode, signalName) => this.#onExit(exitCode, signalName);
  }

  #onExit(exitCode, signalName) {
    if (signalName) this.signalCode = signalName;
    else this.exitCode = exitCode;
    if (this.stdin !== null) this.stdin.destroy();
    if (this._handle !== null) {
      this._handle.close();
      this._handle = null;
    }
    if (exitCode < 0) {
      for (let i = 1; i < this.stdio.length; i++) {
        if (this.stdio[i] !== null && this.stdio[i].readable) this.stdio[i].push(null);
      }
      const error = childError(exitCode, `spawn ${this.spawnfile}`, this.spawnfile,
                               ArrayPrototypeSlice(this.spawnargs, 1));
      this.emit('error', error);
    } else {
      this.emit('exit', this.exitCode, this.signalCode);
    }
    // The output may still be arriving; 'close' waits for its end. An
    // output stream nobody reads is drained, or its end would never come.
    process.nextTick(() => {
      for (let i = 1; i < this.stdio.length; i++) {
        const stream = this.stdio[i];
        if (stream !== null && stream.readable && stream.readableFlowing === null) stream.resume();
      }
      this.#closeGot();
    });
  }

  #closeGot() {
    if (++this._closesGot === this._closesNeeded) {
      this.emit('close', this.exitCode, this.signalCode);
    }
  }

  // Starts the child; `options` is what normalizeSpawnOptions made.
  spawn(request) {
    const options = checkSpawnRequest(request);
    const { entries, kept, ipc } = asyncStdio(request.stdio);
    const envPairs = options.env_pairs;
    if (ipc >= 0) ArrayPrototypePush(envPairs, `${kChannelVariable}=${ipc}`);
    this.spawnfile = options.file;
    this.spawnargs = options.args;
    const err = this._handle.spawn({
      file: options.file,
      args: options.args,
      cwd: options.cwd,
      env_pairs: envPairs,
      uid: options.uid,
      gid: options.gid,
      detached: options.detached,
      stdio: entries,
    });
    if (err !== 0) {
      closeHandles(kept);
      // Only what a program could do about reaches 'error'; the rest is
      // thrown at once.
      const name = uvErrorName(err);
      if (name === 'EACCES' || name === 'EAGAIN' || name === 'EMFILE' || name === 'ENFILE' ||
          name === 'ENOENT' || name === 'ENOTDIR' || name === 'EPERM') {
        this.#setUpStdio(kept, ipc, false);
        process.nextTick(() => this._handle.onexit(err, ''));
        return err;
      }
      this._handle.close();
      this._handle = null;
      throw childError(err, `spawn ${options.file}`, options.file,
                       ArrayPrototypeSlice(options.args, 1));
    }
    this.pid = this._handle.pid;
    process.nextTick(() => this.emit('spawn'));

    this.#setUpStdio(kept, ipc, true);
    return 0;
  }

  // The streams the stdio options asked for. A child that could not be
  // started still gets them, with no handle under them, so that what a
  // program does right after spawn() works: its input is closed at once
  // (writes fail without an 'error'), its output ends after 'error'.
  #setUpStdio(kept, ipc, started) {
    const { Socket } = lazyNet();
    for (let i = 0; i < kept.length; i++) {
      const handle = kept[i];
      if (handle === null) {
        ArrayPrototypePush(this.stdio, null);
        continue;
      }
      if (i === ipc) {
        if (started) {
          setUpChannel(this, handle);
          this._closesNeeded++;
          this.on('disconnect', () => this.#closeGot());
        }
        ArrayPrototypePush(this.stdio, null);
        continue;
      }
      // The child reads its standard input; it writes the rest.
      const socket = new Socket({ handle: started ? handle : null, readable: i !== 0,
                                  writable: i === 0 || i > 2 });
      if (i !== 0) {
        this._closesNeeded++;
        socket.on('close', () => this.#closeGot());
      }
      if (!started && socket.writable) socket.destroy();
      ArrayPrototypePush(this.stdio, socket);
    }
    this.stdin = this.stdio[0] ?? null;
    this.stdout = this.stdio[1] ?? null;
    this.stderr = this.stdio[2] ?? null;
  }

  // Sends `signal` (SIGTERM by default); false when the child had already
  // ended or could not be signalled.
  kill(signal) {
    // Signal 0 only asks whether the child is still there.
    const number = signal === undefined ? signalNumber('SIGTERM') :
      signal === 0 ? 0 : signalNumber(signal);
    if (this._handle === null) return false;
    const err = this._handle.kill(number);
    if (err === 0) {
      this.killed = true;
      return true;
    }
    const name = uvErrorName(err);
    if (name !== 'ESRCH') {
      this.emit('error', childError(err, 'kill'));
    }
    return false;
  }

  ref() {
    if (this._handle !== null) this._handle.ref();
  }

  unref() {
    if (this._handle !== null) this._handle.unref();
  }
}

module.exports = { ChildProcess };
