// The prompt's dot commands over a pipe: .break drops an unfinished input,
// a line starting with a dot that is a number is an expression, an unknown
// command is named, and .exit ends the process at once (the lines after it
// and the pending timer never run).
// @no-script
// @args -i
// @stdin void setTimeout(() => console.log('timer'), 1000)
// @stdin function unfinished() {
// @stdin .break
// @stdin typeof unfinished
// @stdin .5 + 1
// @stdin .nothing
// @stdin .exit
// @stdin 'after exit'
// @stdout > undefined
// @stdout > ... > 'undefined'
// @stdout > 1.5
// @stdout > Invalid command: .nothing (.help lists the commands)
// @stdout > 
