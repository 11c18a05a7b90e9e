// @stdout not found
'use strict';
// Without --wasi the module is not there to load.
try {
  require('wasi');
  console.log('loaded');
} catch (error) {
  console.log(error.code === 'MODULE_NOT_FOUND' ? 'not found' : error.code);
}
