'use strict';

// The worker_threads module: message channels and ports between
// environments (internal/worker/io).

const io = require('internal/worker/io');

module.exports = {
  BroadcastChannel: io.BroadcastChannel,
  MessageChannel: io.MessageChannel,
  MessagePort: io.MessagePort,
  markAsUntransferable: io.markAsUntransferable,
  moveMessagePortToContext: io.moveMessagePortToContext,
  receiveMessageOnPort: io.receiveMessageOnPort,
};
