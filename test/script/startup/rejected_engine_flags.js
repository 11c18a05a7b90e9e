// Each engine flag the engine refuses is reported on its own line, and
// start-up ends with exit code 9; an accepted engine flag passes silently.
// @args --jit --no-such-engine-flag --max-heap-size=99999
// @exit 9
// @stderr-match ^\S*fesk: bad option: --no-such-engine-flag\n\S*fesk: bad option: --max-heap-size=99999\n$
console.log('never');
