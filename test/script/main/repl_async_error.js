// An error thrown later by a callback is printed by the prompt, which goes
// on and ends normally; the error may come before or after the end of the
// input.
// @no-script
// @args -i
// @stdin setTimeout(() => { throw new Error('later'); }, 100), 'scheduled'
// @stdout-match ^> 'scheduled'\n
// @stdout-match ^(> )?Uncaught Error: later\n    at REPL1:1:\d+\n(> )?$
