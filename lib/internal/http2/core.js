'use strict';

// HTTP/2 sessions and streams over the http2 binding: a session speaks the
// protocol over one socket (TCP, or TLS that agreed on "h2"), and each
// stream is a duplex whose bytes go through the native stream beneath it.
//
// Easy to get wrong:
//  - The native session is the socket's head reader: once attached, bytes
//    read go to the library, never to the socket's own stream, and the
//    socket only hears of the end or an error.
//  - The binding's callbacks run inside library calls, on the native
//    object as receiver. A program can reach those objects (`_handle`,
//    async resources), so the script object of each is read from a
//    private field stamped on it (`owners`), never from a public field.
//  - A session is torn down only when what it queued has left: the native
//    teardown queues a GOAWAY after any write on the wire and calls
//    finishedHook once nothing is left, and only then is the socket
//    destroyed.
//  - A stream's 'close' waits until what it received has been read: the
//    native side closing the stream only ends its readable side.

const { ArrayPrototypePush, GuardedMap, GuardedSet, GuardedWeakMap, MathMin, ObjectFreeze,
        NumberIsInteger, ObjectAssign, ObjectCreate, PrivateStamp } = intrinsics;
const EventEmitter = require('events');
const net = require('net');
const { Duplex } = require('stream');
const timers = require('timers');
const { Buffer } = require('buffer');
const binding = internalBinding('http2');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { abortError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { isView, validateFunction, validateNumber, validateObject, validateString,
        validateUint32 } = require('internal/validators');
const { errnoException } = require('internal/net');
const { kUpdateTimer, onStreamRead, readStart, readStop, writeGeneric,
        writevGeneric } = require('internal/stream_handle');
const {
  errors, packHeaders, readSettings, sensitiveHeaders, storeSessionOptions, storeSettings,
  streamError, toHeaderObject, validateSettings,
} = require('internal/http2/util');

const { constants, sessionStateArray, streamStateArray } = binding;
const {
  NGHTTP2_SESSION_SERVER, NGHTTP2_SESSION_CLIENT, NGHTTP2_NO_ERROR, NGHTTP2_CANCEL,
  NGHTTP2_INTERNAL_ERROR, NGHTTP2_FLAG_END_STREAM, NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE, NGHTTP2_DEFAULT_WEIGHT,
  STREAM_OPTION_EMPTY_PAYLOAD, STREAM_OPTION_GET_TRAILERS,
} = constants;
const {
  kSessionFieldBits, kSessionBitListensForRemoteSettings, kSessionBitListensForPings,
  kSessionBitListensForAltService,
} = binding;
const kPushDisabled = -529;  // the library's NGHTTP2_ERR_PUSH_DISABLED

// Which pseudo-headers each kind of block may hold.
const isStatus = (name) => name === ':status';
const isRequestPseudo = (name) => name !== ':status';
const noPseudo = () => false;

// Native object -> script object, for sessions and streams: a private
// field stamped on the native object by a constructor that returns the
// object it is given. (A WeakMap would do the same, but the engine keeps
// every young key and value of a WeakMap through a nursery collection, so
// each stream and all it holds would reach the old generation.)
class OwnerStamp extends PrivateStamp {
  #owner;

  constructor(native, owner) {
    super(native);
    this.#owner = owner;
  }

  static get(native) { return #owner in native ? native.#owner : undefined; }

  static release(native) { if (#owner in native) native.#owner = undefined; }
}
const owners = {
  get: OwnerStamp.get,
  set(native, owner) { new OwnerStamp(native, owner); },
  delete: OwnerStamp.release,
};

// Socket -> the session speaking over it.
const socketSessions = new GuardedWeakMap();

// What a session or stream keeps out of reach of user code lives in a
// private field of each; these read it (and throw for anything else).
let sessionState;
let streamState;
let attachStream;

// ---- Callbacks of the binding ------------------------------------------------------

function sessionOf(handle) {
  const session = owners.get(handle);
  return session instanceof Http2Session && !session.destroyed ? session : undefined;
}

function onSessionError(code, customCode) {
  const session = sessionOf(this);
  if (session === undefined) return;
  const error = customCode === 'ERR_HTTP2_TOO_MANY_INVALID_FRAMES'
    ? errors.ERR_HTTP2_TOO_MANY_INVALID_FRAMES() : errors.ERR_HTTP2_ERROR(binding.libraryErrorText(code));
  error.errno = code;
  session.destroy(error);
}

function onPriority(id, parent, weight, exclusive) {
  const session = sessionOf(this);
  if (session === undefined) return;
  const stream = sessionState(session).streams.get(id);
  const target = id === 0 || stream === undefined ? session : stream;
  target.emit('priority', id, parent, weight, exclusive);
}

function onSettings() {
  const session = sessionOf(this);
  if (session === undefined) return;
  sessionState(session).remoteSettings = undefined;
  session.emit('remoteSettings', session.remoteSettings);
}

function onPing(payload) {
  const session = sessionOf(this);
  if (session !== undefined) session.emit('ping', payload);
}

function onHeaders(handle, id, category, flags, pairs, sensitive) {
  const session = sessionOf(this);
  if (session === undefined) return;
  session[kUpdateTimer]();
  const headers = toHeaderObject(pairs, sensitive);
  const endOfStream = (flags & NGHTTP2_FLAG_END_STREAM) !== 0;
  let stream = owners.get(handle);
  if (!(stream instanceof Http2Stream)) {
    // A new stream of the peer: a request, or a promise of a pushed one.
    const sessionFields = sessionState(session);
    if (sessionFields.closed && sessionFields.goawaySent) {
      handle.submitReset(constants.NGHTTP2_REFUSED_STREAM);
      return;
    }
    const server = sessionState(session).type === NGHTTP2_SESSION_SERVER;
    stream = server ? new ServerHttp2Stream(session, null) : new ClientHttp2Stream(session, null);
    attachStream(stream, handle, id);
    const state = streamState(stream);
    state.pushed = !server;
    state.headers = headers;
    state.endAfterHeaders = endOfStream;
    session.emit('stream', stream, headers, flags, pairs);
    if (endOfStream) endRequestBody(stream);
    return;
  }
  if (stream.destroyed) return;
  // A client's answer: informational heads, then the final one (the
  // library files a final head that follows a 1xx as plain headers).
  const status = headers[':status'];
  const state = streamState(stream);
  if (status !== undefined && !state.responded && sessionState(session).type === NGHTTP2_SESSION_CLIENT) {
    if (status >= 100 && status < 200) {
      stream.emit('headers', headers, flags, pairs);
    } else {
      state.responded = true;
      state.endAfterHeaders = endOfStream;
      stream.emit(state.pushed ? 'push' : 'response', headers, flags, pairs);
    }
  } else if (endOfStream) {
    stream.emit('trailers', headers, flags, pairs);
  } else {
    stream.emit('headers', headers, flags, pairs);
  }
  if (endOfStream) stream.push(null);
}

function onFrameError(id, type, code) {
  const session = sessionOf(this);
  if (session === undefined) return;
  const stream = sessionState(session).streams.get(id);
  (stream ?? session).emit('frameError', type, code, id);
}

function onGoaway(code, lastStreamID, opaqueData) {
  const session = sessionOf(this);
  if (session === undefined) return;
  sessionState(session).goawayReceived = true;
  session.emit('goaway', code, lastStreamID, opaqueData ?? Buffer.alloc(0));
  if (session.destroyed) return;
  if (code === NGHTTP2_NO_ERROR) session.close();
  else session.destroy(errors.ERR_HTTP2_SESSION_ERROR(code), NGHTTP2_NO_ERROR);
}

function onAltsvc(id, origin, value) {
  const session = sessionOf(this);
  if (session !== undefined) session.emit('altsvc', value, origin, id);
}

// An ORIGIN frame: over TLS, the origins it lists join the session's
// origin set (those that are no valid origin are left out).
function onOrigins(origins) {
  const session = sessionOf(this);
  if (session === undefined) return;
  const set = sessionState(session).originSet;
  if (set !== undefined) {
    for (let i = 0; i < origins.length; i++) {
      const origin = originText(`${origins[i]}`);
      if (origin !== 'null') set.add(origin);
    }
  }
  session.emit('origin', origins);
}

// The readable side of a new stream whose head ended it, once 'stream' has
// been emitted. A listener that reads it ('readable', 'data', a pipe, a
// read or a decoder) gets the end through push(null), and 'readable' on the
// next tick. Without one the end is marked in place: the state is what
// push(null) and that tick would leave (a 'readable' listener added later
// would miss that tick either way), without the tick.
function endRequestBody(stream) {
  const r = stream._readableState;
  if (r.ended || r.destroyed) return;
  if (r.readableListening || r.flowing !== null || r.reading || r.decoder !== null ||
      r.emittedReadable || r.length !== 0) {
    stream.push(null);
  } else {
    r.ended = true;
  }
}

// The last DATA frame left without END_STREAM: the stream waits for its
// trailers. They are asked for on the next tick, outside the library call
// (which cannot take a new DATA frame for this stream while it sends one).
function onWantTrailers() {
  const stream = owners.get(this);
  if (!(stream instanceof Http2Stream) || stream.destroyed) return;
  streamState(stream).trailersWanted = true;
  process.nextTick(() => {
    if (stream.destroyed || streamState(stream).closed || streamState(stream).trailersSent) return;
    if (stream.listenerCount('wantTrailers') === 0) stream.sendTrailers({});
    else stream.emit('wantTrailers');
  });
}

// 'end' of a stream the library closed: it goes now.
function destroyStream() {
  this.destroy();
}

// The library closed the stream with `code`: the readable side ends, and
// the stream goes once what it received has been read. The native stream
// is kept (answer true) until the script stream tears it down. `answered`:
// a server reset it with NO_ERROR after its whole answer had left, as
// script had not read the request body (see #shut).
function onStreamClose(code, answered) {
  const stream = owners.get(this);
  if (!(stream instanceof Http2Stream)) return false;
  const state = streamState(stream);
  if (state.closed) return true;
  state.closed = true;
  stream.rstCode = code;
  const session = state.session;
  sessionState(session).streams.delete(stream.id);
  // A reset this side sent ends the stream without an error.
  if (code !== NGHTTP2_NO_ERROR && !state.resetSent) {
    stream.destroy(streamError(code));
  } else if (stream.readableEnded || stream.destroyed) {
    stream.destroy();
  } else {
    // A peer that reset with NO_ERROR before ending its side aborted it; the
    // rest of a body cut off by our own reset is simply not read.
    const readable = stream._readableState;
    if (answered) {
      endRequestBody(stream);
    } else if (!readable.ended) {
      stream.aborted = true;
      stream.emit('aborted');
      stream.push(null);
    }
    const writable = stream._writableState;
    if (writable.finished && (readable.length === 0 || answered) && readable.flowing === null &&
        !readable.readableListening && stream.listenerCount('end') === 0) {
      // Nothing reads the stream or waits for its 'end': the end is marked
      // in place (as the tick that would emit it to no one leaves it), and
      // the stream goes now, with what came of a body cut off by our reset.
      readable.endEmitted = true;
      stream.destroy();
      sessionState(session).maybeFinishClose();
      return true;
    }
    // The stream goes after its 'end': as one that destroys itself once
    // both sides are done, when its writable side is (no listener to add).
    if (writable.finished) {
      stream._readableState.autoDestroy = true;
      writable.autoDestroy = true;
    } else {
      stream.on('end', destroyStream);
    }
    stream.read(0);
  }
  sessionState(session).maybeFinishClose();
  return true;
}

binding.installCallbacks(onSessionError, onPriority, onSettings, onPing, onHeaders, onFrameError,
                         onGoaway, onAltsvc, onOrigins, onWantTrailers, onStreamClose);

// ---- Sessions ----------------------------------------------------------------------

// setTimeout of sessions and streams: 'timeout' after `msecs` without
// activity (0 turns it off); the timer holds no loop open.
// `state` is the target's own.
function armTimeout(target, state, msecs, callback) {
  validateNumber(msecs, 'msecs', 0);
  if (callback !== undefined) {
    validateFunction(callback, 'callback');
    target.once('timeout', callback);
  }
  if (state.timeout !== null) timers.clearTimeout(state.timeout);
  state.timeout = msecs === 0 ? null : timers.setTimeout(() => {
    state.timeout = null;
    if (!target.destroyed) target.emit('timeout');
  }, msecs);
  state.timeout?.unref?.();
  return target;
}

// What a session keeps out of reach of user code.
class SessionState {
  constructor(session, type, socket, init) {
    this.session = session;
    this.socket = socket;
    this.init = init;  // options and settings until the socket is ready
    this.type = type;
    this.native = null;
    this.streams = new GuardedMap();
    this.pending = [];  // requests made before the socket connected
    this.closed = false;
    this.finish = null;
    this.goawaySent = false;
    this.goawayReceived = false;
    this.destroyCode = NGHTTP2_NO_ERROR;
    this.localSettings = undefined;
    this.remoteSettings = undefined;
    this.pendingAck = 0;
    this.timeout = null;
    this.authority = undefined;  // a client's, for its requests
    this.scheme = undefined;
    this.originSet = undefined;  // a client's over TLS
  }

  // A closing session goes once its last stream has.
  maybeFinishClose() {
    if (this.closed && this.streams.size === 0 && this.pending.length === 0 &&
        !this.session.destroyed) {
      this.session.destroy();
    }
  }
}

class Http2Session extends EventEmitter {
  #state;

  static {
    sessionState = (session) => session.#state;
  }

  constructor(type, options, socket) {
    super();
    if (!(socket instanceof net.Socket)) {
      throw new ERR_INVALID_ARG_TYPE('socket', 'net.Socket', socket);
    }
    if (socketSessions.has(socket)) throw errors.ERR_HTTP2_SOCKET_BOUND();
    const settings = validateSettings(options.settings, 'options.settings');
    this.#state = new SessionState(this, type, socket, { options, settings });
    this.destroyed = false;
    this.connecting = true;
    socketSessions.set(socket, this);
    socket.on('error', onSocketError);
    socket.on('close', onSocketClose);
    socket.on('timeout', onSocketTimeout);
    const ready = socket.connecting || (socket.encrypted && !socket._secureEstablished);
    if (ready) {
      socket.once(socket.encrypted ? 'secureConnect' : 'connect', () => {
        if (this.#state.init !== null) this.#start();
      });
    } else {
      this.#start();
    }
  }

  // Makes the native session over the connected socket and sends our
  // SETTINGS.
  #start() {
    const state = this.#state;
    const { options, settings } = state.init;
    state.init = null;
    const socket = state.socket;
    if (this.destroyed) return;
    if (socket.destroyed || socket._handle === null) {
      this.destroy();
      return;
    }
    if (socket.encrypted && socket.alpnProtocol !== 'h2') {
      this.destroy(errors.ERR_HTTP2_ERROR(
        `The peer did not agree on HTTP/2 (ALPN: ${socket.alpnProtocol || 'none'})`));
      return;
    }
    storeSessionOptions(options);
    const native = new binding.Http2Session(state.type);
    owners.set(native, this);
    native[kOwner] = this;
    state.native = native;
    native.finishedHook = onSessionFinished;
    native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForRemoteSettings;
    if (this.listenerCount('ping') > 0) native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForPings;
    if (this.listenerCount('altsvc') > 0) {
      native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForAltService;
    }
    // Frames are small and go out whole: no waiting to fill a segment.
    socket.setNoDelay(true);
    // Bytes the socket read before the session took over come first.
    const early = socket.readableLength > 0 ? socket.read() : null;
    native.attachStream(socket._handle);
    if (early !== null) {
      native.injectInput(typeof early === 'string' ? Buffer.from(early, 'latin1') : early);
    }
    if (!socket._handle.reading) {
      socket._handle.reading = true;
      socket._handle.readStart();
    }
    storeSettings(settings);
    state.pendingAck++;
    native.submitSettings(onSettingsAck.bind(this, null));
    this.connecting = false;
    for (const start of state.pending) start();
    state.pending = [];
    process.nextTick(() => {
      if (!this.destroyed) this.emit('connect', this, socket);
    });
  }

  get socket() { return this.#state.socket; }
  get type() { return this.#state.type; }
  get closed() { return this.#state.closed; }
  get pendingSettingsAck() { return this.#state.pendingAck > 0; }
  get encrypted() { return this.#state.socket.encrypted === true; }
  get alpnProtocol() { return this.encrypted ? this.#state.socket.alpnProtocol : 'h2c'; }
  // The origins a client over TLS may ask this session for: the one it
  // connected to, then those of the server's ORIGIN frames.
  get originSet() {
    const set = this.#state.originSet;
    return set === undefined ? undefined : [...set];
  }

  get localSettings() {
    return this.#settings('localSettings', 'fetchLocalSettings');
  }

  get remoteSettings() {
    return this.#settings('remoteSettings', 'fetchPeerSettings');
  }

  // One side's settings, fetched from the binding once and kept in `key`
  // until they change.
  #settings(key, fetch) {
    const state = this.#state;
    if (state[key] !== undefined) return state[key];
    if (this.destroyed || state.native === null) return {};
    state.native[fetch]();
    state[key] = readSettings();
    return state[key];
  }

  get state() {
    const native = this.#state.native;
    if (this.destroyed || native === null) return {};
    native.snapshotState();
    return {
      effectiveLocalWindowSize: sessionStateArray[0],
      effectiveRecvDataLength: sessionStateArray[1],
      nextStreamID: sessionStateArray[2],
      localWindowSize: sessionStateArray[3],
      lastProcStreamID: sessionStateArray[4],
      remoteWindowSize: sessionStateArray[5],
      outboundQueueSize: sessionStateArray[6],
      deflateDynamicTableSize: sessionStateArray[7],
      inflateDynamicTableSize: sessionStateArray[8],
    };
  }

  // The listener bits the native session reads before calling into script.
  on(event, listener) { return this.addListener(event, listener); }
  addListener(event, listener) {
    super.addListener(event, listener);
    this.#listen(event);
    return this;
  }
  once(event, listener) {
    super.once(event, listener);
    this.#listen(event);
    return this;
  }
  #listen(event) {
    const native = this.#state.native;
    if (native === null || this.destroyed) return;
    if (event === 'ping') native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForPings;
    if (event === 'altsvc') native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForAltService;
  }


  settings(settings, callback) {
    const entries = validateSettings(settings);
    if (callback !== undefined) validateFunction(callback, 'callback');
    const native = liveNative(this);
    const state = this.#state;
    if (native === null) {
      ArrayPrototypePush(state.pending, (cancel) => {
        if (cancel === undefined) this.settings(settings, callback);
        else if (callback !== undefined) process.nextTick(callback, errors.ERR_HTTP2_SETTINGS_CANCEL());
      });
      return;
    }
    storeSettings(entries);
    state.pendingAck++;
    state.localSettings = undefined;
    native.submitSettings(onSettingsAck.bind(this, callback ?? null));
  }

  ping(payload, callback) {
    if (typeof payload === 'function') {
      callback = payload;
      payload = undefined;
    }
    if (payload !== undefined) {
      if (!isView(payload)) {
        throw new ERR_INVALID_ARG_TYPE('payload', ['Buffer', 'TypedArray', 'DataView'], payload);
      }
      if (payload.byteLength !== 8) throw errors.ERR_HTTP2_PING_LENGTH();
    }
    validateFunction(callback, 'callback');
    const native = liveNative(this);
    const done = (ack, duration, answer) => {
      const error = ack ? null : errors.ERR_HTTP2_PING_CANCEL();
      process.nextTick(callback, error, duration, answer);
    };
    if (native === null) {
      ArrayPrototypePush(this.#state.pending, (cancel) => {
        if (cancel === undefined) this.#state.native.sendPing(payload, done);
        else done(false, 0);
      });
      return true;
    }
    return native.sendPing(payload, done);
  }

  goaway(code = NGHTTP2_NO_ERROR, lastStreamID = 0, opaqueData) {
    validateUint32(code, 'code');
    validateNumber(lastStreamID, 'lastStreamID', 0, 2 ** 31 - 1);
    if (!NumberIsInteger(lastStreamID)) {
      throw new ERR_OUT_OF_RANGE('lastStreamID', 'an integer', lastStreamID);
    }
    if (opaqueData !== undefined && !isView(opaqueData)) {
      throw new ERR_INVALID_ARG_TYPE('opaqueData', ['Buffer', 'TypedArray', 'DataView'], opaqueData);
    }
    const native = liveNative(this);
    if (native === null) return;
    this.#state.goawaySent = true;
    native.submitGoaway(code, lastStreamID, opaqueData);
  }

  setLocalWindowSize(windowSize) {
    validateNumber(windowSize, 'windowSize', 0, 2 ** 31 - 1);
    if (!NumberIsInteger(windowSize)) {
      throw new ERR_OUT_OF_RANGE('windowSize', 'an integer', windowSize);
    }
    const native = liveNative(this);
    if (native !== null) native.setReceiveWindow(windowSize);
  }

  setTimeout(msecs, callback) {
    return armTimeout(this, this.#state, msecs, callback);
  }

  [kUpdateTimer]() {
    this.#state.timeout?.refresh();
  }

  ref() { this.#state.socket.ref(); }
  unref() { this.#state.socket.unref(); }

  // Stops taking streams, sends GOAWAY and ends once the streams that are
  // open have ended.
  close(callback) {
    if (callback !== undefined) validateFunction(callback, 'callback');
    const state = this.#state;
    if (this.destroyed || state.closed) {
      if (callback !== undefined) {
        if (this.destroyed) process.nextTick(callback);
        else this.once('close', callback);
      }
      return;
    }
    state.closed = true;
    if (callback !== undefined) this.once('close', callback);
    if (state.native !== null && !state.goawaySent) {
      state.goawaySent = true;
      state.native.submitGoaway(NGHTTP2_NO_ERROR, 0);
    }
    state.maybeFinishClose();
  }

  destroy(error = NGHTTP2_NO_ERROR, code) {
    if (this.destroyed) return;
    if (typeof error === 'number') {
      code = error;
      error = code !== NGHTTP2_NO_ERROR ? errors.ERR_HTTP2_SESSION_ERROR(code) : undefined;
    }
    code ??= error !== undefined && error !== null ? NGHTTP2_INTERNAL_ERROR : NGHTTP2_NO_ERROR;
    this.destroyed = true;
    const state = this.#state;
    state.closed = true;
    state.destroyCode = code;
    if (this.#state.timeout !== null) timers.clearTimeout(this.#state.timeout);
    const cancel = errors.ERR_HTTP2_STREAM_CANCEL();
    for (const stream of state.streams.values()) stream.destroy(error ?? undefined);
    state.streams.clear();
    for (const start of state.pending) start(cancel);
    state.pending = [];
    const socket = this.#state.socket;
    socket.removeListener('timeout', onSocketTimeout);
    const native = state.native;
    const finish = () => {
      socket.removeListener('error', onSocketError);
      socket.removeListener('close', onSocketClose);
      if (!socket.destroyed) socket.destroy();
      process.nextTick(() => {
        if (error !== undefined && error !== null) this.emit('error', error);
        this.emit('close');
      });
    };
    if (native === null) {
      finish();
      return;
    }
    // The native session calls finishedHook once its last write has left.
    state.finish = finish;
    native.teardown(code, socket.destroyed);
    if (socket.destroyed && state.finish !== null) onSessionFinished.call(native);
  }
}

// The native session of a session that is not destroyed (null before the
// socket is ready).
function liveNative(session) {
  if (session.destroyed) throw errors.ERR_HTTP2_INVALID_SESSION();
  return sessionState(session).native;
}

// Called on the native session once nothing is left to write.
function onSessionFinished() {
  const session = owners.get(this);
  if (!(session instanceof Http2Session)) return;
  const state = sessionState(session);
  const finish = state.finish;
  state.finish = null;
  owners.delete(this);
  if (typeof finish === 'function') finish();
}

function onSettingsAck(callback, ack, duration) {
  const state = sessionState(this);
  state.pendingAck--;
  state.localSettings = undefined;
  if (ack) {
    this.emit('localSettings', this.localSettings);
    if (callback !== null) callback(null, this.localSettings, duration);
  } else if (callback !== null) {
    process.nextTick(callback, errors.ERR_HTTP2_SETTINGS_CANCEL());
  } else {
    this.destroy(errors.ERR_HTTP2_MAX_PENDING_SETTINGS_ACK(state.pendingAck + 1));
  }
}

function onSocketError(error) {
  const session = socketSessions.get(this);
  if (session !== undefined && !session.destroyed) session.destroy(error);
}

function onSocketClose() {
  const session = socketSessions.get(this);
  if (session !== undefined && !session.destroyed) session.destroy();
}

function onSocketTimeout() {
  const session = socketSessions.get(this);
  if (session !== undefined && !session.destroyed) session.emit('timeout');
}

class ServerHttp2Session extends Http2Session {
  constructor(options, socket, server) {
    super(NGHTTP2_SESSION_SERVER, options, socket);
    this.server = server;
  }

  // An ALTSVC frame: for `originOrStream` an origin (string or URL), or the
  // id of an open stream.
  altsvc(alt, originOrStream) {
    validateString(alt, 'alt');
    if (/[^\x21-\x7e\x20]/.test(alt)) throw new ERR_INVALID_ARG_VALUE('alt', alt);
    let origin = '';
    let stream = 0;
    if (typeof originOrStream === 'number') {
      if (!NumberIsInteger(originOrStream) || originOrStream < 1 || originOrStream > 2 ** 31 - 1) {
        throw new ERR_OUT_OF_RANGE('originOrStream', '> 0 && < 2147483648', originOrStream);
      }
      stream = originOrStream;
    } else if (typeof originOrStream === 'string' || originOrStream instanceof URL ||
               (originOrStream !== null && typeof originOrStream === 'object' &&
                typeof originOrStream.origin === 'string')) {
      origin = typeof originOrStream === 'string' ? originText(originOrStream)
        : `${originOrStream.origin}`;
      if (origin === 'null' || origin === '') throw errors.ERR_HTTP2_ALTSVC_INVALID_ORIGIN();
    } else {
      throw new ERR_INVALID_ARG_TYPE('originOrStream', ['number', 'string', 'URL', 'object'],
                                     originOrStream);
    }
    if (origin.length + alt.length > 16382) throw errors.ERR_HTTP2_ALTSVC_LENGTH();
    const native = liveNative(this);
    if (native !== null) native.submitAltService(stream, origin, alt);
  }

  // An ORIGIN frame listing `origins` (strings or URLs).
  origin(...origins) {
    let text = '';
    let length = 0;
    for (const entry of origins) {
      let origin;
      if (typeof entry === 'string') origin = originText(entry);
      else if (entry !== null && typeof entry === 'object' && typeof entry.origin === 'string') {
        origin = entry.origin;
      } else {
        throw new ERR_INVALID_ARG_TYPE('originOrStream', ['string', 'URL', 'object'], entry);
      }
      if (origin === 'null') throw errors.ERR_HTTP2_INVALID_ORIGIN();
      length += origin.length;
      text += `${origin}\0`;
    }
    if (length > 16382) throw errors.ERR_HTTP2_ORIGIN_LENGTH();
    const native = liveNative(this);
    if (native !== null) native.submitOrigins(text, origins.length);
  }
}

// The serialised origin of a URL text; "null" for one that has none.
function originText(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return 'null';
  }
  return url.origin;
}

class ClientHttp2Session extends Http2Session {
  constructor(options, socket, authority) {
    super(NGHTTP2_SESSION_CLIENT, options, socket);
    const state = sessionState(this);
    state.authority = authority;
    state.scheme = socket.encrypted ? 'https' : 'http';
    if (socket.encrypted) state.originSet = new GuardedSet([originText(`https://${authority}`)]);
  }

  request(headers, options = {}) {
    if (this.destroyed) throw errors.ERR_HTTP2_INVALID_SESSION();
    const state = sessionState(this);
    if (state.closed) throw errors.ERR_HTTP2_GOAWAY_SESSION();
    headers = headers === undefined ? {} : headers;
    validateObject(headers, 'headers');
    validateObject(options, 'options');
    headers = ObjectAssign(ObjectCreate(null), headers);
    if (headers[sensitiveHeaders] !== undefined) headers[sensitiveHeaders] = headers[sensitiveHeaders];
    const method = headers[':method'] = `${headers[':method'] ?? 'GET'}`.toUpperCase();
    if (method === 'CONNECT') {
      if (headers[':authority'] === undefined) throw errors.ERR_HTTP2_CONNECT_AUTHORITY();
      if (headers[':path'] !== undefined && headers[':protocol'] === undefined) {
        throw errors.ERR_HTTP2_CONNECT_PATH();
      }
      if (headers[':scheme'] !== undefined && headers[':protocol'] === undefined) {
        throw errors.ERR_HTTP2_CONNECT_SCHEME();
      }
    } else {
      headers[':authority'] ??= state.authority;
      headers[':scheme'] ??= state.scheme;
      headers[':path'] ??= '/';
    }
    const packed = packHeaders(headers, isRequestPseudo);
    const { endStream, waitForTrailers = false, exclusive = false,
            parent = 0, weight = NGHTTP2_DEFAULT_WEIGHT, signal } = options;
    if (endStream !== undefined && typeof endStream !== 'boolean') {
      throw new ERR_INVALID_ARG_VALUE('options.endStream', endStream);
    }
    if (typeof waitForTrailers !== 'boolean') {
      throw new ERR_INVALID_ARG_VALUE('options.waitForTrailers', waitForTrailers);
    }
    validatePriority({ exclusive, parent, weight });
    const noBody = endStream ?? (method === 'GET' || method === 'HEAD');
    const flags = (noBody ? STREAM_OPTION_EMPTY_PAYLOAD : 0) |
      (waitForTrailers ? STREAM_OPTION_GET_TRAILERS : 0);
    const stream = new ClientHttp2Stream(this, null);
    streamState(stream).sentHeaders = headers;
    if (noBody) stream.end();
    const start = (cancel) => {
      if (cancel !== undefined) {
        stream.destroy(cancel);
        return;
      }
      if (stream.destroyed) return;
      const result = state.native.openRequest(packed, flags, parent, weight, exclusive);
      if (typeof result === 'number') {
        if (result === NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) {
          stream.destroy(errors.ERR_HTTP2_OUT_OF_STREAMS());
          this.close();
        } else {
          stream.destroy(errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result)));
        }
        return;
      }
      attachStream(stream, result);
      process.nextTick(() => stream.emit('ready'));
    };
    if (state.native === null) ArrayPrototypePush(state.pending, start);
    else start();
    if (signal !== undefined) {
      const onAbort = () => stream.destroy(abortError(signal.reason));
      if (signal.aborted) {
        onAbort();
      } else {
        signal.addEventListener('abort', onAbort, { once: true });
        stream.once('close', () => signal.removeEventListener('abort', onAbort));
      }
    }
    return stream;
  }
}

function validatePriority(options) {
  const { exclusive = false, parent = 0, weight = NGHTTP2_DEFAULT_WEIGHT } = options;
  if (typeof exclusive !== 'boolean') throw new ERR_INVALID_ARG_VALUE('options.exclusive', exclusive);
  validateNumber(parent, 'options.parent', 0, 2 ** 31 - 1);
  validateNumber(weight, 'options.weight', 1, 256);
  if (!NumberIsInteger(parent)) throw new ERR_OUT_OF_RANGE('options.parent', 'an integer', parent);
  if (!NumberIsInteger(weight)) throw new ERR_OUT_OF_RANGE('options.weight', 'an integer', weight);
}

// ---- Streams -----------------------------------------------------------------------

// What a stream keeps out of reach of user code (one object literal: made
// for every stream, and adding its fields one by one costs more).
function newStreamState(session) {
  return {
    session,
    handle: null,
    timeout: null,
    closed: false,
    resetSent: false,
    headersSent: false,
    sentHeaders: undefined,
    sentInfoHeaders: undefined,
    sentTrailers: undefined,
    trailersWanted: false,
    trailersSent: false,
    responded: false,
    pushed: false,
    headers: undefined,
    endAfterHeaders: false,  // the peer's head ended its side
    waiting: null,  // what waits for the native stream
    shut: false,
    shutError: null,
  };
}

// The same for every stream: no stream makes options of its own.
const kStreamOptions = ObjectFreeze({ allowHalfOpen: true, decodeStrings: false,
                                      autoDestroy: false, emitClose: true });

class Http2Stream extends Duplex {
  #state;

  static {
    streamState = (stream) => stream.#state;
    attachStream = (stream, handle, id) => stream.#attach(handle, id);
  }

  constructor(session, handle) {
    super(kStreamOptions);
    this.#state = newStreamState(session);
    this.rstCode = undefined;
    this.aborted = false;
    this.id = undefined;
    if (handle !== null) this.#attach(handle);
  }

  // `id` is the native stream's, when the caller has it at hand.
  #attach(handle, id = handle.streamId()) {
    const state = this.#state;
    state.handle = handle;
    this.id = id;
    owners.set(handle, this);
    handle[kOwner] = this;
    handle.onread = onStreamRead;
    sessionState(state.session).streams.set(this.id, this);
    const waiting = state.waiting;
    state.waiting = null;
    if (waiting !== null) for (const run of waiting) run();
  }

  // Runs `fn` once the stream has its native stream.
  #whenReady(fn) {
    const state = this.#state;
    if (state.handle !== null) fn();
    else if (state.waiting === null) state.waiting = [fn];
    else ArrayPrototypePush(state.waiting, fn);
  }

  get session() { return this.#state.session; }
  get pending() { return this.#state.handle === null; }
  get closed() { return this.#state.closed; }
  get headersSent() { return this.#state.headersSent; }
  get sentHeaders() { return this.#state.sentHeaders; }
  get sentInfoHeaders() { return this.#state.sentInfoHeaders ?? []; }
  get sentTrailers() { return this.#state.sentTrailers; }
  get endAfterHeaders() { return this.#state.endAfterHeaders; }
  get bufferSize() { return this.writableLength; }

  get state() {
    const handle = this.#state.handle;
    if (handle === null || this.destroyed) return {};
    handle.snapshotState();
    return {
      state: streamStateArray[0],
      weight: streamStateArray[1],
      sumDependencyWeight: streamStateArray[2],
      localClose: streamStateArray[3],
      remoteClose: streamStateArray[4],
      localWindowSize: streamStateArray[5],
    };
  }

  [kUpdateTimer]() {
    this.#state.timeout?.refresh();
    this.#state.session[kUpdateTimer]();
  }

  setTimeout(msecs, callback) {
    return armTimeout(this, this.#state, msecs, callback);
  }

  priority(options) {
    validateObject(options, 'options');
    validatePriority(options);
    const { exclusive = false, parent = 0, weight = NGHTTP2_DEFAULT_WEIGHT, silent = false } = options;
    if (parent !== 0 && parent === this.id) throw errors.ERR_HTTP2_STREAM_SELF_DEPENDENCY();
    if (this.destroyed || this.#state.closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    const handle = this.#state.handle;
    if (handle !== null) handle.submitPriority(parent, weight, exclusive, silent === true);
  }

  sendTrailers(headers) {
    validateObject(headers, 'headers');
    const state = this.#state;
    if (this.destroyed || state.closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (state.trailersSent) throw errors.ERR_HTTP2_TRAILERS_ALREADY_SENT();
    if (!state.trailersWanted) throw errors.ERR_HTTP2_TRAILERS_NOT_READY();
    const packed = packHeaders(headers, noPseudo);
    state.trailersSent = true;
    state.sentTrailers = headers;
    this.#state.handle.submitTrailers(packed);
  }

  close(code = NGHTTP2_NO_ERROR, callback) {
    validateUint32(code, 'code');
    if (callback !== undefined) {
      validateFunction(callback, 'callback');
      this.once('close', callback);
    }
    const state = this.#state;
    if (state.closed || state.resetSent) return;
    this.rstCode = code;
    state.resetSent = true;
    this.#whenReady(() => {
      if (!this.#state.closed && !this.destroyed) this.#state.handle.submitReset(code);
    });
    if (this.#state.handle === null) this.destroy();
  }

  _read() {
    if (this.#state.handle !== null) this.#startReading();
    else this.#whenReady(() => this.#startReading());
  }

  #startReading() {
    if (!this.destroyed) readStart(this, this.#state.handle);
  }

  _write(chunk, encoding, callback) {
    this._beforeWrite();
    if (this.#state.handle !== null) this.#write(chunk, encoding, callback);
    else this.#whenReady(() => this.#write(chunk, encoding, callback));
  }

  #write(chunk, encoding, callback) {
    if (this.destroyed) callback(errors.ERR_HTTP2_INVALID_STREAM());
    else writeGeneric(this.#state.handle, chunk, encoding, callback);
  }

  _writev(entries, callback) {
    this._beforeWrite();
    this.#whenReady(() => {
      if (this.destroyed) callback(errors.ERR_HTTP2_INVALID_STREAM());
      else writevGeneric(this.#state.handle, entries, callback);
    });
  }

  // The writable side's end goes to the native stream as soon as the last
  // write has reached it, so that the last DATA frame carries END_STREAM
  // (the end would otherwise wait for that write to leave, and go in an
  // empty frame of its own).
  end(chunk, encoding, callback) {
    super.end(chunk, encoding, callback);
    const state = this.#state;
    const writable = this._writableState;
    if (!state.shut && writable.ending && writable.buffered.length === 0 && !writable.errored &&
        this.#state.handle !== null && !this.destroyed && !state.closed) {
      state.shutError = this.#shut();
    }
    return this;
  }

  // Ends the native stream's writable side, which it does at once (no
  // request object goes with it); the error, or null. A server whose whole
  // answer has left resets a request still sending its body with NO_ERROR,
  // unless script reads that body: the native stream knows whether it was
  // ever read, and is told here whether nothing looks like reading it (no
  // wait for 'end', no 'readable' listener, no pause). A body that
  // script starts to read only after the answer has left (past the ticks
  // and promise jobs of the turn that ended it) may be cut short.
  #shut() {
    this.#state.shut = true;
    const r = this._readableState;
    const unread = !r.ended && r.flowing === null && !r.readableListening &&
      this.listenerCount('end') === 0;
    const result = this.#state.handle.shutWritable(unread);
    return result === 1 ? null : errnoException(result, 'shutdown');
  }

  _final(callback) {
    this._beforeWrite();
    if (this.#state.handle !== null) this.#final(callback);
    else this.#whenReady(() => this.#final(callback));
  }

  #final(callback) {
    const state = this.#state;
    if (this.destroyed || state.closed) callback();
    else if (state.shut) callback(state.shutError);
    else callback(this.#shut());
  }

  _beforeWrite() {}

  _destroy(error, callback) {
    if (this.#state.timeout !== null) timers.clearTimeout(this.#state.timeout);
    const state = this.#state;
    const session = this.#state.session;
    const handle = this.#state.handle;
    if (handle !== null) {
      if (!state.closed && !state.resetSent && !session.destroyed) {
        const code = error !== undefined && error !== null ? NGHTTP2_INTERNAL_ERROR : NGHTTP2_CANCEL;
        this.rstCode = code;
        state.resetSent = true;
        handle.submitReset(code);
      }
      if (sessionState(session).streams.get(this.id) === this) sessionState(session).streams.delete(this.id);
      readStop(this, handle);
      handle.teardown();
    }
    const waiting = state.waiting;
    state.waiting = null;
    if (waiting !== null) for (const run of waiting) run();
    callback(error);
    sessionState(session).maybeFinishClose();
  }
}

class ServerHttp2Stream extends Http2Stream {
  get pushAllowed() {
    return !this.destroyed && !streamState(this).pushed && streamState(this).session.remoteSettings.enablePush;
  }

  // Sends the response head; writes and end() send the body.
  respond(headers, options = {}) {
    const state = streamState(this);
    if (this.destroyed || state.closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (state.headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    headers = headers === undefined ? {} : headers;
    validateObject(headers, 'headers');
    validateObject(options, 'options');
    const { endStream = false, waitForTrailers = false } = options;
    if (typeof endStream !== 'boolean') throw new ERR_INVALID_ARG_VALUE('options.endStream', endStream);
    if (typeof waitForTrailers !== 'boolean') {
      throw new ERR_INVALID_ARG_VALUE('options.waitForTrailers', waitForTrailers);
    }
    headers = ObjectAssign(ObjectCreate(null), headers);
    const status = checkStatus(headers);
    let noBody = endStream;
    // These answers never have a body.
    if (status === 204 || status === 205 || status === 304 ||
        streamState(this).headers?.[':method'] === 'HEAD') {
      noBody = true;
    }
    const packed = packHeaders(headers, isStatus);
    const flags = (noBody ? STREAM_OPTION_EMPTY_PAYLOAD : 0) |
      (waitForTrailers ? STREAM_OPTION_GET_TRAILERS : 0);
    const result = streamState(this).handle.submitResponse(packed, flags);
    if (result < 0) throw errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
    state.headersSent = true;
    state.sentHeaders = headers;
    if (noBody) this.end();
  }

  // A 1xx head before the response.
  additionalHeaders(headers) {
    const state = streamState(this);
    if (this.destroyed || state.closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (state.headersSent) throw errors.ERR_HTTP2_HEADERS_AFTER_RESPOND();
    validateObject(headers, 'headers');
    const status = headers[':status'];
    if (status !== undefined) {
      if (status === 101) throw errors.ERR_HTTP2_STATUS_101();
      if (!NumberIsInteger(status) || status < 100 || status > 199) {
        throw errors.ERR_HTTP2_INVALID_INFO_STATUS(status);
      }
    }
    const packed = packHeaders(headers, isStatus);
    const result = streamState(this).handle.submitInformational(packed);
    if (result < 0) throw errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
    if (state.sentInfoHeaders === undefined) state.sentInfoHeaders = [headers];
    else ArrayPrototypePush(state.sentInfoHeaders, headers);
  }

  pushStream(headers, options, callback) {
    if (typeof options === 'function') {
      callback = options;
      options = {};
    }
    options ??= {};
    validateFunction(callback, 'callback');
    validateObject(headers, 'headers');
    validateObject(options, 'options');
    if (this.destroyed || streamState(this).closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (streamState(this).pushed) throw errors.ERR_HTTP2_NESTED_PUSH();
    const session = streamState(this).session;
    if (!session.remoteSettings.enablePush) throw errors.ERR_HTTP2_PUSH_DISABLED();
    headers = ObjectAssign(ObjectCreate(null), headers);
    headers[':method'] ??= 'GET';
    headers[':authority'] ??= streamState(this).headers?.[':authority'];
    headers[':scheme'] ??= streamState(this).headers?.[':scheme'] ?? 'https';
    headers[':path'] ??= '/';
    const packed = packHeaders(headers, isRequestPseudo);
    const flags = headers[':method'] === 'HEAD' ? STREAM_OPTION_EMPTY_PAYLOAD : 0;
    const result = streamState(this).handle.submitPushPromise(packed, flags);
    if (typeof result === 'number') {
      const error = result === kPushDisabled ? errors.ERR_HTTP2_PUSH_DISABLED()
        : result === NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE ? errors.ERR_HTTP2_OUT_OF_STREAMS()
          : errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
      process.nextTick(callback, error);
      return;
    }
    const pushed = new ServerHttp2Stream(session, result);
    streamState(pushed).pushed = true;
    streamState(pushed).headers = headers;
    pushed.push(null);
    process.nextTick(callback, null, pushed, headers);
  }

  respondWithFD(fd, headers, options) {
    this._respondWithFile(fd, null, headers, options);
  }

  respondWithFile(path, headers, options) {
    if (typeof path !== 'string' && !Buffer.isBuffer(path) && !(path instanceof URL)) {
      throw new ERR_INVALID_ARG_TYPE('path', ['string', 'Buffer', 'URL'], path);
    }
    this._respondWithFile(null, path, headers, options);
  }

  // A file's bytes as the body, read through a file stream: the content
  // length comes from the file's size (less the offset, up to length).
  _respondWithFile(fd, path, headers = {}, options = {}) {
    const fs = require('fs');
    if (fd !== null && (typeof fd !== 'number' || !NumberIsInteger(fd) || fd < 0)) {
      if (fd !== null && typeof fd === 'object' && typeof fd.fd === 'number') fd = fd.fd;
      else throw new ERR_INVALID_ARG_TYPE('fd', ['number', 'FileHandle'], fd);
    }
    validateObject(headers, 'headers');
    validateObject(options, 'options');
    const { offset = 0, length, statCheck, onError, waitForTrailers = false } = options;
    validateNumber(offset, 'options.offset', 0);
    if (length !== undefined) validateNumber(length, 'options.length', 0);
    if (statCheck !== undefined) validateFunction(statCheck, 'options.statCheck');
    if (onError !== undefined) validateFunction(onError, 'options.onError');
    if (this.destroyed || streamState(this).closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (streamState(this).headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    headers = ObjectAssign(ObjectCreate(null), headers);
    const status = checkStatus(headers);
    if (status === 204 || status === 205 || status === 304) {
      throw errors.ERR_HTTP2_PAYLOAD_FORBIDDEN(status);
    }
    const fail = (error) => {
      if (onError !== undefined) onError(error);
      else this.destroy(error);
    };
    const withStat = (error, stat, ownFd) => {
      if (this.destroyed) return;
      if (error) return fail(error);
      if (stat.isDirectory()) return fail(errors.ERR_HTTP2_SEND_FILE());
      if (!stat.isFile() && (offset !== 0 || length !== undefined)) {
        return fail(errors.ERR_HTTP2_SEND_FILE_NOSEEK());
      }
      if (statCheck !== undefined && statCheck.call(this, stat, headers, { offset, length }) === false) {
        return;
      }
      let size;
      if (stat.isFile()) {
        size = MathMin(stat.size - MathMin(offset, stat.size), length ?? Infinity);
        headers['content-length'] = size;
      }
      this.respond(headers, { waitForTrailers });
      if (size === 0) {
        this.end();
        return;
      }
      const source = fs.createReadStream(path ?? null, {
        fd: ownFd, start: offset, end: size === undefined ? undefined : offset + size - 1,
        autoClose: path !== null,
      });
      source.on('error', (e) => this.destroy(e));
      source.pipe(this);
    };
    if (path !== null) {
      fs.open(path, 'r', (error, opened) => {
        if (error) return fail(error);
        fs.fstat(opened, (statError, stat) => {
          if (statError) {
            fs.close(opened, () => {});
            return fail(statError);
          }
          path = null;
          withStat(null, stat, opened);
          if (this.destroyed) fs.close(opened, () => {});
        });
      });
    } else {
      fs.fstat(fd, (error, stat) => withStat(error, stat, fd));
    }
  }

  // A body written before respond() goes after a default head.
  _beforeWrite() {
    if (!streamState(this).headersSent && !this.destroyed && !streamState(this).closed) this.respond();
  }
}

class ClientHttp2Stream extends Http2Stream {}

// The :status of a response head, 200 when not given.
function checkStatus(headers) {
  let status = headers[':status'];
  if (status === undefined) status = headers[':status'] = 200;
  status = +status;
  if (status === 101) throw errors.ERR_HTTP2_STATUS_101();
  if (!NumberIsInteger(status) || status < 200 || status > 599) {
    throw errors.ERR_HTTP2_STATUS_INVALID(headers[':status']);
  }
  headers[':status'] = status;
  return status;
}

module.exports = {
  ClientHttp2Session,
  ClientHttp2Stream,
  Http2Session,
  Http2Stream,
  ServerHttp2Session,
  ServerHttp2Stream,
};
