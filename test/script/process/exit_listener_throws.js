// @exit 1
// @stderr-match Error: thrown while exiting
'use strict';
// An 'exit' listener that throws after process.exit(0) is an uncaught
// exception like any other: it is reported and the status is not 0.
process.on('exit', () => { throw new Error('thrown while exiting'); });
process.exit(0);
