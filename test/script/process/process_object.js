// @args --no-deprecation
// @script-args first second
// @stdout ok
'use strict';
// The process object's facts and the owner's methods.
function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
}
check(Number.isInteger(process.pid) && process.pid > 0, 'pid');
check(Number.isInteger(process.ppid) && process.ppid !== process.pid, 'ppid');
check(process.argv[0] === process.execPath, 'argv[0] is the executable');
check(process.argv.slice(2).join() === 'first,second', 'script arguments');
// execArgv is what the user typed, without the arguments stored in the
// executable; argv0 is the program name as given, and read-only.
check(process.execArgv.join() === '--no-deprecation', `execArgv: ${process.execArgv}`);
check(typeof process.argv0 === 'string' && process.argv0.endsWith('fesk') &&
      !Object.getOwnPropertyDescriptor(process, 'argv0').writable, 'argv0');
check(process.platform === 'linux' && typeof process.arch === 'string', 'platform');
check(process.versions.fesk === process.version.slice(1), 'versions');
check(process.versions.fesk_addons === '8', 'the add-on interface under fesk\'s own key');
check(typeof process.title === 'string' && process.title.length > 0, 'title');
process.title = 'fesk-renamed';
check(process.title === 'fesk-renamed', 'title can be set by the owner');

check(process.debugPort === 9229, 'default debug port');
process.debugPort = 0;
check(process.debugPort === 0, 'port 0 is accepted');
try {
  process.debugPort = 80;
  check(false, 'a privileged port is refused');
} catch (e) {
  check(e instanceof RangeError && e.code === 'ERR_OUT_OF_RANGE', 'port error');
}
check(process.debugPort === 0, 'a refused port leaves the old one');

const start = process.cwd();
process.chdir('/tmp');
check(process.cwd() === '/tmp', 'chdir');
try {
  process.chdir('/tmp/fesk-no-such-directory');
  check(false, 'chdir to a missing directory throws');
} catch (e) {
  check(e.code === 'ENOENT' && e.syscall === 'chdir' && e.path === '/tmp' &&
        e.dest === '/tmp/fesk-no-such-directory', 'chdir error fields');
}
process.chdir(start);
console.log('ok');
