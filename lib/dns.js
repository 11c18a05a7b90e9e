'use strict';

// The name-resolution module: lookup() and lookupService() through the
// operating system's resolver (its hosts file and configuration), and
// resolver objects that ask DNS servers directly for records of one type.
//
// Easy to get wrong:
//  - Every argument is checked before the binding is called, and every
//    callback runs asynchronously, a numeric address's "lookup" included.
//  - Lookups fail with negative libuv codes, queries with the resolver's
//    status words; both become errors whose code is a word such as
//    ENOTFOUND, with the syscall and the host name asked for.
//  - Without an order asked for, lookup() gives IPv4 addresses first.

const { ArrayIsArray, ArrayPrototypeMap, ArrayPrototypePush, Error, FunctionPrototypeCall,
        ObjectDefineProperty, ObjectKeys, Promise, ReflectApply, Symbol, SymbolFor } = intrinsics;
const binding = internalBinding('dns');
const { AddrInfoReq, DnsQueryReq, NameInfoReq, ResolverChannel } = binding;
const { codedError, codes: { ERR_INVALID_ARG_TYPE, ERR_INVALID_ARG_VALUE, ERR_MISSING_ARGS },
        uvErrorNameAndDescription } = require('internal/errors');
const { validateArray, validateBoolean, validateFunction, validateInt32, validateOneOf,
        validateString } =
  require('internal/validators');
const { isIP, validatePort } = require('internal/net');

const kCustomPromisify = SymbolFor('fesk.util.promisify.custom');
const { AI_ADDRCONFIG: ADDRCONFIG, AI_ALL: ALL, AI_V4MAPPED: V4MAPPED } = binding;

// The status words of failed lookups and queries.
const codes = {
  NODATA: 'ENODATA', FORMERR: 'EFORMERR', SERVFAIL: 'ESERVFAIL', NOTFOUND: 'ENOTFOUND',
  NOTIMP: 'ENOTIMP', REFUSED: 'EREFUSED', BADQUERY: 'EBADQUERY', BADNAME: 'EBADNAME',
  BADFAMILY: 'EBADFAMILY', BADRESP: 'EBADRESP', CONNREFUSED: 'ECONNREFUSED',
  TIMEOUT: 'ETIMEOUT', EOF: 'EOF', FILE: 'EFILE', NOMEM: 'ENOMEM', DESTRUCTION: 'EDESTRUCTION',
  BADSTR: 'EBADSTR', BADFLAGS: 'EBADFLAGS', NONAME: 'ENONAME', BADHINTS: 'EBADHINTS',
  NOTINITIALIZED: 'ENOTINITIALIZED', LOADIPHLPAPI: 'ELOADIPHLPAPI',
  ADDRGETNETWORKPARAMS: 'EADDRGETNETWORKPARAMS', CANCELLED: 'ECANCELLED',
};

let notFoundCodes;

// "getaddrinfo ENOTFOUND example.invalid": `code` is a negative libuv code
// (lookups) or a status word (queries).
function dnsException(code, syscall, hostname) {
  let errno;
  if (typeof code === 'number') {
    errno = code;
    if (notFoundCodes === undefined) {
      const uv = internalBinding('uv');
      notFoundCodes = [uv.UV_EAI_NODATA, uv.UV_EAI_NONAME];
    }
    if (code === notFoundCodes[0] || code === notFoundCodes[1]) {
      code = codes.NOTFOUND;
    } else {
      code = uvErrorNameAndDescription(code)[0];
    }
  }
  const error = new Error(hostname ? `${syscall} ${code} ${hostname}` : `${syscall} ${code}`);
  if (errno !== undefined) error.errno = errno;
  error.code = code;
  error.syscall = syscall;
  if (hostname) error.hostname = hostname;
  return error;
}

const kOrders = ['ipv4first', 'ipv6first', 'verbatim'];

