// @args --proto-access=delete
// @stdout false undefined
console.log('__proto__' in Object.prototype, ({}).__proto__);
