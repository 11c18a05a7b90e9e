// A top-level await that can never settle ends the program with exit code
// 13 and a warning naming the module.
// @exit 13
// @stdout before
// @stderr-match Warning: Detected unsettled top-level await at file://.*/unsettled_await\.mjs
console.log('before');
await new Promise(() => {});
console.log('never');
