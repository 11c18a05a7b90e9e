'use strict';

// The legacy URL API beside the WHATWG URL class: url.parse() splits a URL
// into the fields of a Url object (protocol, slashes, auth, host, port,
// hostname, hash, search, query, pathname, path, href) without judging it,
// url.format() puts such an object (or a URL) back into text, and
// url.resolve() resolves a reference against a base the way browsers did
// before the WHATWG parser. Programs written against this API rely on its
// quirks, so they are kept: a path that starts with "//" is a path unless
// slashesDenoteHost is given, protocols other than the slashed ones
// (http, https, ftp, gopher, file) take no "//" when formatted unless they
// had it, and characters a URL may not hold (space, quotes, "<", "{", ...)
// are percent-encoded in the path, query and hash.
//
// Easy to get wrong: the host ends at the first character that cannot be
// in one, and what follows goes to the path; the user information is what
// comes before the last "@" of the authority; an IPv6 hostname is kept
// without its brackets while `host` keeps them; and a hostname is
// lowercased and converted to its ASCII form (Punycode).

const { ArrayPrototypeJoin, ArrayPrototypePop, ArrayPrototypePush, ArrayPrototypeShift,
        ArrayPrototypeSplice, ArrayPrototypeUnshift, FunctionPrototypeCall, ObjectKeys,
        ObjectGetOwnPropertyDescriptor, RegExpPrototypeExec, StringPrototypeCharCodeAt,
        StringPrototypeIncludes, StringPrototypeIndexOf, StringPrototypeLastIndexOf,
        StringPrototypeSlice, StringPrototypeSplit, StringPrototypeToLowerCase } = intrinsics;
