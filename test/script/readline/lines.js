// @stdout ok
'use strict';
// readline as programs use it without a terminal: a 100,000-line file read
// with for await (and with filehandle.readLines), lines cut at "\n",
// "\r\n" and "\r" even across reads, a last line without its end, question()
// and prompt() over a pipe, readline/promises with a signal, close and
// what an interface refuses after it.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const readlinePromises = require('readline/promises');
const { PassThrough } = require('stream');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-readline-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

async function bigFile() {
  const file = path.join(folder, 'lines.txt');
  const lines = Array.from({ length: 100000 }, (_, i) => `line ${i} ${'é'.repeat(i % 7)}`);
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  let count = 0;
  const rl = readline.createInterface({ input: fs.createReadStream(file), crlfDelay: Infinity });
  for await (const line of rl) {
    assert.strictEqual(line, lines[count]);
    count++;
    // A slow consumer now and then: the interface holds, then resumes.
    if (count % 20000 === 0) await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.strictEqual(count, 100000);
  assert.strictEqual(rl.closed, true);

  // filehandle.readLines, and leaving the loop early closes the interface.
  const handle = await fs.promises.open(file);
  const seen = [];
  const lineReader = handle.readLines();
  for await (const line of lineReader) {
    seen.push(line);
    if (seen.length === 3) break;
  }
  assert.deepStrictEqual(seen, lines.slice(0, 3));
  assert.strictEqual(lineReader.closed, true);
}

async function lineEnds() {
  const input = new PassThrough();
  const rl = readline.createInterface({ input });
  const lines = [];
  rl.on('line', (line) => lines.push(line));
  const closed = new Promise((resolve) => rl.on('close', resolve));
  input.write('a\nb\r\nc\rd');
  input.write('e\r');
  input.write('\nf\n\n');
  input.write(Buffer.from([0xE2, 0x82]));  // a character cut across reads
  input.end(Buffer.from([0xAC, 0x0A, 0x6C, 0x61, 0x73, 0x74]));
  await closed;
  assert.deepStrictEqual(lines, ['a', 'b', 'c', 'de', 'f', '', '€', 'last']);

  // A read that starts with "\n" ends the line before it unless the read
  // before ended in "\r", whatever crlfDelay says.
  const patient = new PassThrough();
  const rl2 = readline.createInterface({ input: patient, crlfDelay: Infinity });
  const got = [];
  rl2.on('line', (line) => got.push(line));
  patient.write('x');
  patient.write('\ny\r');
  patient.write('\n');
  patient.end('\nz');
  await new Promise((resolve) => rl2.on('close', resolve));
  assert.deepStrictEqual(got, ['x', 'y', '', 'z']);
}

async function questionsOverPipes() {
  const input = new PassThrough();
  const output = new PassThrough();
  let written = '';
  output.setEncoding('utf8').on('data', (text) => { written += text; });
  const rl = readline.createInterface({ input, output, prompt: '$ ' });
  assert.strictEqual(rl.terminal, false);
  const heard = [];
  rl.on('line', (line) => heard.push(line));
  const answer = new Promise((resolve) => rl.question('Name? ', resolve));
  input.write('Ada\n');
  assert.strictEqual(await answer, 'Ada');
  rl.prompt();
  input.write('ls\n');
  await new Promise(setImmediate);
  assert.deepStrictEqual(heard, ['ls'], 'an answer is no line event');
  assert.strictEqual(written, 'Name? $ ');
  rl.close();
  assert.throws(() => rl.question('again?', () => {}), { code: 'ERR_USE_AFTER_CLOSE' });
  assert.throws(() => rl.prompt(), { code: 'ERR_USE_AFTER_CLOSE' });
  assert.strictEqual(input.isPaused(), true, 'closing pauses the input');

  // The promise forms: an answer, and a question taken back by a signal.
  const input2 = new PassThrough();
  const rl2 = readlinePromises.createInterface({ input: input2, output: new PassThrough() });
  const reply = rl2.question('Sure? ');
  input2.write('yes\n');
  assert.strictEqual(await reply, 'yes');
  const controller = new AbortController();
  const cancelled = rl2.question('Wait? ', { signal: controller.signal });
  controller.abort('changed my mind');
  await assert.rejects(cancelled, { name: 'AbortError', cause: 'changed my mind' });
  await assert.rejects(rl2.question('x', { signal: AbortSignal.abort() }), { name: 'AbortError' });
  // The interface's own signal closes it.
  const rl3 = readline.createInterface({ input: new PassThrough(), signal: AbortSignal.abort() });
  await new Promise((resolve) => rl3.on('close', resolve));
  rl2.close();

  for (const [options, code] of [
    [{}, 'ERR_INVALID_ARG_TYPE'],
    [{ input: new PassThrough(), output: 5 }, 'ERR_INVALID_ARG_TYPE'],
    [{ input: new PassThrough(), historySize: -1 }, 'ERR_OUT_OF_RANGE'],
    [{ input: new PassThrough(), signal: {} }, 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.throws(() => readline.createInterface(options), { code });
  }
}

function terminalHelpers() {
  const written = [];
  const sink = { write: (text, callback) => { written.push(text); callback?.(); return true; } };
  readline.cursorTo(sink, 4);
  readline.cursorTo(sink, 4, 2);
  readline.moveCursor(sink, -2, 3);
  readline.clearLine(sink, -1);
  readline.clearLine(sink, 0);
  readline.clearScreenDown(sink);
  assert.deepStrictEqual(written, ['\x1b[5G', '\x1b[3;5H', '\x1b[2D\x1b[3B', '\x1b[1K', '\x1b[2K',
                                   '\x1b[0J']);
  assert.strictEqual(readline.cursorTo(null, 1), true);
  assert.throws(() => readline.cursorTo(sink, NaN), { code: 'ERR_INVALID_ARG_VALUE' });

  // Keys from raw bytes, a sequence split across two reads among them.
  const keys = new PassThrough();
  readline.emitKeypressEvents(keys);
  const got = [];
  keys.on('keypress', (text, key) => got.push([key.name, key.ctrl, key.meta, key.shift]));
  keys.write('a\x1b[');
  keys.write('A\x03\x1bb\r\x1b[1;5C');
  keys.write('Z');
  return new Promise(setImmediate).then(() => {
    assert.deepStrictEqual(got, [
      ['a', false, false, false], ['up', false, false, false], ['c', true, false, false],
      ['b', false, true, false], ['return', false, false, false], ['right', true, false, false],
      ['z', false, false, true],
    ]);
  });
}

bigFile().then(lineEnds).then(questionsOverPipes).then(terminalHelpers).then(() => console.log('ok'));
