'use strict';

// The TLS module: secure contexts, TLS sockets over TCP connections, and
// servers that accept them.
//
// A TLSSocket is a net.Socket whose handle is the TLS binding's wrapper over
// a connected stream handle: reads give decrypted bytes, writes are
// encrypted. A client takes the handle of a net.Socket it connects (or is
// given) once that socket is connected; a server wraps each connection it
// accepts. Any other duplex stream (a socket of a proxy tunnel, an
// in-memory pair) is carried by a script-driven stream handle.
//
// Easy to get wrong:
//  - The binding verifies nobody. After the handshake a client checks the
//    peer's chain (authorizationError) and the host name (checkServerIdentity)
//    and destroys the socket with the error unless rejectUnauthorized is
//    false; a server that requests and requires client certificates does the
//    same with the client's chain. 'secureConnect' comes only after that.
//  - A resumed session carries no certificate chain, only the peer's
//    certificate: the checks above run on that, so a resumed connection is
//    verified as strictly as a new one. A client hands out ('session') only
//    sessions of a peer it has verified.
//  - A peer may ask for renegotiation at any time; more than a few in a
//    window is refused (the socket is destroyed), since each costs the
//    server a full handshake. Each renegotiation is verified again.
//  - A TLS 1.2 server holds its handshake output back while 'newSession'
//    listeners store the session, so a client cannot come back before it
//    is stored. (TLS 1.3 tickets resume without the cache.)
//  - Key-log lines go only to the socket that asked for them, and the file
//    --tls-keylog names is created readable by its owner only.

const { ArrayIsArray, ArrayPrototypeIncludes, ArrayPrototypeJoin, ArrayPrototypePush,
        ArrayPrototypeShift, ArrayPrototypeSlice, DateNow, FunctionPrototypeCall,
        ObjectDefineProperty, ObjectFreeze, ObjectGetPrototypeOf, ObjectKeys, RegExpPrototypeExec, StringPrototypeIncludes, StringPrototypeIndexOf,
        StringPrototypeSlice, StringPrototypeSplit, StringPrototypeStartsWith,
        StringPrototypeToLowerCase, StringPrototypeTrim, Symbol, Uint8Array } = intrinsics;
const net = require('net');
const { Duplex } = require('stream');
const { Buffer } = require('buffer');
const { owner_symbol: kOwner } = internalBinding('symbols');
const { TlsContext, attachTls, listBuiltinRoots, listCipherNames } = internalBinding('tls_wrap');
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE,
                             ERR_OUT_OF_RANGE } } =
  require('internal/errors');
const { asUint8Array, isView, validateBoolean, validateFunction, validateInt32, validateNumber,
        validateObject, validateString } = require('internal/validators');
const { isIP } = require('internal/net');
const { onStreamRead } = require('internal/stream_handle');
const { socketOverDuplex } = require('internal/duplex_socket');
const { streamBaseState, kReadBytesOrError } = internalBinding('stream_wrap');
const { UV_EOF } = internalBinding('uv');
const { certificateOf } = require('internal/crypto/x509');
const { getOptionValue } = require('internal/options');

const kVersions = { __proto__: null, 'TLSv1': 0x0301, 'TLSv1.1': 0x0302, 'TLSv1.2': 0x0303,
                    'TLSv1.3': 0x0304 };
const kTicketKeysLength = 48;

const kWrap = Symbol('kWrap');
const kTcp = Symbol('kTcp');
const kOptions = Symbol('kOptions');
const kRenegotiations = Symbol('kRenegotiations');
const kRenegotiating = Symbol('kRenegotiating');
const kPendingSession = Symbol('kPendingSession');
const kPskUsed = Symbol('kPskUsed');
const kKeyLogWanted = Symbol('kKeyLogWanted');
const kServer = Symbol('kServer');
const kHandshakeDone = Symbol('kHandshakeDone');
const kHandshakeTimer = Symbol('kHandshakeTimer');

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

// A private copy of the bytes of a real view.
const viewCopy = (view) => Buffer.from(asUint8Array(view));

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
    throw codedError('ERR_TLS_INVALID_PROTOCOL_VERSION',
                     `${value} is not a valid ${name} TLS protocol version`);
  }
  return number;
}

// The cipher list split into TLS 1.3 suites and the older ciphers.
function splitCiphers(ciphers) {
  const suites = [];
  const rest = [];
  const names = StringPrototypeSplit(ciphers, ':');
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (name === '') continue;
    if (StringPrototypeStartsWith(name, 'TLS_')) ArrayPrototypePush(suites, name);
    else ArrayPrototypePush(rest, name);
  }
  return { suites: ArrayPrototypeJoin(suites, ':'), rest: ArrayPrototypeJoin(rest, ':') };
}

// The native context a SecureContext holds, or undefined for anything else.
let nativeContextOfSecureContext;

class SecureContext {
  // The native context lives in a private field: the TLS layer hands it to
  // the binding, and no program can put anything else there.
  #native;

