'use strict';

// An environment that does not own the process (a worker's, or an
// embedder's that asked for it) may not change process-wide state.

const { codes: { ERR_METHOD_NOT_AVAILABLE } } = require('internal/errors');

for (const method of ['abort', 'chdir']) {
  process[method] = function notAvailable() {
    throw new ERR_METHOD_NOT_AVAILABLE(`process.${method}()`,
                                    'this environment does not own the process');
  };
}
