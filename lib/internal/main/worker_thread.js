'use strict';

// The main script of a worker thread. It waits for the start message on
// the environment's own port to its parent (internal/worker), then sets up
// what the worker_threads module shows (parentPort, workerData, the
// environment data, the resource limits), sends standard output and error
// to the parent, and runs the worker's file, or its code as a script named
// "[worker eval]". An exception nothing caught goes to the parent as the
// worker's 'error' and ends the worker with exit code 1.

const { ArrayPrototypePush, FunctionPrototypeCall, String } = intrinsics;
const { environmentPort, limitsArray } = internalBinding('worker');
const { exitNow } = internalBinding('process_methods');
const { kLoad, kStdio, kError, kErrorText, limitsObject, setEnvironmentData, workerState } =
  require('internal/worker');
const { useStdioStreams } = require('internal/process/stdio');

markBootstrapComplete();

const port = environmentPort();
workerState.resourceLimits = limitsObject(limitsArray);

function outputStream(name) {
  const { Writable } = require('stream');
  const stream = new Writable({
    write(chunk, encoding, callback) {
      port.postMessage({ type: kStdio, stream: name, chunk, encoding });
      callback();
    },
    writev(chunks, callback) {
      for (let i = 0; i < chunks.length; i++) {
        port.postMessage({ type: kStdio, stream: name, chunk: chunks[i].chunk,
                           encoding: chunks[i].encoding });
      }
      callback();
    },
    decodeStrings: false,
  });
  stream.fd = name === 'stdout' ? 1 : 2;
  stream.isTTY = false;
  return stream;
}

function emptyInput() {
  const { Readable } = require('stream');
  return new Readable({ read() { this.push(null); } });
}

useStdioStreams((fd) => outputStream(fd === 1 ? 'stdout' : 'stderr'), emptyInput);

const onUncaughtException = process.fatal_exception;
process.fatal_exception = function fatalException(error, fromPromise) {
  if (FunctionPrototypeCall(onUncaughtException, process, error, fromPromise)) return true;
  try {
    port.postMessage({ type: kError, error });
  } catch {
    let text;
    try {
      text = String(error);
    } catch {
      text = '';
    }
    port.postMessage({ type: kErrorText, text });
  }
  exitNow(process.exitCode || 1);
  return true;
};

function onLoad(message) {
  if (message?.type !== kLoad) return;
  port.off('message', onLoad);
  const { doEval, script, argv, workerData, environmentData, publicPort } = message;
  workerState.parentPort = publicPort;
  workerState.workerData = workerData;
  for (const [key, value] of environmentData) setEnvironmentData(key, value);
  process.argv[1] = doEval ? '[worker eval]' : script;
  for (let i = 0; i < argv.length; i++) ArrayPrototypePush(process.argv, argv[i]);
  const cjs = require('internal/modules/cjs');
  if (doEval) {
    cjs.evalScript('[worker eval]', script, false);
  } else if (cjs.isModuleFile(script)) {
    require('internal/modules/esm').runMain(script);
  } else {
    cjs.runMain(script);
  }
}

port.on('message', onLoad);
