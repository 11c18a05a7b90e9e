'use strict';

// The worker_threads module: Worker (internal/worker), message channels and
// ports between environments (internal/worker/io), and what a worker knows
// of itself: isMainThread, threadId, parentPort, workerData, resourceLimits.

const io = require('internal/worker/io');
const worker = require('internal/worker');
const { workerState } = worker;

module.exports = {
  BroadcastChannel: io.BroadcastChannel,
  MessageChannel: io.MessageChannel,
  MessagePort: io.MessagePort,
  SHARE_ENV: worker.SHARE_ENV,
  Worker: worker.Worker,
  getEnvironmentData: worker.getEnvironmentData,
  isMainThread: workerState.isMainThread,
  markAsUntransferable: io.markAsUntransferable,
  moveMessagePortToContext: io.moveMessagePortToContext,
  parentPort: workerState.parentPort,
  receiveMessageOnPort: io.receiveMessageOnPort,
  resourceLimits: workerState.resourceLimits,
  setEnvironmentData: worker.setEnvironmentData,
  threadId: workerState.threadId,
  workerData: workerState.workerData,
};
