// OpenSSL's configuration is read when crypto or TLS is first used. A
// broken file is never skipped: that first use ends the process with the
// reason code of OpenSSL's first error (101: a line without "="), before
// the program can catch anything, while a program that never uses crypto
// runs. Options that need OpenSSL at start still read it at start. The file
// is the one named when the process started, whatever the program later
// puts in its environment.
// @stdout checked
'use strict';
const { spawnSync } = require('child_process');
const path = require('path');

const bad = path.join(__dirname, 'fixtures', 'bad_openssl.cnf');
const legacy = path.join(__dirname, 'fixtures', 'legacy_openssl.cnf');
const report = /^OpenSSL configuration error:\n.*missing equal sign/;
const tryRequire = (what) =>
  `console.log("before"); try { ${what}; } catch { console.log("caught"); } console.log("after");`;

const cases = [
  { args: [`--openssl-config=${bad}`], program: 'console.log("ran")', status: 0, stdout: 'ran\n' },
  { args: [`--openssl-config=${bad}`], program: tryRequire('require("crypto")'), status: 101,
    stdout: 'before\n', stderr: report },
  { args: [`--openssl-config=${bad}`], program: tryRequire('require("tls")'), status: 101,
    stdout: 'before\n', stderr: report },
  { args: [`--openssl-config=${bad}`], program: tryRequire('crypto.getRandomValues(new Uint8Array(4))'),
    status: 101, stdout: 'before\n', stderr: report },
  { args: [], env: { OPENSSL_CONF: bad }, program: tryRequire('require("crypto")'), status: 101,
    stdout: 'before\n', stderr: report },
  // Asked for at start: the failure ends start-up.
  { args: [`--openssl-config=${bad}`, '--openssl-legacy-provider'], program: 'console.log("ran")',
    status: 101, stdout: '', stderr: report },
  { args: [`--openssl-config=${bad}`], env: { FESK_EXTRA_CA_CERTS: legacy }, program: 'console.log("ran")',
    status: 101, stdout: '', stderr: report },
  // A good file is read at first use, and a later change of the
  // environment does not redirect it.
  { args: [`--openssl-config=${legacy}`],
    program: 'console.log(require("crypto").createHash("md4").update("x").digest("hex"))',
    status: 0, stdout: '51b834b7c1ef0b59ea50888fcb39ace2\n' },
  { args: [],
    program: `process.env.OPENSSL_CONF = ${JSON.stringify(bad)};` +
             'console.log(require("crypto").createHash("sha256").update("x").digest("hex").length)',
    status: 0, stdout: '64\n' },
];

for (const c of cases) {
  const env = { ...process.env, ...c.env };
  if (!c.env || !('OPENSSL_CONF' in c.env)) delete env.OPENSSL_CONF;
  const r = spawnSync(process.execPath, [...c.args, '-e', c.program], { encoding: 'utf8', env });
  const stderrOk = c.stderr ? c.stderr.test(r.stderr) : r.stderr === '';
  if (r.status !== c.status || r.stdout !== c.stdout || !stderrOk) {
    throw new Error(`${c.args.join(' ')} ${JSON.stringify(c.env || {})} ${c.program}\n` +
                    `ended with ${r.status} ${r.signal}: ${JSON.stringify(r.stdout)} ${r.stderr}`);
  }
}
console.log('checked');
