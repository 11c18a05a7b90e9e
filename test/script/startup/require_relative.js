// The main module loads files relative to itself, JSON files, and folders
// through their index; each file runs once. fesk's internal modules are not
// for user code.
// @stdout module loaded
// @stdout 42 42 true
// @stdout index
// @stdout MODULE_NOT_FOUND MODULE_NOT_FOUND
const first = require('./fixtures/module.cjs');
const second = require('./fixtures/../fixtures/module.cjs');
const { answer } = require('./fixtures/answer.json');
console.log(first.answer, answer, first === second);
require('./fixtures/folder');
const codes = [];
for (const id of ['internal/errors', './fixtures/missing']) {
  try {
    require(id);
  } catch (error) {
    codes.push(error.code);
  }
}
console.log(codes.join(' '));
