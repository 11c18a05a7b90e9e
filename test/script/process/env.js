// @env FESK_SCRIPT_GIVEN=from the caller
// @stdout ok
'use strict';
// process.env: every property is an environment variable, stored as a
// string, enumerable, deletable; TZ changes reach Date at once.
function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
}
const env = process.env;
check(env.FESK_SCRIPT_GIVEN === 'from the caller', 'a variable given by the caller');
check(Object.keys(env).includes('FESK_SCRIPT_GIVEN'), 'enumeration lists it');

const cases = [[42, '42'], [true, 'true'], [null, 'null'], [{ toString: () => 'made' }, 'made']];
for (const [value, stored] of cases) {
  env.FESK_SCRIPT_SET = value;
  check(env.FESK_SCRIPT_SET === stored, `assigning ${stored}`);
}
let threw = false;
try {
  env.FESK_SCRIPT_SET = { toString() { throw new Error('no'); } };
} catch (e) {
  threw = e.message === 'no';
}
check(threw && env.FESK_SCRIPT_SET === 'made', 'a throwing conversion stores nothing');

check(delete env.FESK_SCRIPT_SET && !('FESK_SCRIPT_SET' in env), 'delete removes');
check(delete env.FESK_SCRIPT_NEVER_SET, 'delete of a missing variable succeeds');
check(env[Symbol('s')] === undefined, 'symbols are never variables');

try {
  Object.defineProperty(env, 'FESK_SCRIPT_DEF', { value: 'x' });
  check(false, 'an incomplete descriptor is refused');
} catch (e) {
  check(e instanceof TypeError && e.code === 'ERR_INVALID_DEFINE_PROPERTY', 'descriptor error');
}

env.TZ = 'Asia/Tokyo';
check(new Date(2020, 0, 1).getTimezoneOffset() === -540, 'TZ reaches Date');
env.TZ = 'UTC';
check(new Date(2020, 0, 1).getTimezoneOffset() === 0, 'TZ changes again');
console.log('ok');
