// A report of a program with one handle of each kind open (a TCP server and
// the connection socat makes to it, UDP sockets connected and not, a pipe
// server and its client, a signal watcher, a child process, a file
// watcher, timers, one overdue) parses as JSON, keeps its member order, and
// describes each handle with its type's members. An error's extra
// properties and its stack lines are listed.
'use strict';
const assert = require('assert');
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-report-'));
const pipePath = path.join(dir, 'sock');
const kAddress = /^0x[0-9a-f]{16}$/;

function checkOrder(report) {
  assert.deepStrictEqual(Object.keys(report), [
    'header', 'scriptStack', 'heap', 'nativeStack', 'resourceUsage', 'loopHandles', 'workers',
    'environmentVariables', 'sharedObjects',
  ]);
  const header = [
    'reportVersion', 'event', 'trigger', 'filename', 'localTime', 'timestamp', 'processId',
    'threadId', 'workingDirectory', 'commandLine', 'runtimeVersion', 'wordSize', 'arch',
    'platform', 'componentVersions', 'release', 'osName', 'osRelease', 'osVersion', 'osMachine',
    'cpus', 'networkInterfaces', 'host',
  ];
  const expected = process.report.excludeNetwork
    ? header.filter((key) => key !== 'networkInterfaces') : header;
  assert.deepStrictEqual(Object.keys(report.header), expected);
  assert.deepStrictEqual(Object.keys(report.resourceUsage), [
    'userSeconds', 'kernelSeconds', 'cpuPercent', 'maxRss', 'pageFaults', 'fsActivity',
  ]);
  const { header: h } = report;
  assert.strictEqual(h.reportVersion, 2);
  assert.strictEqual(h.processId, process.pid);
  assert.strictEqual(h.threadId, 0);
  assert.strictEqual(h.workingDirectory, process.cwd());
  assert.strictEqual(h.runtimeVersion, process.version);
  assert.match(h.timestamp, /^\d+$/);
  assert.ok(Math.abs(Number(h.timestamp) - Date.now()) < 60000);
  assert.deepStrictEqual(Object.keys(h.componentVersions).slice(0, 4),
                         ['fesk', 'spidermonkey', 'uv', 'zlib']);
  assert.deepStrictEqual(Object.keys(h.release), ['name', 'headersUrl', 'sourceUrl', 'libUrl']);
  assert.ok(h.cpus.length > 0);
  assert.deepStrictEqual(Object.keys(h.cpus[0]),
                         ['model', 'speed', 'user', 'nice', 'sys', 'idle', 'irq']);
  for (const entry of h.networkInterfaces ?? []) {
    assert.match(entry.mac, /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/);
    assert.ok(['IPv4', 'IPv6', 'unknown'].includes(entry.family), entry.family);
  }
  assert.strictEqual(report.environmentVariables.FESK_REPORT_TEST, 'quote" and\nline');
  assert.ok(report.sharedObjects.some((name) => /libc\.so/.test(name)));
  for (const frame of report.nativeStack) assert.match(frame.pc, kAddress);
  assert.ok(report.heap.heapSizeLimit > 0);
  const loop = report.loopHandles.at(-1);
  assert.deepStrictEqual(Object.keys(loop), ['type', 'active', 'address', 'idleTimeMs']);
  assert.strictEqual(loop.type, 'loop');
  for (const handle of report.loopHandles) {
    assert.match(handle.address, kAddress);
    if (handle !== loop) assert.deepStrictEqual(Object.keys(handle).slice(0, 4),
                                                ['type', 'active', 'referenced', 'address']);
  }
}

const ofType = (report, type) => report.loopHandles.filter((handle) => handle.type === type);