  static {
    nativeContextOfSecureContext = (value) =>
      (typeof value === 'object' && value !== null && #native in value ? value.#native : undefined);
  }

  constructor(options) {
    const { minVersion = exports.DEFAULT_MIN_VERSION, maxVersion = exports.DEFAULT_MAX_VERSION,
            secureProtocol, key, cert, ca, passphrase, pfx, ciphers = exports.DEFAULT_CIPHERS,
            ecdhCurve = exports.DEFAULT_ECDH_CURVE, dhparam, sessionIdContext, sessionTimeout,
            ticketKeys, secureOptions, sigalgs, crl, privateKeyEngine, privateKeyIdentifier,
            clientCertEngine } = options;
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
    const ticketBlock = ticketKeys === undefined ? undefined
      : ticketKeyBlock(ticketKeys, 'options.ticketKeys');
    if (secureOptions !== undefined) validateNumber(secureOptions, 'options.secureOptions');
    if (sigalgs !== undefined) validateString(sigalgs, 'options.sigalgs');
    // An OpenSSL engine (by id, or the path of its shared object) may hold
    // the private key, named by privateKeyIdentifier, and may supply the
    // certificate a client shows when a server asks for one.
    if (privateKeyEngine != null) validateString(privateKeyEngine, 'options.privateKeyEngine');
    if (privateKeyIdentifier != null) {
      validateString(privateKeyIdentifier, 'options.privateKeyIdentifier');
      if (privateKeyEngine == null) {
        throw new ERR_INVALID_ARG_VALUE('options.privateKeyEngine', privateKeyEngine,
                                        'is required with options.privateKeyIdentifier');
      }
    }
    if (clientCertEngine != null) validateString(clientCertEngine, 'options.clientCertEngine');

    const native = new TlsContext();
    this.#native = native;
    native.initContext(secureProtocol ?? null, min, max);
    if (secureProtocol === undefined) {
      native.setMinVersion(min);
      native.setMaxVersion(max);
    }
    if (cas === null) {
      native.useRootStore();
    } else {
      for (let i = 0; i < cas.length; i++) native.addTrustedCa(cas[i]);
    }
    for (let i = 0; i < certs.length; i++) native.useCertificateChain(certs[i]);
    for (let i = 0; i < keys.length; i++) native.usePrivateKey(keys[i], passphrase);
    if (privateKeyIdentifier != null) native.useEngineKey(privateKeyIdentifier, privateKeyEngine);
    if (clientCertEngine != null) native.setClientCertificateEngine(clientCertEngine);
    for (let i = 0; i < crls.length; i++) native.addRevocationList(crls[i]);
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
    // Only servers need one (a client's would make OpenSSL refuse a TLS 1.3
    // pre-shared key, whose session has none); servers get theirs below.
    if (sessionIdContext !== undefined) native.setSessionContextId(sessionIdContext);
    if (sessionTimeout !== undefined) native.setSessionLifetime(sessionTimeout);
    if (ticketBlock !== undefined) native.setTicketKeyBlock(ticketBlock);
  }

  // The 48 bytes of the session-ticket keys: name, HMAC key, AES key.
  getTicketKeys() { return this.#native.getTicketKeyBlock(); }

  // Tickets made under other keys are refused from now on (the client
  // gets a full handshake).
  setTicketKeys(keys) {
    this.#native.setTicketKeyBlock(ticketKeyBlock(keys, 'keys'));
  }
}

// A private copy of 48 ticket-key bytes; the length is read from the copy.
function ticketKeyBlock(keys, name) {
  if (!isView(keys)) throw new ERR_INVALID_ARG_TYPE(name, ['Buffer', 'TypedArray', 'DataView'], keys);
  const copy = viewCopy(keys);
  if (copy.length !== kTicketKeysLength) {
    throw new ERR_INVALID_ARG_VALUE(name, keys, `must be exactly ${kTicketKeysLength} bytes`);
  }
  return copy;
}

function createSecureContext(options = {}) {
  validateObject(options, 'options');
  return new SecureContext(options);
}

function nativeContextOf(options) {
  const { secureContext } = options;
  if (secureContext === undefined) return nativeContextOfSecureContext(createSecureContext(options));
  const native = nativeContextOfSecureContext(secureContext);
  if (native === undefined) {
    throw new ERR_INVALID_ARG_TYPE('options.secureContext', 'SecureContext', secureContext);
  }
  return native;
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

let canonicalizeIp;

// The canonical text of an IP address (IPv6 in its shortest form, lower
// case), or undefined for anything else.
function canonicalIp(text) {
  canonicalizeIp ??= internalBinding('dns').canonicalizeIp;
  return canonicalizeIp(text);
}

// The certificate's names are its description's subjectAltNames text, such
// as "DNS:a.example, IP Address:2001:DB8:0:0:0:0:0:1". A name holding a
// comma is quoted there with its commas escaped, so splitting at ", " never
// cuts one name in two. The common name counts only for a certificate that
// lists no alternative names at all: one that lists only names of other
// kinds (addresses, mail, URIs) is not valid for a host named by its CN.
function checkServerIdentity(hostname, cert) {
  validateString(hostname, 'hostname');
  const altNames = typeof cert?.subjectAltNames === 'string' ? cert.subjectAltNames : '';
  const dnsNames = [];
  const ips = [];
  const entries = altNames === '' ? [] : StringPrototypeSplit(altNames, ', ');
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (StringPrototypeStartsWith(entry, 'DNS:')) {
      ArrayPrototypePush(dnsNames, StringPrototypeSlice(entry, 4));
    } else if (StringPrototypeStartsWith(entry, 'IP Address:')) {
      const address = StringPrototypeTrim(StringPrototypeSlice(entry, 11));
      ArrayPrototypePush(ips, canonicalIp(address) ?? address);
    }
  }
  let valid = false;
  let reason = 'Unknown reason';
  if (isIP(hostname)) {
    valid = ArrayPrototypeIncludes(ips, canonicalIp(hostname));
    if (!valid) reason = `IP: ${hostname} is not in the cert's list: ${ArrayPrototypeJoin(ips, ', ')}`;
  } else if (dnsNames.length > 0) {
    for (let i = 0; i < dnsNames.length; i++) if (hostMatches(hostname, dnsNames[i])) valid = true;
    if (!valid) {
      reason = `Host: ${hostname}. is not in the cert's altnames: ${altNames}`;
    }
  } else if (entries.length > 0) {
    reason = `Host: ${hostname}. is not in the cert's altnames: ${altNames}`;
  } else {
    const cn = cert?.subject?.CN;
    const names = ArrayIsArray(cn) ? cn : (typeof cn === 'string' ? [cn] : []);
    for (let i = 0; i < names.length; i++) if (hostMatches(hostname, names[i])) valid = true;
    if (!valid) reason = names.length === 0 ? 'Cert does not contain a DNS name'
      : `Host: ${hostname}. is not cert's CN: ${names[0]}`;
  }
  if (valid) return undefined;
  const error = codedError('ERR_TLS_CERT_ALTNAME_INVALID',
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

// The module's settings a program may change, read when used.
function renegotiationLimit() {
  const limit = exports.CLIENT_RENEG_LIMIT;
  return typeof limit === 'number' ? limit : 3;
}

function renegotiationWindow() {
  const seconds = exports.CLIENT_RENEG_WINDOW;
  return (typeof seconds === 'number' ? seconds : 600) * 1000;
}

function onHandshakeStart(renegotiation) {
  const socket = this[kOwner];
  if (socket === undefined || !renegotiation || !socket[kOptions].isServer) return;
  // A client may renegotiate, a few times a window.
  const now = DateNow();
  const window = renegotiationWindow();
  const times = socket[kRenegotiations];
  while (times.length > 0 && now - times[0] > window) ArrayPrototypeShift(times);
  ArrayPrototypePush(times, now);
  if (times.length > renegotiationLimit()) {
    const error = codedError('ERR_TLS_SESSION_ATTACK', 'TLS session renegotiation attack detected');
    process.nextTick(() => socket.destroy(error));
  }
}

function onHandshakeDone() {
  const socket = this[kOwner];
  if (socket === undefined || socket.destroyed) return;
  if (!socket[kHandshakeDone]) socket._finishHandshake();
  else socket._finishRenegotiation();
}

function onTlsError(error) {
  const socket = this[kOwner];
  if (socket === undefined || socket.destroyed) return;
  const callback = socket[kRenegotiating];
  socket[kRenegotiating] = null;
  if (typeof callback === 'function') callback(error);
  socket.destroy(error);
}

// The end of the stream before the handshake (or a renegotiation) ended is
// an error, not a quiet close. (A fatal alert from the peer comes as its
// own error first.)
function onTlsRead(arrayBuffer) {
  const socket = this[kOwner];
  if (socket !== undefined && !socket.destroyed && streamBaseState[kReadBytesOrError] === UV_EOF &&
      (!socket[kHandshakeDone] || socket[kRenegotiating] !== null)) {
    let message = 'Client network socket disconnected before secure TLS connection was established';
    if (socket[kHandshakeDone]) {
      message = 'Socket closed during a TLS renegotiation';
    } else if (socket[kOptions].isServer) {
      message = 'Client network socket disconnected before the TLS handshake completed';
    }
    const error = codedError('ECONNRESET', message);
    const callback = socket[kRenegotiating];
    socket[kRenegotiating] = null;
    if (typeof callback === 'function') callback(error);
    socket.destroy(error);
    return;
  }
  FunctionPrototypeCall(onStreamRead, this, arrayBuffer);
}

function onNewSession(id, session) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  if (socket[kOptions].isServer) {
    socket._storeSession(id, session);
    return;
  }
  socket._session = session;
  // Only a verified peer's session is handed out.
  if (socket._secureEstablished) socket.emit('session', session);
  else socket[kPendingSession] = session;
}

// The server's ClientHello reader paused the handshake with what the
// client's first record holds: 'resumeSession' listeners may look the
// session id up in an outside cache and hand the session back before
// OpenSSL reads the hello. A client that offers a ticket needs no lookup.
function onHelloReceived(info) {
  const wrap = this;
  const socket = wrap[kOwner];
  const server = socket?.[kServer] ?? null;
  const id = info.sessionIdBytes;
  if (server === null || id.length === 0 || info.ticketOffered ||
      server.listenerCount('resumeSession') === 0) {
    wrap.stopHelloReader();
    return;
  }
  let answered = false;
  server.emit('resumeSession', id, (error, session) => {
    if (answered || socket.destroyed || socket[kWrap] !== wrap) return;
    answered = true;
    if (error) {
      socket.destroy(error);
      return;
    }
    if (session !== undefined && session !== null) {
      if (!isView(session)) {
        socket.destroy(new ERR_INVALID_ARG_TYPE('session', ['Buffer', 'TypedArray'], session));
        return;
      }
      wrap.offerStoredSession(viewCopy(session));
    }
    wrap.stopHelloReader();
  });
}

// ---- Server names and OCSP stapling ------------------------------------------------------

// Whether a host name matches an addContext() name: label by label, where
// '*' stands for any run of characters inside one label.
function labelMatches(label, pattern) {
  const parts = StringPrototypeSplit(pattern, '*');
  if (parts.length === 1) return label === pattern;
  const first = parts[0];
  const last = parts[parts.length - 1];
  if (label.length < first.length + last.length) return false;
  if (!StringPrototypeStartsWith(label, first) ||
      StringPrototypeSlice(label, label.length - last.length) !== last) {
    return false;
  }
  let at = first.length;
  const end = label.length - last.length;
  for (let i = 1; i < parts.length - 1; i++) {
    const found = StringPrototypeIndexOf(label, parts[i], at);
    if (found < 0 || found + parts[i].length > end) return false;
    at = found + parts[i].length;
  }
  return true;
}

function serverNameMatches(name, pattern) {
  const labels = StringPrototypeSplit(StringPrototypeToLowerCase(unfqdn(name)), '.');
  const patterns = StringPrototypeSplit(StringPrototypeToLowerCase(unfqdn(pattern)), '.');
  if (labels.length !== patterns.length) return false;
  for (let i = 0; i < labels.length; i++) {
    if (!labelMatches(labels[i], patterns[i])) return false;
  }
  return true;
}

// The server's own lookup: the context added last for a matching name.
function contextsCallback(server) {
  return (servername, callback) => {
    const contexts = server._contexts;
    for (let i = contexts.length - 1; i >= 0; i--) {
      if (serverNameMatches(servername, contexts[i][0])) {
        callback(null, contexts[i][1]);
        return;
      }
    }
    callback(null, undefined);
  };
}

// OpenSSL waits in certificate selection: the SNI callback may choose
// another context for the requested name, then 'OCSPRequest' listeners may
// give a response to staple; each answers through a callback, once.
function onCertificateRequest(info) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  const wrap = this;
  const { server, sniCallback } = socket[kOptions];
  const hostName = info.hostName;
  const statusRequested = info.statusRequested;
  if (hostName !== '') socket.servername = hostName;
  let context = socket[kOptions].context;

  const staple = () => {
    if (socket.destroyed) return;
    if (!statusRequested || server === null || server.listenerCount('OCSPRequest') === 0) {
      wrap.finishCertificateSelection();
      return;
    }
    let answered = false;
    server.emit('OCSPRequest', context.ownCertificateDer(), context.ownIssuerDer(),
                (error, response) => {
                  if (answered || socket.destroyed) return;
                  answered = true;
                  if (error) {
                    socket.destroy(error);
                    return;
                  }
                  if (response !== undefined && response !== null) {
                    if (!isView(response)) {
                      socket.destroy(new ERR_INVALID_ARG_TYPE('response', ['Buffer', 'TypedArray'],
                                                              response));
                      return;
                    }
                    wrap.provideStapledStatus(viewCopy(response));
                  }
                  wrap.finishCertificateSelection();
                });
  };

  if (hostName === '' || sniCallback === null) {
    staple();
    return;
  }
  let answered = false;
  sniCallback(hostName, (error, secureContext) => {
    if (answered || socket.destroyed) return;
    answered = true;
    if (error) {
      socket.destroy(error);
      return;
    }
    if (secureContext !== undefined && secureContext !== null) {
      const native = nativeContextOfSecureContext(secureContext);
      if (native === undefined) {
        socket.destroy(new ERR_INVALID_ARG_TYPE('context', 'SecureContext', secureContext));
        return;
      }
      context = native;
      wrap.contextForHost = context;
    }
    staple();
  });
}

function onStapledStatus(response) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  socket.emit('OCSPResponse', response);
}

function onKeyLog(line) {
  const socket = this[kOwner];
  if (socket === undefined) return;
  socket.emit('keylog', line);
  socket[kServer]?.emit('keylog', line, socket);
}

function onPskRequest(first, second, third) {
  const socket = this[kOwner];
  if (socket === undefined) return undefined;
  try {
    return socket[kOptions].isServer ? socket._serverPsk(first, second)
      : socket._clientPsk(first, second, third);
  } catch (error) {
    // The handshake fails for want of a key; the socket reports why.
    process.nextTick(() => socket.destroy(error));
    return undefined;
  }
}

// A private copy of a key from a PSK callback, at most `max` bytes long.
function pskKey(value, name, max) {
  if (!isView(value)) throw new ERR_INVALID_ARG_TYPE(name, ['Buffer', 'TypedArray', 'DataView'], value);
  const key = viewCopy(value);
  if (key.length > max) throw new ERR_INVALID_ARG_VALUE(name, value, `must be at most ${max} bytes`);
  return key;
}

// Key-log lines are made only for sockets something listens to.
function onNewListener(event) {
  if (event !== 'keylog') return;
  this[kKeyLogWanted] = true;
  this[kWrap]?.armKeyLogging();
  this.off('newListener', onNewListener);
}

// The handle calls net.Socket makes on a TCP handle go to the TCP handle
// beneath. They live on the wrappers' prototype, put there by the first
// wrapper, so that no connection makes closures for them.
const tcpCalls = {
  close(cb) {
    this.dropTlsState();
    this[kTcp].close(cb);
  },
  ref() { this[kTcp].ref(); },
  unref() { this[kTcp].unref(); },
  getpeername(out) { return this[kTcp].getpeername(out); },
  getsockname(out) { return this[kTcp].getsockname(out); },
  setNoDelay(flag) { return this[kTcp].setNoDelay(flag); },
  setKeepAlive(flag, delay) { return this[kTcp].setKeepAlive(flag, delay); },
};
let wrapPrototype = null;
function tcpCallsFor(wrap) {
  const proto = ObjectGetPrototypeOf(wrap);
  if (proto === wrapPrototype) return;
  wrapPrototype = proto;
  const names = ObjectKeys(tcpCalls);
  for (let i = 0; i < names.length; i++) {
    ObjectDefineProperty(proto, names[i], { value: tcpCalls[names[i]], writable: true,
                                            configurable: true, enumerable: false });
  }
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
    if (options.SNICallback !== undefined) {
      validateFunction(options.SNICallback, 'options.SNICallback');
    }
    if (options.requestOCSP !== undefined) validateBoolean(options.requestOCSP, 'options.requestOCSP');
    const alpn = options.ALPNProtocols === undefined ? null
      : protocolList(options.ALPNProtocols, 'options.ALPNProtocols');
    const session = options.session;
    if (session !== undefined && !isView(session)) {
      throw new ERR_INVALID_ARG_TYPE('options.session', ['Buffer', 'TypedArray', 'DataView'], session);
    }
    const { pskCallback, pskIdentityHint, enableTrace = false, server = null } = options;
    if (pskCallback !== undefined) validateFunction(pskCallback, 'options.pskCallback');
    if (pskIdentityHint !== undefined) validateString(pskIdentityHint, 'options.pskIdentityHint');
    validateBoolean(enableTrace, 'options.enableTrace');
    this[kOptions] = {
      isServer,
      requestCert,
      rejectUnauthorized,
      checkServerIdentity: options.checkServerIdentity ?? checkServerIdentity,
      servername: options.servername,
      host: options.host,
      alpn,
      session: session === undefined ? null : viewCopy(session),
      context: nativeContextOf(options),
      pskCallback: pskCallback ?? null,
      pskIdentityHint,
      enableTrace,
      server: server instanceof Server ? server : null,
      sniCallback: options.SNICallback ?? null,
      requestOCSP: options.requestOCSP === true,
    };
    this[kServer] = server instanceof Server ? server : null;
    this[kWrap] = null;
    this[kTcp] = null;
    this[kRenegotiations] = [];
    this[kRenegotiating] = null;
    this[kHandshakeDone] = false;
    this[kHandshakeTimer] = null;
    this[kPendingSession] = null;
    this[kPskUsed] = false;
    this[kKeyLogWanted] = false;
    this.authorized = false;
    this.authorizationError = null;
    this.encrypted = true;
    this.alpnProtocol = null;
    this.servername = null;
    this._session = null;
    this._secureEstablished = false;
    this._rawSocket = socket;
    // Any other duplex is carried by a script-driven stream handle.
    if (!(socket instanceof net.Socket)) {
      if (!(socket instanceof Duplex)) throw new ERR_INVALID_ARG_TYPE('socket', 'stream.Duplex', socket);
      socket = socketOverDuplex(socket, options);
    }
    this.on('newListener', onNewListener);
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
    const server = this[kServer];
    const tcp = socket._handle;
    socket._handle = null;
    // Bytes the socket read before it was wrapped (a server that read a
    // plain-text command before starting TLS) are the first the TLS layer
    // takes.
    let early = socket.readableLength > 0 ? socket.read() : null;
    if (typeof early === 'string') early = Buffer.from(early, socket.readableEncoding);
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
    wrap.onread = onTlsRead;
    wrap.onhandshakestart = onHandshakeStart;
    wrap.onhandshakedone = onHandshakeDone;
    wrap.onerror = onTlsError;
    wrap.onnewsession = onNewSession;
    wrap.onkeylog = onKeyLog;
    wrap.onHelloReceived = onHelloReceived;
    wrap.onpskrequest = onPskRequest;
    wrap[kTcp] = tcp;
    tcpCallsFor(wrap);
    this._handle = wrap;
    this._undestroyed = true;
    // A server hands sessions to an outside cache only when one listens.
    if (!opts.isServer || server?.listenerCount('newSession') > 0 ||
        server?.listenerCount('resumeSession') > 0) {
      wrap.armSessionEvents();
    }
    if (getOptionValue('--tls-keylog')) this.on('keylog', writeKeyLogFile);
    if (this[kKeyLogWanted] || server?.listenerCount('keylog') > 0) wrap.armKeyLogging();
    if (opts.enableTrace) wrap.startProtocolTrace();
    if (opts.maxSendFragment !== undefined) wrap.limitSendFragment(opts.maxSendFragment);
    if (opts.pskCallback !== null) {
      wrap.armPreSharedKeys();
      if (opts.isServer && opts.pskIdentityHint !== undefined) {
        wrap.advertisePskHint(opts.pskIdentityHint);
      }
    }
    if (opts.isServer) {
      wrap.onCertificateRequest = onCertificateRequest;
      if (opts.sniCallback !== null ||
          (opts.server !== null && opts.server.listenerCount('OCSPRequest') > 0)) {
        wrap.armCertificateSelection();
      }
      wrap.choosePeerVerification(opts.requestCert, opts.requestCert && opts.rejectUnauthorized);
      if (opts.alpn !== null) wrap.configureProtocolList(opts.alpn);
    } else {
      if (opts.alpn !== null) wrap.configureProtocolList(opts.alpn);
      const name = opts.servername ?? (opts.host !== undefined && !isIP(opts.host) ? opts.host : undefined);
      if (name !== undefined && name !== '') wrap.announceHostName(name);
      if (opts.session !== null) {
        try {
          wrap.resumeWithSession(opts.session);
        } catch (error) {
          this.destroy(error);
          return;
        }
      }
      if (opts.requestOCSP) {
        wrap.onStapledStatus = onStapledStatus;
        wrap.askForStapledStatus();
      }
    }
    this.connecting = false;
    this.emit('connect');
    this._handle.reading = false;
    this.read(0);
    if (!opts.isServer) wrap.beginClientHandshake();
    if (early !== null) wrap.feedEncryptedBytes(early);
  }

