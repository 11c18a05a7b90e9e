'use strict';
// The legacy URL API against a table of the results programs written for
// it expect: url.parse (with parseQueryString and slashesDenoteHost),
// url.format of a parsed object, of a plain one and of a URL with its
// options, url.resolve over the reference examples of RFC 3986, and
// url.Url.
const assert = require('assert');
const url = require('url');

// Only the fields given are compared; the rest must be null.
const kFields = ['protocol', 'slashes', 'auth', 'host', 'port', 'hostname', 'hash', 'search',
                 'query', 'pathname', 'path', 'href'];
const parses = [
  ['http://user:pass@host.com:8080/p/a/t/h?query=string#hash', {
    protocol: 'http:', slashes: true, auth: 'user:pass', host: 'host.com:8080', port: '8080',
    hostname: 'host.com', hash: '#hash', search: '?query=string', query: 'query=string',
    pathname: '/p/a/t/h', path: '/p/a/t/h?query=string',
    href: 'http://user:pass@host.com:8080/p/a/t/h?query=string#hash',
  }],
  ['HTTP://www.Example.com', {
    protocol: 'http:', slashes: true, host: 'www.example.com', hostname: 'www.example.com',
    pathname: '/', path: '/', href: 'http://www.example.com/',
  }],
  ['//foo/bar', { pathname: '//foo/bar', path: '//foo/bar', href: '//foo/bar' }],
  ['/foo?bar=baz', { search: '?bar=baz', query: 'bar=baz', pathname: '/foo', path: '/foo?bar=baz',
                     href: '/foo?bar=baz' }],
  ['mailto:user@example.com', {
    protocol: 'mailto:', auth: 'user', host: 'example.com', hostname: 'example.com',
    href: 'mailto:user@example.com',
  }],
  ['javascript:alert("hi")', {
    protocol: 'javascript:', pathname: 'alert("hi")', path: 'alert("hi")',
    href: 'javascript:alert("hi")',
  }],
  ['http://x.com/a path"<>', {
    protocol: 'http:', slashes: true, host: 'x.com', hostname: 'x.com',
    pathname: '/a%20path%22%3C%3E', path: '/a%20path%22%3C%3E', href: 'http://x.com/a%20path%22%3C%3E',
  }],
  ['http://[::1]:3000/foo', {
    protocol: 'http:', slashes: true, host: '[::1]:3000', port: '3000', hostname: '::1',
    pathname: '/foo', path: '/foo', href: 'http://[::1]:3000/foo',
  }],
  ['file:///etc/passwd', {
    protocol: 'file:', slashes: true, host: '', hostname: '', pathname: '/etc/passwd',
    path: '/etc/passwd', href: 'file:///etc/passwd',
  }],
  ['http://a.com\\b\\c?d\\e', {
    protocol: 'http:', slashes: true, host: 'a.com', hostname: 'a.com', search: '?d%5Ce',
    query: 'd%5Ce', pathname: '/b/c', path: '/b/c?d%5Ce', href: 'http://a.com/b/c?d%5Ce',
  }],
  ['  http://x.com?a=1#h\n', {
    protocol: 'http:', slashes: true, host: 'x.com', hostname: 'x.com', hash: '#h',
    search: '?a=1', query: 'a=1', pathname: '/', path: '/?a=1', href: 'http://x.com/?a=1#h',
  }],
  ['http://münchen.de/', {
    protocol: 'http:', slashes: true, host: 'xn--mnchen-3ya.de', hostname: 'xn--mnchen-3ya.de',
    pathname: '/', path: '/', href: 'http://xn--mnchen-3ya.de/',
  }],
];
for (const [input, expected] of parses) {
  const parsed = url.parse(input);
  assert.ok(parsed instanceof url.Url, input);
  for (const field of kFields) {
    assert.strictEqual(parsed[field], expected[field] ?? null, `${input}: ${field}`);
  }
}

