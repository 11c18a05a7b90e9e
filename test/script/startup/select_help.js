// @no-script
// @args -h
// @stdout-match ^Usage: fesk \[options\]
// @stdout-match \n  -h, --help +Print this help\.\n
// @stdout-match \n  FESK_DEBUG_NATIVE +
