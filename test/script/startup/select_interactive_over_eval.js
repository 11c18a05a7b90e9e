// With --interactive, --eval does not choose the main script: selection goes
// on to the interactive prompt.
// @no-script
// @args -i -e "console.log('eval')"
// @exit 1
// @stderr-match The interactive prompt is not available
