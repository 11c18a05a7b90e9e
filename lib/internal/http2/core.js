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
//    async resources), so the script object of each is looked up in a
//    private map, never read from a field of the native object.
//  - A session is torn down only when what it queued has left: the native
//    teardown queues a GOAWAY after any write on the wire and calls
//    finishedHook once nothing is left, and only then is the socket
//    destroyed.
//  - A stream's 'close' waits until what it received has been read: the
//    native side closing the stream only ends its readable side.

const { ArrayPrototypePush, GuardedMap, GuardedWeakMap, MathMin,
        NumberIsInteger, ObjectAssign, Symbol } = intrinsics;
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
const { kUpdateTimer, onStreamRead, readStart, readStop, shutdownHandle, writeGeneric,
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

// Native object -> script object, for sessions and streams.
const owners = new GuardedWeakMap();

const kSession = Symbol('kSession');
const kState = Symbol('kState');
const kHandle = Symbol('kHandle');
const kSocket = Symbol('kSocket');
const kTimeout = Symbol('kTimeout');
const kInit = Symbol('kInit');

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
  const stream = session[kState].streams.get(id);
  const target = id === 0 || stream === undefined ? session : stream;
  target.emit('priority', id, parent, weight, exclusive);
}

function onSettings() {
  const session = sessionOf(this);
  if (session === undefined) return;
  session[kState].remoteSettings = undefined;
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
    if (session[kState].closed && session[kState].goawaySent) {
      handle.submitReset(constants.NGHTTP2_REFUSED_STREAM);
      return;
    }
    const Kind = session[kState].type === NGHTTP2_SESSION_SERVER ? ServerHttp2Stream
      : ClientHttp2Stream;
    stream = new Kind(session, handle, id, {});
    if (session[kState].type === NGHTTP2_SESSION_CLIENT) stream[kState].pushed = true;
    stream[kState].headers = headers;
    if (endOfStream) stream.push(null);
    session.emit('stream', stream, headers, flags, pairs);
    return;
  }
  if (stream.destroyed) return;
  // A client's answer: informational heads, then the final one (the
  // library files a final head that follows a 1xx as plain headers).
  const status = headers[':status'];
  const state = stream[kState];
  if (status !== undefined && !state.responded && session[kState].type === NGHTTP2_SESSION_CLIENT) {
    if (status >= 100 && status < 200) {
      stream.emit('headers', headers, flags, pairs);
    } else {
      state.responded = true;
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
  const stream = session[kState].streams.get(id);
  (stream ?? session).emit('frameError', type, code, id);
}

function onGoaway(code, lastStreamID, opaqueData) {
  const session = sessionOf(this);
  if (session === undefined) return;
  session[kState].goawayReceived = true;
  session.emit('goaway', code, lastStreamID, opaqueData ?? Buffer.alloc(0));
  if (session.destroyed) return;
  if (code === NGHTTP2_NO_ERROR) session.close();
  else session.destroy(errors.ERR_HTTP2_SESSION_ERROR(code), NGHTTP2_NO_ERROR);
}

function onAltsvc(id, origin, value) {
  const session = sessionOf(this);
  if (session !== undefined) session.emit('altsvc', value, origin, id);
}

function onOrigins(origins) {
  const session = sessionOf(this);
  if (session !== undefined) session.emit('origin', origins);
}

// The last DATA frame left without END_STREAM: the stream waits for its
// trailers. They are asked for on the next tick, outside the library call
// (which cannot take a new DATA frame for this stream while it sends one).
function onWantTrailers() {
  const stream = owners.get(this);
  if (!(stream instanceof Http2Stream) || stream.destroyed) return;
  stream[kState].trailersWanted = true;
  process.nextTick(() => {
    if (stream.destroyed || stream[kState].closed || stream[kState].trailersSent) return;
    if (stream.listenerCount('wantTrailers') === 0) stream.sendTrailers({});
    else stream.emit('wantTrailers');
  });
}

// The library closed the stream with `code`: the readable side ends, and
// the stream goes once what it received has been read. The native stream
// is kept (answer true) until the script stream tears it down.
function onStreamClose(code) {
  const stream = owners.get(this);
  if (!(stream instanceof Http2Stream)) return false;
  const state = stream[kState];
  if (state.closed) return true;
  state.closed = true;
  stream.rstCode = code;
  const session = stream[kSession];
  session[kState].streams.delete(stream.id);
  // A reset this side sent ends the stream without an error.
  if (code !== NGHTTP2_NO_ERROR && !state.resetSent) {
    stream.destroy(streamError(code));
  } else if (stream.readableEnded || stream.destroyed) {
    stream.destroy();
  } else {
    // A peer that reset with NO_ERROR before ending its side aborted it.
    if (!stream._readableState.ended) {
      stream.aborted = true;
      stream.emit('aborted');
      stream.push(null);
    }
    stream.once('end', () => stream.destroy());
    stream.read(0);
  }
  session[kState].maybeFinishClose();
  return true;
}

binding.installCallbacks(onSessionError, onPriority, onSettings, onPing, onHeaders, onFrameError,
                         onGoaway, onAltsvc, onOrigins, onWantTrailers, onStreamClose);

// ---- Sessions ----------------------------------------------------------------------

// setTimeout of sessions and streams: 'timeout' after `msecs` without
// activity (0 turns it off); the timer holds no loop open.
function armTimeout(target, msecs, callback) {
  validateNumber(msecs, 'msecs', 0);
  if (callback !== undefined) {
    validateFunction(callback, 'callback');
    target.once('timeout', callback);
  }
  if (target[kTimeout] !== null) timers.clearTimeout(target[kTimeout]);
  target[kTimeout] = msecs === 0 ? null : timers.setTimeout(() => {
    target[kTimeout] = null;
    if (!target.destroyed) target.emit('timeout');
  }, msecs);
  target[kTimeout]?.unref?.();
  return target;
}

// What a session keeps out of reach of user code.
class SessionState {
  constructor(session, type) {
    this.session = session;
    this.type = type;
    this.native = null;
    this.streams = new GuardedMap();
    this.pending = [];  // requests made before the socket connected
    this.closed = false;
    this.closeCallback = null;
    this.goawaySent = false;
    this.goawayReceived = false;
    this.destroyCode = NGHTTP2_NO_ERROR;
    this.localSettings = undefined;
    this.remoteSettings = undefined;
    this.pendingAck = 0;
    this.timeout = null;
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
  constructor(type, options, socket) {
    super();
    if (!(socket instanceof net.Socket)) {
      throw new ERR_INVALID_ARG_TYPE('socket', 'net.Socket', socket);
    }
    if (socket[kSession] !== undefined) throw errors.ERR_HTTP2_SOCKET_BOUND();
    const settings = validateSettings(options.settings, 'options.settings');
    const state = new SessionState(this, type);
    this[kState] = state;
    this[kSocket] = socket;
    this[kTimeout] = null;
    this[kInit] = { options, settings };
    this.destroyed = false;
    this.connecting = true;
    socket[kSession] = this;
    socket.on('error', onSocketError);
    socket.on('close', onSocketClose);
    socket.on('timeout', onSocketTimeout);
    const ready = socket.connecting || (socket.encrypted && !socket._secureEstablished);
    if (ready) {
      socket.once(socket.encrypted ? 'secureConnect' : 'connect', () => this[kInit] !== null && this._start());
    } else {
      this._start();
    }
  }

  // Makes the native session over the connected socket and sends our
  // SETTINGS.
  _start() {
    const { options, settings } = this[kInit];
    this[kInit] = null;
    const socket = this[kSocket];
    if (this.destroyed) return;
    const state = this[kState];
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

  get socket() { return this[kSocket]; }
  get type() { return this[kState].type; }
  get closed() { return this[kState].closed; }
  get pendingSettingsAck() { return this[kState].pendingAck > 0; }
  get encrypted() { return this[kSocket].encrypted === true; }
  get alpnProtocol() { return this.encrypted ? this[kSocket].alpnProtocol : 'h2c'; }
  get originSet() { return undefined; }

  get localSettings() {
    const state = this[kState];
    if (state.localSettings !== undefined) return state.localSettings;
    if (this.destroyed || state.native === null) return {};
    state.native.fetchLocalSettings();
    state.localSettings = readSettings();
    return state.localSettings;
  }

  get remoteSettings() {
    const state = this[kState];
    if (state.remoteSettings !== undefined) return state.remoteSettings;
    if (this.destroyed || state.native === null) return {};
    state.native.fetchPeerSettings();
    state.remoteSettings = readSettings();
    return state.remoteSettings;
  }

  get state() {
    const native = this[kState].native;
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
    this._listen(event);
    return this;
  }
  once(event, listener) {
    super.once(event, listener);
    this._listen(event);
    return this;
  }
  _listen(event) {
    const native = this[kState].native;
    if (native === null || this.destroyed) return;
    if (event === 'ping') native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForPings;
    if (event === 'altsvc') native.fields[kSessionFieldBits] |= 1 << kSessionBitListensForAltService;
  }

  _live() {
    if (this.destroyed) throw errors.ERR_HTTP2_INVALID_SESSION();
    return this[kState].native;
  }

  settings(settings, callback) {
    const entries = validateSettings(settings);
    if (callback !== undefined) validateFunction(callback, 'callback');
    const native = this._live();
    const state = this[kState];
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
    const native = this._live();
    const done = (ack, duration, answer) => {
      const error = ack ? null : errors.ERR_HTTP2_PING_CANCEL();
      process.nextTick(callback, error, duration, answer);
    };
    if (native === null) {
      ArrayPrototypePush(this[kState].pending, (cancel) => {
        if (cancel === undefined) this[kState].native.sendPing(payload, done);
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
    const native = this._live();
    if (native === null) return;
    this[kState].goawaySent = true;
    native.submitGoaway(code, lastStreamID, opaqueData);
  }

  setLocalWindowSize(windowSize) {
    validateNumber(windowSize, 'windowSize', 0, 2 ** 31 - 1);
    if (!NumberIsInteger(windowSize)) {
      throw new ERR_OUT_OF_RANGE('windowSize', 'an integer', windowSize);
    }
    const native = this._live();
    if (native !== null) native.setReceiveWindow(windowSize);
  }

  setTimeout(msecs, callback) {
    return armTimeout(this, msecs, callback);
  }

  [kUpdateTimer]() {
    this[kTimeout]?.refresh();
  }

  ref() { this[kSocket].ref(); }
  unref() { this[kSocket].unref(); }

  // Stops taking streams, sends GOAWAY and ends once the streams that are
  // open have ended.
  close(callback) {
    if (callback !== undefined) validateFunction(callback, 'callback');
    const state = this[kState];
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
    const state = this[kState];
    state.closed = true;
    state.destroyCode = code;
    if (this[kTimeout] !== null) timers.clearTimeout(this[kTimeout]);
    const cancel = errors.ERR_HTTP2_STREAM_CANCEL();
    for (const stream of state.streams.values()) stream.destroy(error ?? undefined);
    state.streams.clear();
    for (const start of state.pending) start(cancel);
    state.pending = [];
    const socket = this[kSocket];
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

// Called on the native session once nothing is left to write.
function onSessionFinished() {
  const session = owners.get(this);
  if (!(session instanceof Http2Session)) return;
  const state = session[kState];
  const finish = state.finish;
  state.finish = null;
  owners.delete(this);
  if (typeof finish === 'function') finish();
}

function onSettingsAck(callback, ack, duration) {
  const state = this[kState];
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
  const session = this[kSession];
  if (session !== undefined && !session.destroyed) session.destroy(error);
}

function onSocketClose() {
  const session = this[kSession];
  if (session !== undefined && !session.destroyed) session.destroy();
}

function onSocketTimeout() {
  const session = this[kSession];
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
    const native = this._live();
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
    const native = this._live();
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
    this[kState].authority = authority;
    this[kState].scheme = socket.encrypted ? 'https' : 'http';
  }

  request(headers, options = {}) {
    if (this.destroyed) throw errors.ERR_HTTP2_INVALID_SESSION();
    const state = this[kState];
    if (state.closed) throw errors.ERR_HTTP2_GOAWAY_SESSION();
    headers = headers === undefined ? {} : headers;
    validateObject(headers, 'headers');
    validateObject(options, 'options');
    headers = ObjectAssign({ __proto__: null }, headers);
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
    const packed = packHeaders(headers, (name) => name !== ':status');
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
    const stream = new ClientHttp2Stream(this, null, undefined, {});
    stream[kState].sentHeaders = headers;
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
      stream._attach(result);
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

class Http2Stream extends Duplex {
  constructor(session, handle, id, options) {
    super({ ...options, allowHalfOpen: true, decodeStrings: false, autoDestroy: false,
            emitClose: true });
    this[kSession] = session;
    this[kHandle] = null;
    this[kTimeout] = null;
    this[kState] = {
      closed: false,
      resetSent: false,
      headersSent: false,
      sentHeaders: undefined,
      sentInfoHeaders: [],
      sentTrailers: undefined,
      trailersWanted: false,
      trailersSent: false,
      responded: false,
      pushed: false,
      headers: undefined,
      waiting: [],
      shut: false,
      shutError: null,
    };
    this.rstCode = undefined;
    this.aborted = false;
    this.id = undefined;
    if (handle !== null) this._attach(handle, id);
  }

  _attach(handle) {
    this[kHandle] = handle;
    this.id = handle.streamId();
    owners.set(handle, this);
    handle[kOwner] = this;
    handle.onread = onStreamRead;
    this[kSession][kState].streams.set(this.id, this);
    const waiting = this[kState].waiting;
    this[kState].waiting = [];
    for (const run of waiting) run();
  }

  // Runs `fn` once the stream has its native stream.
  _whenReady(fn) {
    if (this[kHandle] !== null) fn();
    else ArrayPrototypePush(this[kState].waiting, fn);
  }

  get session() { return this[kSession]; }
  get pending() { return this[kHandle] === null; }
  get closed() { return this[kState].closed; }
  get headersSent() { return this[kState].headersSent; }
  get sentHeaders() { return this[kState].sentHeaders; }
  get sentInfoHeaders() { return this[kState].sentInfoHeaders; }
  get sentTrailers() { return this[kState].sentTrailers; }
  get endAfterHeaders() { return this[kState].headers !== undefined && this.readableEnded; }
  get bufferSize() { return this.writableLength; }

  get state() {
    const handle = this[kHandle];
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

  _live() {
    if (this.destroyed || this[kState].closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    return this[kHandle];
  }

  [kUpdateTimer]() {
    this[kTimeout]?.refresh();
    this[kSession][kUpdateTimer]();
  }

  setTimeout(msecs, callback) {
    return armTimeout(this, msecs, callback);
  }

  priority(options) {
    validateObject(options, 'options');
    validatePriority(options);
    const { exclusive = false, parent = 0, weight = NGHTTP2_DEFAULT_WEIGHT, silent = false } = options;
    if (parent !== 0 && parent === this.id) throw errors.ERR_HTTP2_STREAM_SELF_DEPENDENCY();
    const handle = this._live();
    if (handle !== null) handle.submitPriority(parent, weight, exclusive, silent === true);
  }

  sendTrailers(headers) {
    validateObject(headers, 'headers');
    const state = this[kState];
    if (this.destroyed || state.closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (state.trailersSent) throw errors.ERR_HTTP2_TRAILERS_ALREADY_SENT();
    if (!state.trailersWanted) throw errors.ERR_HTTP2_TRAILERS_NOT_READY();
    const packed = packHeaders(headers, () => false);
    state.trailersSent = true;
    state.sentTrailers = headers;
    this[kHandle].submitTrailers(packed);
  }

  close(code = NGHTTP2_NO_ERROR, callback) {
    validateUint32(code, 'code');
    if (callback !== undefined) {
      validateFunction(callback, 'callback');
      this.once('close', callback);
    }
    const state = this[kState];
    if (state.closed || state.resetSent) return;
    this.rstCode = code;
    state.resetSent = true;
    this._whenReady(() => {
      if (!this[kState].closed && !this.destroyed) this[kHandle].submitReset(code);
    });
    if (this[kHandle] === null) this.destroy();
  }

  _read() {
    this._whenReady(() => {
      if (!this.destroyed) readStart(this, this[kHandle]);
    });
  }

  _write(chunk, encoding, callback) {
    this._beforeWrite();
    this._whenReady(() => {
      if (this.destroyed) callback(errors.ERR_HTTP2_INVALID_STREAM());
      else writeGeneric(this[kHandle], chunk, encoding, callback);
    });
  }

  _writev(entries, callback) {
    this._beforeWrite();
    this._whenReady(() => {
      if (this.destroyed) callback(errors.ERR_HTTP2_INVALID_STREAM());
      else writevGeneric(this[kHandle], entries, callback);
    });
  }

  // The writable side's end goes to the native stream as soon as the last
  // write has reached it, so that the last DATA frame carries END_STREAM
  // (the end would otherwise wait for that write to leave, and go in an
  // empty frame of its own).
  end(chunk, encoding, callback) {
    super.end(chunk, encoding, callback);
    const state = this[kState];
    const writable = this._writableState;
    if (!state.shut && writable.ending && writable.buffered.length === 0 && !writable.errored &&
        this[kHandle] !== null && !this.destroyed && !state.closed) {
      this._shut((error) => { state.shutError = error; });
    }
    return this;
  }

  _shut(callback) {
    this[kState].shut = true;
    shutdownHandle(this[kHandle], callback);
  }

  _final(callback) {
    this._beforeWrite();
    this._whenReady(() => {
      const state = this[kState];
      if (this.destroyed || state.closed) callback();
      else if (state.shut) callback(state.shutError);
      else this._shut(callback);
    });
  }

  _beforeWrite() {}

  _destroy(error, callback) {
    if (this[kTimeout] !== null) timers.clearTimeout(this[kTimeout]);
    const state = this[kState];
    const session = this[kSession];
    const handle = this[kHandle];
    if (handle !== null) {
      if (!state.closed && !state.resetSent && !session.destroyed) {
        const code = error !== undefined && error !== null ? NGHTTP2_INTERNAL_ERROR : NGHTTP2_CANCEL;
        this.rstCode = code;
        state.resetSent = true;
        handle.submitReset(code);
      }
      if (session[kState].streams.get(this.id) === this) session[kState].streams.delete(this.id);
      readStop(this, handle);
      handle.teardown();
    }
    for (const run of state.waiting) run();
    state.waiting = [];
    callback(error);
    session[kState].maybeFinishClose();
  }
}

class ServerHttp2Stream extends Http2Stream {
  get pushAllowed() {
    return !this.destroyed && !this[kState].pushed && this[kSession].remoteSettings.enablePush;
  }

  // Sends the response head; writes and end() send the body.
  respond(headers, options = {}) {
    const state = this[kState];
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
    headers = ObjectAssign({ __proto__: null }, headers);
    const status = checkStatus(headers);
    let noBody = endStream;
    // These answers never have a body.
    if (status === 204 || status === 205 || status === 304 ||
        this[kState].headers?.[':method'] === 'HEAD') {
      noBody = true;
    }
    const packed = packHeaders(headers, (name) => name === ':status');
    const flags = (noBody ? STREAM_OPTION_EMPTY_PAYLOAD : 0) |
      (waitForTrailers ? STREAM_OPTION_GET_TRAILERS : 0);
    const result = this[kHandle].submitResponse(packed, flags);
    if (result < 0) throw errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
    state.headersSent = true;
    state.sentHeaders = headers;
    if (noBody) this.end();
  }

  // A 1xx head before the response.
  additionalHeaders(headers) {
    const state = this[kState];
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
    const packed = packHeaders(headers, (name) => name === ':status');
    const result = this[kHandle].submitInformational(packed);
    if (result < 0) throw errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
    ArrayPrototypePush(state.sentInfoHeaders, headers);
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
    if (this.destroyed || this[kState].closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (this[kState].pushed) throw errors.ERR_HTTP2_NESTED_PUSH();
    const session = this[kSession];
    if (!session.remoteSettings.enablePush) throw errors.ERR_HTTP2_PUSH_DISABLED();
    headers = ObjectAssign({ __proto__: null }, headers);
    headers[':method'] ??= 'GET';
    headers[':authority'] ??= this[kState].headers?.[':authority'];
    headers[':scheme'] ??= this[kState].headers?.[':scheme'] ?? 'https';
    headers[':path'] ??= '/';
    const packed = packHeaders(headers, (name) => name !== ':status');
    const flags = headers[':method'] === 'HEAD' ? STREAM_OPTION_EMPTY_PAYLOAD : 0;
    const result = this[kHandle].submitPushPromise(packed, flags);
    if (typeof result === 'number') {
      const error = result === kPushDisabled ? errors.ERR_HTTP2_PUSH_DISABLED()
        : result === NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE ? errors.ERR_HTTP2_OUT_OF_STREAMS()
          : errors.ERR_HTTP2_ERROR(binding.libraryErrorText(result));
      process.nextTick(callback, error);
      return;
    }
    const pushed = new ServerHttp2Stream(session, result, undefined, {});
    pushed[kState].pushed = true;
    pushed[kState].headers = headers;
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
    if (this.destroyed || this[kState].closed) throw errors.ERR_HTTP2_INVALID_STREAM();
    if (this[kState].headersSent) throw errors.ERR_HTTP2_HEADERS_SENT();
    headers = ObjectAssign({ __proto__: null }, headers);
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
    if (!this[kState].headersSent && !this.destroyed && !this[kState].closed) this.respond();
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
