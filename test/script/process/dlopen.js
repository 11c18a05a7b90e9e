// process.dlopen reaches the add-on loader: a file that cannot be opened is
// a coded error naming it.
'use strict';
const assert = require('assert');
assert.throws(() => process.dlopen({ exports: {} }, '/nonexistent/addon.so'), {
  code: 'ERR_ADDON_OPEN_FAILED',
  message: /^\/nonexistent\/addon\.so: .*No such file/,
});
assert.throws(() => process.dlopen({ exports: {} }), { code: 'ERR_MISSING_ARGS' });
