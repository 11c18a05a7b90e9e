// The cipher class, the cipher lists and description, and the AES jobs of
// the crypto binding: published known answers fed in chunks of 1, 15, 16
// and 17 bytes as well as whole, the tag, IV and length rules of the
// authenticated modes, and the counter of the AES counter-mode job, which
// wraps within its own width (checked against a counter mode written here
// over AES-ECB).
#include <openssl/err.h>
#include <openssl/evperr.h>

#include "crypto/crypto_test.h"

namespace fesk {
namespace {

// The work is done in script: a test gives ExpectAll pairs of an expression and the text it must
// yield. `run` answers with hex output, followed by '|' and the tag if there is one. `aes` answers
// with error and result joined by '|', where '-' marks the absent half, so "-|00ff" is success and
// "The crypto operation failed|-" is failure. A case that throws is expected as "throws" with a
// code or message.
class CipherTest : public CryptoTest {
 protected:
  void SetUp() override {
    // Must run first, because the helpers below use names that this fixture does not define
    // itself, such as cb, big, hex and pair.
    CryptoTest::SetUp();
    // Adjacent literals join without line breaks, so a script comment inside them would swallow
    // the rest; the remarks therefore stand between the literals. `run` sets padding, tag and
    // additional data before the first update, and reads the tag after final. Empty input makes no
    // update call at all. In `ctrByHand` the mask confines the carry: with 4 bits and a last byte
    // of 3f, 15 + 1 exceeds the mask 0f, the byte becomes 30, and the carry is dropped because no
    // counter bits are left.
    RunChecked(
        "var ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));"
        "var cat = (parts) => { const o = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));"
        "  let i = 0; for (const p of parts) { o.set(p, i); i += p.length; } return o; };"
        // One cipher object's output (and tag) for `data` fed in `chunk`s.
        "var run = (encrypt, name, key, iv, data, o = {}) => {"
        "  const c = new cb.SymmetricCipher(encrypt);"
        "  c.initWithKey(name, big(key), iv === null ? null : big(iv), o.tagLength ?? -1);"
        "  if (o.padding === false) c.setPadding(false);"
        "  if (o.tag !== undefined) c.setTag(big(o.tag));"
        "  if (o.aad !== undefined) c.setAdditionalData(big(o.aad), o.plain ?? -1);"
        "  const input = typeof data === 'string' ? big(data) : data, parts = [];"
        "  const step = o.chunk ?? (input.length || 1);"
        "  for (let i = 0; i < input.length; i += step) parts.push(c.update(input.subarray(i, i + step)));"
        "  parts.push(c.final());"
        "  const tag = c.getTag();"
        "  return hex(cat(parts)) + (tag === undefined ? '' : '|' + hex(tag));"
        "};"
        // The same in every chunking, or a report of the difference.
        "var chunked = (...args) => {"
        "  const o = args[5] ?? {};"
        "  const seen = new Set([undefined, 1, 15, 16, 17].map((chunk) =>"
        "    run(args[0], args[1], args[2], args[3], args[4], { ...o, chunk })));"
        "  return seen.size === 1 ? [...seen][0] : 'chunkings differ: ' + [...seen].join(' / ');"
        "};"
        "var secret = (key) => { const h = new cb.KeyHandle(); h.init(cb.KEY_TYPE_SECRET, big(key));"
        "  return h; };"
        "var aes = (direction, variant, key, data, ...rest) => pair(new cb.AesJob(SYNC, direction,"
        "  secret(key), typeof data === 'string' ? big(data) : data, cb[variant], ...rest).run());"
        // Counter mode by hand: AES-ECB of each counter block, the counter
        // counting in its low `bits` bits only.
        "var ctrByHand = (key, iv, bits, data) => {"
        "  const ecb = new cb.SymmetricCipher(true);"
        "  ecb.initWithKey('aes-128-ecb', big(key), null, -1); ecb.setPadding(false);"
        "  const counter = big(iv), input = big(data), out = new Uint8Array(input.length);"
        "  for (let b = 0; b * 16 < input.length; b++) {"
        "    const stream = ecb.update(counter);"
        "    for (let i = 0; i < 16 && b * 16 + i < input.length; i++) out[b * 16 + i] = input[b * 16 + i] ^ stream[i];"
        "    let carry = 1;"
        "    for (let i = 15, left = bits; left > 0 && carry; i--, left -= 8) {"
        "      const mask = left >= 8 ? 0xff : (1 << left) - 1;"
        "      const v = (counter[i] & mask) + carry;"
        "      carry = v > mask ? 1 : 0;"
        "      counter[i] = (counter[i] & ~mask & 0xff) | (v & mask);"
        "    }"
        "  }"
        "  return hex(out);"
        "};"
        "var ENC = cb.CIPHER_DIRECTION_ENCRYPT, DEC = cb.CIPHER_DIRECTION_DECRYPT;"
        // SP 800-38A's plaintext and keys.
        "var P = '6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'"
        "  + '30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710';"
        "var K128 = '2b7e151628aed2a6abf7158809cf4f3c';"
        "var K192 = '8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b';"
        "var K256 = '603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4';"
        "var CBC_IV = '000102030405060708090a0b0c0d0e0f', CTR_IV = 'f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff';"
        // The GCM test cases' key, IV, plaintext and additional data.
        "var GK = 'feffe9928665731c6d6a8f9467308308', GIV = 'cafebabefacedbaddecaf888';"
        "var GP = 'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72'"
        "  + '1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255';"
        "var GP60 = GP.slice(0, 120), GA = 'feedfacedeadbeeffeedfacedeadbeefabaddad2';");
  }
};

// The plaintext is exactly four blocks long, so the CBC cases switch padding off to get output of
// the same length; counter mode needs no such setting. Chunks of 15 and 17 bytes leave part of a
// block over between updates, which the cipher object has to carry into the next call.
TEST_F(CipherTest, Sp800KnownAnswersInEveryChunking) {
  // Hex has two digits per byte, so `.length / 2` counts bytes: 16 bytes of plaintext plus a full
  // block of padding make 32. The CBC job also pads, so its answer is cut to 130 characters, the
  // two of "-|" and 128 for the four data blocks. Cases that end in `=== P` compare inside the
  // script and expect "true".
  ExpectAll({
      {"chunked(true, 'aes-128-cbc', K128, CBC_IV, P, { padding: false })",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"chunked(true, 'aes-192-cbc', K192, CBC_IV, P, { padding: false })",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"chunked(true, 'aes-256-cbc', K256, CBC_IV, P, { padding: false })",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {"chunked(false, 'aes-256-cbc', K256, CBC_IV, "
       "'f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b', { padding: false }) === P",
       "true"},
      {"chunked(true, 'aes-128-ctr', K128, CTR_IV, P)",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"chunked(true, 'aes-192-ctr', K192, CTR_IV, P)",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"chunked(true, 'aes-256-ctr', K256, CTR_IV, P)",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
      // With padding a whole block of it follows, and decryption takes it off.
      {"run(true, 'aes-128-cbc', K128, CBC_IV, P.slice(0, 32)).length / 2", "32"},
      {"chunked(false, 'aes-128-cbc', K128, CBC_IV, run(true, 'aes-128-cbc', K128, CBC_IV, P)) === P",
       "true"},
      // The jobs give the same answers.
      {"aes(ENC, 'AES_CTR_192', K192, P, big(CTR_IV), 128)",
       "-|1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"aes(ENC, 'AES_CBC_128', K128, P, big(CBC_IV)).slice(0, 130)",
       "-|7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"aes(DEC, 'AES_CBC_256', K256, run(true, 'aes-256-cbc', K256, CBC_IV, P), big(CBC_IV)) === '-|' + P",
       "true"},
  });
}

// Covers IVs of 12, 8 and 60 bytes, since GCM derives its first counter block differently when the
// IV is not 12 bytes long. GP60 is the plaintext cut to 60 bytes, which ends in a partial block of
// 12 and so tests data that does not fill its last block.
TEST_F(CipherTest, GcmKnownAnswers) {
  // With no plaintext the part before '|' is empty and the answer is the tag alone. The failing
  // case with the 8-byte tag offers one block of ciphertext, but that tag was made over all four
  // blocks, so final must refuse it. In the last two cases the additional data is the sole input:
  // the right data gives "32:", meaning 32 hex digits of tag and an empty plaintext, while one
  // extra zero byte is enough for a refusal.
  ExpectAll({
      {"chunked(true, 'aes-128-gcm', '00000000000000000000000000000000', '000000000000000000000000', '')",
       "|58e2fccefa7e3061367f1d57a4e7455a"},
      {"chunked(true, 'aes-128-gcm', '00000000000000000000000000000000', '000000000000000000000000',"
       " '00000000000000000000000000000000')",
       "0388dace60b6a392f328c2b971b2fe78|ab6e47d42cec13bdf53a67b21257bddf"},
      {"chunked(true, 'aes-128-gcm', GK, GIV, GP)",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985|"
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {"chunked(true, 'aes-128-gcm', GK, GIV, GP60, { aad: GA })",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091|"
       "5bc94fbc3221a5db94fae95ae7121a47"},
      // A 64-bit IV and a 480-bit one.
      {"chunked(true, 'aes-128-gcm', GK, 'cafebabefacedbad', GP60, { aad: GA })",
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
       "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598|"
       "3612d2e79e3b0785561be14aaca2fccb"},
      {"chunked(true, 'aes-128-gcm', GK, '9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
       "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b', GP60, { aad: GA })",
       "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca7"
       "01e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca417034c34aee5|"
       "619cc5aefffe0bfa462af43c1699d050"},
      // A short tag is the full tag's prefix.
      {"run(true, 'aes-128-gcm', GK, GIV, GP, { tagLength: 8 }).split('|')[1]", "4d5c2af327cd64a6"},
      // Decryption checks the tag, short or full.
      {"chunked(false, 'aes-128-gcm', GK, GIV, run(true, 'aes-128-gcm', GK, GIV, GP60, { aad: GA })"
       ".split('|')[0], { aad: GA, tag: '5bc94fbc3221a5db94fae95ae7121a47' }) === GP60",
       "true"},
      {"run(false, 'aes-128-gcm', GK, GIV, '42831ec2217774244b7221b784d0d49c', { tag: '4d5c2af327cd64a6' })",
       "throws Error: Unsupported state or unable to authenticate data"},
      // Additional data only: authenticated, not encrypted.
      {"(() => { const [, tag] = run(true, 'aes-256-gcm', K256, GIV, '', { aad: GA }).split('|');"
       "  return tag.length + ':' + run(false, 'aes-256-gcm', K256, GIV, '', { aad: GA, tag }); })()",
       "32:"},
      {"(() => { const [, tag] = run(true, 'aes-256-gcm', K256, GIV, '', { aad: GA }).split('|');"
       "  return run(false, 'aes-256-gcm', K256, GIV, '', { aad: GA + '00', tag }); })()",
       "throws Error: Unsupported state or unable to authenticate data"},
  });
}

TEST_F(CipherTest, OtherAuthenticatedModesAndKeyWrapKnownAnswers) {
  // SEALED is the 114-byte ciphertext without its tag, which the cases compare separately. The CCM
  // nonce has 13 bytes, which leaves two bytes for the message length. OCB_KEY holds the bytes 00
  // to 0f and also serves below as the wrapping key of the 128-bit key wrap cases, which use the
  // same value.
  RunChecked(
      "var CHACHA_KEY = '808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f';"
      "var SUNSCREEN = hex(ascii(\"Ladies and Gentlemen of the class of '99: \""
      "  + 'If I could offer you only one tip for the future, sunscreen would be it.'));"
      "var SEALED = 'd31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6'"
      "  + '3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36'"
      "  + '92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc'"
      "  + '3ff4def08e4b7a9de576d26586cec64b6116';"
      "var CCM_KEY = 'c0c1c2c3c4c5c6c7c8c9cacbcccdcecf', CCM_NONCE = '00000003020100a0a1a2a3a4a5';"
      "var OCB_KEY = '000102030405060708090a0b0c0d0e0f';");
  // CCM puts the message length into the first block it authenticates, so `plain: 23` has to be
  // known before the additional data is processed, and the data comes in one update instead of
  // through `chunked`. Key wrap adds an eight-byte check block: 16 bytes become 24, and 32 become
  // 40. The class is given the initial value a6a6a6a6a6a6a6a6 explicitly, whereas the job takes
  // none. An unwrap with its last byte changed from e5 to e6 fails the job, so the result half is
  // '-'.
  ExpectAll({
      // RFC 8439, 2.8.2.
      {"chunked(true, 'chacha20-poly1305', CHACHA_KEY, '070000004041424344454647', SUNSCREEN,"
       " { aad: '50515253c0c1c2c3c4c5c6c7' }) === SEALED + '|1ae10b594f09e26a7e902ecbd0600691'",
       "true"},
      {"chunked(false, 'chacha20-poly1305', CHACHA_KEY, '070000004041424344454647', SEALED,"
       " { aad: '50515253c0c1c2c3c4c5c6c7', tag: '1ae10b594f09e26a7e902ecbd0600691' }) === SUNSCREEN",
       "true"},
      {"run(false, 'chacha20-poly1305', CHACHA_KEY, '070000004041424344454647', SEALED,"
       " { aad: '50515253c0c1c2c3c4c5c6c7', tag: '1ae10b594f09e26a7e902ecbd0600692' })",
       "throws Error: Unsupported state or unable to authenticate data"},
      // RFC 3610, packet vector 1: one update, as CCM takes.
      {"run(true, 'aes-128-ccm', CCM_KEY, CCM_NONCE, '08090a0b0c0d0e0f101112131415161718191a1b1c1d1e',"
       " { tagLength: 8, aad: '0001020304050607', plain: 23 })",
       "588c979a61c663d2f066d0c2c0f989806d5f6b61dac384|17e8d12cfdf926e0"},
      {"run(false, 'aes-128-ccm', CCM_KEY, CCM_NONCE, '588c979a61c663d2f066d0c2c0f989806d5f6b61dac384',"
       " { tagLength: 8, tag: '17e8d12cfdf926e0', aad: '0001020304050607', plain: 23 })",
       "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e"},
      // RFC 7253, appendix A: no data at all, then 8 bytes of each.
      {"run(true, 'aes-128-ocb', OCB_KEY, 'bbaa99887766554433221100', '', { tagLength: 16 })",
       "|785407bfffc8ad9edcc5520ac9111ee6"},
      {"chunked(true, 'aes-128-ocb', OCB_KEY, 'bbaa99887766554433221101', '0001020304050607',"
       " { tagLength: 16, aad: '0001020304050607' })",
       "6820b3657b6f615a|5725bda0d3b4eb3a257c9af1f8f03009"},
      {"run(false, 'aes-128-ocb', OCB_KEY, 'bbaa99887766554433221101', '6820b3657b6f615a',"
       " { tagLength: 16, aad: '0001020304050607', tag: '5725bda0d3b4eb3a257c9af1f8f03008' })",
       "throws Error: Unsupported state or unable to authenticate data"},
      // RFC 3394, 4.1 and 4.6, through the class (wrap mode) and the job.
      {"run(true, 'id-aes128-wrap', OCB_KEY, 'a6a6a6a6a6a6a6a6', '00112233445566778899aabbccddeeff')",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {"aes(ENC, 'AES_KW_256', '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',"
       " '00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f')",
       "-|28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
      {"aes(DEC, 'AES_KW_128', OCB_KEY, '1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5')",
       "-|00112233445566778899aabbccddeeff"},
      {"aes(DEC, 'AES_KW_128', OCB_KEY, '1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe6').split('|')[1]",
       "-"},
  });
}

// CCM checks its tag in the update step; a message with no data never
// reaches one unless final runs it, and without that a wrong tag passed.
// The expected tags come from CCM's definition worked by hand over AES-ECB:
// the CBC-MAC of the first block (flags, nonce, a zero length) and of the
// length-prefixed additional data, masked with the encrypted counter 0.
TEST_F(CipherTest, CcmWithoutDataStillChecksItsTag) {
  // The nonce has 7 bytes, so the length field q has 15 - 7 = 8. For a 4-byte tag with additional
  // data the first byte is 64 | (1 << 3) | 7 = 79. The message length after the nonce stays zero,
  // as there is no message. The 8 bytes of additional data get a two-byte length in front and are
  // filled up with zeros to one block. Each block is XORed into the running MAC and encrypted.
  // Counter block 0 starts with q - 1 = 7, and its encryption masks the first t bytes of the MAC.
  RunChecked(
      "var K = '404142434445464748494a4b4c4d4e4f', N = '10111213141516', A = '0001020304050607';"
      "var ccmTagByHand = (key, nonce, aad, t) => {"
      "  const ecb = new cb.SymmetricCipher(true);"
      "  ecb.initWithKey('aes-128-ecb', big(key), null, -1); ecb.setPadding(false);"
      "  const n = big(nonce), a = big(aad), q = 15 - n.length;"
      "  const first = new Uint8Array(16);"
      "  first[0] = (a.length ? 64 : 0) | (((t - 2) / 2) << 3) | (q - 1); first.set(n, 1);"
      "  const blocks = [first];"
      "  if (a.length) {"
      "    const body = new Uint8Array(Math.ceil((a.length + 2) / 16) * 16);"
      "    body[0] = a.length >> 8; body[1] = a.length & 255; body.set(a, 2);"
      "    for (let i = 0; i < body.length; i += 16) blocks.push(body.subarray(i, i + 16));"
      "  }"
      "  let mac = new Uint8Array(16);"
      "  for (const b of blocks) mac = new Uint8Array(ecb.update(mac.map((x, i) => x ^ b[i])));"
      "  const counter0 = new Uint8Array(16); counter0[0] = q - 1; counter0.set(n, 1);"
      "  const mask = ecb.update(counter0);"
      "  return hex(mac.subarray(0, t).map((x, i) => x ^ mask[i]));"
      "};"
      "var [, TAG] = run(true, 'aes-128-ccm', K, N, '', { tagLength: 4, aad: A, plain: 0 }).split('|');");
  // `run` makes no update call for empty data, so here final alone can reject a tag. A successful
  // decryption yields "", since there is neither plaintext nor a tag to report. In the case that
  // joins two runs with '/', the second one throws and the answer of the first is lost; the case
  // after it therefore repeats the good decryption by itself. Replacing the first hex digit by '1'
  // or '0' is certain to change the tag.
  ExpectAll({
      {"TAG === ccmTagByHand(K, N, A, 4)", "true"},
      {"run(true, 'aes-128-ccm', K, N, '', { tagLength: 16 }).split('|')[1] === ccmTagByHand(K, N, '', 16)",
       "true"},
      {"run(false, 'aes-128-ccm', K, N, '', { tagLength: 4, aad: A, plain: 0, tag: TAG })", ""},
      {"run(false, 'aes-128-ccm', K, N, '', { tagLength: 4, aad: A, plain: 0,"
       " tag: (parseInt(TAG, 16) ^ 1).toString(16).padStart(8, '0') })",
       "throws Error: Unsupported state or unable to authenticate data"},
      // Without additional data too.
      {"(() => { const [, t] = run(true, 'aes-128-ccm', K, N, '', { tagLength: 16 }).split('|');"
       "  return run(false, 'aes-128-ccm', K, N, '', { tagLength: 16, tag: t }) + '/' +"
       "    run(false, 'aes-128-ccm', K, N, '', { tagLength: 16, tag: t.replace(/^./, (d) => d === '0' ? '1' : '0') }); })()",
       "throws Error: Unsupported state or unable to authenticate data"},
      {"(() => { const [, t] = run(true, 'aes-128-ccm', K, N, '', { tagLength: 16 }).split('|');"
       "  return run(false, 'aes-128-ccm', K, N, '', { tagLength: 16, tag: t }); })()",
       ""},
  });
}

// CCM splits 15 bytes between the nonce and the message length. A nonce of 13 bytes leaves 2 for
// the length, so 65,535 bytes is the limit and 65,536 is refused; a nonce of 12 leaves 3, which
// admits 65,536 but not 16,777,216. For GCM the permitted tag lengths are 4, 8 and 12 to 16, and a
// length fixed at set-up excludes the others: after 12, a 16-byte tag is refused.
TEST_F(CipherTest, CipherObjectRules) {
  // K is 16 bytes and doubles as the IV for CBC and counter mode, which need a full block; IV is
  // 12 bytes, right for GCM but too short for CBC. K + K makes the 32-byte key of
  // ChaCha20-Poly1305, and IV + '0c' a nonce of 13 bytes. A tag length of -1 means that none was
  // given.
  RunChecked(
      "var K = '000102030405060708090a0b0c0d0e0f', IV = '000102030405060708090a0b';"
      "var make = (encrypt, name, iv, tagLength = -1, key = K) => { const c = new cb.SymmetricCipher(encrypt);"
      "  c.initWithKey(name, big(key), iv === null ? null : big(iv), tagLength); return c; };"
      "var setTag = (n, tagLength = -1) => make(false, 'aes-128-gcm', IV, tagLength).setTag(new Uint8Array(n));");
  // Some misuse throws and some answers with false, and callers depend on which it is. A second
  // setTag and a setPadding after final return false; a second final or a late update throws. A
  // wrong CCM tag shows in two steps: update returns 0 bytes without throwing, and final then
  // refuses. getTag gives undefined before final and also when decrypting. With padding off, 5
  // bytes do not fill a 16-byte block, so final fails with OpenSSL's own code.
  ExpectAll({
      // GCM tag lengths.
      {"[4, 8, 12, 13, 14, 15, 16].map((n) => setTag(n))", "true,true,true,true,true,true,true"},
      {"setTag(5)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"setTag(11)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"setTag(17)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"setTag(16, 12)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"setTag(12, 12)", "true"},
      {"make(true, 'aes-128-gcm', IV, 7)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"(() => { const c = make(false, 'aes-128-gcm', IV); c.setTag(new Uint8Array(16));"
       "  return c.setTag(new Uint8Array(16)); })()",
       "false"},
      {"run(true, 'aes-128-gcm', K, IV, '').split('|')[1].length / 2", "16"},
      {"run(true, 'aes-128-gcm', K, IV, '', { tagLength: 8 }).split('|')[1].length / 2", "8"},
      // CCM needs a tag length; ChaCha20-Poly1305 takes 16 without one.
      {"make(true, 'aes-128-ccm', IV)", "throws ERR_CRYPTO_INVALID_AUTH_TAG"},
      {"run(true, 'chacha20-poly1305', K + K, IV, '00').split('|')[1].length / 2", "16"},
      // CCM's chunk limit by nonce length.
      {"make(true, 'aes-128-ccm', IV + '0c', 16).update(new Uint8Array(65535)).length", "65535"},
      {"make(true, 'aes-128-ccm', IV + '0c', 16).update(new Uint8Array(65536))",
       "throws ERR_CRYPTO_INVALID_MESSAGELEN"},
      {"make(true, 'aes-128-ccm', IV, 16).update(new Uint8Array(65536)).length", "65536"},
      {"make(true, 'aes-128-ccm', IV, 16).setAdditionalData(new Uint8Array(1), 16777216)",
       "throws ERR_CRYPTO_INVALID_MESSAGELEN"},
      {"make(true, 'aes-128-ccm', IV, 16).setAdditionalData(new Uint8Array(1), -1)",
       "throws ERR_MISSING_ARGS"},
      // A wrong CCM tag: update answers, final refuses.
      {"(() => { const c = make(false, 'aes-128-ccm', IV, 16); c.setTag(new Uint8Array(16));"
       "  const out = c.update(new Uint8Array(20)); let f; try { c.final(); f = 'passed'; }"
       "  catch (e) { f = e.message; } return out.length + ' ' + f; })()",
       "0 Unsupported state or unable to authenticate data"},
      // IVs.
      {"make(true, 'chacha20-poly1305', IV + '00', -1, K + K)", "throws ERR_CRYPTO_INVALID_IV"},
      {"make(true, 'chacha20-poly1305', IV, -1, K + K) !== undefined", "true"},
      {"make(true, 'aes-128-cbc', null)", "throws ERR_CRYPTO_INVALID_IV"},
      {"make(true, 'aes-128-cbc', IV)", "throws ERR_CRYPTO_INVALID_IV"},
      {"run(true, 'aes-128-ecb', K, null, K, { padding: false })", "0a940bb5416ef045f1c39458c653ea5a"},
      {"make(true, 'aes-128-cbc', K, -1, K + '00')", "throws ERR_CRYPTO_INVALID_KEY_LENGTH"},
      {"make(true, 'no-such-cipher', K)", "throws ERR_CRYPTO_UNKNOWN_CIPHER"},
      // getTag before final and when decrypting.
      {"make(true, 'aes-128-gcm', IV).getTag()", "undefined"},
      {"(() => { const c = make(false, 'aes-128-gcm', IV); c.setTag(new Uint8Array(16));"
       "  try { c.final(); } catch {} return c.getTag(); })()",
       "undefined"},
      // Padding off with a partial block.
      {"(() => { const c = make(true, 'aes-128-cbc', K); c.setPadding(false); c.update(new Uint8Array(5));"
       "  try { c.final(); return 'passed'; } catch (e) { return e.code; } })()",
       "ERR_OSSL_WRONG_FINAL_BLOCK_LENGTH"},
      // After final.
      {"(() => { const c = make(true, 'aes-128-ctr', K); c.final(); return c.setPadding(false); })()",
       "false"},
      {"(() => { const c = make(true, 'aes-128-ctr', K); c.final(); return c.final(); })()",
       "throws ERR_CRYPTO_INVALID_STATE"},
      {"(() => { const c = make(true, 'aes-128-ctr', K); c.final();"
       "  try { c.update(new Uint8Array(1)); } catch (e) { return e.message; } })()",
       "The cipher is in the wrong state for this data"},
      // A string is decoded in the encoding named.
      {"hex(make(true, 'aes-128-ctr', K).update('00ff', 'hex')) === hex(make(true, 'aes-128-ctr', K)"
       ".update(new Uint8Array([0, 255])))",
       "true"},
  });
}

// Key and IV both come from the password: MD5 is applied repeatedly, each round hashing the
// previous digest together with the password, until there are enough bytes. aes-256-cbc needs 32 +
// 16 = 48 bytes, or three digests; aes-128-ctr needs 32, or two. A change to the digest, the salt
// or the number of rounds would make data encrypted under the same password unreadable.
TEST_F(CipherTest, PasswordSetUpMatchesTheConventionalDerivation) {
  // `openssl enc -md md5 -nosalt -pass pass:secret` of "attack at dawn".
  RunChecked(
      "var viaPassword = (name) => { const c = new cb.SymmetricCipher(true);"
      "  c.init(name, ascii('secret'), -1);"
      "  return hex(cat([c.update(ascii('attack at dawn')), c.final()])); };");
  // The text has 14 bytes. CBC pads it to one block, 32 hex digits, while counter mode keeps the
  // length, 28 digits.
  ExpectAll({
      {"viaPassword('aes-256-cbc')", "78e43fdfffd8590591fe41d9f1f261ee"},
      {"viaPassword('aes-128-ctr')", "ec0e5ed849116af2c76fa934ab9d"},
      {"viaPassword('nope')", "throws ERR_CRYPTO_UNKNOWN_CIPHER"},
  });
}

TEST_F(CipherTest, ListsAndDescription) {
  // Puts an error into OpenSSL's queue for this thread before the lists are built, so the checks
  // below can tell whether listing disturbs errors that belong to someone else.
  ERR_put_error(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT, __FILE__, __LINE__);
  // Peeking leaves the entry in the queue, so it can be compared again after the call.
  const unsigned long queued = ERR_peek_error();
  // The list is copied before sorting because sort() works in place; sorting the list itself would
  // make the comparison succeed for any order.
  ExpectAll({
      {"(() => { const l = cb.listCiphers(); return ['aes-128-gcm', 'chacha20-poly1305', 'aes128',"
       "  'id-aes256-wrap'].every((n) => l.includes(n)) && l.join() === [...l].sort().join(); })()",
       "true"},
  });
  // The oldest entry is unchanged, so the queue was not cleared. The newest is the same entry, so
  // nothing was added behind it either.
  EXPECT_EQ(ERR_peek_error(), queued);
  EXPECT_EQ(ERR_peek_last_error(), queued);
  // Empties the queue so that the planted error cannot be picked up by the cases that follow.
  ERR_clear_error();
  // JSON.stringify makes the order of the fields part of the expectation, and it drops undefined
  // ones. A cipher can be looked up by name or by number, as with 427. The optional arguments ask
  // whether a key length and then an IV length would be accepted: CCM takes 7 but not 6, GCM takes
  // 60, CBC refuses 12 because it needs 16, and a 20-byte key does not fit aes-128-cbc. A refusal
  // is undefined, not an exception.
  ExpectAll({
      {"cb.listTlsCiphers().slice(-5).join()",
       "TLS_AES_128_GCM_SHA256,TLS_AES_256_GCM_SHA384,TLS_CHACHA20_POLY1305_SHA256,"
       "TLS_AES_128_CCM_SHA256,TLS_AES_128_CCM_8_SHA256"},
      {"JSON.stringify(cb.describeCipher({}, 'aes-256-gcm'))",
       "{\"mode\":\"gcm\",\"name\":\"id-aes256-GCM\",\"nid\":901,\"blockSize\":1,\"ivLength\":12,"
       "\"keyLength\":32}"},
      {"JSON.stringify(cb.describeCipher({}, 427))",
       "{\"mode\":\"cbc\",\"name\":\"AES-256-CBC\",\"nid\":427,\"blockSize\":16,\"ivLength\":16,"
       "\"keyLength\":32}"},
      {"JSON.stringify(cb.describeCipher({}, 'chacha20-poly1305'))",
       "{\"mode\":\"stream\",\"name\":\"ChaCha20-Poly1305\",\"nid\":1018,\"ivLength\":12,"
       "\"keyLength\":32}"},
      {"cb.describeCipher({}, 'aes-128-ccm', undefined, 7).ivLength", "7"},
      {"cb.describeCipher({}, 'aes-128-ccm', undefined, 6)", "undefined"},
      {"cb.describeCipher({}, 'aes-128-gcm', undefined, 60).ivLength", "60"},
      {"cb.describeCipher({}, 'aes-128-cbc', undefined, 12)", "undefined"},
      {"cb.describeCipher({}, 'aes-128-cbc', 20)", "undefined"},
      {"cb.describeCipher({}, 'no-such-cipher')", "undefined"},
  });
}

// A counter of n bits has 2^n values, and when it passes the last one it must restart at zero
// without touching the bits above it. Those bits belong to the nonce, and a carry into them would
// give a different key stream from the third block on in the 8-bit case.
TEST_F(CipherTest, AesJobCounterWrapsWithinItsWidth) {
  // DATA48 is three blocks and DATA256 sixteen. IV8 ends in fe, so an 8-bit counter runs fe, ff,
  // 00 and wraps at the third block. IV4 ends in 3f, so a 4-bit counter wraps after the very first
  // block, going from 3f to 30, and sixteen blocks use each of its values once.
  RunChecked(
      "var K = K128, DATA48 = P.slice(0, 96), DATA256 = P + P + P + P;"
      "var IV8 = 'f0f1f2f3f4f5f6f7f8f9fafbfcfdfefe', IV4 = 'f0f1f2f3f4f5f6f7f8f9fafbfcfdfe3f';");
  // The second case gives the reference 16 bits instead of 8: its third counter block ends in
  // ff00, not fe00, so the outputs must differ. One byte beyond sixteen blocks would need a 17th
  // value of the 4-bit counter and repeat key stream, so that job fails. Empty data succeeds with
  // an empty result. Widths run from 1 to 128, and the IV must be a full 16 bytes; anything else
  // throws instead of giving a failed result.
  ExpectAll({
      {"aes(ENC, 'AES_CTR_128', K, DATA48, big(IV8), 8) === '-|' + ctrByHand(K, IV8, 8, DATA48)",
       "true"},
      // Not the same as a counter carrying into the byte above.
      {"aes(ENC, 'AES_CTR_128', K, DATA48, big(IV8), 8) === '-|' + ctrByHand(K, IV8, 16, DATA48)",
       "false"},
      {"aes(ENC, 'AES_CTR_128', K, DATA256, big(IV4), 4) === '-|' + ctrByHand(K, IV4, 4, DATA256)",
       "true"},
      {"aes(ENC, 'AES_CTR_128', K, DATA256, big(IV4), 128) === '-|' + ctrByHand(K, IV4, 128, DATA256)",
       "true"},
      {"aes(ENC, 'AES_CTR_128', K, 'ff'.repeat(16), big('ff'.repeat(16)), 128) === '-|' +"
       " ctrByHand(K, 'ff'.repeat(16), 128, 'ff'.repeat(16))",
       "true"},
      // 16 counter values: 16 blocks fit, 17 do not.
      {"aes(ENC, 'AES_CTR_128', K, DATA256 + '00', big(IV4), 4)", "The crypto operation failed|-"},
      {"aes(ENC, 'AES_CTR_128', K, '', big(IV4), 4)", "-|"},
      {"aes(ENC, 'AES_CTR_128', K, DATA48, big(IV8), 0)", "throws ERR_CRYPTO_INVALID_COUNTER"},
      {"aes(ENC, 'AES_CTR_128', K, DATA48, big(IV8), 129)", "throws ERR_CRYPTO_INVALID_COUNTER"},
      {"aes(ENC, 'AES_CTR_128', K, DATA48, big(IV8.slice(0, 24)), 64)",
       "throws ERR_CRYPTO_INVALID_COUNTER"},
  });
}

TEST_F(CipherTest, AesJobRules) {
  // Shared and changeable: a case below flips a bit of this tag in place. The decryption that
  // needs the correct tag must therefore stay ahead of it in the list.
  RunChecked("var GTAG = big('5bc94fbc3221a5db94fae95ae7121a47');");
  // When encrypting, the GCM job takes a tag length and appends the tag to the ciphertext; when
  // decrypting, it takes the tag bytes separately, and a number in that place throws. Hence
  // slice(2, 122) skips "-|" and keeps the 120 digits of the 60 ciphertext bytes, leaving off the
  // tag. The length 66 in the first case is "-|" plus 64 digits, 16 bytes of data and 16 of
  // padding. Bad IV or tag lengths throw, whereas a key that does not fit the variant gives a
  // failed result.
  ExpectAll({
      {"aes(ENC, 'AES_CBC_128', K128, new Uint8Array(16), big(CBC_IV)).length", "66"},
      {"aes(ENC, 'AES_GCM_128', GK, GP60, big(GIV), 16, big(GA))",
       "-|42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091"
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {"aes(ENC, 'AES_GCM_128', GK, GP60, big(GIV), 4, big(GA)).slice(-8)", "5bc94fbc"},
      {"aes(DEC, 'AES_GCM_128', GK, aes(ENC, 'AES_GCM_128', GK, GP60, big(GIV), 16, big(GA)).slice(2, 122),"
       " big(GIV), GTAG, big(GA)) === '-|' + GP60",
       "true"},
      {"(() => { GTAG[0] ^= 1; return aes(DEC, 'AES_GCM_128', GK, GP60, big(GIV), GTAG, big(GA)).split('|')[1]; })()",
       "-"},
      // GCM takes an IV of any length from one byte (the GCM test case 5's
      // 64-bit IV), never an empty one.
      {"aes(ENC, 'AES_GCM_128', GK, GP60, big('cafebabefacedbad'), 16, big(GA)).slice(-32)",
       "3612d2e79e3b0785561be14aaca2fccb"},
      {"aes(ENC, 'AES_GCM_128', GK, GP, new Uint8Array(0), 16)", "throws ERR_CRYPTO_INVALID_IV"},
      {"aes(ENC, 'AES_GCM_128', GK, GP, big(GIV), 17)", "throws ERR_CRYPTO_INVALID_TAG_LENGTH"},
      {"aes(ENC, 'AES_GCM_128', GK, GP, big(GIV), 129)", "throws ERR_CRYPTO_INVALID_TAG_LENGTH"},
      {"aes(DEC, 'AES_GCM_128', GK, GP, big(GIV), new Uint8Array(5))",
       "throws ERR_CRYPTO_INVALID_TAG_LENGTH"},
      {"aes(DEC, 'AES_GCM_128', GK, GP, big(GIV), 16)", "throws ERR_CRYPTO_INVALID_TAG_LENGTH"},
      // A key of the wrong size for the variant fails the job, not the process.
      {"aes(ENC, 'AES_CBC_256', K128, GP, big(CBC_IV)).split('|')[1]", "-"},
      {"aes(ENC, 'AES_CBC_128', K128, GP, big(CBC_IV.slice(2)))", "throws ERR_CRYPTO_INVALID_IV"},
  });
}

TEST_F(CipherTest, AsyncAesJobWorksOnItsOwnCopy) {
  // The handler is set before run(), and both inputs are overwritten with zeros straight after it,
  // before the loop has had a chance to deliver the result. The job must have its own copies by
  // the time run() returns, or it could encrypt zeros or use a zero IV. `out` starts as 'not
  // called', so a callback that never comes shows up as such.
  RunChecked(
      "var data = big(P), iv = big(CTR_IV), out = 'not called';"
      "var j = new cb.AesJob(ASYNC, ENC, secret(K128), data, cb.AES_CTR_128, iv, 128);"
      "j.ondone = (e, r) => { out = (e === undefined ? '-' : e.message) + '|' + hex(r); };"
      "j.run(); data.fill(0); iv.fill(0);");
  // Completion is delivered through the event loop, so the result must not be read before this
  // returns.
  RunLoop();
  // The same ciphertext as the aes-128-ctr known answer above, so the data and the IV were both
  // taken as they were before being overwritten.
  EXPECT_EQ(Eval("out"),
            "-|874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
            "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
}

}  // namespace
}  // namespace fesk
