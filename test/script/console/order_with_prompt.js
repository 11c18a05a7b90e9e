// @no-script
// @args --interactive
// @stdin console.log('from the console')
// @stdout-match \A> from the console\n
// Console output and what the runtime itself writes to standard output
// (here the prompt) come out in the order they were written, also into a
// pipe.
