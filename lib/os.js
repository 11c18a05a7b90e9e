'use strict';

// The operating-system module: facts about the machine and the current
// user, over the os binding.
//
// The binding does not throw: a failed query leaves its error on the
// context object passed last, and the function here throws it as an
// ERR_SYSTEM_ERROR. cpus() and networkInterfaces() turn the binding's flat
// arrays (seven values per entry) into objects; the netmask's prefix
// length gives each address its CIDR form.

const { ArrayPrototypePush, Float64Array, NumberParseInt, ObjectFreeze, ObjectKeys,
        ReflectApply, StringPrototypeEndsWith, StringPrototypeSlice, StringPrototypeSplit } = intrinsics;
const binding = internalBinding('os');
const { os: constants } = internalBinding('constants');
const { systemError } = require('internal/errors');
const { validateInt32 } = require('internal/validators');
// userInfo({ encoding: 'buffer' }) has native code make Buffers, which it
// can only do once the buffer module has given it their prototype.
require('buffer');

// Calls a binding function with a context object; throws what it records.
// No spread: a program may have replaced the array iterator.
function query(fn, ...args) {
  const context = {};
  ArrayPrototypePush(args, context);
  const result = ReflectApply(fn, undefined, args);
  if (context.code !== undefined) throw systemError(context);
  return result;
}

function hostname() {
  return query(binding.hostName);
}

function loadavg() {
  const averages = new Float64Array(3);
  binding.loadAverages(averages);
  return [averages[0], averages[1], averages[2]];
}

function uptime() {
  return binding.systemUptime() ?? 0;
}

const totalmem = () => binding.totalMemory();
const freemem = () => binding.freeMemory();

function cpus() {
  const values = binding.cpuList() ?? [];
  const result = [];
  for (let i = 0; i < values.length; i += 7) {
    ArrayPrototypePush(result, {
      model: values[i],
      speed: values[i + 1],
      times: { user: values[i + 2], nice: values[i + 3], sys: values[i + 4],
               idle: values[i + 5], irq: values[i + 6] },
    });
  }
  return result;
}

// The number of leading one bits of a netmask, or null when the ones are
// not contiguous.
function prefixLength(netmask, family) {
  const ipv6 = family === 'IPv6';
  let bits = 0;
  let ended = false;
  const parts = StringPrototypeSplit(netmask, ipv6 ? ':' : '.');
  for (let p = 0; p < parts.length; p++) {
    const part = parts[p];
    const value = part === '' ? 0 : NumberParseInt(part, ipv6 ? 16 : 10);
    for (let bit = ipv6 ? 15 : 7; bit >= 0; bit--) {
      const one = (value >> bit) & 1;
      if (one && ended) return null;
      if (one) bits++;
      else ended = true;
    }
  }
  return bits;
}

// The binding names families in lower case.
const kFamilies = { __proto__: null, ipv4: 'IPv4', ipv6: 'IPv6' };

function networkInterfaces() {
  const values = query(binding.networkInterfaces) ?? [];
  const result = {};
  for (let i = 0; i < values.length; i += 7) {
    const name = values[i];
    const address = values[i + 1];
    const netmask = values[i + 2];
    const mac = values[i + 4];
    const internal = values[i + 5];
    const scopeid = values[i + 6];
    const family = kFamilies[values[i + 3]] ?? values[i + 3];
    const prefix = prefixLength(netmask, family);
    const entry = { address, netmask, family, mac, internal,
                    cidr: prefix === null ? null : `${address}/${prefix}` };
    if (family === 'IPv6') entry.scopeid = scopeid;
    result[name] ??= [];
    ArrayPrototypePush(result[name], entry);
  }
  return result;
}

function homedir() {
  return query(binding.homeDirectory);
}

function userInfo(options) {
  return query(binding.currentUser, options);
}

function getPriority(pid = 0) {
  validateInt32(pid, 'pid');
  return query(binding.readPriority, pid);
}

function setPriority(pid, priority) {
  if (priority === undefined) {
    priority = pid;
    pid = 0;
  }
  validateInt32(pid, 'pid');
  validateInt32(priority, 'priority', -20, 19);
  query(binding.changePriority, pid, priority);
}

const releaseParts = () => query(binding.systemRelease);

// The priorities go by their short names (PRIORITY_LOW); the binding gives
// libuv's (UV_PRIORITY_LOW).
const priority = {};
const priorityNames = ObjectKeys(constants.priority);
for (let i = 0; i < priorityNames.length; i++) {
  priority[StringPrototypeSlice(priorityNames[i], 3)] = constants.priority[priorityNames[i]];
}

function tmpdir() {
  const env = process.env;
  let path = env.TMPDIR || env.TMP || env.TEMP || '/tmp';
  if (path.length > 1 && StringPrototypeEndsWith(path, '/')) {
    path = StringPrototypeSlice(path, 0, -1);
  }
  return path;
}

module.exports = {
  arch: () => process.arch,
  constants: ObjectFreeze({ ...constants, priority: ObjectFreeze(priority) }),
  cpus,
  devNull: '/dev/null',
  endianness: () => (binding.isBigEndian ? 'BE' : 'LE'),
  EOL: '\n',
  freemem,
  getPriority,
  homedir,
  hostname,
  loadavg,
  networkInterfaces,
  platform: () => process.platform,
  release: () => releaseParts()[2],
  setPriority,
  tmpdir,
  totalmem,
  type: () => releaseParts()[0],
  uptime,
  userInfo,
  version: () => releaseParts()[1],
};
