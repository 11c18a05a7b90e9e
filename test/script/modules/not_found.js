// A request that names nothing fails with MODULE_NOT_FOUND, naming the
// request and the chain of files that required it; fesk's internal modules
// are not there for user code; an unreadable package.json is reported.
const fixtures = `${__dirname}/fixtures`;
const cases = [
  ['./fixtures/none', `Cannot find module './fixtures/none'\nRequire stack:\n- ${__filename}`],
  ['no-such-package', `Cannot find module 'no-such-package'\nRequire stack:\n- ${__filename}`],
  ['internal/errors', `Cannot find module 'internal/errors'\nRequire stack:\n- ${__filename}`],
  ['./fixtures/requires_missing', "Cannot find module './nope'\nRequire stack:\n" +
    `- ${fixtures}/requires_missing.js\n- ${__filename}`],
  ['./fixtures/bad_package', `Invalid package config ${fixtures}/bad_package/package.json: `],
];
let failed = 0;
for (const [request, message] of cases) {
  try {
    require(request);
    console.log(`${request}: loaded`);
    failed++;
  } catch (error) {
    const code = message.startsWith('Cannot') ? 'MODULE_NOT_FOUND' : 'ERR_INVALID_PACKAGE_CONFIG';
    if (error.code !== code || !error.message.startsWith(message)) {
      console.log(`${request}: ${error.code} ${error.message}`);
      failed++;
    }
  }
}
try {
  require(42);
  failed++;
} catch (error) {
  if (error.code !== 'ERR_INVALID_ARG_TYPE') failed++;
}
process.exitCode = failed;
