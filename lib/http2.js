'use strict';

// The HTTP/2 module: servers over TCP (createServer, cleartext "h2c" with
// prior knowledge) and over TLS (createSecureServer, the protocol agreed
// by ALPN as "h2"), the client's connect(), the sessions and streams of
// internal/http2/core, and the compatibility request and response objects
// that run a handler written for the http module's 'request' event.
//
// A secure server speaks HTTP/2 only, unless allowHTTP1 is set: then it
// offers "http/1.1" too, and a client that agrees on it (or on no protocol
// at all) is served by the http module's server code, its requests going to
// the same 'request' listeners as http.IncomingMessage and
// http.ServerResponse. Any other client is handed to 'unknownProtocol'
// listeners, or has its connection destroyed when there are none.

const net = require('net');
const tls = require('tls');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateBoolean, validateFunction, validateObject } = require('internal/validators');
const { closeIdleConnections, serveConnection, serverOptions, setupServer } =
  require('internal/http/server');
const { constants } = internalBinding('http2');
const {
  ClientHttp2Session, ClientHttp2Stream, Http2Session, Http2Stream, ServerHttp2Session,
  ServerHttp2Stream,
} = require('internal/http2/core');
const { Http2ServerRequest, Http2ServerResponse, onServerStream } =
  require('internal/http2/compat');
const {
  errors, getDefaultSettings, getPackedSettings, getUnpackedSettings, sensitiveHeaders,
  storeSessionOptions, validateSettings,
} = require('internal/http2/util');

// ---- Servers -------------------------------------------------------------------------

function serverArgs(options, requestListener) {
  if (typeof options === 'function') {
    requestListener = options;
    options = {};
  } else if (options === undefined || options === null) {
    options = {};
  } else {
    validateObject(options, 'options');
  }
  if (requestListener !== undefined) validateFunction(requestListener, 'onRequestHandler');
  validateSettings(options.settings, 'options.settings');
  storeSessionOptions(options);
  return [{ ...options }, requestListener];
}

// Each connection gets a server session; its streams go to 'stream', and
// to the compatibility objects when 'request' has listeners.
function startSession(server, socket) {
  let session;
  try {
    session = new ServerHttp2Session(server.http2Options, socket, server);
  } catch (error) {
    socket.destroy(error);
    return;
  }
  session.on('stream', (stream, headers, flags, rawHeaders) => {
    server.emit('stream', stream, headers, flags, rawHeaders);
    if (server.listenerCount('request') > 0) {
      onServerStream(server, stream, headers, flags, rawHeaders);
    } else if (server.listenerCount('stream') === 0) {
      stream.close(constants.NGHTTP2_REFUSED_STREAM);
    }
  });
  session.on('error', (error) => {
    if (server.listenerCount('sessionError') > 0) server.emit('sessionError', error, session);
  });
  session.on('timeout', () => {
    if (server.listenerCount('timeout') > 0) server.emit('timeout', session);
    else session.destroy();
  });
  if (server.timeout > 0) session.setTimeout(server.timeout);
  server.emit('session', session);
}

class Http2Server extends net.Server {
  constructor(options, requestListener) {
    [options, requestListener] = serverArgs(options, requestListener);
    super(options);
    this.http2Options = options;
    this.timeout = 0;
    if (requestListener !== undefined) this.on('request', requestListener);
    this.on('connection', (socket) => startSession(this, socket));
  }

  setTimeout(msecs, callback) {
    this.timeout = msecs;
    if (callback !== undefined) {
      validateFunction(callback, 'callback');
      this.on('timeout', callback);
    }
    return this;
  }

  updateSettings(settings) {
    validateSettings(settings);
    this.http2Options.settings = { ...this.http2Options.settings, ...settings };
  }
}

class Http2SecureServer extends tls.Server {
  #http1;