  // null when the peer passed the checks, else the error that says why.
  _verifyPeer() {
    const opts = this[kOptions];
    const wrap = this[kWrap];
    if (opts.isServer && !opts.requestCert) return null;
    const error = wrap.peerVerificationError();
    if (error !== null || opts.isServer) return error;
    const handle = wrap.peerCertificateObject();
    // A peer that proved itself with the pre-shared key has no certificate.
    if ((handle === undefined || handle === null) && this[kPskUsed]) return null;
    // An empty servername names no host: the check is of the host connected to.
    const host = opts.servername || opts.host || 'localhost';
    const result = opts.checkServerIdentity(host, wrap.peerCertificateInfo(false) ?? {});
    return result === undefined ? null : result;
  }

  _finishHandshake() {
    const opts = this[kOptions];
    const wrap = this[kWrap];
    this[kHandshakeDone] = true;
    this.alpnProtocol = wrap.agreedApplicationProtocol();
    if (opts.isServer) {
      const name = wrap.requestedHostName();
      this.servername = name === false ? false : name;
    }
    const error = this._verifyPeer();
    if (error === null) {
      this.authorized = true;
    } else {
      this.authorizationError = error.code ?? error.message;
      if (opts.rejectUnauthorized) {
        process.nextTick(() => this.destroy(error));
        return;
      }
    }
    this._secureEstablished = true;
    const session = this[kPendingSession];
    this[kPendingSession] = null;
    process.nextTick(() => {
      if (this.destroyed) return;
      this.emit(opts.isServer ? '_tlsSecure' : 'secureConnect');
      if (session !== null && !this.destroyed) this.emit('session', session);
    });
  }