// parseQueryString gives an object without a prototype, also for no query;
// slashesDenoteHost takes "//host" as a host.
const withQuery = url.parse('/p?a=1&a=2&b', true);
assert.deepStrictEqual({ ...withQuery.query }, { a: ['1', '2'], b: '' });
assert.strictEqual(Object.getPrototypeOf(withQuery.query), null);
assert.deepStrictEqual({ ...url.parse('/p', true).query }, {});
const hosted = url.parse('//foo/bar', false, true);
assert.strictEqual(hosted.host, 'foo');
assert.strictEqual(hosted.pathname, '/bar');
assert.throws(() => url.parse(5), { code: 'ERR_INVALID_ARG_TYPE' });

// format: of what parse gave, of a plain object, of a URL with options.
for (const [input, expected] of parses) assert.strictEqual(url.format(url.parse(input)), expected.href);
const formats = [
  [{ protocol: 'https', hostname: 'example.com', pathname: '/some/path', query: { page: 1, q: 'a b' } },
   'https://example.com/some/path?page=1&q=a%20b'],
  [{ protocol: 'http:', host: 'a.com', pathname: 'x#y?z', hash: 'top' }, 'http://a.com/x%23y%3Fz#top'],
  [{ protocol: 'mailto', auth: 'me', hostname: 'ex.com' }, 'mailto:me@ex.com'],
  [{ protocol: 'file', pathname: '/tmp/x' }, 'file:///tmp/x'],
  [{ hostname: '::1', port: 80, protocol: 'http' }, 'http://[::1]:80'],
  [{ search: 'a=1', pathname: '/p' }, '/p?a=1'],
  ['http://A.com/b', 'http://a.com/b'],
];
for (const [input, expected] of formats) assert.strictEqual(url.format(input), expected);
const whatwg = new URL('https://user:pw@測試.com:8443/x?y=1#z');
assert.strictEqual(url.format(whatwg), whatwg.href);
assert.strictEqual(url.format(whatwg, { auth: false, fragment: false, search: false, unicode: true }),
                   'https://測試.com:8443/x');
assert.throws(() => url.format(5), { code: 'ERR_INVALID_ARG_TYPE' });

// resolve: RFC 3986's examples (as browsers before the WHATWG parser
// resolved them: "http:g" keeps the base), and a few more.
const base = 'http://a/b/c/d;p?q';
const resolutions = [
  ['g:h', 'g:h'], ['g', 'http://a/b/c/g'], ['./g', 'http://a/b/c/g'], ['g/', 'http://a/b/c/g/'],
  ['/g', 'http://a/g'], ['//g', 'http://g/'], ['?y', 'http://a/b/c/d;p?y'],
  ['g?y', 'http://a/b/c/g?y'], ['#s', 'http://a/b/c/d;p?q#s'], ['g#s', 'http://a/b/c/g#s'],
  [';x', 'http://a/b/c/;x'], ['', 'http://a/b/c/d;p?q'], ['.', 'http://a/b/c/'],
  ['./', 'http://a/b/c/'], ['..', 'http://a/b/'], ['../', 'http://a/b/'], ['../g', 'http://a/b/g'],
  ['../..', 'http://a/'], ['../../g', 'http://a/g'], ['../../../g', 'http://a/g'],
  ['/./g', 'http://a/g'], ['g.', 'http://a/b/c/g.'], ['g/../h', 'http://a/b/c/h'],
  ['http:g', 'http://a/b/c/g'], ['https://other.com/c', 'https://other.com/c'],
];
for (const [reference, expected] of resolutions) {
  assert.strictEqual(url.resolve(base, reference), expected, reference);
}
assert.strictEqual(url.resolve('/one/two/three', 'four'), '/one/two/four');
assert.strictEqual(url.resolve('http://example.com/', '/one'), 'http://example.com/one');
assert.strictEqual(url.resolve('http://example.com/one', '/two'), 'http://example.com/two');
assert.strictEqual(url.resolve('mailto:a@b.com', 'c@d.com'), 'mailto:c@d.com');
assert.strictEqual(url.resolveObject('http://a/b', 'c').href, 'http://a/c');
