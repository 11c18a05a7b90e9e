'use strict';
// URL and URLSearchParams: the parts of parsed URLs, every setter (and the
// ones that must not apply), the query shared between a URL and its
// searchParams, form encoding, and the errors user code gets.
const assert = require('assert');
const url = require('url');

assert.strictEqual(globalThis.URL, url.URL);
assert.strictEqual(globalThis.URLSearchParams, url.URLSearchParams);

// [input, base, href, protocol, host, pathname, search, hash, origin]
const parsed = [
  ['HTTP://u:p@EXAMPLE.com:80/a/../b?x#f', undefined,
   'http://u:p@example.com/b?x#f', 'http:', 'example.com', '/b', '?x', '#f', 'http://example.com'],
  ['https://[::1]:8443/', undefined,
   'https://[::1]:8443/', 'https:', '[::1]:8443', '/', '', '', 'https://[::1]:8443'],
  ['c?', 'http://h/a/b', 'http://h/a/c?', 'http:', 'h', '/a/c', '', '', 'http://h'],
  ['file:///C|/x', undefined, 'file:///C:/x', 'file:', '', '/C:/x', '', '', 'null'],
  ['mailto:a@b', undefined, 'mailto:a@b', 'mailto:', '', 'a@b', '', '', 'null'],
  ['blob:https://h:1/id', undefined, 'blob:https://h:1/id', 'blob:', '', 'https://h:1/id', '', '',
   'https://h:1'],
  ['non-spec:/.//p', undefined, 'non-spec:/.//p', 'non-spec:', '', '//p', '', '', 'null'],
];
for (const [input, base, href, protocol, host, pathname, search, hash, origin] of parsed) {
  const u = new URL(input, base);
  assert.deepStrictEqual(
    [u.href, u.protocol, u.host, u.pathname, u.search, u.hash, u.origin, `${u}`, u.toJSON()],
    [href, protocol, host, pathname, search, hash, origin, href, href], input);
}
assert.strictEqual(new URL('x', new URL('http://h/a/')).href, 'http://h/a/x');

// Setters: [start, property, value, href afterwards]
const setters = [
  ['http://h/p', 'protocol', 'https', 'https://h/p'],
  ['http://h:443/p', 'protocol', 'https:', 'https://h/p'],
  ['http://h/p', 'protocol', 'foo', 'http://h/p'],            // special to not: declined
  ['http://h/p', 'username', 'a b:c', 'http://a%20b%3Ac@h/p'],
  ['http://h/p', 'password', 'x@y', 'http://:x%40y@h/p'],
  ['file:///p', 'username', 'u', 'file:///p'],                 // files have no credentials
  ['http://h/p', 'host', 'other:81', 'http://other:81/p'],
  ['http://h/p', 'host', 'a b', 'http://h/p'],                 // refused host
  ['http://h:81/p', 'hostname', 'other:99', 'http://h:81/p'],  // ':' ends a hostname: no change
  ['http://h/p', 'hostname', '0x7f.1', 'http://127.0.0.1/p'],
  ['http://h/p', 'port', '8080abc', 'http://h:8080/p'],
  ['http://h:81/p', 'port', '', 'http://h/p'],
  ['http://h/p', 'port', '99999', 'http://h/p'],
  ['http://h/p', 'pathname', '/a/../b c', 'http://h/b%20c'],
  ['http://h/p', 'pathname', '?#', 'http://h/%3F%23'],
  ['mailto:a', 'pathname', 'b', 'mailto:a'],
  ['http://h/p', 'search', '?a b', 'http://h/p?a%20b'],
  ['http://h/p?q', 'search', '', 'http://h/p'],
  ['http://h/p', 'hash', 'x y', 'http://h/p#x%20y'],
  ['http://h/p#f', 'hash', '', 'http://h/p'],
  ['http://h/p', 'href', 'foo://x/y', 'foo://x/y'],
];
for (const [start, property, value, expected] of setters) {
  const u = new URL(start);
  u[property] = value;
  assert.strictEqual(u.href, expected, `${start} ${property}=${value}`);
}

// One query for both sides.
const u = new URL('http://h/?a=1&b=2&a=3');
const params = u.searchParams;
assert.strictEqual(u.searchParams, params);
assert.deepStrictEqual(params.getAll('a'), ['1', '3']);
params.set('a', 'x y');
assert.strictEqual(u.search, '?a=x+y&b=2');
params.delete('a');
params.delete('b');
assert.strictEqual(u.href, 'http://h/');
u.search = '?c=%C3%A9';
assert.strictEqual(params.get('c'), 'é');
params.append('d', '&=');
params.sort();
assert.strictEqual(u.search, '?c=%C3%A9&d=%26%3D');

// Form encoding both ways, and the ways to make a list.
assert.deepStrictEqual([...new URLSearchParams('?a=%20+%FF&&b&=c')],
                       [['a', '  \ufffd'], ['b', ''], ['', 'c']]);
assert.strictEqual(new URLSearchParams({ 'a b': '*~' }).toString(), 'a+b=*%7E');
assert.strictEqual(new URLSearchParams([['x', 1], ['x', 2]]).toString(), 'x=1&x=2');
assert.strictEqual(new URLSearchParams(new Map([['k', 'v']])).get('k'), 'v');
assert.strictEqual(new URLSearchParams('a=1&b=2').size, 2);
assert.ok(new URLSearchParams('a=1&a=2').has('a', '2'));
assert.throws(() => new URLSearchParams([['only one']]), { code: 'ERR_INVALID_ARG_TYPE' });

// Domain conversions.
assert.strictEqual(url.domainToASCII('B\u00fccher.DE'), 'xn--bcher-kva.de');
assert.strictEqual(url.domainToASCII('0x01020304'), '1.2.3.4');
assert.strictEqual(url.domainToASCII('a b'), '');
assert.strictEqual(url.domainToUnicode('xn--bcher-kva.de'), 'b\u00fccher.de');

// Errors.
assert.throws(() => new URL('nope'), { code: 'ERR_INVALID_URL', name: 'TypeError', input: 'nope' });
assert.throws(() => new URL('x', 'also not'), { code: 'ERR_INVALID_URL' });
assert.throws(() => new URL('http://h:65536/'), { code: 'ERR_INVALID_URL' });
assert.throws(() => new URL(), { code: 'ERR_MISSING_ARGS' });
assert.throws(() => { new URL('http://h/').href = 'nope'; }, { code: 'ERR_INVALID_URL' });
const href = Object.getOwnPropertyDescriptor(URL.prototype, 'href').get;
assert.throws(() => href.call({}), { code: 'ERR_INVALID_THIS' });
assert.throws(() => URLSearchParams.prototype.get.call({}, 'a'), { code: 'ERR_INVALID_THIS' });

// How they are shown: a URL by its parts, parameters as name => value.
const { inspect } = require('util');
const shown = new URL('https://h:8/p?a=1&b=%20#x');
assert.match(inspect(shown), /^URL \{\n  href: 'https:\/\/h:8\/p\?a=1&b=%20#x',\n  origin: 'https:\/\/h:8',/);
assert.match(inspect(shown), /searchParams: URLSearchParams \{ 'a' => '1', 'b' => ' ' \},\n  hash: '#x'\n\}$/);
assert.strictEqual(inspect(new URLSearchParams()), 'URLSearchParams {}');
assert.strictEqual(inspect({ a: { b: { shown } } }), '{ a: { b: { shown: [URL] } } }');
