'use strict';

// The main script for --help: the usage line, every documented option with
// its short aliases, and the environment variables fesk reads.

const { ArrayPrototypeJoin, ArrayPrototypePush, ArrayPrototypeSort, GuardedMap, MathMax,
        StringPrototypeRepeat, StringPrototypeStartsWith } = intrinsics;
const { getOptions } = require('internal/options');
const { writeStdout } = internalBinding('startup');

const environmentVariables = [
  ['FESK_DEBUG_NATIVE', 'comma-separated debug categories of native code to print'],
  ['FESK_EXTRA_CA_CERTS', 'a file of extra root certificates (PEM)'],
  ['FESK_OPENSSL_SECTION', 'fesk_conf: read fesk\'s own section of the OpenSSL configuration'],
  ['FESK_PENDING_DEPRECATION', '1: as --pending-deprecation'],
  ['FESK_PRESERVE_SYMLINKS', '1: as --preserve-symlinks'],
  ['FESK_PRESERVE_SYMLINKS_MAIN', '1: as --preserve-symlinks-main'],
  ['FESK_UNICODE_DATA_DIR', 'the folder of the Unicode data (as --unicode-data-dir)'],
  ['FESK_WARNINGS_FILE', 'as --warnings-file, when that is not given'],
  ['OPENSSL_CONF', 'the OpenSSL configuration file (unless --openssl-config)'],
  ['TZ', 'the time zone'],
  ['UV_THREADPOOL_SIZE', 'the number of threads of the I/O thread pool (4)'],
];

markBootstrapComplete();
const { options, aliases } = getOptions();

// Short aliases ("-h") by the option they stand for.
const shortNames = new GuardedMap();
aliases.forEach((expansion, key) => {
  if (!StringPrototypeStartsWith(key, '--') && expansion.length === 1) {
    shortNames.set(expansion[0], key);
  }
});

const rows = [];
options.forEach((info, name) => {
  if (info.help_text === '') return;
  const short = shortNames.get(name);
  const left = short === undefined ? name : `${short}, ${name}`;
  ArrayPrototypePush(rows, [left, info.help_text, name]);
});
ArrayPrototypeSort(rows, (a, b) => (a[2] < b[2] ? -1 : 1));

function table(entries) {
  let width = 0;
  for (let i = 0; i < entries.length; i++) width = MathMax(width, entries[i][0].length);
  const lines = [];
  for (let i = 0; i < entries.length; i++) {
    const left = entries[i][0];
    const right = entries[i][1];
    const padding = StringPrototypeRepeat(' ', width - left.length + 2);
    ArrayPrototypePush(lines, `  ${left}${padding}${right}`);
  }
  return ArrayPrototypeJoin(lines, '\n');
}

writeStdout(`Usage: fesk [options] [script.js | -] [arguments]

Options:
${table(rows)}

Environment variables:
${table(environmentVariables)}
`);
