'use strict';

// The TLS module: secure contexts, TLS sockets over TCP connections, and
// servers that accept them.
//
// A TLSSocket is a net.Socket whose handle is the TLS binding's wrapper over
// a connected TCP handle: reads give decrypted bytes, writes are encrypted.
// A client takes the handle of a net.Socket it connects (or is given) once
// that socket is connected; a server wraps each connection it accepts.
//
// Easy to get wrong:
//  - The binding verifies nobody. After the handshake a client checks the
//    peer's chain (authorizationError) and the host name (checkServerIdentity)
//    and destroys the socket with the error unless rejectUnauthorized is
//    false; a server that requests and requires client certificates does the
//    same with the client's chain. 'secureConnect' comes only after that.
//  - A peer may ask for renegotiation at any time; more than a few in a
//    window is refused (the socket is destroyed), since each costs the
//    server a full handshake.
//  - Key-log lines go only to the socket that asked for them, and the file
//    --tls-keylog names is created readable by its owner only.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypePush,
        DateNow, Error, ObjectFreeze, RegExpPrototypeExec, StringPrototypeIncludes,
        StringPrototypeSlice, StringPrototypeSplit, StringPrototypeStartsWith,
        StringPrototypeToLowerCase, StringPrototypeTrim, Symbol, Uint8Array } = intrinsics;
const net = require('net');
const { Buffer } = require('buffer');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { TlsContext, attachTls, listBuiltinRoots, listCipherNames } = internalBinding('tls_wrap');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { isView, validateBoolean, validateFunction, validateInt32, validateNumber,
        validateObject, validateString } = require('internal/validators');
const { isIP } = require('internal/net');
const { onStreamRead } = require('internal/stream_handle');
const { certificateOf } = require('internal/crypto/x509');
const { getOptionValue } = require('internal/options');

const kVersions = { __proto__: null, 'TLSv1': 0x0301, 'TLSv1.1': 0x0302, 'TLSv1.2': 0x0303,
                    'TLSv1.3': 0x0304 };
const kRenegotiationLimit = 3;
const kRenegotiationWindow = 600 * 1000;

const kNative = Symbol('kNative');
const kWrap = Symbol('kWrap');
const kTcp = Symbol('kTcp');
const kOptions = Symbol('kOptions');
const kRenegotiations = Symbol('kRenegotiations');

function defaultMinVersion() {
  if (getOptionValue('--tls-min-1.0')) return 'TLSv1';
  if (getOptionValue('--tls-min-1.1')) return 'TLSv1.1';
  if (getOptionValue('--tls-min-1.3')) return 'TLSv1.3';
  return 'TLSv1.2';
}

function defaultMaxVersion() {
  if (getOptionValue('--tls-max-1.2')) return 'TLSv1.2';
  return 'TLSv1.3';
}

const DEFAULT_CIPHERS = getOptionValue('--tls-cipher-list');
const DEFAULT_ECDH_CURVE = 'auto';

// ---- Secure contexts ----------------------------------------------------------------

function pemInput(value, name) {
  if (typeof value === 'string' || isView(value)) return value;
  throw new ERR_INVALID_ARG_TYPE(name, ['string', 'Buffer', 'TypedArray', 'DataView'], value);
}

// One value or an array of values, each checked.
function pemList(value, name) {
  if (!ArrayIsArray(value)) return [pemInput(value, name)];
  const list = [];
  const count = value.length;
  for (let i = 0; i < count; i++) ArrayPrototypePush(list, pemInput(value[i], `${name}[${i}]`));
  return list;
}

function versionNumber(value, name) {
  validateString(value, name);
  const number = kVersions[value];
  if (number === undefined) {
    throw codedError(TypeError, 'ERR_TLS_INVALID_PROTOCOL_VERSION',
                     `${value} is not a valid ${name} TLS protocol version`);
  }
  return number;
}

// The cipher list split into TLS 1.3 suites and the older ciphers.
function splitCiphers(ciphers) {
  const suites = [];
  const rest = [];
  for (const name of StringPrototypeSplit(ciphers, ':')) {
    if (name === '') continue;
    if (StringPrototypeStartsWith(name, 'TLS_')) ArrayPrototypePush(suites, name);
    else ArrayPrototypePush(rest, name);
  }
  return { suites: ArrayPrototypeJoin(suites, ':'), rest: ArrayPrototypeJoin(rest, ':') };
}

