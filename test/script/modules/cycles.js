// A cycle hands the module that is still loading out with what it has
// exported so far. A module whose code throws is not kept: requiring it
// again runs it again.
// @stdout early
// @stdout early,late,seenByB
// @stdout first run fails
// @stdout 2 true
const a = require('./fixtures/cycle_a');
console.log(a.seenByB);
console.log(Object.keys(a).join(','));
try {
  require('./fixtures/throws_once');
} catch (error) {
  console.log(error.message);
}
const again = require('./fixtures/throws_once');
console.log(globalThis.throwsOnceRuns, again.done);