const { URL, domainToASCII, domainToUnicode, isURL } = require('internal/url');
const { codes: { ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { validateObject, validateString } = require('internal/validators');

let querystring;
const lazyQuerystring = () => (querystring ??= require('querystring'));

// Protocols that always take "//" before their host, that have no host,
// and whose text is never escaped.
const kSlashed = { __proto__: null, 'http:': true, 'https:': true, 'ftp:': true, 'gopher:': true,
                   'file:': true };
const kHostless = { __proto__: null, 'javascript:': true };
const kUnsafe = kHostless;

// What a path, query or hash may not hold as it stands.
const kAutoEscape = { __proto__: null, '\t': '%09', '\n': '%0A', '\r': '%0D', ' ': '%20',
                      '"': '%22', "'": '%27', '<': '%3C', '>': '%3E', '\\': '%5C', '^': '%5E',
                      '`': '%60', '{': '%7B', '|': '%7C', '}': '%7D' };
// Characters that end a host: those that start the path, query or hash,
// and those no host may hold.
const kHostEnd = { __proto__: null, '#': true, '/': true, '?': true };
const kNotInHost = { __proto__: null, '\t': true, '\n': true, '\r': true, ' ': true, '"': true,
                     '%': true, "'": true, ';': true, '<': true, '>': true, '\\': true, '^': true,
                     '`': true, '{': true, '|': true, '}': true };

const kProtocol = /^[a-z0-9.+-]+:/i;
const kSimplePath = /^(\/\/?(?!\/)[^?\s]*)(\?[^\s]*)?$/;
const kPort = /:[0-9]*$/;
const kAuthorityAfterSlashes = /^\/\/[^@/]+@[^@/]+/;

function isWhitespace(code) {
  return code === 0x20 || code === 0x09 || code === 0x0A || code === 0x0B || code === 0x0C ||
         code === 0x0D || code === 0xA0 || code === 0xFEFF;
}

function Url() {
  this.protocol = null;
  this.slashes = null;
  this.auth = null;
  this.host = null;
  this.port = null;
  this.hostname = null;
  this.hash = null;
  this.search = null;
  this.query = null;
  this.pathname = null;
  this.path = null;
  this.href = null;
}

function urlParse(url, parseQueryString = false, slashesDenoteHost = false) {
  if (url !== null && typeof url === 'object' && url instanceof Url) return url;
  const result = new Url();
  result.parse(url, parseQueryString, slashesDenoteHost);
  return result;
}

// The text without surrounding whitespace, and with backslashes before the
// query or hash turned into slashes.
function cleanInput(url) {
  let start = 0;
  let end = url.length;
  while (start < end && isWhitespace(StringPrototypeCharCodeAt(url, start))) start++;
  while (end > start && isWhitespace(StringPrototypeCharCodeAt(url, end - 1))) end--;
  let out = '';
  let last = start;
  for (let i = start; i < end; i++) {
    const code = StringPrototypeCharCodeAt(url, i);
    if (code === 0x3F || code === 0x23) break;  // ? #
    if (code === 0x5C) {
      out += `${StringPrototypeSlice(url, last, i)}/`;
      last = i + 1;
    }
  }
  return out + StringPrototypeSlice(url, last, end);
}

function setQuery(self, search, parseQueryString) {
  const text = StringPrototypeSlice(search, 1);
  self.search = search;
  self.query = parseQueryString ? lazyQuerystring().parse(text) : text;
}

Url.prototype.parse = function parse(url, parseQueryString = false, slashesDenoteHost = false) {
  validateString(url, 'url');
  let rest = cleanInput(url);

  if (!slashesDenoteHost && !StringPrototypeIncludes(rest, '#')) {
    const simple = RegExpPrototypeExec(kSimplePath, rest);
    if (simple !== null) {
      this.path = rest;
      this.href = rest;
      this.pathname = simple[1];
      if (simple[2] !== undefined) {
        setQuery(this, simple[2], parseQueryString);
      } else if (parseQueryString) {
        this.search = null;
        this.query = { __proto__: null };
      }
      return this;
    }
  }

  let lowerProtocol = '';
  const protocol = RegExpPrototypeExec(kProtocol, rest);
  if (protocol !== null) {
    lowerProtocol = StringPrototypeToLowerCase(protocol[0]);
    this.protocol = lowerProtocol;
    rest = StringPrototypeSlice(rest, protocol[0].length);
  }

  let slashes = false;
  if (slashesDenoteHost || protocol !== null || RegExpPrototypeExec(kAuthorityAfterSlashes, rest)) {
    slashes = StringPrototypeCharCodeAt(rest, 0) === 0x2F && StringPrototypeCharCodeAt(rest, 1) === 0x2F;
    if (slashes && !(protocol !== null && kHostless[lowerProtocol])) {
      rest = StringPrototypeSlice(rest, 2);
      this.slashes = true;
    }
  }

  if (!kHostless[lowerProtocol] && (slashes || (protocol !== null && !kSlashed[lowerProtocol]))) {
    rest = parseAuthority(this, rest);
  }

  if (!kUnsafe[lowerProtocol]) rest = autoEscape(rest);

  let question = -1;
  let hash = -1;
  for (let i = 0; i < rest.length; i++) {
    const code = StringPrototypeCharCodeAt(rest, i);
    if (code === 0x23) {
      hash = i;
      this.hash = StringPrototypeSlice(rest, i);
      break;
    }
    if (code === 0x3F && question === -1) question = i;
  }
  if (question !== -1) {
    setQuery(this, StringPrototypeSlice(rest, question, hash === -1 ? rest.length : hash),
             parseQueryString);
  } else if (parseQueryString) {
    this.search = null;
    this.query = { __proto__: null };
  }
  const pathEnd = question !== -1 ? question : hash !== -1 ? hash : rest.length;
  if (pathEnd > 0) this.pathname = StringPrototypeSlice(rest, 0, pathEnd);
  if (kSlashed[lowerProtocol] && this.hostname && !this.pathname) this.pathname = '/';
  if (this.pathname || this.search) this.path = (this.pathname || '') + (this.search || '');
  this.href = this.format();
  return this;
};

// Takes the user information and host off `rest` into `self`; answers
// what is left.
function parseAuthority(self, rest) {
  let at = -1;
  let notHost = -1;
  for (let i = 0; i < rest.length; i++) {
    const c = rest[i];
    if (kHostEnd[c]) {
      if (notHost === -1) notHost = i;
      break;
    }
    if (c === '@') {
      // The user information may hold what a host may not.
      at = i;
      notHost = -1;
    } else if (kNotInHost[c] && notHost === -1) {
      notHost = i;
    }
  }
  let start = 0;
  if (at !== -1) {
    self.auth = lazyQuerystring().unescape(StringPrototypeSlice(rest, 0, at));
    start = at + 1;
  }
  let host;
  if (notHost === -1) {
    host = StringPrototypeSlice(rest, start);
    rest = '';
  } else {
    host = StringPrototypeSlice(rest, start, notHost);
    rest = StringPrototypeSlice(rest, notHost);
  }
  const port = RegExpPrototypeExec(kPort, host);
  if (port !== null) {
    if (port[0] !== ':') self.port = StringPrototypeSlice(port[0], 1);
    host = StringPrototypeSlice(host, 0, host.length - port[0].length);
  }
  let hostname = host;
  const ipv6 = StringPrototypeCharCodeAt(hostname, 0) === 0x5B &&
    StringPrototypeCharCodeAt(hostname, hostname.length - 1) === 0x5D;
  if (!ipv6) {
    // A character that ends a hostname here (a ":" of no port, say) starts
    // the path.
    for (let i = 0; i < hostname.length; i++) {
      const c = hostname[i];
      if (c === '/' || c === '\\' || c === '#' || c === '?' || c === ':') {
        rest = `/${StringPrototypeSlice(hostname, i)}${rest}`;
        hostname = StringPrototypeSlice(hostname, 0, i);
        break;
      }
    }
  }
  if (hostname.length > 255) {
    hostname = '';
  } else {
    hostname = StringPrototypeToLowerCase(hostname);
    if (!ipv6 && hostname !== '') hostname = domainToASCII(hostname);
  }
  self.host = hostname + (self.port ? `:${self.port}` : '');
  if (ipv6) {
    hostname = StringPrototypeSlice(hostname, 1, -1);
    if (StringPrototypeCharCodeAt(rest, 0) !== 0x2F) rest = `/${rest}`;
  }
  self.hostname = hostname;
  return rest;
}

function autoEscape(text) {
  let out = '';
  let last = 0;
  for (let i = 0; i < text.length; i++) {
    const escaped = kAutoEscape[text[i]];
    if (escaped === undefined) continue;
    out += StringPrototypeSlice(text, last, i) + escaped;
    last = i + 1;
  }
  return last === 0 ? text : out + StringPrototypeSlice(text, last);
}

// encodeURIComponent's escapes, keeping ":" (user and password).
function escapeAuth(auth) {
  const { escape } = lazyQuerystring();
  const parts = StringPrototypeSplit(auth, ':');
  for (let i = 0; i < parts.length; i++) parts[i] = escape(parts[i]);
  return ArrayPrototypeJoin(parts, ':');
}

function escapePathname(pathname) {
  let out = '';
  let last = 0;
  for (let i = 0; i < pathname.length; i++) {
    const c = pathname[i];
    if (c !== '#' && c !== '?') continue;
    out += StringPrototypeSlice(pathname, last, i) + (c === '#' ? '%23' : '%3F');
    last = i + 1;
  }
  return last === 0 ? pathname : out + StringPrototypeSlice(pathname, last);
}

function format() {
  let auth = this.auth || '';
  if (auth) auth = `${escapeAuth(`${auth}`)}@`;
  let protocol = this.protocol || '';
  let pathname = this.pathname || '';
  let hash = this.hash || '';
  let host = '';
  let query = '';
  if (this.host) {
    host = auth + this.host;
  } else if (this.hostname) {
    const hostname = `${this.hostname}`;
    host = auth + (StringPrototypeIncludes(hostname, ':') &&
                   StringPrototypeCharCodeAt(hostname, 0) !== 0x5B ? `[${hostname}]` : hostname);
    if (this.port) host += `:${this.port}`;
  }
  if (this.query !== null && typeof this.query === 'object') {
    query = lazyQuerystring().stringify(this.query);
  }
  let search = this.search || (query && `?${query}`) || '';
  if (protocol && StringPrototypeCharCodeAt(protocol, protocol.length - 1) !== 0x3A) protocol += ':';
  pathname = escapePathname(`${pathname}`);
  if (this.slashes || kSlashed[protocol]) {
    if (this.slashes || host) {
      if (pathname && StringPrototypeCharCodeAt(pathname, 0) !== 0x2F) pathname = `/${pathname}`;
      host = `//${host}`;
    } else if (StringPrototypeToLowerCase(protocol) === 'file:') {
      host = '//';
    }
  }
  search = `${search}`;
  if (StringPrototypeIncludes(search, '#')) {
    search = ArrayPrototypeJoin(StringPrototypeSplit(search, '#'), '%23');
  }
  if (hash && StringPrototypeCharCodeAt(hash, 0) !== 0x23) hash = `#${hash}`;
  if (search && StringPrototypeCharCodeAt(search, 0) !== 0x3F) search = `?${search}`;
  return protocol + host + pathname + search + hash;
}
Url.prototype.format = format;

// ---- Resolving ---------------------------------------------------------------

Url.prototype.resolve = function resolve(relative) {
  return this.resolveObject(urlParse(relative, false, true)).format();
};

function copyFields(from, to, except) {
  const keys = ObjectKeys(from);
  for (let i = 0; i < keys.length; i++) {
    if (keys[i] !== except) to[keys[i]] = from[keys[i]];
  }
}

// After "user@" in a host taken from the path of a protocol without
// slashes, the user information goes to auth.
function splitAuthFromHost(result) {
  const at = typeof result.host === 'string' ? StringPrototypeIndexOf(result.host, '@') : -1;
  if (at > 0) {
    result.auth = StringPrototypeSlice(result.host, 0, at);
    result.host = result.hostname = StringPrototypeSlice(result.host, at + 1);
  }
}

function finishPath(result) {
  if (result.pathname !== null || result.search !== null) {
    result.path = (result.pathname ? result.pathname : '') + (result.search ? result.search : '');
  }
  result.href = result.format();
  return result;
}

Url.prototype.resolveObject = function resolveObject(relative) {
  if (typeof relative === 'string') relative = urlParse(relative, false, true);
  const result = new Url();
  copyFields(this, result);
  result.hash = relative.hash;

  if (relative.href === '') {
    result.href = result.format();
    return result;
  }

  // A reference that starts with "//" keeps only the base's protocol.
  if (relative.slashes && !relative.protocol) {
    copyFields(relative, result, 'protocol');
    if (kSlashed[result.protocol] && result.hostname && !result.pathname) {
      result.path = result.pathname = '/';
    }
    result.href = result.format();
    return result;
  }

  if (relative.protocol && relative.protocol !== result.protocol) {
    // Another protocol: the reference stands on its own.
    if (!kSlashed[relative.protocol]) {
      copyFields(relative, result);
      result.href = result.format();
      return result;
    }
    result.protocol = relative.protocol;
    if (!relative.host && !RegExpPrototypeExec(/^file:?$/, relative.protocol) &&
        !kHostless[relative.protocol]) {
      // "http:host/path": the first part of the path is the host.
      const parts = StringPrototypeSplit(relative.pathname || '', '/');
      while (parts.length > 0 && !(relative.host = ArrayPrototypeShift(parts)));
      if (!relative.host) relative.host = '';
      if (!relative.hostname) relative.hostname = '';
      if (parts[0] !== '') ArrayPrototypeUnshift(parts, '');
      if (parts.length < 2) ArrayPrototypeUnshift(parts, '');
      result.pathname = ArrayPrototypeJoin(parts, '/');
    } else {
      result.pathname = relative.pathname;
    }
    result.search = relative.search;
    result.query = relative.query;
    result.host = relative.host || '';
    result.auth = relative.auth;
    result.hostname = relative.hostname || relative.host;
    result.port = relative.port;
    result.slashes = result.slashes || relative.slashes;
    return finishPath(result);
  }

  const isSourceAbsolute = !!result.pathname && result.pathname[0] === '/';
  const isRelativeAbsolute = !!relative.host || (!!relative.pathname && relative.pathname[0] === '/');
  let mustEndAbsolute = isRelativeAbsolute || isSourceAbsolute ||
                        (!!result.host && !!relative.pathname);
  const removeAllDots = mustEndAbsolute;
  let sourcePath = result.pathname ? StringPrototypeSplit(result.pathname, '/') : [];
  const relativePath = relative.pathname ? StringPrototypeSplit(relative.pathname, '/') : [];
  const noLeadingSlashes = result.protocol && !kSlashed[result.protocol];

  // Without "//", the host is the path's first part and goes with it.
  if (noLeadingSlashes) {
    result.hostname = '';
    result.port = null;
    if (result.host) {
      if (sourcePath[0] === '') sourcePath[0] = result.host;
      else ArrayPrototypeUnshift(sourcePath, result.host);
    }
    result.host = '';
    if (relative.protocol) {
      relative.hostname = null;
      relative.port = null;
      if (relative.host) {
        if (relativePath[0] === '') relativePath[0] = relative.host;
        else ArrayPrototypeUnshift(relativePath, relative.host);
      }
      relative.host = null;
    }
    mustEndAbsolute = mustEndAbsolute && (relativePath[0] === '' || sourcePath[0] === '');
  }

  if (isRelativeAbsolute) {
    if (relative.host || relative.host === '') {
      if (result.host !== relative.host) result.auth = null;
      result.host = relative.host;
      result.port = relative.port;
    }
    if (relative.hostname || relative.hostname === '') {
      if (result.hostname !== relative.hostname) result.auth = null;
      result.hostname = relative.hostname;
    }
    result.search = relative.search;
    result.query = relative.query;
    sourcePath = relativePath;
  } else if (relativePath.length > 0) {
    // A relative path replaces the base's last segment.
    ArrayPrototypePop(sourcePath);
    for (let i = 0; i < relativePath.length; i++) ArrayPrototypePush(sourcePath, relativePath[i]);
    result.search = relative.search;
    result.query = relative.query;
  } else if (relative.search !== null && relative.search !== undefined) {
    // Only a query: the base's path with the reference's query.
    if (noLeadingSlashes) {
      result.hostname = result.host = ArrayPrototypeShift(sourcePath);
      splitAuthFromHost(result);
    }
    result.search = relative.search;
    result.query = relative.query;
    return finishPath(result);
  }

  if (sourcePath.length === 0) {
    result.pathname = null;
    result.path = result.search ? `/${result.search}` : null;
    result.href = result.format();
    return result;
  }

  // Dot segments go; a path that ends in one, or in "/", keeps a slash.
  let last = sourcePath[sourcePath.length - 1];
  const hasTrailingSlash = ((result.host || relative.host || sourcePath.length > 1) &&
                            (last === '.' || last === '..')) || last === '';
  let up = 0;
  for (let i = sourcePath.length - 1; i >= 0; i--) {
    last = sourcePath[i];
    if (last === '.') {
      ArrayPrototypeSplice(sourcePath, i, 1);
    } else if (last === '..') {
      ArrayPrototypeSplice(sourcePath, i, 1);
      up++;
    } else if (up > 0) {
      ArrayPrototypeSplice(sourcePath, i, 1);
      up--;
    }
  }
  if (!mustEndAbsolute && !removeAllDots) {
    for (; up > 0; up--) ArrayPrototypeUnshift(sourcePath, '..');
  }
  if (mustEndAbsolute && sourcePath[0] !== '' &&
      (!sourcePath[0] || sourcePath[0][0] !== '/')) {
    ArrayPrototypeUnshift(sourcePath, '');
  }
  if (hasTrailingSlash && StringPrototypeSlice(ArrayPrototypeJoin(sourcePath, '/'), -1) !== '/') {
    ArrayPrototypePush(sourcePath, '');
  }
  const isAbsolute = sourcePath[0] === '' || (!!sourcePath[0] && sourcePath[0][0] === '/');

  if (noLeadingSlashes) {
    result.hostname = result.host =
      isAbsolute ? '' : sourcePath.length > 0 ? ArrayPrototypeShift(sourcePath) : '';
    splitAuthFromHost(result);
  }
  mustEndAbsolute = mustEndAbsolute || (!!result.host && sourcePath.length > 0);
  if (mustEndAbsolute && !isAbsolute) ArrayPrototypeUnshift(sourcePath, '');
  if (sourcePath.length > 0) {
    result.pathname = ArrayPrototypeJoin(sourcePath, '/');
  } else {
    result.pathname = null;
    result.path = null;
  }
  result.auth = relative.auth || result.auth;
  result.slashes = result.slashes || relative.slashes;
  return finishPath(result);
};

function urlResolve(source, relative) {
  return urlParse(source, false, true).resolve(relative);
}

function urlResolveObject(source, relative) {
  if (!source) return relative;
  return urlParse(source, false, true).resolveObject(relative);
}

// ---- Formatting ------------------------------------------------------------------

const hrefOf = ObjectGetOwnPropertyDescriptor(URL.prototype, 'href').get;

// A WHATWG URL as text, leaving out what the options say: auth (user and
// password), fragment, search; unicode gives the host in Unicode.
function formatURL(url, options) {
  let auth = true;
  let fragment = true;
  let search = true;
  let unicode = false;
  if (options !== undefined) {
    validateObject(options, 'options');
    auth = options.auth === undefined ? true : !!options.auth;
    fragment = options.fragment === undefined ? true : !!options.fragment;
    search = options.search === undefined ? true : !!options.search;
    unicode = !!options.unicode;
  }
  const copy = new URL(FunctionPrototypeCall(hrefOf, url));
  if (!auth) {
    copy.username = '';
    copy.password = '';
  }
  if (!fragment) copy.hash = '';
  if (!search) copy.search = '';
  let href = copy.href;
  const host = copy.host;
  if (unicode && host !== '' && StringPrototypeCharCodeAt(host, 0) !== 0x5B) {
    let at = copy.protocol.length + 2;
    if (copy.username !== '' || copy.password !== '') {
      at = StringPrototypeLastIndexOf(href, '@', at + copy.username.length +
                                      copy.password.length + 1) + 1;
    }
    const port = copy.port;
    href = StringPrototypeSlice(href, 0, at) + domainToUnicode(copy.hostname) +
      (port ? `:${port}` : '') + StringPrototypeSlice(href, at + host.length);
  }
  return href;
}

function urlFormat(urlObject, options = undefined) {
  if (typeof urlObject === 'string') {
    urlObject = urlParse(urlObject);
  } else if (urlObject === null || (typeof urlObject !== 'object' && typeof urlObject !== 'function')) {
    throw new ERR_INVALID_ARG_TYPE('urlObject', ['Object', 'string'], urlObject);
  } else if (isURL(urlObject)) {
    return formatURL(urlObject, options);
  }
  return FunctionPrototypeCall(format, urlObject);
}

module.exports = {
  Url, format: urlFormat, parse: urlParse, resolve: urlResolve,
  resolveObject: urlResolveObject,
};
