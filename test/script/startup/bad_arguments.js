// A parse error stops start-up with exit code 9, the message printed after
// the program name.
// @no-script
// @args --title
// @exit 9
// @stderr-match ^\S*fesk: --title requires an argument\n$