  // A renegotiated peer is checked again: it may show another certificate.
  _finishRenegotiation() {
    const opts = this[kOptions];
    const callback = this[kRenegotiating];
    this[kRenegotiating] = null;
    const error = this._verifyPeer();
    if (error === null) {
      this.authorized = true;
      this.authorizationError = null;
    } else {
      this.authorized = false;
      this.authorizationError = error.code ?? error.message;
    }
    const refused = error !== null && opts.rejectUnauthorized;
    if (typeof callback === 'function') process.nextTick(callback, refused ? error : null);
    if (refused) process.nextTick(() => this.destroy(error));
  }

  // Asks the peer for a new handshake (TLS 1.2 and older); `callback`
  // gets null once it is done, or the error.
  renegotiate(options, callback) {
    validateObject(options, 'options');
    if (callback !== undefined) validateFunction(callback, 'callback');
    const { requestCert, rejectUnauthorized } = options;
    if (requestCert !== undefined) validateBoolean(requestCert, 'options.requestCert');
    if (rejectUnauthorized !== undefined) {
      validateBoolean(rejectUnauthorized, 'options.rejectUnauthorized');
    }
    const wrap = this[kWrap];
    if (this.destroyed || wrap === null || !this[kHandshakeDone]) return false;
    const opts = this[kOptions];
    if (requestCert !== undefined) opts.requestCert = requestCert;
    if (rejectUnauthorized !== undefined) opts.rejectUnauthorized = rejectUnauthorized;
    if (opts.isServer) {
      wrap.choosePeerVerification(opts.requestCert, opts.requestCert && opts.rejectUnauthorized);
    }
    try {
      wrap.triggerRenegotiation();
    } catch (error) {
      if (callback !== undefined) process.nextTick(callback, error);
      return false;
    }
    this[kRenegotiating] = callback ?? true;
    return true;
  }

