// @args --proto-access=hide
// @exit 12
// @stderr-match --proto-access must be "delete" or "throw"
console.log('never');
