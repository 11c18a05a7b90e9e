// @stdout ok
// @timeout 120
'use strict';
// Every option that --help lists either changes what a program can see or
// refuses to start with exit code 9 and one line naming what is missing.
// Each row runs a small program with the option and without it: the two
// runs must differ (exit code, output or error output). A row with `same`
// instead says why the option cannot show itself in one run (its effect is
// speed, or the default already does what it asks); it must still start.
// An option in --help with no row here fails the test, so a new option
// comes with its row, and building a refused option's feature turns its row
// into a probe.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fesk-options-'));
const file = (name, text) => {
  const full = path.join(dir, name);
  fs.mkdirSync(path.dirname(full), { recursive: true });
  fs.writeFileSync(full, text);
  return full;
};
const printing = file('print.js', 'console.log("ran");\n');
const preload = file('preload.js', 'console.log("preloaded");\n');
file('real.js', 'console.log(require("path").basename(__filename));\n');
fs.symlinkSync(path.join(dir, 'real.js'), path.join(dir, 'link.js'));
file('uses_link.js', 'require("./link.js");\n');
file('fesk_modules/both/package.json',
     JSON.stringify({ exports: { custom: './custom.js', default: './plain.js' } }));
file('fesk_modules/both/custom.js', 'module.exports = "custom";\n');
file('fesk_modules/both/plain.js', 'module.exports = "plain";\n');
// An OpenSSL configuration whose shared section loads the legacy provider
// (md4).
const providers = 'providers = p\n[p]\ndefault = on\nlegacy = on\n[on]\nactivate = 1\n';
const sharedConfig = file('shared.cnf', `openssl_conf = init\n[init]\n${providers}`);
const md4 = 'console.log(require("crypto").createHash("md4").digest("hex"))';
file('loader.mjs', '');
const warnings = path.join(dir, 'warnings.txt');
const warn = 'process.emitWarning("w")';
const deprecate = 'process.emitWarning("d", "DeprecationWarning")';
// A snapshot on SIGUSR2 lands in `snapshots` (as the diagnostic folder or
// the working one); without the option the signal ends the program.
const snapshots = path.join(dir, 'snapshots');
fs.mkdirSync(snapshots);
const snapshotOnSignal = `process.kill(process.pid, "SIGUSR2"); setTimeout(() => console.log(require("fs").readdirSync(${JSON.stringify(snapshots)}).length > 0), 1000)`;
const busy = 'process.kill(process.pid, "SIGINT"); for (const t = Date.now(); Date.now() - t < 3000;);';

