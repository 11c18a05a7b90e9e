// An option whose feature fesk does not have stops start-up instead of
// letting the program run without the protection it asked for.
// @args --frozen-intrinsics
// @exit 9
// @stderr-match --frozen-intrinsics is not available
console.log('ran');