class SecureContext {
  constructor(options) {
    const { minVersion = exports.DEFAULT_MIN_VERSION, maxVersion = exports.DEFAULT_MAX_VERSION,
            secureProtocol, key, cert, ca, passphrase, pfx, ciphers = exports.DEFAULT_CIPHERS,
            ecdhCurve = exports.DEFAULT_ECDH_CURVE, dhparam, sessionIdContext, sessionTimeout,
            ticketKeys, secureOptions, sigalgs, crl } = options;
    const min = versionNumber(minVersion, 'minVersion');
    const max = versionNumber(maxVersion, 'maxVersion');
    if (secureProtocol !== undefined) validateString(secureProtocol, 'options.secureProtocol');
    if (passphrase !== undefined) validateString(passphrase, 'options.passphrase');
    validateString(ciphers, 'options.ciphers');
    validateString(ecdhCurve, 'options.ecdhCurve');
    const keys = key === undefined ? [] : pemList(key, 'options.key');
    const certs = cert === undefined ? [] : pemList(cert, 'options.cert');
    const cas = ca === undefined ? null : pemList(ca, 'options.ca');
    const crls = crl === undefined ? [] : pemList(crl, 'options.crl');
    if (dhparam !== undefined) pemInput(dhparam, 'options.dhparam');
    if (pfx !== undefined && !isView(pfx)) {
      throw new ERR_INVALID_ARG_TYPE('options.pfx', ['Buffer', 'TypedArray', 'DataView'], pfx);
    }
    if (sessionIdContext !== undefined) validateString(sessionIdContext, 'options.sessionIdContext');
    if (sessionTimeout !== undefined) validateInt32(sessionTimeout, 'options.sessionTimeout', 0);
    if (ticketKeys !== undefined) {
      if (!isView(ticketKeys)) {
        throw new ERR_INVALID_ARG_TYPE('options.ticketKeys', ['Buffer', 'TypedArray'], ticketKeys);
      }
      if (ticketKeys.byteLength !== 48) {
        throw new ERR_INVALID_ARG_VALUE('options.ticketKeys', ticketKeys, 'must be exactly 48 bytes');
      }
    }
    if (secureOptions !== undefined) validateNumber(secureOptions, 'options.secureOptions');
    if (sigalgs !== undefined) validateString(sigalgs, 'options.sigalgs');

    const native = new TlsContext();
    this[kNative] = native;
    native.initContext(secureProtocol ?? null, min, max);
    if (secureProtocol === undefined) {
      native.setMinVersion(min);
      native.setMaxVersion(max);
    }
    if (cas === null) {
      native.useRootStore();
    } else {
      for (const item of cas) native.addTrustedCa(item);
    }
    for (const item of certs) native.useCertificateChain(item);
    for (const item of keys) native.usePrivateKey(item, passphrase);
    for (const item of crls) native.addRevocationList(item);
    const { suites, rest } = splitCiphers(ciphers);
    native.setCipherList(rest);
    if (suites !== '' || rest === '') native.setTls13Suites(suites);
    native.setKeyExchangeGroups(ecdhCurve);
    if (dhparam !== undefined) native.setDhGroup(dhparam);
    if (sigalgs !== undefined) native.setSignatureAlgorithms(sigalgs);
    if (pfx !== undefined) {
      native.loadPfx(pfx, passphrase === undefined ? undefined : Buffer.from(passphrase));
    }
    if (secureOptions !== undefined) native.addOptions(secureOptions);
    native.setSessionContextId(sessionIdContext ?? 'fesk');
    if (sessionTimeout !== undefined) native.setSessionLifetime(sessionTimeout);
    if (ticketKeys !== undefined) native.setTicketKeyBlock(Buffer.from(ticketKeys));
  }
}

function createSecureContext(options = {}) {
  validateObject(options, 'options');
  return new SecureContext(options);
}

function nativeContextOf(options) {
  const { secureContext } = options;
  if (secureContext === undefined) return createSecureContext(options)[kNative];
  if (!(secureContext instanceof SecureContext) || secureContext[kNative] === undefined) {
    throw new ERR_INVALID_ARG_TYPE('options.secureContext', 'SecureContext', secureContext);
  }
  return secureContext[kNative];
}

// ---- Host names ------------------------------------------------------------------------

function unfqdn(host) { return host.endsWith('.') ? StringPrototypeSlice(host, 0, -1) : host; }

