// An error thrown by a module's code is the program's uncaught exception:
// printed with its stack (the module's URL and line) and exit code 1.
// @exit 1
// @stderr-match RangeError: thrown while running\n\s+at .*file://.*/fixtures/throws_at_run\.mjs:2
import './fixtures/throws_at_run.mjs';
