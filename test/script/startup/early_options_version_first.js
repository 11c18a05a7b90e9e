// The version is answered first: with the option list also asked for, only
// the version is printed, and nothing runs.
// @no-script
// @args --shell-completion --version
// @stdout-match ^v\d+\.\d+\.\d+\n$