// Whether `pattern` (from a certificate) names `host`: a wildcard only as
// the whole left-most label, and never over a public-looking two-label name.
function hostMatches(host, pattern) {
  host = StringPrototypeToLowerCase(unfqdn(host));
  pattern = StringPrototypeToLowerCase(unfqdn(pattern));
  if (pattern === host) return true;
  const hostLabels = StringPrototypeSplit(host, '.');
  const patternLabels = StringPrototypeSplit(pattern, '.');
  if (patternLabels.length !== hostLabels.length || patternLabels.length < 3) return false;
  if (patternLabels[0] !== '*') return false;
  for (let i = 1; i < patternLabels.length; i++) {
    if (patternLabels[i] !== hostLabels[i] || StringPrototypeIncludes(patternLabels[i], '*')) {
      return false;
    }
  }
  return hostLabels[0] !== '';
}

function checkServerIdentity(hostname, cert) {
  validateString(hostname, 'hostname');
  const altNames = typeof cert?.subjectaltname === 'string' ? cert.subjectaltname : '';
  const dnsNames = [];
  const ips = [];
  for (const entry of StringPrototypeSplit(altNames, ', ')) {
    if (StringPrototypeStartsWith(entry, 'DNS:')) ArrayPrototypePush(dnsNames, StringPrototypeSlice(entry, 4));
    else if (StringPrototypeStartsWith(entry, 'IP Address:')) {
      ArrayPrototypePush(ips, StringPrototypeTrim(StringPrototypeSlice(entry, 11)));
    }
  }
  let valid = false;
  let reason = 'Unknown reason';
  if (isIP(hostname)) {
    valid = ArrayPrototypeIncludes(ips, hostname);
    if (!valid) reason = `IP: ${hostname} is not in the cert's list: ${ArrayPrototypeJoin(ips, ', ')}`;
  } else if (dnsNames.length > 0) {
    for (const name of dnsNames) if (hostMatches(hostname, name)) valid = true;
    if (!valid) {
      reason = `Host: ${hostname}. is not in the cert's altnames: ${altNames}`;
    }
  } else {
    // Only a certificate without DNS names is matched by its common name.
    const cn = cert?.subject?.CN;
    const names = ArrayIsArray(cn) ? cn : (typeof cn === 'string' ? [cn] : []);
    for (const name of names) if (hostMatches(hostname, name)) valid = true;
    if (!valid) reason = names.length === 0 ? 'Cert does not contain a DNS name'
      : `Host: ${hostname}. is not cert's CN: ${names[0]}`;
  }
  if (valid) return undefined;
  const error = codedError(Error, 'ERR_TLS_CERT_ALTNAME_INVALID',
                           `Hostname/IP does not match certificate's altnames: ${reason}`);
  error.reason = reason;
  error.host = hostname;
  error.cert = cert;
  return error;
}

// ---- ALPN ----------------------------------------------------------------------------------

// The wire form of a protocol list: each name with its length byte.
function protocolList(protocols, name) {
  if (isView(protocols)) return Buffer.from(protocols);
  if (!ArrayIsArray(protocols)) {
    throw new ERR_INVALID_ARG_TYPE(name, ['Array', 'Buffer', 'TypedArray'], protocols);
  }
  const parts = [];
  const count = protocols.length;
  for (let i = 0; i < count; i++) {
    const item = protocols[i];
    const bytes = typeof item === 'string' ? Buffer.from(item) : (isView(item) ? Buffer.from(item) : null);
    if (bytes === null) throw new ERR_INVALID_ARG_TYPE(`${name}[${i}]`, ['string', 'Buffer'], item);
    if (bytes.length === 0 || bytes.length > 255) {
      throw new ERR_OUT_OF_RANGE(`${name}[${i}].length`, '>= 1 && <= 255', bytes.length);
    }
    ArrayPrototypePush(parts, Buffer.from([bytes.length]), bytes);
  }
  return Buffer.concat(parts);
}

// ---- Key log -------------------------------------------------------------------------

let keyLogFd = null;
function writeKeyLogFile(line) {
  const fs = require('fs');
  // Created readable and writable by its owner only: the lines decrypt the
  // connections they name.
  if (keyLogFd === null) keyLogFd = fs.openSync(getOptionValue('--tls-keylog'), 'a', 0o600);
  fs.writeSync(keyLogFd, line);
}

