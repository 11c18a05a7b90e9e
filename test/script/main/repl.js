// The interactive prompt over a pipe: values are inspected, declarations
// stay, an incomplete statement asks for more lines, and errors are
// printed without ending the session.
// @no-script
// @args -i
// @stdin 1 + 2
// @stdin let x = 5
// @stdin function times(a) {
// @stdin   return a * x;
// @stdin }
// @stdin times(3)
// @stdin throw new Error('boom')
// @stdin const broken = ;
// @stdin ({ list: [1, 'a'] })
// @stdin { b: 2 }
// @stdin `one
// @stdin two`
// @stdin require('./fixtures/answer.json').answer
// @stdout > 3
// @stdout > undefined
// @stdout > ... ... undefined
// @stdout > 15
// @stdout > Uncaught Error: boom
// @stdout     at REPL5:1:7
// @stdout > Uncaught SyntaxError: expected expression, got ';'
// @stdout > { list: [ 1, 'a' ] }
// @stdout > { b: 2 }
// @stdout > ... 'one\ntwo'
// @stdout > 42
// @stdout > 