const kRefused = 'refused';
// option (as --help names it) -> a row: { args, code } run with and without
// args, or kRefused (args: the option given on its own, with `value`), or
// { same: why } for an option that cannot show itself.
const rows = {
  '--abort-on-uncaught-exception': { code: 'throw 1', noCore: true },
  '--addon-exceptions-uncaught': { same: 'shown by test/script/addons/threadsafe.js, which builds an add-on' },
  '--addons': { args: ['--no-addons'], code: 'try { process.dlopen({ exports: {} }, "/no/such.so"); } catch (e) { console.log(e.code); }' },
  '--async-id-checks': { same: 'checks a fault of fesk itself: a sound run looks the same' },
  '--build-snapshot': { code: '' },
  '--check': { args: ['--check'], script: printing },
  '--context-aware-addons': { same: 'shown by test/startup/binding_loader_test.cc, which builds an add-on' },
  '--conditions': { args: ['--conditions=custom'], code: 'console.log(require("both"))', cwd: dir },
  '--debug-memory': { same: 'checks fesk\'s own bookkeeping: a sound run looks the same' },
  '--deprecation': { args: ['--no-deprecation'], code: deprecate },
  '--diagnostic-dir': { args: [`--diagnostic-dir=${snapshots}`, '--heap-snapshot-signal=SIGUSR2'], code: snapshotOnSignal },
  '--disallow-code-generation-from-strings': { code: 'try { eval("1"); } catch (e) { console.log(e.name); }' },
  '--dns-order': { value: 'ipv4first', same: 'orders the addresses of a name that has both families; this machine\'s hosts file may give one' },
  '--enable-fips': { code: 'console.log(require("crypto").getFips())' },
  '--engine-help': { code: '' },
  '--engine-threads': { value: '2', same: 'the engine\'s background threads: speed only' },
  '--eval': { args: ['--eval', 'console.log("evaluated")'], script: printing },
  '--expose-gc': { code: 'console.log(typeof gc)' },
  '--fatal-exception-details': { args: ['--no-fatal-exception-details'], code: 'throw new Error("x")' },
  '--force-fips': { code: 'console.log(require("crypto").getFips())' },
  '--frozen-intrinsics': kRefused,
  '--global-custom-event': { same: 'CustomEvent is always a global' },
  '--global-search-paths': { args: ['--no-global-search-paths'], same: 'fesk has no global module folders yet: there is nothing to leave out' },
  '--global-webcrypto': { same: 'the global crypto is always the Web Crypto API' },
  '--heap-snapshot-signal': { args: ['--heap-snapshot-signal=SIGUSR2'], code: snapshotOnSignal, cwd: snapshots },
  '--heap-snapshots-near-limit': { value: '1', same: 'shown by test/script/process/heap_snapshot_near_limit.js, which fills the heap' },
  '--help': { code: '' },
  '--huge-code-pages': { value: 'silent', same: 'where the code lives: speed only' },
  '--import-meta-resolve': { same: 'modules always have import.meta.resolve' },
  '--input-type': { args: ['--input-type=module'], code: 'console.log(typeof require)' },
  '--interactive': { code: '' },
  '--jit': { args: ['--no-jit'], same: 'speed only' },
  '--lenient-http': { same: 'shown by test/script/http, which needs a server and a malformed peer' },
  '--max-heap-size': { args: ['--max-heap-size=8'], code: 'const a = []; for (let i = 0; i < 2e6; i++) a.push({ i }); console.log("ok")' },
  '--max-http-header-size': { args: ['--max-http-header-size=100'], code: 'console.log(require("http").maxHeaderSize)' },
  '--module-loader': { refused: path.join(dir, 'loader.mjs') },
  '--openssl-config': { args: ['--openssl-config=/no/such.cnf'], code: '' },
  '--openssl-legacy-provider': { code: md4 },
  '--openssl-shared-config': { args: [`--openssl-config=${sharedConfig}`, '--openssl-shared-config'], code: md4 },
  '--pending-deprecation': { code: 'process.env.FESK_ROW = null' },
  '--policy': { refused: '/dev/null' },
  '--policy-integrity': { args: ['--policy-integrity=sha384-x'], code: '' },
  '--preload': { args: ['--preload', preload], code: '' },
  '--preserve-symlinks': { script: path.join(dir, 'uses_link.js') },
  '--preserve-symlinks-main': { script: path.join(dir, 'link.js') },
  '--print': { args: ['--print', '6 * 7'], script: printing },
  '--profile-report': { args: ['--profile-report'], script: printing },
  '--proto-access': { args: ['--proto-access=delete'], code: 'console.log("__proto__" in Object.prototype)' },
  '--repl-await': kRefused,
  '--report-compact': { args: ['--report-compact'], code: 'console.log(process.report.compact)' },
  '--report-directory': { args: [`--report-directory=${dir}`], code: 'console.log(process.report.directory)' },
  '--report-filename': { args: ['--report-filename=stdout'], code: 'console.log(process.report.filename)' },
  '--report-on-fatal-error': { args: ['--report-on-fatal-error'], code: 'console.log(process.report.reportOnFatalError)' },
  '--report-on-signal': { args: ['--report-on-signal'], code: 'console.log(process.report.reportOnSignal)' },
  '--report-signal': { args: ['--report-signal=SIGUSR1'], code: 'console.log(process.report.signal)' },
  '--report-uncaught-exception': { args: ['--report-uncaught-exception'], code: 'console.log(process.report.reportOnUncaughtException)' },
  '--secure-heap': { refused: '4096' },
  '--secure-heap-min': { refused: '64' },
  '--shell-completion': { code: '' },
  '--source-maps': kRefused,
  '--specifier-resolution': { refused: 'fesk' },
  '--stack-size': { args: ['--stack-size=64'], code: 'let d = 0; const f = () => { d++; f(); }; try { f(); } catch {} console.log(d < 2000)' },
  '--test': { args: ['--test'], script: printing },
  '--test-only': kRefused,
  '--throw-deprecation': { code: deprecate },
  '--title': { args: ['--title=fesk-options-row'], code: 'console.log(process.title)' },
  '--tls-cipher-list': { args: ['--tls-cipher-list=AES128-SHA'], code: 'console.log(require("tls").DEFAULT_CIPHERS)' },
  '--tls-keylog': { value: path.join(dir, 'keys.log'), same: 'shown by test/script/tls, which needs a TLS peer' },
  '--tls-max-1.2': { code: 'console.log(require("tls").DEFAULT_MAX_VERSION)' },
  '--tls-max-1.3': { args: ['--tls-max-1.3', '--tls-min-1.3'], code: 'console.log(require("tls").DEFAULT_MIN_VERSION)' },
  '--tls-min-1.0': { code: 'console.log(require("tls").DEFAULT_MIN_VERSION)' },
  '--tls-min-1.1': { code: 'console.log(require("tls").DEFAULT_MIN_VERSION)' },
  '--tls-min-1.2': { args: ['--tls-min-1.2', '--tls-max-1.2'], code: 'console.log(require("tls").DEFAULT_MAX_VERSION)' },
  '--tls-min-1.3': { code: 'console.log(require("tls").DEFAULT_MIN_VERSION)' },
  '--trace-atomics-wait': { code: 'Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 1)' },
  '--trace-categories': { args: ['--trace-categories=fesk.async_hooks', `--trace-file-pattern=${path.join(dir, 'trace-${pid}.json')}`], code: `const c = require("child_process").spawnSync(process.execPath, [...process.execArgv.filter((a) => a.startsWith("--trace")), "-e", "require('fs').stat('.', () => {})"]); console.log(require("fs").existsSync(${JSON.stringify(dir)} + "/trace-" + c.pid + ".json"))` },
  '--trace-deprecation': { code: deprecate },
  '--trace-exit': { code: 'process.exit(0)' },
  '--trace-file-pattern': { args: ['--trace-categories=fesk.async_hooks', '--trace-file-pattern=/no/such/folder/trace.json'], code: 'require("fs").stat(".", () => {})' },
  '--trace-sigint': { code: busy },
  '--trace-sync-io': { code: 'setTimeout(() => require("fs").readFileSync("/dev/null"), 1)' },
  '--trace-tls': { same: 'shown by test/script/tls, which needs a TLS peer' },
  '--trace-uncaught': { code: 'throw 1' },
  '--trace-warnings': { code: warn },
  '--track-heap-objects': kRefused,
  '--unhandled-rejections': { args: ['--unhandled-rejections=none'], code: 'Promise.reject(1)' },
  '--unicode-data-dir': { value: dir, same: 'a folder of Unicode data other than the built-in is not at hand' },
  '--use-builtin-ca': { same: 'the default' },
  '--use-system-ca': { same: 'shown by test/script/tls, which needs a peer whose authority only the system trusts' },
  '--version': { code: '' },
  '--vm-modules': { code: 'console.log(typeof require("vm").SourceTextModule)' },
  '--warnings': { args: ['--no-warnings'], code: warn },
  '--warnings-file': { args: [`--warnings-file=${warnings}`], code: warn },
  '--wasi': { code: 'console.log(typeof require("wasi"))' },
  '--wasm-modules': kRefused,
  '--wasm-streaming': { args: ['--no-wasm-streaming'], code: 'WebAssembly.compileStreaming({ arrayBuffer: async () => new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]).buffer }).then(() => console.log("compiled"), (e) => console.log(e.message))' },
  '--zero-fill-buffers': { same: 'new memory is mostly zero already: no run shows it for sure' },
};

