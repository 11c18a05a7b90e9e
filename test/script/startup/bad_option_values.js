// A security revert names a fix fesk does not have: exit code 12, and only
// the first entry is reported.
// @args --security-revert=first --security-revert=second
// @exit 12
// @stderr-match ^\S*fesk: --security-revert: there is no security fix to revert \[first\]\n$
console.log('never');
