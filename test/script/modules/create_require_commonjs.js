// @stdout plain plain
// require('module') from CommonJS gives the Module class with createRequire.
'use strict';
const Module = require('module');
const { createRequire } = Module;
const fromFixtures = createRequire(`${__dirname}/fixtures/`);
console.log(fromFixtures('./plain').name, createRequire(__filename)('./fixtures/plain').name);
