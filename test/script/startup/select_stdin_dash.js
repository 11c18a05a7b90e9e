// "-" names standard input; the arguments after it are the program's.
// @no-script
// @args - one two
// @stdin console.log(process.argv.slice(2).join(' '));
// @stdout one two
