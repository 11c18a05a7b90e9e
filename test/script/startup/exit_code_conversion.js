// Exit codes are 32-bit integers: a fraction is cut toward zero.
// @exit 2
// @stdout exit 2
process.on('exit', (code) => console.log('exit', code));
process.exitCode = 2.7;
