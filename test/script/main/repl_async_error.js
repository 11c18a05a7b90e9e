// An error thrown later by a callback is printed by the prompt, which goes
// on and ends normally at the end of its input.
// @no-script
// @args -i
// @stdin require('fs').stat('.', () => { throw new Error('later'); }), 'scheduled'
// @stdout-match ^> 'scheduled'\n
// @stdout-match ^> Uncaught Error: later\n    at REPL1:1:
