// @stdout hello world 42
// @stdout [object Object] true
print('hello', 'world', 6 * 7);
print({}, true);