// The checked options of lookup(): { family, hints, all, order }.
function lookupOptions(options) {
  let family = 0;
  let hints = 0;
  let all = false;
  let order = 'ipv4first';
  if (typeof options === 'number') {
    validateOneOf(options, 'family', [0, 4, 6]);
    family = options;
  } else if (options !== undefined && options !== null) {
    if (typeof options !== 'object') throw new ERR_INVALID_ARG_TYPE('options', ['integer', 'object'], options);
    const { family: givenFamily, hints: givenHints, all: givenAll, verbatim, order: givenOrder } =
      options;
    if (givenFamily !== undefined && givenFamily !== null) {
      if (givenFamily === 'IPv4') family = 4;
      else if (givenFamily === 'IPv6') family = 6;
      else {
        validateOneOf(givenFamily, 'options.family', [0, 4, 6]);
        family = givenFamily;
      }
    }
    if (givenHints !== undefined && givenHints !== null) {
      if (typeof givenHints !== 'number' || (givenHints | 0) !== givenHints ||
          (givenHints & ~(ADDRCONFIG | ALL | V4MAPPED)) !== 0) {
        throw new ERR_INVALID_ARG_VALUE('options.hints', givenHints);
      }
      hints = givenHints;
    }
    if (givenAll !== undefined && givenAll !== null) {
      validateBoolean(givenAll, 'options.all');
      all = givenAll;
    }
    if (verbatim !== undefined && verbatim !== null) {
      validateBoolean(verbatim, 'options.verbatim');
      order = verbatim ? 'verbatim' : 'ipv4first';
    }
    if (givenOrder !== undefined && givenOrder !== null) {
      validateOneOf(givenOrder, 'options.order', kOrders);
      order = givenOrder;
    }
  }
  return { family, hints, all, order };
}

function familyOf(address) {
  return isIP(address) === 6 ? 6 : 4;
}

// The addresses of a lookup, IPv6 first: the binding gives IPv4 first.
function ipv6First(addresses) {
  const result = [];
  for (let i = 0; i < addresses.length; i++) {
    if (isIP(addresses[i]) === 6) ArrayPrototypePush(result, addresses[i]);
  }
  for (let i = 0; i < addresses.length; i++) {
    if (isIP(addresses[i]) !== 6) ArrayPrototypePush(result, addresses[i]);
  }
  return result;
}

// Starts a lookup; `done(error, addresses)` gets the address texts in the
// asked order. False when the start failed (done already scheduled).
function startLookup(hostname, settings, done) {
  const req = new AddrInfoReq();
  req.oncomplete = (status, addresses) => {
    if (status !== 0) {
      done(dnsException(status, 'getaddrinfo', hostname));
      return;
    }
    done(null, settings.order === 'ipv6first' ? ipv6First(addresses) : addresses);
  };
  const err = binding.getaddrinfo(req, hostname, settings.family, settings.hints,
                                  settings.order === 'verbatim');
  if (err !== 0) process.nextTick(done, dnsException(err, 'getaddrinfo', hostname));
  return req;
}

function validateHostname(hostname) {
  if (hostname !== undefined && hostname !== null && hostname !== '' &&
      typeof hostname !== 'string') {
    throw new ERR_INVALID_ARG_TYPE('hostname', 'string', hostname);
  }
}

// `callback(error, address, family)`, or `callback(error, [{ address,
// family }])` with `all`.
function lookupChecked(hostname, settings, callback) {
  if (!hostname) {
    if (settings.all) process.nextTick(callback, null, []);
    else process.nextTick(callback, null, null, settings.family === 6 ? 6 : 4);
    return {};
  }
  const numeric = isIP(hostname);
  if (numeric !== 0) {
    if (settings.all) process.nextTick(callback, null, [{ address: hostname, family: numeric }]);
    else process.nextTick(callback, null, hostname, numeric);
    return {};
  }
  return startLookup(hostname, settings, (error, addresses) => {
    if (error) {
      callback(error);
    } else if (settings.all) {
      callback(null, ArrayPrototypeMap(addresses, (address) =>
        ({ address, family: familyOf(address) })));
    } else {
      callback(null, addresses[0], familyOf(addresses[0]));
    }
  });
}

function lookup(hostname, options, callback) {
  validateHostname(hostname);
  if (typeof options === 'function') {
    callback = options;
    options = undefined;
  }
  validateFunction(callback, 'callback');
  return lookupChecked(hostname, lookupOptions(options), callback);
}

function lookupPromise(hostname, options) {
  validateHostname(hostname);
  const settings = lookupOptions(options);
  return new Promise((resolve, reject) => {
    lookupChecked(hostname, settings, (error, address, family) => {
      if (error) reject(error);
      else if (settings.all) resolve(address);
      else resolve({ address, family });
    });
  });
}
ObjectDefineProperty(lookup, kCustomPromisify, { value: lookupPromise, configurable: true });

function lookupService(address, port, callback) {
  if (arguments.length !== 3) throw new ERR_MISSING_ARGS('address', 'port', 'callback');
  validateString(address, 'address');
  if (isIP(address) === 0) throw new ERR_INVALID_ARG_VALUE('address', address);
  const portNumber = validatePort(port, 'port');
  validateFunction(callback, 'callback');
  const req = new NameInfoReq();
  req.oncomplete = (status, hostname, service) => {
    if (status !== 0) callback(dnsException(status, 'getnameinfo', address));
    else callback(null, hostname, service);
  };
  const err = binding.getnameinfo(req, address, portNumber);
  if (err !== 0) process.nextTick(callback, dnsException(err, 'getnameinfo', address));
  return req;
}