  // A server's 'newSession' listeners store the session; the handshake
  // output waits until they say so.
  _storeSession(id, session) {
    const wrap = this[kWrap];
    let called = false;
    const done = () => {
      if (called) return;
      called = true;
      if (this[kWrap] === wrap && !this.destroyed) wrap.acknowledgeNewSession();
    };
    if (this[kServer] === null || !this[kServer].emit('newSession', id, session, done)) done();
  }

  _clientPsk(hint, maxKeyLength, maxIdentityLength) {
    const result = this[kOptions].pskCallback(hint);
    if (result === null || result === undefined) return undefined;
    validateObject(result, 'the pskCallback result');
    const { psk, identity } = result;
    const key = pskKey(psk, 'psk', maxKeyLength);
    validateString(identity, 'identity');
    if (Buffer.byteLength(identity) > maxIdentityLength) {
      throw new ERR_INVALID_ARG_VALUE('identity', identity,
                                      `must be at most ${maxIdentityLength} bytes`);
    }
    this[kPskUsed] = true;
    return { __proto__: null, pskBytes: key, pskIdentity: identity };
  }

  _serverPsk(identity, maxKeyLength) {
    const result = this[kOptions].pskCallback(this, identity);
    if (result === null || result === undefined || result === false) return undefined;
    const key = pskKey(result, 'psk', maxKeyLength);
    this[kPskUsed] = true;
    return key;
  }

