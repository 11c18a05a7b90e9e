'use strict';

// The HTTP/1 module: servers (createServer, Server, ServerResponse),
// clients (request, get, ClientRequest, Agent), the message class both
// receive (IncomingMessage), and the method list, status texts and header
// checks. The parts live in internal/http/.

const { ObjectDefineProperty } = intrinsics;
const { IncomingMessage, METHODS, STATUS_CODES, maxHeaderSize, validateHeaderName,
        validateHeaderValue } = require('internal/http/common');
const { OutgoingMessage } = require('internal/http/outgoing');
const { Server, ServerResponse, createServer } = require('internal/http/server');
const { Agent, ClientRequest, get, globalAgent, request } = require('internal/http/client');

module.exports = {
  Agent,
  ClientRequest,
  IncomingMessage,
  METHODS,
  OutgoingMessage,
  STATUS_CODES,
  Server,
  ServerResponse,
  createServer,
  get,
  globalAgent,
  request,
  validateHeaderName: (name, label) => validateHeaderName(name, label),
  validateHeaderValue: (name, value) => {
    validateHeaderValue(name, value);
  },
};

ObjectDefineProperty(module.exports, 'maxHeaderSize', {
  configurable: true,
  enumerable: true,
  get: maxHeaderSize,
});
