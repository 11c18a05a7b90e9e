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
// A URL base is read through its toString(), like any other base.
const base = new URL('http://h/a/');
base.toString = () => 'http://other/b/';
assert.strictEqual(new URL('x', base).href, 'http://other/b/x');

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
  ['http://h:8080/p', 'host', 'other:', 'http://other:8080/p'],  // the port is kept
  ['http://h:8080/p', 'host', 'other:x', 'http://other:8080/p'],
  ['http://h:8080/p', 'host', 'other:65536', 'http://other:8080/p'],
  ['http://h:8080/p', 'host', 'other', 'http://other:8080/p'],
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

// A "?" after the query's own is a name's first character.
assert.strictEqual(new URL('http://h/??a=b').searchParams.toString(), '%3Fa=b');
assert.strictEqual(new URL('http://h/??a=b').searchParams.get('?a'), 'b');
// An iterator sees the list that a change of the query made.
const changing = new URL('http://h/?a=1&b=2');
const entries = changing.searchParams.entries();
assert.deepStrictEqual(entries.next().value, ['a', '1']);
changing.search = '?x=1&y=2&z=3';
assert.deepStrictEqual([...entries], [['y', '2'], ['z', '3']]);

// Form encoding both ways, and the ways to make a list.
assert.deepStrictEqual([...new URLSearchParams('?a=%20+%FF&&b&=c')],
                       [['a', '  \ufffd'], ['b', ''], ['', 'c']]);
assert.strictEqual(new URLSearchParams({ 'a b': '*~' }).toString(), 'a+b=*%7E');
assert.strictEqual(new URLSearchParams([['x', 1], ['x', 2]]).toString(), 'x=1&x=2');
assert.strictEqual(new URLSearchParams(new Map([['k', 'v']])).get('k'), 'v');
assert.strictEqual(new URLSearchParams('a=1&b=2').size, 2);
assert.ok(new URLSearchParams('a=1&a=2').has('a', '2'));
assert.throws(() => new URLSearchParams([['only one']]), { code: 'ERR_INVALID_ARG_TYPE' });
// Texts with nothing to encode or decode come back as they are; a lone
// surrogate anywhere becomes U+FFFD, a pair stays one character.
const plainAndNot = new URLSearchParams('plain=A-z_0.9*&lone=\ud800&pair=\ud83d\ude00');
assert.deepStrictEqual([...plainAndNot],
                       [['plain', 'A-z_0.9*'], ['lone', '\ufffd'], ['pair', '\ud83d\ude00']]);
plainAndNot.append('x\udc00', '\ud800y');
assert.strictEqual(plainAndNot.get('x\ufffd'), '\ufffdy');
assert.strictEqual(plainAndNot.toString(),
                   'plain=A-z_0.9*&lone=%EF%BF%BD&pair=%F0%9F%98%80&x%EF%BF%BD=%EF%BF%BDy');
// Keys equal once lone surrogates are replaced are one entry, the last value
// in the first one's place.
assert.deepStrictEqual([...new URLSearchParams({ '\ud835x': '1', b: '2', '\ufffdx': '3' })],
                       [['\ufffdx', '3'], ['b', '2']]);
// The argument's own iterator is used, even on a URLSearchParams, and read
// once.
const own = new URLSearchParams('a=b');
own[Symbol.iterator] = function* () { yield ['c', 'd']; };
assert.strictEqual(new URLSearchParams(own).toString(), 'c=d');
let reads = 0;
const counted = { get [Symbol.iterator]() { reads++; return function* () { yield ['e', 'f']; }; } };
assert.strictEqual(new URLSearchParams(counted).toString(), 'e=f');
assert.strictEqual(reads, 1);
assert.throws(() => new URLSearchParams({ [Symbol.iterator]: 5 }), { code: 'ERR_INVALID_ARG_TYPE' });

// File URLs and paths.
const fileUrls = [
  ['/tmp/a b/100%.txt', 'file:///tmp/a%20b/100%25.txt'],
  ['/tmp/#?\\', 'file:///tmp/%23%3F%5C'],
  ['/tmp/line\nbreak\ttab', 'file:///tmp/line%0Abreak%09tab'],
  ['/tmp/caf\u00e9/', 'file:///tmp/caf%C3%A9/'],
];
for (const [path, expected] of fileUrls) {
  assert.strictEqual(url.pathToFileURL(path).href, expected, path);
  assert.strictEqual(url.fileURLToPath(expected), path, expected);
  assert.strictEqual(url.fileURLToPath(new URL(expected)), path, expected);
}
assert.strictEqual(url.pathToFileURL('x/../y').href, `file://${process.cwd()}/y`);
assert.strictEqual(url.fileURLToPath('file://localhost/etc/hosts'), '/etc/hosts');
for (const [input, code] of [['http://h/x', 'ERR_INVALID_URL_SCHEME'],
                             ['file://host/x', 'ERR_INVALID_FILE_URL_HOST'],
                             ['file:///a%2Fb', 'ERR_INVALID_FILE_URL_PATH'],
                             [42, 'ERR_INVALID_ARG_TYPE']]) {
  assert.throws(() => url.fileURLToPath(input), { code }, `${input}`);
}
assert.throws(() => url.pathToFileURL(42), { code: 'ERR_INVALID_ARG_TYPE' });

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
