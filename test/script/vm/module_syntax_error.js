// @args --vm-modules
// @exit 1
// @stderr-match ^twice\.mjs:2\nlet a;\n {4}\^\n\nSyntaxError: 
// A syntax error in a source-text module names the module's identifier and
// the line, and shows the line, when it ends the program.
'use strict';
const { SourceTextModule } = require('vm');
new SourceTextModule('let a;\nlet a;', { identifier: 'twice.mjs' });
