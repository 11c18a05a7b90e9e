// @args --unhandled-rejections=warn-with-error-code
// @exit 1
// @stdout still running
// @stderr-match \A\(fesk:\d+\) UnhandledPromiseRejectionWarning: Unhandled promise rejection\. [^\n]*\(rejection id: 1\)\n42\n
// In the warn-with-error-code mode an unhandled rejection is a warning,
// the program goes on, and it ends with exit code 1.
Promise.reject(42);
setTimeout(() => console.log('still running'), 1);
