// @stdout undefined undefined undefined function
// The module classes of vm are only given with --vm-modules.
'use strict';
const vm = require('vm');
console.log(typeof vm.Module, typeof vm.SourceTextModule, typeof vm.SyntheticModule,
            typeof vm.Script);
