// @exit 1
// @stdout exit 1
// @stderr-match \A{file}:\d+\n  throw new Error\('nobody caught this'\);\n        \^+\n\nError: nobody caught this\n    at fails \({file}:\d+:\d+\)\n
// @stderr-match \n\nfesk v[0-9.]+\n\Z
// A rejection that nobody handles ends the program like an uncaught
// exception: its stack on standard error, exit code 1, after the exit
// event. A rejection that is handled before the tick ends is not reported.
async function fails() {
  throw new Error('nobody caught this');
}
process.on('exit', (code) => console.log('exit', code));
Promise.reject(new Error('handled in time')).catch(() => {});
fails();
