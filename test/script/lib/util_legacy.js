// @stdout ok
'use strict';
// util.debuglog as packages use it (FESK_DEBUG names the sections, without
// regard to case and with "*" patterns; others stay silent, and the
// callback gets the logger on the first call), and the legacy type checks
// util.isArray and the rest.
const assert = require('assert');
const { spawnSync } = require('child_process');
const util = require('util');

const program = `
  const util = require('util');
  const http = util.debuglog('http', (logger) => logger('callback first'));
  http('request %s %d', 'GET', 200);
  util.debuglog('net')('net %j', { port: 80 });
  util.debuglog('quiet')('never');
  console.log([http.enabled, util.debuglog('quiet').enabled].join(' '));
`;
const run = spawnSync(process.execPath, ['-e', program],
                      { env: { ...process.env, FESK_DEBUG: 'HTTP, n*' }, encoding: 'utf8' });
assert.strictEqual(run.stdout, 'true false\n');
const pid = run.pid;
assert.strictEqual(run.stderr, `HTTP ${pid}: callback first\nHTTP ${pid}: request GET 200\n` +
                               `NET ${pid}: net {"port":80}\n`);
const silent = spawnSync(process.execPath, ['-e', program], {
  env: { ...process.env, FESK_DEBUG: '' }, encoding: 'utf8',
});
assert.strictEqual(silent.stderr, '');
assert.throws(() => util.debuglog(5), { code: 'ERR_INVALID_ARG_TYPE' });

const checks = [
  ['isArray', [[]], [{ length: 0 }]],
  ['isBoolean', [false], [0]],
  ['isBuffer', [Buffer.alloc(1)], [new Uint8Array(1)]],
  ['isDate', [new Date()], [Date.now()]],
  ['isError', [new TypeError(), Object.create(Error.prototype)], [{ message: 'x' }]],
  ['isFunction', [() => {}, class {}], [{}]],
  ['isNull', [null], [undefined]],
  ['isNullOrUndefined', [null, undefined], [0, '']],
  ['isNumber', [NaN, 1], ['1']],
  ['isObject', [{}, []], [null, () => {}]],
  ['isPrimitive', [null, 1, 's', Symbol('x')], [{}, () => {}]],
  ['isRegExp', [/x/], [{}]],
  ['isString', [''], [new String('')]],
  ['isSymbol', [Symbol('s')], ['s']],
  ['isUndefined', [undefined], [null]],
];
for (const [name, yes, no] of checks) {
  for (const value of yes) assert.strictEqual(util[name](value), true, `${name}(${String(value)})`);
  for (const value of no) assert.strictEqual(util[name](value), false, `${name}(${String(value)})`);
}
console.log('ok');
