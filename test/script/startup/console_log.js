// @stdout hello world 42
// @stdout {} true
console.log('hello', 'world', 6 * 7);
console.log({}, true);