// ---- Sockets ------------------------------------------------------------------------------

function onHandshakeStart(renegotiation) {
  const socket = this[kOwner];
  if (socket === undefined || !renegotiation) return;
  // Renegotiation is allowed, a few times a window.
  const now = DateNow();
  const times = socket[kRenegotiations];
  while (times.length > 0 && now - times[0] > kRenegotiationWindow) times.shift();
  ArrayPrototypePush(times, now);
  if (times.length > kRenegotiationLimit) {
    const error = codedError(Error, 'ERR_TLS_SESSION_ATTACK', 'TLS session renegotiation attack detected');
    process.nextTick(() => socket.destroy(error));
  }
}

function onHandshakeDone() {
  const socket = this[kOwner];
  if (socket === undefined) return;
  socket._finishHandshake();
}

function onTlsError(error) {
  const socket = this[kOwner];
  if (socket === undefined || socket.destroyed) return;
  socket.destroy(error);
}

function onNewSession(session) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  socket._session = session;
  socket.emit('session', session);
}

// The server's ClientHello reader paused the handshake with what the
// client's first record holds; nothing here needs it yet.
function onHelloReceived() {
  this.stopHelloReader();
}

function onKeyLog(line) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  socket.emit('keylog', line);
}

class TLSSocket extends net.Socket {
  constructor(socket, options = {}) {
    validateObject(options, 'options');
    super({ allowHalfOpen: options.allowHalfOpen, manualStart: true });
    const isServer = options.isServer === true;
    const requestCert = options.requestCert === undefined ? !isServer : options.requestCert;
    const rejectUnauthorized = options.rejectUnauthorized === undefined ? true
      : options.rejectUnauthorized;
    validateBoolean(requestCert, 'options.requestCert');
    validateBoolean(rejectUnauthorized, 'options.rejectUnauthorized');
    if (options.checkServerIdentity !== undefined) {
      validateFunction(options.checkServerIdentity, 'options.checkServerIdentity');
    }
    if (options.servername !== undefined) validateString(options.servername, 'options.servername');
    const alpn = options.ALPNProtocols === undefined ? null
      : protocolList(options.ALPNProtocols, 'options.ALPNProtocols');
    if (options.session !== undefined && !isView(options.session)) {
      throw new ERR_INVALID_ARG_TYPE('options.session', ['Buffer', 'TypedArray'], options.session);
    }
    this[kOptions] = {
      isServer,
      requestCert,
      rejectUnauthorized,
      checkServerIdentity: options.checkServerIdentity ?? checkServerIdentity,
      servername: options.servername,
      host: options.host,
      alpn,
      session: options.session === undefined ? null : Buffer.from(options.session),
      context: nativeContextOf(options),
    };
    this[kWrap] = null;
    this[kTcp] = null;
    this[kRenegotiations] = [];
    this.authorized = false;
    this.authorizationError = null;
    this.encrypted = true;
    this.alpnProtocol = null;
    this.servername = null;
    this._session = null;
    this._secureEstablished = false;
    this._rawSocket = socket;
    if (socket._handle !== null && !socket.connecting) {
      this._wrapHandle(socket);
    } else {
      this.connecting = true;
      socket.once('connect', () => this._wrapHandle(socket));
      socket.once('error', (error) => this.destroy(error));
    }
  }

