'use strict';

// The HTTPS module: the HTTP/1 server and client of the http module over
// TLS connections. A Server is a TLS server whose secure connections are
// served exactly as http serves plain ones; request() and get() send a
// ClientRequest through an HTTPS Agent, which connects with tls.connect and
// so verifies the server's chain and host name unless the caller opts out
// with rejectUnauthorized: false.
//
// Easy to get wrong:
//  - A kept-alive socket may only serve a request made with the same TLS
//    options: a socket connected without verification, or with another CA
//    or client certificate, must never answer a request that asked for
//    different ones. The agent's pool name therefore holds every TLS option
//    (objects such as a secureContext by identity, not by their text).
//  - The sessions an agent keeps are per pool name for the same reason, and
//    a session whose connection failed is forgotten.

const { ArrayIsArray, ArrayPrototypeIndexOf, ArrayPrototypePush, ArrayPrototypeShift,
        ArrayPrototypeSplice, GuardedWeakMap } = intrinsics;
const tls = require('tls');
const { isView, validateNumber, validateObject } = require('internal/validators');
const { Buffer } = require('buffer');
const { Agent: HttpAgent, ClientRequest } = require('internal/http/client');
const {
  closeAllConnections, closeIdleConnections, normalizeServerArgs, serverOptions, setServerTimeout,
  setupServer,
} = require('internal/http/server');

// ---- Server ----------------------------------------------------------------------------------

class Server extends tls.Server {
  constructor(options, requestListener) {
    [options, requestListener] = normalizeServerArgs(options, requestListener);
    // One copy, so the HTTP and the TLS halves read the same values.
    options = { __proto__: null, ...options };
    const parsed = serverOptions(options);
    options.ALPNProtocols ??= ['http/1.1'];
    options.allowHalfOpen = true;
    options.noDelay = parsed.noDelay;
    super(options);
    setupServer(this, parsed, requestListener, 'secureConnection');
  }

  setTimeout(msecs, callback) {
    return setServerTimeout(this, msecs, callback);
  }

  close(callback) {
    closeIdleConnections(this);
    return super.close(callback);
  }

  closeAllConnections() {
    closeAllConnections(this);
  }

  closeIdleConnections() {
    closeIdleConnections(this);
  }
}

function createServer(options, requestListener) {
  return new Server(options, requestListener);
}

// ---- Agent -----------------------------------------------------------------------------------

// The options a TLS connection is made with, in the order they join the
// pool name.
const tlsNameOptions = [
  'ca', 'cert', 'ciphers', 'crl', 'dhparam', 'ecdhCurve', 'honorCipherOrder', 'key',
  'maxVersion', 'minVersion', 'passphrase', 'pfx', 'rejectUnauthorized', 'secureContext',
  'secureOptions', 'secureProtocol', 'servername', 'sessionIdContext', 'sigalgs',
  'checkServerIdentity', 'ALPNProtocols',
];

// Objects that are not texts or bytes name themselves by a number of their
// own: two secure contexts are different pools even though they print alike.
const objectIds = new GuardedWeakMap();
let nextObjectId = 0;

function nameText(value) {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') {
    return `${value}`;
  }
  if (isView(value)) {
    return Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('latin1');
  }
  if (ArrayIsArray(value)) {
    let text = '[';
    for (let i = 0; i < value.length; i++) text += `${i > 0 ? ',' : ''}${nameText(value[i])}`;
    return `${text}]`;
  }
  if ((typeof value === 'object' && value !== null) || typeof value === 'function') {
    let id = objectIds.get(value);
    if (id === undefined) {
      id = ++nextObjectId;
      objectIds.set(value, id);
    }
    return `#${id}`;
  }
  return '';
}

class Agent extends HttpAgent {
  constructor(options) {
    super(options);
    const maxCachedSessions = this.options.maxCachedSessions ?? 100;
    validateNumber(maxCachedSessions, 'options.maxCachedSessions', 0);
    this.defaultPort = 443;
    this.protocol = 'https:';
    this.maxCachedSessions = maxCachedSessions;
    this._sessionCache = { map: { __proto__: null }, list: [] };
  }

  getName(options = {}) {
    let name = super.getName(options);
    for (let i = 0; i < tlsNameOptions.length; i++) {
      const value = options[tlsNameOptions[i]];
      name += ':';
      // Verification is the default: leaving it out and asking for it
      // are the same pool.
      if (tlsNameOptions[i] === 'rejectUnauthorized') {
        if (value === false) name += 'false';
      } else if (value !== undefined) {
        name += nameText(value);
      }
    }
    return name;
  }

  createConnection(options, callback) {
    const name = this.getName(options);
    const connectOptions = { __proto__: null, ...options };
    if (connectOptions.session === undefined) {
      const session = this._sessionCache.map[name];
      if (session !== undefined) connectOptions.session = session;
    }
    const socket = tls.connect(connectOptions, callback);
    socket.on('session', (session) => this._cacheSession(name, session));
    socket.once('close', (hadError) => {
      if (hadError) this._evictSession(name);
    });
    return socket;
  }

  _cacheSession(name, session) {
    if (this.maxCachedSessions === 0) return;
    const cache = this._sessionCache;
    if (cache.map[name] === undefined) {
      if (cache.list.length >= this.maxCachedSessions) {
        delete cache.map[ArrayPrototypeShift(cache.list)];
      }
      ArrayPrototypePush(cache.list, name);
    }
    cache.map[name] = session;
  }

  _evictSession(name) {
    const cache = this._sessionCache;
    if (cache.map[name] === undefined) return;
    delete cache.map[name];
    const index = ArrayPrototypeIndexOf(cache.list, name);
    if (index !== -1) ArrayPrototypeSplice(cache.list, index, 1);
  }
}

const globalAgent = new Agent({ keepAlive: true, timeout: 5000 });

// ---- Requests --------------------------------------------------------------------------------

function request(input, options, callback) {
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  if (options !== undefined) validateObject(options, 'options');
  return new ClientRequest(input, { __proto__: null, ...options, _defaultAgent: globalAgent },
                           callback);
}

function get(input, options, callback) {
  const req = request(input, options, callback);
  req.end();
  return req;
}

module.exports = { Agent, Server, createServer, get, globalAgent, request };
