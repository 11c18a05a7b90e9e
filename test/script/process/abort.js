// @exit 134
// The owner's abort ends the process at once with the abort status.
process.abort();