function lookupServicePromise(address, port) {
  if (arguments.length !== 2) throw new ERR_MISSING_ARGS('address', 'port');
  return new Promise((resolve, reject) => {
    lookupService(address, port, (error, hostname, service) => {
      if (error) reject(error);
      else resolve({ hostname, service });
    });
  });
}
ObjectDefineProperty(lookupService, kCustomPromisify,
                     { value: lookupServicePromise, configurable: true });

// ---- Queries ----------------------------------------------------------------

// resolveX name -> [channel method, syscall of its errors]
const kQueries = {
  resolveAny: ['queryAny', 'queryAny'], resolve4: ['queryA', 'queryA'],
  resolve6: ['queryAaaa', 'queryAaaa'], resolveCaa: ['queryCaa', 'queryCaa'],
  resolveCname: ['queryCname', 'queryCname'], resolveMx: ['queryMx', 'queryMx'],
  resolveNs: ['queryNs', 'queryNs'], resolveTxt: ['queryTxt', 'queryTxt'],
  resolveSrv: ['querySrv', 'querySrv'], resolvePtr: ['queryPtr', 'queryPtr'],
  resolveNaptr: ['queryNaptr', 'queryNaptr'], resolveSoa: ['querySoa', 'querySoa'],
  reverse: ['getHostByAddr', 'getHostByAddr'],
};
const kTypes = {
  ANY: 'resolveAny', A: 'resolve4', AAAA: 'resolve6', CAA: 'resolveCaa', CNAME: 'resolveCname',
  MX: 'resolveMx', NS: 'resolveNs', TXT: 'resolveTxt', SRV: 'resolveSrv', PTR: 'resolvePtr',
  NAPTR: 'resolveNaptr', SOA: 'resolveSoa',
};

const kChannel = Symbol('kChannel');

function strerror(status) {
  return binding.strerror(status);
}

// Starts one query; `done(error, result)`. `ttl` asks resolve4 and resolve6
// for { address, ttl } objects.
function startQuery(resolver, name, hostname, ttl, done) {
  const [method, syscall] = kQueries[name];
  const req = new DnsQueryReq();
  req.oncomplete = (status, result, ttls) => {
    if (status !== 0) {
      done(dnsException(status, syscall, hostname));
    } else if (ttl && ttls !== undefined) {
      done(null, ArrayPrototypeMap(result, (address, i) => ({ address, ttl: ttls[i] })));
    } else {
      done(null, result);
    }
  };
  const err = resolver[kChannel][method](req, hostname);
  if (err !== 0) throw dnsException(err, syscall, hostname);
  return req;
}

function queryOptions(options, name) {
  if (options === undefined || options === null) return false;
  if (typeof options !== 'object') throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
  const { ttl } = options;
  if (ttl === undefined) return false;
  validateBoolean(ttl, 'options.ttl');
  return name === 'resolve4' || name === 'resolve6' ? ttl : false;
}

function checkResolver(resolver) {
  if (resolver === null || typeof resolver !== 'object' || !(kChannel in resolver)) {
    throw new ERR_INVALID_ARG_TYPE('this', 'Resolver', resolver);
  }
}

function makeQuery(name) {
  return function query(hostname, options, callback) {
    checkResolver(this);
    validateString(hostname, name === 'reverse' ? 'ip' : 'hostname');
    if (typeof options === 'function') {
      callback = options;
      options = undefined;
    }
    validateFunction(callback, 'callback');
    const ttl = queryOptions(options, name);
    return startQuery(this, name, hostname, ttl, callback);
  };
}

function resolveByType(hostname, rrtype, callback) {
  let name;
  if (typeof rrtype === 'function') {
    callback = rrtype;
    name = 'resolve4';
  } else if (rrtype === undefined) {
    name = 'resolve4';
  } else {
    validateString(rrtype, 'rrtype');
    name = kTypes[rrtype];
    if (name === undefined) throw new ERR_INVALID_ARG_VALUE('rrtype', rrtype);
  }
  return FunctionPrototypeCall(this[name], this, hostname, callback);
}

// One server entry: "1.2.3.4", "1.2.3.4:53", "::1", "[::1]:53".
function parseServer(text, index) {
  validateString(text, `servers[${index}]`);
  let address = text;
  let port = 53;
  const bracket = /^\[([^\]]+)\](?::(\d+))?$/.exec(text);
  if (bracket !== null) {
    address = bracket[1];
    if (bracket[2] !== undefined) port = +bracket[2];
  } else if (isIP(text) === 0) {
    const colon = /^([^:]+):(\d+)$/.exec(text);
    if (colon !== null) {
      address = colon[1];
      port = +colon[2];
    }
  }
  const family = isIP(address);
  if (family === 0 || port < 1 || port > 65535) {
    throw codedError('ERR_INVALID_IP_ADDRESS', `Invalid IP address: ${text}`);
  }
  return [family, address, port];
}

