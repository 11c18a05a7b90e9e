// Main scripts of features this build does not have say so and end with 1.
// @no-script
// @args --test
// @exit 1
// @stderr-match The test runner \(--test\) is not available in this build yet