// Runs fesk with `args` and the row's program; resolves to what a user sees.
function run(args, { code, script, cwd, noCore }) {
  const all = [...args, ...(script !== undefined ? [script] : ['-e', code ?? ''])];
  const [command, argv] = noCore
    ? ['sh', ['-c', 'ulimit -c 0; exec "$0" "$@"', process.execPath, ...all]]
    : [process.execPath, all];
  return new Promise((resolve) => {
    const child = spawn(command, argv, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => { stdout += text; });
    child.stderr.setEncoding('utf8').on('data', (text) => { stderr += text; });
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

const help = spawnSync(process.execPath, ['--help'], { encoding: 'utf8' }).stdout;
const listed = [...help.matchAll(/^ {2}(?:-\w, )?(--[\w.-]+)/gm)].map((m) => m[1]);
assert.ok(listed.length > 50, help);
assert.deepStrictEqual(listed.filter((name) => !(name in rows)), [], 'options without a row');
assert.deepStrictEqual(Object.keys(rows).filter((name) => !listed.includes(name)), [],
                       'rows of options --help does not list');

// What is wrong with the row of `name`, or undefined.
async function check(name) {
  const row = rows[name];
  if (row === kRefused || row.refused !== undefined) {
    const option = row === kRefused ? name : `${name}=${row.refused}`;
    const { status, stderr } = await run([option], {});
    const line = new RegExp(`^[^\\n]*: ${name} is not available: [^\\n]+\\n$`);
    return status === 9 && line.test(stderr) ? undefined : `${option} was not refused: ${stderr}`;
  }
  const args = row.args ?? (row.value !== undefined ? [`${name}=${row.value}`] : [name]);
  if (row.code === undefined && row.script === undefined) {
    const { status, stderr } = await run(args, {});
    return status === 0 && stderr === '' ? undefined : `${name} did not start: ${stderr}`;
  }
  const [withOption, without] = await Promise.all([run(args, row), run([], row)]);
  return JSON.stringify(withOption) !== JSON.stringify(without) ? undefined
    : `${name} changed nothing: ${JSON.stringify(without)}`;
}

(async () => {
  const failures = [];
  const queue = [...listed];
  const worker = async () => {
    for (let name = queue.shift(); name !== undefined; name = queue.shift()) {
      const failure = await check(name);
      if (failure !== undefined) failures.push(failure);
    }
  };
  await Promise.all([worker(), worker(), worker()]);
  assert.deepStrictEqual(failures, []);
  fs.rmSync(dir, { recursive: true });
  console.log('ok');
})();