class Resolver {
  constructor(options = undefined) {
    let timeout = -1;
    let tries = 4;
    if (options !== undefined && options !== null) {
      if (typeof options !== 'object') throw new ERR_INVALID_ARG_TYPE('options', 'object', options);
      const { timeout: givenTimeout, tries: givenTries } = options;
      if (givenTimeout !== undefined) {
        validateInt32(givenTimeout, 'options.timeout', -1);
        timeout = givenTimeout;
      }
      if (givenTries !== undefined) {
        validateInt32(givenTries, 'options.tries', 1);
        tries = givenTries;
      }
    }
    this[kChannel] = new ResolverChannel(timeout, tries);
  }

  cancel() {
    checkResolver(this);
    this[kChannel].cancel();
  }

  getServers() {
    checkResolver(this);
    return ArrayPrototypeMap(this[kChannel].getServers() ?? [], ([address, port]) => {
      if (port === 53 || port === 0) return address;
      return isIP(address) === 6 ? `[${address}]:${port}` : `${address}:${port}`;
    });
  }

  setServers(servers) {
    checkResolver(this);
    validateArray(servers, 'servers');
    const list = [];
    for (let i = 0; i < servers.length; i++) ArrayPrototypePush(list, parseServer(servers[i], i));
    const status = this[kChannel].setServers(list);
    if (status !== 0) {
      throw codedError('ERR_DNS_SET_SERVERS_FAILED',
                       `c-ares failed to set servers: "${strerror(status)}" [${servers}]`);
    }
  }

  setLocalAddress(ipv4, ipv6) {
    checkResolver(this);
    validateString(ipv4, 'ipv4');
    if (ipv6 !== undefined) validateString(ipv6, 'ipv6');
    this[kChannel].setLocalAddress(ipv4, ipv6);
  }
}
Resolver.prototype.resolve = resolveByType;
// The query names are walked by index: this module may first load after a
// program replaced the array iterator.
const queryNames = ObjectKeys(kQueries);
for (let i = 0; i < queryNames.length; i++) {
  Resolver.prototype[queryNames[i]] = makeQuery(queryNames[i]);
}

// The promise form: the same resolver class with methods that return
// promises.
class PromiseResolver extends Resolver {}
function makePromiseQuery(name) {
  return function query(hostname, options) {
    checkResolver(this);
    validateString(hostname, name === 'reverse' ? 'ip' : 'hostname');
    const ttl = queryOptions(options, name);
    return new Promise((resolve, reject) => {
      startQuery(this, name, hostname, ttl, (error, result) => {
        if (error) reject(error);
        else resolve(result);
      });
    });
  };
}
for (let i = 0; i < queryNames.length; i++) {
  PromiseResolver.prototype[queryNames[i]] = makePromiseQuery(queryNames[i]);
}
PromiseResolver.prototype.resolve = function resolve(hostname, rrtype = 'A') {
  validateString(rrtype, 'rrtype');
  const name = kTypes[rrtype];
  if (name === undefined) throw new ERR_INVALID_ARG_VALUE('rrtype', rrtype);
  return FunctionPrototypeCall(this[name], this, hostname);
};

let defaultResolver;
let defaultPromiseResolver;
const getDefault = () => (defaultResolver ??= new Resolver());
const getDefaultPromise = () => (defaultPromiseResolver ??= new PromiseResolver());

function bindDefault(name, get) {
  return function(...args) {
    const resolver = get();
    return ReflectApply(resolver[name], resolver, args);
  };
}

const promises = {
  Resolver: PromiseResolver,
  lookup: lookupPromise,
  lookupService: lookupServicePromise,
  getServers: () => getDefaultPromise().getServers(),
  setServers: (servers) => getDefaultPromise().setServers(servers),
  resolve: bindDefault('resolve', getDefaultPromise),
  ...codes,
};
const methods = {};
for (let i = 0; i < queryNames.length; i++) {
  const name = queryNames[i];
  methods[name] = bindDefault(name, getDefault);
  promises[name] = bindDefault(name, getDefaultPromise);
}

module.exports = {
  ADDRCONFIG,
  ALL,
  V4MAPPED,
  Resolver,
  getServers: () => getDefault().getServers(),
  setServers: (servers) => getDefault().setServers(servers),
  lookup,
  lookupService,
  promises,
  resolve: bindDefault('resolve', getDefault),
  ...methods,
  ...codes,
};
