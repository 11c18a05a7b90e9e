'use strict';

// What the sockets module shares with others (the terminal module, the
// standard streams, child processes, a future name-lookup module): the
// numeric-address tests, the errors of failed socket calls, and the checks
// of port numbers.
//
// Easy to get wrong: an IPv6 address may carry a zone ("fe80::1%eth0") and
// may end in an IPv4 part ("::ffff:1.2.3.4"); isIP answers 0 for anything
// else, a number of the wrong type included, and never throws.

const { NumberIsInteger, NumberParseInt, RegExp, RegExpPrototypeTest, String,
        StringPrototypeTrim } = intrinsics;
const { codedError, codes: { ERR_INVALID_ARG_TYPE }, uvErrorNameAndDescription, uvException } =
  require('internal/errors');

const v4Part = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]\\d|\\d)';
const v4Text = `(?:${v4Part}\\.){3}${v4Part}`;
const v6Part = '(?:[0-9a-fA-F]{1,4})';
const v6Text = '(?:' +
  `(?:${v6Part}:){7}(?:${v6Part}|:)|` +
  `(?:${v6Part}:){6}(?:${v4Text}|:${v6Part}|:)|` +
  `(?:${v6Part}:){5}(?::${v4Text}|(?::${v6Part}){1,2}|:)|` +
  `(?:${v6Part}:){4}(?:(?::${v6Part}){0,1}:${v4Text}|(?::${v6Part}){1,3}|:)|` +
  `(?:${v6Part}:){3}(?:(?::${v6Part}){0,2}:${v4Text}|(?::${v6Part}){1,4}|:)|` +
  `(?:${v6Part}:){2}(?:(?::${v6Part}){0,3}:${v4Text}|(?::${v6Part}){1,5}|:)|` +
  `(?:${v6Part}:){1}(?:(?::${v6Part}){0,4}:${v4Text}|(?::${v6Part}){1,6}|:)|` +
  `(?::(?:(?::${v6Part}){0,5}:${v4Text}|(?::${v6Part}){1,7}|:))` +
  ')(?:%[0-9a-zA-Z._-]{1,})?';
const v4Pattern = new RegExp(`^${v4Text}$`);
const v6Pattern = new RegExp(`^${v6Text}$`);

function isIPv4(input) {
  return typeof input === 'string' && RegExpPrototypeTest(v4Pattern, input);
}

function isIPv6(input) {
  return typeof input === 'string' && RegExpPrototypeTest(v6Pattern, input);
}

function isIP(input) {
  if (isIPv4(input)) return 4;
  if (isIPv6(input)) return 6;
  return 0;
}


// "read ECONNRESET": the error of a failed socket call, as the event
// listeners of a socket see it: the fields of the libuv error builder's
// error, with the message sockets give.
function errnoException(errno, syscall, detail) {
  const error = uvException(errno, syscall);
  error.message = detail ? `${syscall} ${error.code} ${detail}` : `${syscall} ${error.code}`;
  return error;
}

// "connect ECONNREFUSED 127.0.0.1:80" ("listen EADDRINUSE: address already
// in use 127.0.0.1:80" with `withMessage`), with address and port set.
function exceptionWithHostPort(errno, syscall, address, port, withMessage = false) {
  const error = uvException(errno, syscall);
  let where = address ?? '';
  if (port !== undefined && port !== null && port > 0) where += `:${port}`;
  const head = withMessage ? `${syscall} ${error.code}: ${uvErrorNameAndDescription(errno)[1]}`
    : `${syscall} ${error.code}`;
  error.message = where === '' ? head : `${head} ${where}`;
  if (address !== undefined) error.address = address;
  if (port !== undefined && port !== null && port > 0) error.port = port;
  return error;
}

// A port given as a number or a numeric string: its number, else the
// coded error ERR_SOCKET_BAD_PORT. Port 0 is refused when `allowZero` is
// false.
function validatePort(port, name = 'Port', allowZero = true) {
  if ((typeof port !== 'number' && typeof port !== 'string') ||
      (typeof port === 'string' && StringPrototypeTrim(port).length === 0) ||
      +port !== (+port >>> 0) || +port > 0xFFFF || (port === 0 && !allowZero)) {
    const shown = typeof port === 'string' ? `'${port}'` : String(port);
    throw codedError('ERR_SOCKET_BAD_PORT',
                     `${name} should be >= 0 and < 65536. Received ${typeof port} ${shown}.`);
  }
  return +port;
}

// The descriptor number of a stream option `fd`.
function validateFd(fd, name = 'fd') {
  if (typeof fd !== 'number') throw new ERR_INVALID_ARG_TYPE(name, 'number', fd);
  if (!NumberIsInteger(fd) || fd < 0 || fd > 0x7FFFFFFF) {
    throw codedError('ERR_OUT_OF_RANGE',
                     `The value of "${name}" is out of range. It must be >= 0 && <= ` +
                     `2147483647. Received ${fd}`);
  }
  return fd;
}

// The address family number of an option (4, 6 or the strings 'IPv4' and
// 'IPv6'), 0 for none.
function familyNumber(family) {
  if (family === 'IPv4') return 4;
  if (family === 'IPv6') return 6;
  return NumberParseInt(family, 10) || 0;
}

// The method by which a server starts listening on a handle that came over
// a message channel, already bound (child_process' channel uses it).
const kListenOnHandle = Symbol('kListenOnHandle');
// The same for a datagram socket taking a bound UDP handle.
const kBindOnHandle = Symbol('kBindOnHandle');

module.exports = {
  errnoException,
  exceptionWithHostPort,
  familyNumber,
  isIP,
  isIPv4,
  isIPv6,
  kBindOnHandle,
  kListenOnHandle,
  validateFd,
  validatePort,
};