  constructor(options, requestListener) {
    [options, requestListener] = serverArgs(options, requestListener);
    const { allowHTTP1 = false } = options;
    validateBoolean(allowHTTP1, 'options.allowHTTP1');
    // The HTTP/1 options are checked before the server exists.
    const http1 = allowHTTP1 ? serverOptions({
      ...options, IncomingMessage: options.Http1IncomingMessage,
      ServerResponse: options.Http1ServerResponse,
    }) : null;
    options.ALPNProtocols = allowHTTP1 ? ['h2', 'http/1.1'] : ['h2'];
    super(options);
    this.http2Options = options;
    this.#http1 = http1 !== null;
    if (this.#http1) setupServer(this, http1, undefined, undefined);
    this.timeout = 0;
    if (requestListener !== undefined) this.on('request', requestListener);
    this.on('secureConnection', (socket) => {
      const protocol = socket.alpnProtocol;
      if (protocol === 'h2') {
        startSession(this, socket);
      } else if (http1 !== null && (protocol === 'http/1.1' || !protocol)) {
        serveConnection(this, socket);
      } else if (this.listenerCount('unknownProtocol') > 0) {
        this.emit('unknownProtocol', socket);
      } else {
        socket.destroy();
      }
    });
  }

  setTimeout(msecs, callback) {
    return Http2Server.prototype.setTimeout.call(this, msecs, callback);
  }

  updateSettings(settings) {
    return Http2Server.prototype.updateSettings.call(this, settings);
  }

  // Kept-alive HTTP/1 connections between requests are not waited for.
  close(callback) {
    if (this.#http1) closeIdleConnections(this);
    return super.close(callback);
  }
}

function createServer(options, onRequestHandler) {
  return new Http2Server(options, onRequestHandler);
}

function createSecureServer(options, onRequestHandler) {
  return new Http2SecureServer(options, onRequestHandler);
}

// ---- Client --------------------------------------------------------------------------

// A session with the server at `authority` ("http://host:port" or
// "https://..."); `listener` goes to 'connect'.
function connect(authority, options, listener) {
  if (typeof options === 'function') {
    listener = options;
    options = undefined;
  }
  options = options === undefined || options === null ? {} : options;
  validateObject(options, 'options');
  if (listener !== undefined) validateFunction(listener, 'listener');
  if (typeof authority === 'string') {
    authority = new URL(authority);
  } else if (authority === null || typeof authority !== 'object') {
    throw new ERR_INVALID_ARG_TYPE('authority', ['string', 'URL', 'object'], authority);
  }
  validateSettings(options.settings, 'options.settings');
  storeSessionOptions(options);
  const protocol = authority.protocol ?? options.protocol ?? 'https:';
  const port = `${authority.port === '' || authority.port === undefined ? (protocol === 'http:' ? 80 : 443)
    : authority.port}`;
  let host = authority.hostname ?? authority.host ?? 'localhost';
  if (host[0] === '[') host = host.slice(1, -1);
  let socket;
  if (typeof options.createConnection === 'function') {
    socket = options.createConnection(authority, options);
  } else if (protocol === 'http:') {
    socket = net.connect({ ...options, host, port: +port });
  } else if (protocol === 'https:') {
    socket = tls.connect({ servername: net.isIP(host) ? undefined : host, ...options, host,
                           port: +port, ALPNProtocols: ['h2'] });
  } else {
    throw errors.ERR_HTTP2_UNSUPPORTED_PROTOCOL(protocol);
  }
  const hostText = net.isIPv6(host) ? `[${host}]` : host;
  const defaultPort = protocol === 'http:' ? '80' : '443';
  const session = new ClientHttp2Session({ ...options }, socket,
                                         port === defaultPort ? hostText : `${hostText}:${port}`);
  if (listener !== undefined) session.once('connect', listener);
  return session;
}

module.exports = {
  connect,
  constants,
  createServer,
  createSecureServer,
  getDefaultSettings,
  getPackedSettings,
  getUnpackedSettings,
  sensitiveHeaders,
  Http2ServerRequest,
  Http2ServerResponse,
  Http2Session,
  Http2Stream,
  ServerHttp2Session,
  ServerHttp2Stream,
  ClientHttp2Session,
  ClientHttp2Stream,
};