  // Takes the connected TCP handle from `socket` and puts the TLS wrapper
  // over it as this socket's handle.
  _wrapHandle(socket) {
    if (this.destroyed) {
      socket.destroy();
      return;
    }
    const opts = this[kOptions];
    const tcp = socket._handle;
    socket._handle = null;
    if (socket._server !== null && socket._server !== undefined) {
      this._server = socket._server;
      this.server = socket._server;
      socket._server = null;
    }
    socket.destroy();
    const wrap = attachTls(tcp, opts.context, opts.isServer);
    this[kWrap] = wrap;
    this[kTcp] = tcp;
    wrap[kOwner] = this;
    tcp[kOwner] = this;
    wrap.onread = onStreamRead;
    wrap.onhandshakestart = onHandshakeStart;
    wrap.onhandshakedone = onHandshakeDone;
    wrap.onerror = onTlsError;
    wrap.onnewsession = onNewSession;
    wrap.onkeylog = onKeyLog;
    wrap.onHelloReceived = onHelloReceived;
    // The handle calls net.Socket makes on a TCP handle go to the TCP
    // handle beneath.
    wrap.close = (cb) => {
      wrap.dropTlsState();
      tcp.close(cb);
    };
    wrap.ref = () => tcp.ref();
    wrap.unref = () => tcp.unref();
    wrap.getpeername = (out) => tcp.getpeername(out);
    wrap.getsockname = (out) => tcp.getsockname(out);
    wrap.setNoDelay = (flag) => tcp.setNoDelay(flag);
    wrap.setKeepAlive = (flag, delay) => tcp.setKeepAlive(flag, delay);
    this._handle = wrap;
    this._undestroyed = true;
    wrap.armSessionEvents();
    if (getOptionValue('--tls-keylog')) {
      wrap.armKeyLogging();
      this.on('keylog', writeKeyLogFile);
    }
    if (opts.isServer) {
      wrap.choosePeerVerification(opts.requestCert, opts.requestCert && opts.rejectUnauthorized);
      if (opts.alpn !== null) wrap.configureProtocolList(opts.alpn);
    } else {
      if (opts.alpn !== null) wrap.configureProtocolList(opts.alpn);
      const name = opts.servername ?? (opts.host !== undefined && !isIP(opts.host) ? opts.host : undefined);
      if (name !== undefined && name !== '') wrap.announceHostName(name);
      if (opts.session !== null) wrap.resumeWithSession(opts.session);
    }
    this.connecting = false;
    this.emit('connect');
    this._handle.reading = false;
    this.read(0);
    if (!opts.isServer) wrap.beginClientHandshake();
  }

  _finishHandshake() {
    const opts = this[kOptions];
    const wrap = this[kWrap];
    this.alpnProtocol = wrap.agreedApplicationProtocol();
    if (opts.isServer) {
      const name = wrap.requestedHostName();
      this.servername = name === false ? false : name;
    }
    const verifyError = (!opts.isServer || opts.requestCert) ? wrap.peerVerificationError() : null;
    let error = verifyError;
    if (error === null && !opts.isServer) {
      const host = opts.servername ?? opts.host ?? 'localhost';
      const result = opts.checkServerIdentity(host, this.getPeerCertificate());
      if (result !== undefined) error = result;
    }
    if (error === null || error === undefined) {
      this.authorized = true;
    } else {
      this.authorizationError = error.code ?? error.message;
      if (opts.rejectUnauthorized) {
        process.nextTick(() => this.destroy(error));
        return;
      }
    }
    this._secureEstablished = true;
    process.nextTick(() => {
      if (this.destroyed) return;
      this.emit(opts.isServer ? '_tlsSecure' : 'secureConnect');
    });
  }

  getPeerCertificate(detailed) {
    const wrap = this[kWrap];
    if (wrap === null) return null;
    const handle = wrap.peerCertificateObject();
    if (handle === undefined || handle === null) return {};
    const cert = certificateOf(handle);
    const object = cert.toLegacyObject();
    if (detailed) object.x509 = cert;
    return object;
  }

  getX509Certificate() {
    const handle = this[kWrap]?.localCertificateObject();
    return handle === undefined || handle === null ? undefined : certificateOf(handle);
  }

  getPeerX509Certificate() {
    const handle = this[kWrap]?.peerCertificateObject();
    return handle === undefined || handle === null ? undefined : certificateOf(handle);
  }

  getProtocol() { return this[kWrap]?.protocolVersionName() ?? null; }
  getCipher() { return this[kWrap]?.cipherDetails() ?? null; }
  getSession() { return this[kWrap]?.serializedSession() ?? this._session ?? undefined; }
  isSessionReused() { return this[kWrap]?.wasSessionResumed() ?? false; }
}

function normalizeConnectArgs(args) {
  let options = {};
  let cb;
  let i = 0;
  if (typeof args[i] === 'number' || typeof args[i] === 'string') {
    options.port = args[i++];
    if (typeof args[i] === 'string') options.host = args[i++];
  }
  if (args[i] !== null && typeof args[i] === 'object') options = { ...args[i++], ...options };
  if (typeof args[i] === 'function') cb = args[i];
  return [options, cb];
}

