// @stdout unhandledRejection first true
// @stdout rejectionHandled true
// @stdout done
// An unhandledRejection listener takes over: the program goes on and ends
// with 0. A handler added later is reported as rejectionHandled.
const late = Promise.reject(new Error('first'));
process.on('unhandledRejection', (reason, promise) => {
  console.log('unhandledRejection', reason.message, promise === late);
});
process.on('rejectionHandled', (promise) => console.log('rejectionHandled', promise === late));
setTimeout(() => {
  late.catch(() => {});
  setTimeout(() => console.log('done'), 1);
}, 1);
