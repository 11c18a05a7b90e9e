// process.versions names the Unicode data's time-zone and CLDR versions as
// plain data properties. Start-up takes them from what the build read when
// the loaded data library is the one the build saw; a run that points the
// library at other data asks the library, and both say the same here.
// @stdout same
'use strict';
const { spawnSync } = require('child_process');
const os = require('os');

const { tz, cldr } = process.versions;
if (!/^\d{4}[a-z]$/.test(tz) || !/^\d+\.\d+$/.test(cldr)) throw new Error(`${tz} ${cldr}`);
for (const key of ['tz', 'cldr']) {
  const d = Object.getOwnPropertyDescriptor(process.versions, key);
  if (d.value !== process.versions[key] || 'get' in d) throw new Error(`${key} is not a data property`);
}

const program = 'console.log(process.versions.tz, process.versions.cldr)';
const runs = [
  { args: [], env: {} },
  { args: [], env: { ICU_TIMEZONE_FILES_DIR: os.tmpdir() } },
  { args: [`--unicode-data-dir=${os.tmpdir()}`], env: {} },
];
for (const run of runs) {
  const r = spawnSync(process.execPath, [...run.args, '-e', program],
                      { encoding: 'utf8', env: { ...process.env, ...run.env } });
  if (r.status !== 0 || r.stdout !== `${tz} ${cldr}\n`) {
    throw new Error(`${JSON.stringify(run)}: ${r.status} ${r.stdout} ${r.stderr}`);
  }
}
console.log('same');
