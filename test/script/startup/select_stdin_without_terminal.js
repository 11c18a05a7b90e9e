// With no script argument and standard input not a terminal, standard input
// is the program.
// @no-script
// @stdin console.log('from stdin', typeof require);
// @stdout from stdin function
