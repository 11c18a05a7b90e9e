// @stdout log 1 {"a":1} [ 1, 'two' ]
// @stdout info { nested: { deeper: { deepest: [Object] } } }
// @stdout debug 5%
// @stdout group A
// @stdout   inside A
// @stdout   group B
// @stdout     two lines
// @stdout     of text
// @stdout   back in A
// @stdout out of groups
// @stdout { depth: [Object] }
// @stdout default: 1
// @stdout default: 2
// @stdout label: 1
// @stdout default: 1
// @stdout ┌─────────┬───┬─────┬────────┐
// @stdout │ (index) │ a │  b  │ Values │
// @stdout ├─────────┼───┼─────┼────────┤
// @stdout │    0    │ 1 │ 'x' │        │
// @stdout │    1    │   │ 22  │        │
// @stdout │    2    │   │     │   3    │
// @stdout └─────────┴───┴─────┴────────┘
// @stdout ┌─────────┬───┐
// @stdout │ (index) │ a │
// @stdout ├─────────┼───┤
// @stdout │  first  │ 1 │
// @stdout │ second  │   │
// @stdout └─────────┴───┘
// @stdout ┌─────────┬────────┐
// @stdout │ (index) │ Values │
// @stdout ├─────────┼────────┤
// @stdout │    0    │ '漢字' │
// @stdout │    1    │  'é'   │
// @stdout └─────────┴────────┘
// @stdout not a table
// @stderr-match \Aerror Error: inside\n    at [^\n]*methods\.js:\d+:\d+\n
// @stderr-match ^warn \[Function: named\]\nAssertion failed: 3 > 4 is false\nAssertion failed\n
// @stderr-match ^Assertion failed { not: 'a string' }\nTrace: tracing 42\n    at traced \({file}:\d+:\d+\)\n
// @stderr-match ^\(fesk:\d+\) Warning: Count for 'missing' does not exist\n
// What each console method writes, and to which descriptor: format
// directives, inspected values to the default depth (dir with its
// options), assertion messages, counters, nested groups indenting
// every line, tables with and without chosen columns (wide and combining
// characters measured in terminal columns), and traces without
// the console's own frames. Timers are in timers.js, as their figures vary.
console.log('log %d %j', 1, { a: 1 }, [1, 'two']);
console.info('info', { nested: { deeper: { deepest: { bottom: 1 } } } });
console.debug('debug %i%%', 5.9);
console.error('error', new Error('inside'));
console.warn('warn', function named() {});

console.group('group A');
console.log('inside A');
console.groupCollapsed('group B');
console.log('two lines\nof text');
console.groupEnd();
console.log('back in A');
console.groupEnd();
console.groupEnd();  // one too many changes nothing
console.log('out of groups');

console.dir({ depth: { zero: { one: 1 } } }, { depth: 0 });
console.assert(true, 'never shown');
console.assert(3 > 4, '%d > %d is false', 3, 4);
console.assert(false);
console.assert(0, { not: 'a string' });

console.count();
console.count();
console.count('label');
console.countReset();
console.count();
console.countReset('missing');

console.table([{ a: 1, b: 'x' }, { b: 22 }, 3]);
console.table({ first: { a: 1, b: 2 }, second: { b: 3 } }, ['a']);
console.table(['漢字', 'e\u0301']);
console.table('not a table');

(function traced() {
  console.trace('tracing %d', 42);
})();
