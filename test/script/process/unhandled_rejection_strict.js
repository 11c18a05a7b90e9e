// @args --unhandled-rejections=strict
// @stdout uncaughtException strict unhandledRejection
// @stdout unhandledRejection strict
// @stdout-match \A(?![\s\S]*never)
// In the strict mode an unhandled rejection is raised as an uncaught
// exception first (origin unhandledRejection), even with an
// unhandledRejection listener, which is told afterwards.
process.on('uncaughtException', (error, origin) => {
  console.log('uncaughtException', error.message, origin);
});
process.on('unhandledRejection', (reason) => console.log('unhandledRejection', reason.message));
Promise.reject(new Error('strict'));
