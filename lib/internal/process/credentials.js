'use strict';

// process.getuid() and the other id readers, and the setters (setuid,
// seteuid, setgid, setegid, setgroups, initgroups) that only the environment
// owning the process installs.
//
// An id is a 32-bit unsigned integer or a user or group name, looked up in
// the system's user database by the binding. A name that does not exist is
// ERR_UNKNOWN_CREDENTIAL; a refused change is the system error of the call
// (EPERM for an unprivileged process), and the ids stay as they were.

const { ArrayIsArray, ArrayPrototypePush } = intrinsics;
const binding = internalBinding('credentials');
const { codes: { ERR_INVALID_ARG_TYPE, ERR_UNKNOWN_CREDENTIAL }, uvException } =
  require('internal/errors');
const { validateUint32 } = require('internal/validators');

function validateId(id, name) {
  if (typeof id === 'number') validateUint32(id, name);
  else if (typeof id !== 'string') throw new ERR_INVALID_ARG_TYPE(name, ['number', 'string'], id);
}

function getuid() { return binding.ids()[0]; }
function geteuid() { return binding.ids()[1]; }
function getgid() { return binding.ids()[2]; }
function getegid() { return binding.ids()[3]; }
function getgroups() { return binding.groups(); }

function idSetter(kind, syscall, what) {
  // An object literal's method, so that the function is named after the call.
  return {
    [syscall](id) {
      validateId(id, 'id');
      const result = binding.setId(kind, id);
      if (result === 1) throw new ERR_UNKNOWN_CREDENTIAL(what, id);
      if (result < 0) throw uvException(result, syscall);
    },
  }[syscall];
}

function setgroups(groups) {
  if (!ArrayIsArray(groups)) throw new ERR_INVALID_ARG_TYPE('groups', 'Array', groups);
  const list = [];
  for (let i = 0; i < groups.length; i++) {
    const group = groups[i];
    validateId(group, `groups[${i}]`);
    ArrayPrototypePush(list, group);
  }
  const result = binding.setGroups(list);
  if (result > 0) throw new ERR_UNKNOWN_CREDENTIAL('Group', list[result - 1]);
  if (result < 0) throw uvException(result, 'setgroups');
}

function initgroups(user, extraGroup) {
  validateId(user, 'user');
  validateId(extraGroup, 'extraGroup');
  const result = binding.initGroups(user, extraGroup);
  if (result === 1) throw new ERR_UNKNOWN_CREDENTIAL('User', user);
  if (result === 2) throw new ERR_UNKNOWN_CREDENTIAL('Group', extraGroup);
  if (result < 0) throw uvException(result, 'initgroups');
}

function installCredentialReaders() {
  process.getuid = getuid;
  process.geteuid = geteuid;
  process.getgid = getgid;
  process.getegid = getegid;
  process.getgroups = getgroups;
}

function installCredentialSetters() {
  process.setuid = idSetter(0, 'setuid', 'User');
  process.seteuid = idSetter(1, 'seteuid', 'User');
  process.setgid = idSetter(2, 'setgid', 'Group');
  process.setegid = idSetter(3, 'setegid', 'Group');
  process.setgroups = setgroups;
  process.initgroups = initgroups;
}

module.exports = { installCredentialReaders, installCredentialSetters };
