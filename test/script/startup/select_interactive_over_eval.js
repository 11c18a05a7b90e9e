// With --interactive, --eval does not choose the main script: selection goes
// on to the interactive prompt, which ends at the end of its input.
// @no-script
// @args -i -e "console.log('eval')"
// @stdout > 
