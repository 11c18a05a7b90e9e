// @stdout ok
// DNS queries against a responder of the test's own on 127.0.0.1 (a small
// Python program serving canned, malformed, forged and missing replies):
// each record kind with its result shape, the errors, a silent server,
// cancel, server lists and source addresses, in callback and promise form.
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const dns = require('dns');
const path = require('path');

const responder = spawn('python3', [path.join(__dirname, 'fixtures', 'responder.py')],
                        { stdio: ['pipe', 'pipe', 'inherit'] });

responder.stdout.once('data', async (line) => {
  const server = `127.0.0.1:${String(line).trim()}`;
  // Answers may be slow on a loaded machine: only the names that get no
  // usable reply go to the resolver that gives up soon.
  const resolver = new dns.promises.Resolver({ timeout: 10000, tries: 1 });
  resolver.setServers([server]);
  assert.deepStrictEqual(resolver.getServers(), [server]);
  const impatient = new dns.promises.Resolver({ timeout: 200, tries: 1 });
  impatient.setServers([server]);

  const soa = { nsname: 'ns1.test', hostmaster: 'admin.test', serial: 2 ** 31,
                refresh: -(2 ** 31), retry: 60, expire: 120, minttl: 30 };
  for (const [method, name, options, expected] of [
    ['resolve4', 'a.test', undefined, ['10.0.0.1', '10.0.0.2']],
    ['resolve4', 'a.test', { ttl: true },
     [{ address: '10.0.0.1', ttl: 100 }, { address: '10.0.0.2', ttl: 200 }]],
    ['resolve6', 'a.test', { ttl: true }, [{ address: '::1', ttl: 300 }]],
    ['resolveCname', 'cname.test', undefined, ['mid.test']],
    ['resolveMx', 'mx.test', undefined, [{ exchange: 'mail.test', priority: 10 }]],
    ['resolveNs', 'ns.test', undefined, ['ns1.test', 'ns2.test']],
    ['resolveTxt', 'txt.test', undefined, [['ab', 'cd'], ['ef']]],
    ['resolveSrv', 'srv.test', undefined, [{ name: 'svc.test', port: 8080, priority: 1, weight: 5 }]],
    ['resolvePtr', 'ptr.test', undefined, ['host.test']],
    ['resolveNaptr', 'naptr.test', undefined, [{ flags: 'S', service: 'SIP+D2U', regexp: '',
                                                 replacement: '_sip._udp.test', order: 100,
                                                 preference: 10 }]],
    ['resolveSoa', 'soa.test', undefined, soa],
    ['resolveCaa', 'caa.test', undefined, [{ critical: 0, issue: 'ca.test' }]],
    ['resolveAny', 'any.test', undefined, [
      { address: '10.0.0.1', ttl: 100, type: 'A' }, { address: '10.0.0.2', ttl: 200, type: 'A' },
      { exchange: 'mail.test', priority: 10, type: 'MX' }, { entries: ['ab', 'cd'], type: 'TXT' },
      { ...soa, type: 'SOA' }, { critical: 128, issue: 'ca.test', type: 'CAA' }]],
    ['reverse', '1.2.3.4', undefined, ['one.test']],
  ]) {
    assert.deepStrictEqual(await resolver[method](name, options), expected, `${method} ${name}`);
  }
  assert.deepStrictEqual(await resolver.resolve('mx.test', 'MX'),
                         [{ exchange: 'mail.test', priority: 10 }]);

  // Three hundred A records in one ANY reply (over TCP): every one with its TTL.
  const many = await resolver.resolveAny('many.test');
  assert.strictEqual(many.length, 300);
  assert.deepStrictEqual(many[299], { address: '10.1.1.43', ttl: 299, type: 'A' });

  for (const [name, code] of [
    ['nowhere.test', 'ENOTFOUND'], ['empty.test', 'ENODATA'], ['bad.test', 'EBADRESP'],
    ['refused.test', 'EREFUSED'], ['silent.test', 'ETIMEOUT'],
    // A reply with the right id for another question is not taken.
    ['forged.test', 'ETIMEOUT'],
  ]) {
    await assert.rejects((code === 'ETIMEOUT' ? impatient : resolver).resolve4(name),
                         { code, syscall: 'queryA', hostname: name,
                           message: `queryA ${code} ${name}` });
  }
  await assert.rejects(resolver.resolveMx('a.test'), { code: 'ENODATA' });

  // The callback form, through the default resolver; cancel gives
  // ECANCELLED, and the servers may change inside that callback.
  dns.setServers([server]);
  assert.deepStrictEqual(dns.getServers(), [server]);
  await new Promise((resolve) => {
    dns.resolve('txt.test', 'TXT', (error, records) => {
      assert.strictEqual(error, null);
      assert.deepStrictEqual(records, [['ab', 'cd'], ['ef']]);
      resolve();
    });
  });
  const own = new dns.Resolver({ timeout: 5000 });
  own.setServers([server]);
  await new Promise((resolve) => {
    own.resolve4('silent.test', (error) => {
      assert.strictEqual(error.code, 'ECANCELLED');
      own.setServers(['127.0.0.2']);
      resolve();
    });
    assert.throws(() => own.setServers([server]), { code: 'ERR_DNS_SET_SERVERS_FAILED' });
    own.cancel();
  });
  assert.deepStrictEqual(own.getServers(), ['127.0.0.2']);
  // A bad address refuses the whole list and leaves the old one.
  assert.throws(() => own.setServers([server, 'not an address']),
                { code: 'ERR_INVALID_IP_ADDRESS' });
  assert.deepStrictEqual(own.getServers(), ['127.0.0.2']);

  // Source addresses: one per family.
  resolver.setLocalAddress('127.0.0.1');
  assert.deepStrictEqual(await resolver.resolve4('a.test'), ['10.0.0.1', '10.0.0.2']);
  assert.throws(() => resolver.setLocalAddress('127.0.0.1', '127.0.0.2'),
                { code: 'ERR_INVALID_ARG_VALUE' });

  const noop = () => {};
  for (const [fn, code] of [
    [() => own.resolve4(5, noop), 'ERR_INVALID_ARG_TYPE'],
    [() => own.resolve4('a.test'), 'ERR_INVALID_ARG_TYPE'],
    [() => own.resolve('a.test', 'BOGUS', noop), 'ERR_INVALID_ARG_VALUE'],
    [() => own.resolve4('a.test', { ttl: 1 }, noop), 'ERR_INVALID_ARG_TYPE'],
    [() => own.reverse('999.1.1.1', noop), 'EINVAL'],
    [() => own.setServers('127.0.0.1'), 'ERR_INVALID_ARG_TYPE'],
    [() => new dns.Resolver({ timeout: -2 }), 'ERR_OUT_OF_RANGE'],
    [() => dns.Resolver.prototype.resolve4.call({}, 'a.test', noop), 'ERR_INVALID_ARG_TYPE'],
  ]) {
    assert.throws(fn, { code });
  }
  responder.stdin.end();
  console.log('ok');
});
