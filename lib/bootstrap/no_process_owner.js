'use strict';

// An environment that does not own the process (a worker's, or an
// embedder's that asked for it) may not change process-wide state.

const errors = require('internal/errors');

for (const method of ['abort', 'chdir']) {
  process[method] = function notAvailable() {
    throw errors.methodNotAvailable(`process.${method}()`,
                                    'this environment does not own the process');
  };
}
