// The engine options that start-up handles itself: a global gc(), refused
// code generation from strings, and a throwing Object.prototype.__proto__.
// @args --expose-gc --disallow-code-generation-from-strings --proto-access=throw
// @stdout function EvalError ERR_PROTO_ACCESS
let evalError;
try {
  eval('1');
} catch (error) {
  evalError = error.name;
}
let protoError;
try {
  ({}).__proto__;
} catch (error) {
  protoError = error.code;
}
gc();
console.log(typeof gc, evalError, protoError);
