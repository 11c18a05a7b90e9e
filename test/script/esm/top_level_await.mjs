// Top-level await: a module waits for the modules it imports to finish
// their awaits; a sibling without awaits is not held up by them, and the
// importer runs last.
// @stdout slow start,sibling,slow end,after sees done,main
import { log } from './fixtures/log.mjs';
import './fixtures/tla_after.mjs';
import './fixtures/tla_sibling.mjs';

log.push('main');
console.log(log.join());
