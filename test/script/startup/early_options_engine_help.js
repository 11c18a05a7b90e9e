// @no-script
// @args --engine-help
// @stdout-match ^Engine flags
// @stdout-match --max-heap-size=n
