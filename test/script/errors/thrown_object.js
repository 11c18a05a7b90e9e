// @exit 1
// @stderr-match \A{file}:5\n
// @stderr-match \n\nCustom: odd\n\(Run `fesk --trace-uncaught
// An object that is not an error is shown by its name and message.
throw { name: 'Custom', message: 'odd' };