  // The peer's certificate as a plain object ({} without one); `detailed`
  // links each issuer through issuerCertificate, the root to itself.
  getPeerCertificate(detailed = false) {
    const wrap = this[kWrap];
    if (wrap === null || this.destroyed) return null;
    return wrap.peerCertificateInfo(detailed === true) ?? {};
  }

  getCertificate() {
    const wrap = this[kWrap];
    if (wrap === null || this.destroyed) return null;
    return wrap.localCertificateInfo() ?? {};
  }

  // A client's view of the server's key exchange ({} when it was not
  // ephemeral); a server has none to report.
  getEphemeralKeyInfo() {
    const wrap = this[kWrap];
    if (wrap === null || this.destroyed) return null;
    return wrap.ephemeralKeyDetails() ?? null;
  }

  getSharedSigalgs() {
    const wrap = this[kWrap];
    if (wrap === null || this.destroyed) {
      throw codedError('ERR_SOCKET_CLOSED', 'Socket is closed');
    }
    return wrap.sharedSignatureSchemes();
  }

  // true when OpenSSL took the size (512 to 16384 bytes). A socket still
  // connecting keeps the size for its wrapper.
  setMaxSendFragment(size) {
    validateInt32(size, 'size');
    const wrap = this[kWrap];
    if (wrap !== null) return wrap.limitSendFragment(size) === 1;
    if (this.destroyed || size < 512 || size > 16384) return false;
    this[kOptions].maxSendFragment = size;
    return true;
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
  getTLSTicket() { return this[kWrap]?.sessionTicketBytes(); }
  isSessionReused() { return this[kWrap]?.wasSessionResumed() ?? false; }
  getFinished() { return this[kWrap]?.localFinishedMessage(); }
  getPeerFinished() { return this[kWrap]?.peerFinishedMessage(); }

  exportKeyingMaterial(length, label, context) {
    validateInt32(length, 'length', 1);
    validateString(label, 'label');
    let bytes;
    if (context !== undefined) {
      if (!isView(context)) {
        throw new ERR_INVALID_ARG_TYPE('context', ['Buffer', 'TypedArray', 'DataView'], context);
      }
      bytes = viewCopy(context);
    }
    const wrap = this[kWrap];
    if (wrap === null || !this[kHandshakeDone]) {
      throw codedError('ERR_SOCKET_CLOSED', 'Socket is closed');
    }
    return wrap.deriveKeyingMaterial(length, label, bytes);
  }

  // Writes every protocol message of this connection to standard error.
  enableTrace() {
    const opts = this[kOptions];
    if (opts === undefined) return;
    opts.enableTrace = true;
    this[kWrap]?.startProtocolTrace();
  }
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

// The options a secure context is made from. A client that gives none of
// them shares one default context, made again only when the module's
// defaults have changed since.
const kContextOptions = ['secureContext', 'minVersion', 'maxVersion', 'secureProtocol', 'key',
                         'cert', 'ca', 'passphrase', 'pfx', 'ciphers', 'ecdhCurve', 'dhparam',
                         'sessionIdContext', 'sessionTimeout', 'ticketKeys', 'secureOptions',
                         'sigalgs', 'crl'];
let defaultContext = null;

function sharedClientContext(options) {
  for (let i = 0; i < kContextOptions.length; i++) {
    if (options[kContextOptions[i]] !== undefined) return options.secureContext;
  }
  const { DEFAULT_MIN_VERSION, DEFAULT_MAX_VERSION, DEFAULT_CIPHERS: ciphers,
          DEFAULT_ECDH_CURVE: curve } = exports;
  const made = defaultContext;
  if (made === null || made.min !== DEFAULT_MIN_VERSION || made.max !== DEFAULT_MAX_VERSION ||
      made.ciphers !== ciphers || made.curve !== curve) {
    const context = createSecureContext({ minVersion: DEFAULT_MIN_VERSION,
                                          maxVersion: DEFAULT_MAX_VERSION, ciphers,
                                          ecdhCurve: curve });
    defaultContext = { min: DEFAULT_MIN_VERSION, max: DEFAULT_MAX_VERSION, ciphers, curve, context };
  }
  return defaultContext.context;
}

function connect(...args) {
  const { 0: options, 1: cb } = normalizeConnectArgs(args);
  const { socket, host = 'localhost', port, path, timeout } = options;
  let raw = socket;
  if (raw === undefined) {
    raw = new net.Socket();
  } else if (!(raw instanceof Duplex)) {
    throw new ERR_INVALID_ARG_TYPE('options.socket', 'stream.Duplex', raw);
  }
  if (cb !== undefined) validateFunction(cb, 'callback');
  // The options are checked before a connection is begun, so a refused
  // option leaves nothing connecting behind.
  const tls = new TLSSocket(raw, { ...options, isServer: false, host,
                                   secureContext: sharedClientContext(options) });
  if (socket === undefined) {
    raw.connect(path !== undefined ? { path } : { port, host, family: options.family,
                                                  localAddress: options.localAddress,
                                                  lookup: options.lookup });
  }
  if (cb !== undefined) tls.once('secureConnect', cb);
  if (timeout !== undefined) tls.setTimeout(timeout);
  return tls;
}

// ---- Servers --------------------------------------------------------------------------------

// A server socket's listeners until its handshake is done, shared by every
// connection ('this' is the socket).
function onHandshakeTimeout(socket) {
  socket[kHandshakeTimer] = null;
  socket.destroy(codedError('ERR_TLS_HANDSHAKE_TIMEOUT', 'TLS handshake timeout'));
}

function stopHandshakeTimer() {
  const timer = this[kHandshakeTimer];
  if (timer === null) return;
  this[kHandshakeTimer] = null;
  clearTimeout(timer);
}

function onServerSocketError(error) {
  FunctionPrototypeCall(stopHandshakeTimer, this);
  if (!this._secureEstablished) this[kServer].emit('tlsClientError', error, this);
}

function onServerSocketSecure() {
  FunctionPrototypeCall(stopHandshakeTimer, this);
  this.off('error', onServerSocketError);
  this[kServer].emit('secureConnection', this);
}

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
    const { pskCallback, pskIdentityHint, enableTrace = false } = options;
    if (pskCallback !== undefined) validateFunction(pskCallback, 'options.pskCallback');
    if (pskIdentityHint !== undefined) validateString(pskIdentityHint, 'options.pskIdentityHint');
    validateBoolean(enableTrace, 'options.enableTrace');
    if (options.SNICallback !== undefined) {
      validateFunction(options.SNICallback, 'options.SNICallback');
    }
    this._contextOptions = options;
    this._sharedContext = serverContext(options);
    this.requestCert = requestCert;
    this.rejectUnauthorized = rejectUnauthorized;
    this.ALPNProtocols = alpn;
    this[kOptions] = { pskCallback, pskIdentityHint, enableTrace };
    this.handshakeTimeout = options.handshakeTimeout ?? 120000;
    // [name, SecureContext] pairs of addContext(), searched last first.
    this._contexts = [];
    this._SNICallback = options.SNICallback ?? null;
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
        server: this,
        ...this[kOptions],
        SNICallback: this._SNICallback ??
          (this._contexts.length > 0 ? contextsCallback(this) : undefined),
      });
    } catch (error) {
      raw.destroy();
      this.emit('tlsClientError', error, raw);
      return;
    }
    if (this.handshakeTimeout > 0) {
      socket[kHandshakeTimer] = setTimeout(onHandshakeTimeout, this.handshakeTimeout, socket);
      socket[kHandshakeTimer].unref();
    }
    socket.on('error', onServerSocketError);
    socket.on('close', stopHandshakeTimer);
    socket.on('_tlsSecure', onServerSocketSecure);
  }

  addContext(servername, context) {
    validateString(servername, 'servername');
    if (servername === '') {
      throw new ERR_INVALID_ARG_VALUE('servername', servername, 'must not be empty');
    }
    const secureContext = context instanceof SecureContext ? context : createSecureContext(context);
    ArrayPrototypePush(this._contexts, [servername, secureContext]);
  }

  setSecureContext(options) {
    validateObject(options, 'options');
    this._sharedContext = serverContext(options);
  }

  getTicketKeys() { return this._sharedContext.getTicketKeys(); }
  setTicketKeys(keys) { this._sharedContext.setTicketKeys(keys); }
}

// A server's sessions resume only on servers of the same session context.
function serverContext(options) {
  const copy = { ...options };
  copy.sessionIdContext ??= 'fesk';
  return new SecureContext(copy);
}

function createServer(options, listener) {
  return new Server(options, listener);
}

let cipherNames;
function getCiphers() {
  cipherNames ??= ObjectFreeze(listCipherNames());
  return ArrayPrototypeSlice(cipherNames);
}

let rootCertificates;

module.exports = exports = {
  CLIENT_RENEG_LIMIT: 3,
  CLIENT_RENEG_WINDOW: 600,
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
