// A ".js" file under a package.json whose "type" is "module" runs as an ES
// module: import works, top-level await works, and there is no require.
// @stdout module 42
import { fromEsm } from '../fixtures/esm_dep.mjs';

const value = await Promise.resolve(42);
console.log(typeof require === 'undefined' && fromEsm === 'esm value' ? 'module' : 'script', value);