function checkHandles(report, { server, accepted, bound, connected, peer }) {
  const tcp = ofType(report, 'tcp');
  const listening = tcp.find((h) => h.localEndpoint?.port === server.address().port &&
                                    h.remoteEndpoint === null);
  assert.ok(listening, JSON.stringify(tcp));
  const socket = tcp.find((h) => h.remoteEndpoint?.port === accepted.remotePort);
  assert.ok(socket, JSON.stringify(tcp));
  assert.strictEqual(socket.localEndpoint.port, server.address().port);
  assert.strictEqual(typeof socket.localEndpoint.host, 'string');
  assert.deepStrictEqual(Object.keys(socket).slice(4), [
    'localEndpoint', 'remoteEndpoint', 'sendBufferSize', 'receiveBufferSize', 'writeQueueSize',
    'readable', 'writable',
  ]);
  assert.ok(socket.sendBufferSize > 0 && socket.receiveBufferSize > 0);
  assert.strictEqual(socket.readable, true);
  assert.strictEqual(socket.writable, true);

  const udp = ofType(report, 'udp');
  const lone = udp.find((h) => h.localEndpoint.port === bound.address().port);
  assert.strictEqual(lone.remoteEndpoint, null);
  const paired = udp.find((h) => h.localEndpoint.port === connected.address().port);
  assert.strictEqual(paired.remoteEndpoint.port, bound.address().port);
  assert.deepStrictEqual(Object.keys(paired).slice(4), [
    'localEndpoint', 'remoteEndpoint', 'sendBufferSize', 'receiveBufferSize',
  ]);

  const pipes = ofType(report, 'pipe');
  assert.ok(pipes.some((h) => h.localEndpoint === pipePath && h.remoteEndpoint === null));
  const client = pipes.find((h) => h.remoteEndpoint === pipePath);
  assert.deepStrictEqual(Object.keys(client).slice(4), [
    'localEndpoint', 'remoteEndpoint', 'writeQueueSize', 'readable', 'writable',
  ]);

  const [signal] = ofType(report, 'signal').filter((h) => h.signalName === 'SIGUSR1');
  assert.strictEqual(signal.signal, os.constants.signals.SIGUSR1);
  assert.deepStrictEqual(ofType(report, 'process').map((h) => h.pid), [peer.pid]);
  assert.deepStrictEqual(ofType(report, 'fs_event').map((h) => h.filename), [dir]);
  const [timer] = ofType(report, 'timer');
  assert.deepStrictEqual(Object.keys(timer).slice(4), ['repeat', 'msUntilFire', 'expired']);
}

function checkError() {
  const error = new Error('boom');
  error.stack = 'Error: boom\n    at one (a.js:1:1)\n\tat two (b.js:2:2)\n';
  error.code = 'E_TEST';
  error.count = 3;
  error.detail = 'caf\u00e9 "quoted"';
  const { scriptStack } = process.report.getReport(error);
  assert.deepStrictEqual(scriptStack, {
    message: 'Error: boom',
    stack: ['at one (a.js:1:1)', 'at two (b.js:2:2)'],
    errorProperties: { code: 'E_TEST', count: '3', detail: 'caf\u00e9 "quoted"' },
  });
  // Without an error, or with one whose text has no line feed.
  assert.deepStrictEqual(Object.keys(process.report.getReport().scriptStack),
                         ['message', 'errorProperties']);
  const plain = { stack: 'just one line' };
  assert.deepStrictEqual(process.report.getReport(plain).scriptStack,
                         { message: 'just one line', errorProperties: {} });
}

// A timer the loop is late for: its callback runs after the loop was held
// for 50 ms, so at that moment the timer's due time has passed.
function checkOverdueTimer(done) {
  setImmediate(() => {
    const start = Date.now();
    setTimeout(() => {
      const overdue = ofType(process.report.getReport(), 'timer').find((h) => h.expired);
      assert.ok(overdue, 'an expired timer');
      assert.ok(overdue.msUntilFire < 0, JSON.stringify(overdue));
      done();
    }, 5);
    while (Date.now() - start < 50);
  });
}

process.env.FESK_REPORT_TEST = 'quote" and\nline';
checkError();
process.on('SIGUSR1', () => {});
const watcher = fs.watch(dir);
const bound = dgram.createSocket('udp4');
const connected = dgram.createSocket('udp4');
const pipeServer = net.createServer().listen(pipePath);
let pipeClient;
let peer;
const server = net.createServer((accepted) => {
  const parts = { server, accepted, bound, connected, peer };
  const report = process.report.getReport();
  checkOrder(report);
  checkHandles(report, parts);

  // Without the network: no interfaces, numeric hosts.
  process.report.excludeNetwork = true;
  const numeric = process.report.getReport();
  checkOrder(numeric);
  assert.strictEqual(ofType(numeric, 'tcp').find((h) => h.remoteEndpoint !== null)
    .remoteEndpoint.host, '127.0.0.1');
  process.report.excludeNetwork = false;

  checkOverdueTimer(() => {
    accepted.destroy();
    peer.kill();
    pipeClient.destroy();
    for (const handle of [server, pipeServer, bound, connected, watcher]) handle.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

server.listen(0, '127.0.0.1', () => {
  bound.bind(0, '127.0.0.1', () => {
    connected.connect(bound.address().port, '127.0.0.1', () => {
      pipeClient = net.connect(pipePath, () => {
        setTimeout(() => {}, 1000).unref();
        peer = spawn('socat', ['-', `TCP:127.0.0.1:${server.address().port}`],
                     { stdio: ['pipe', 'ignore', 'inherit'] });
      });
    });
  });
});