function connect(...args) {
  const [options, cb] = normalizeConnectArgs(args);
  const { socket, host = 'localhost', port, path, timeout } = options;
  let raw = socket;
  if (raw === undefined) {
    raw = new net.Socket();
    raw.connect(path !== undefined ? { path } : { port, host, family: options.family,
                                                  localAddress: options.localAddress,
                                                  lookup: options.lookup });
  } else if (!(raw instanceof net.Socket)) {
    throw new ERR_INVALID_ARG_TYPE('options.socket', 'net.Socket', raw);
  }
  const tls = new TLSSocket(raw, { ...options, isServer: false, host });
  if (cb !== undefined) {
    validateFunction(cb, 'callback');
    tls.once('secureConnect', cb);
  }
  if (timeout !== undefined) tls.setTimeout(timeout);
  return tls;
}

// ---- Servers --------------------------------------------------------------------------------

class Server extends net.Server {
  constructor(options, listener) {
    if (typeof options === 'function') {
      listener = options;
      options = {};
    } else if (options === undefined) {
      options = {};
    }
    validateObject(options, 'options');
    super({ allowHalfOpen: options.allowHalfOpen, pauseOnConnect: options.pauseOnConnect,
            noDelay: options.noDelay, keepAlive: options.keepAlive });
    const requestCert = options.requestCert ?? false;
    const rejectUnauthorized = options.rejectUnauthorized ?? true;
    validateBoolean(requestCert, 'options.requestCert');
    validateBoolean(rejectUnauthorized, 'options.rejectUnauthorized');
    const alpn = options.ALPNProtocols === undefined ? null
      : protocolList(options.ALPNProtocols, 'options.ALPNProtocols');
    if (options.handshakeTimeout !== undefined) {
      validateInt32(options.handshakeTimeout, 'options.handshakeTimeout', 0);
    }
    this._contextOptions = options;
    this._sharedContext = new SecureContext(options);
    this.requestCert = requestCert;
    this.rejectUnauthorized = rejectUnauthorized;
    this.ALPNProtocols = alpn;
    this.handshakeTimeout = options.handshakeTimeout ?? 120000;
    if (listener !== undefined) {
      validateFunction(listener, 'listener');
      this.on('secureConnection', listener);
    }
    this.on('connection', (raw) => this._secureConnection(raw));
  }

  _secureConnection(raw) {
    let socket;
    try {
      socket = new TLSSocket(raw, {
        isServer: true,
        secureContext: this._sharedContext,
        requestCert: this.requestCert,
        rejectUnauthorized: this.rejectUnauthorized,
        ALPNProtocols: this.ALPNProtocols ?? undefined,
        allowHalfOpen: this.allowHalfOpen,
      });
    } catch (error) {
      raw.destroy();
      this.emit('tlsClientError', error, raw);
      return;
    }
    const timer = this.handshakeTimeout > 0 ? setTimeout(() => {
      socket.destroy(codedError(Error, 'ERR_TLS_HANDSHAKE_TIMEOUT', 'TLS handshake timeout'));
    }, this.handshakeTimeout) : null;
    timer?.unref();
    const onError = (error) => {
      if (timer !== null) clearTimeout(timer);
      if (!socket._secureEstablished) this.emit('tlsClientError', error, socket);
    };
    socket.on('error', onError);
    socket.once('close', () => { if (timer !== null) clearTimeout(timer); });
    socket.once('_tlsSecure', () => {
      if (timer !== null) clearTimeout(timer);
      socket.off('error', onError);
      this.emit('secureConnection', socket);
    });
  }

  setSecureContext(options) {
    validateObject(options, 'options');
    this._sharedContext = new SecureContext(options);
  }
}

function createServer(options, listener) {
  return new Server(options, listener);
}

let cipherNames;
function getCiphers() {
  cipherNames ??= ObjectFreeze(listCipherNames());
  return [...cipherNames];
}

let rootCertificates;

module.exports = exports = {
  CLIENT_RENEG_LIMIT: kRenegotiationLimit,
  CLIENT_RENEG_WINDOW: kRenegotiationWindow / 1000,
  DEFAULT_CIPHERS,
  DEFAULT_ECDH_CURVE,
  DEFAULT_MIN_VERSION: defaultMinVersion(),
  DEFAULT_MAX_VERSION: defaultMaxVersion(),
  SecureContext,
  Server,
  TLSSocket,
  checkServerIdentity,
  connect,
  createSecureContext,
  createServer,
  getCiphers,
  get rootCertificates() {
    rootCertificates ??= ObjectFreeze(listBuiltinRoots());
    return rootCertificates;
  },
};
