// fesk has no engine heap snapshots: --build-snapshot says so and ends with
// exit code 1 before any script runs.
// @args --build-snapshot
// @exit 1
// @stderr-match --build-snapshot: fesk has no engine heap snapshots
console.log('never');
