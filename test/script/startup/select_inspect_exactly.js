// "inspect" as the first script argument selects the debugger client, even
// when --help is given too.
// @no-script
// @args --help inspect
// @exit 1
// @stderr-match The debugger client \(fesk inspect\) is not available
