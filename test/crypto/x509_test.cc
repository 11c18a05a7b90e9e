// Certificate handles and descriptions over the fixtures of
// test/fixtures/x509 (the expected texts are what `openssl x509 -text`,
// `-fingerprint` and `-serial` print for them): the memory BIO over script
// values, parsing and its errors, the description object and its name
// objects, the alternative-name quoting, the methods and their checks,
// garbled input that must never reach an assertion, and handles cloned for
// messages.
#include <openssl/bio.h>
#include <openssl/err.h>

#include <string>

#include "crypto/crypto_test.h"
#include "crypto/memory_bio.h"
#include "crypto/x509.h"
#include "crypto/x509_description.h"
#include "crypto/x509_fixtures.h"

namespace fesk {
namespace {

// Checks the certificate binding mainly through script. SetUp puts the fixtures into script
// globals and parses three of them; a test then hands ExpectAll rows that pair a script expression
// with the text its result should have. Failures fit the same rows, since codeOf turns a thrown
// error into its code. Three tests also call C++ functions directly, to read memory BIOs back, to
// print alternative-name values and to clone a handle for a message. Some tests end by looking at
// OpenSSL's error queue, which belongs to the thread, so an error left there could be blamed on a
// later, unrelated call.
constexpr const char* kFixtures[] = {"leaf.pem", "inter.pem",   "ca.pem",         "ca_trusted.pem",
                                     "ec.pem",   "ed25519.pem", "dsa.pem",        "rsapss.pem",
                                     "leaf.key", "inter.key",   "unknown_key.pem"};

// Writes two lower-case digits per byte, high half first, so 0x3a gives "3a". The loop variable is
// unsigned because plain char may be signed, and a byte such as 0x82 would then shift to a
// negative index.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class X509Test : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    RunChecked("var fx = {};");
    engine::Local<engine::Object> fx = RunChecked("fx").As<engine::Object>();
    for (const char* name : kFixtures) {
      // PEM is plain ASCII without zero bytes, so it survives the trip through a C string.
      fx->Set(context(), Str(name), Str(ReadFixture(name).c_str())).Check();
    }
    // DER can hold zero bytes, and a C string would end at the first one, so the certificate goes
    // in as hex. Script turns it back into bytes with big(leafDer) or compares it with the hex of
    // a result.
    SetGlobal("leafDer", Str(Hex(ReadFixture("leaf.der")).c_str()));
    // Runs after fx is filled, because leaf, inter and ec are parsed on the spot. bytes makes one
    // byte of each character, which suits ASCII text such as PEM. codeOf falls back to the message
    // for an error without a code and gives 'no error' when nothing is thrown, so a failing row
    // shows what really happened.
    RunChecked(
        "var bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));"
        "var parse = (name) => cb.parseCertificate(bytes(fx[name]));"
        "var leaf = parse('leaf.pem'), inter = parse('inter.pem'), ec = parse('ec.pem');"
        "var privateKey = (name) => { const h = new cb.KeyHandle();"
        "  h.init(cb.KEY_TYPE_PRIVATE, fx[name], cb.KEY_FORMAT_PEM, undefined, undefined);"
        "  return h; };"
        "var codeOf = (f) => { try { f(); return 'no error'; } catch (e) {"
        "  return e.code ?? e.message; } };");
  }

  // Prints into a memory BIO with `print` and gives the text.
  template <typename Print>
  static std::string Printed(Print print) {
    BIO* bio = BIO_new(BIO_s_mem());
    print(bio);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero. The text is
    // therefore built from the returned length, and before BIO_free releases the buffer.
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
  }
};

TEST_F(X509Test, ParsesPemDerAndTrustedPemAndLeavesNoErrorQueued) {
  ExpectAll({
      {"parse('leaf.pem').getSerialNumber()", "0123456789ABCDEF01"},
      {"parse('ca_trusted.pem').getSubject()", "C=US\nO=Fesk Test\nCN=Fesk Test Root"},
      {"cb.parseCertificate(big(leafDer)).getSerialNumber()", "0123456789ABCDEF01"},
      // The PEM reader's error, not the DER reader's.
      {"codeOf(() => cb.parseCertificate(bytes('garbage')))", "ERR_OSSL_PEM_NO_START_LINE"},
      {"codeOf(() => cb.parseCertificate(new Uint8Array(0)))", "ERR_OSSL_PEM_NO_START_LINE"},
      {"codeOf(() => cb.parseCertificate('text'))", "ERR_INVALID_ARG_TYPE"},
      {"parse('leaf.pem').getIssuerCertificate()", "undefined"},
  });
  // The rows above include parses that fail and a DER input that is not PEM, so this also covers
  // errors raised on the way to a result. Peeking leaves the queue as it is and gives 0 when it is
  // empty.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(X509Test, MemoryBiosHoldStringAndViewBytesOnly) {
  // BIO_read gives zero or a negative number when there is nothing to read, and both become an
  // empty string here. One read of up to 16 bytes is enough for the short values below.
  const auto read = [](const BioPtr& bio) {
    char buffer[16];
    const int length = BIO_read(bio.get(), buffer, sizeof(buffer));
    return length <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
  };
  // A string goes in as UTF-8, so the single character U+00E9 comes back as the two bytes C3 A9.
  EXPECT_EQ(read(MakeBioFromValue(env(), RunChecked("'caf\\u00e9'"))), "caf\xc3\xa9");
  // The view's own offset counts, not the start of its buffer: subarray(1) of 1, 2, 3 gives 2, 3,
  // and the DataView at offset 1 over 7, 8 gives just 8.
  EXPECT_EQ(read(MakeBioFromValue(env(), RunChecked("B([1, 2, 3]).subarray(1)"))), "\x02\x03");
  EXPECT_EQ(read(MakeBioFromValue(env(), RunChecked("new DataView(B([7, 8]).buffer, 1)"))),
            "\x08");
  // An empty view still gives a BIO, which keeps empty input apart from a refused type. A number
  // is refused, and so is a bare ArrayBuffer, which is not a view.
  EXPECT_TRUE(MakeBioFromValue(env(), RunChecked("B([])")));
  EXPECT_FALSE(MakeBioFromValue(env(), RunChecked("42")));
  EXPECT_FALSE(MakeBioFromValue(env(), RunChecked("new ArrayBuffer(2)")));
}

TEST_F(X509Test, RsaLeafDescriptionMatchesOpenSsl) {
  RunChecked("var d = leaf.toDescriptionObject();");
  ExpectAll({
      {"Object.keys(d).join()",
       "subject,issuer,subjectAltNames,authorityInfoAccess,modulus,keyBits,publicExponent,"
       "publicKey,notBefore,notAfter,sha1Fingerprint,sha256Fingerprint,sha512Fingerprint,"
       "extKeyUsage,serialNumber,der"},
      {"Object.getPrototypeOf(d.subject) === null && Object.getPrototypeOf(d.issuer) === null",
       "true"},
      {"JSON.stringify(d.subject)",
       "{\"C\":\"US\",\"ST\":\"Somewhere\",\"O\":\"Fesk Test\",\"OU\":[\"one\",\"two\"],"
       "\"1.2.3.4.5.6\":\"unknown type\",\"CN\":\"leaf.example.com\"}"},
      {"d.issuer.CN", "Fesk Test Intermediate"},
      {"d.subjectAltNames",
       "DNS:leaf.example.com, DNS:*.wild.example.com, DNS:\"a\\u002cb.example.com\", "
       "email:admin@example.com, URI:https://example.com/path, IP Address:192.0.2.1, "
       "IP Address:0:0:0:0:0:0:0:0, IP Address:2001:DB8:0:0:0:0:0:1, "
       "IP Address:<invalid length=5>, DirName:\"CN=Dir\\\\\\u002c Name\", "
       "Registered ID:1.2.3.4.5, othername:SmtpUTF8Mailbox:box@example.com, "
       "othername:XmppAddr:chat@example.com, othername:SRVName:_ldap.example.com, "
       "othername:UPN:user@example.com, othername:NAIRealm:realm.example.com, "
       "othername:<unsupported>"},
      {"d.authorityInfoAccess",
       "OCSP - URI:http://ocsp.example.com/\nCA Issuers - URI:http://ca.example.com/inter.pem"},
      {"d.modulus",
       "930D82813971FF74AED4361E0B63961DD1D0697914155A2F9AD8C336B931F2B109B5A7DF2B2C3DB579AB485C"
       "C584A7D3AB82DD95EBAD2DF8E676C79F60E35919780152B56989F5A5246116C6E0093516FB3022A53AA4967D"
       "AE9BB84C66F6DDDB62A5147800C7A4CE79F4C4A5C97E4739F0D314520E6B95733F97D081AEE3E2E74CEB8F79"
       "C31FF1733A97161710089514596F4895ABCDA79D18754C1C6FA09A52AB81958620DB69A37355351DBE3435A5"
       "D95A479F4A63D3D4D4165A07F34E02C5F1E04E4BD93863563639D44C2ACE10797C6D17319EDE65D31C8D443B"
       "6A193A9F57073A88483B1BAF7AC2316C1E944B99A04727B69A3D7850A490F1356EBBC2FD"},
      {"d.keyBits", "2048"},
      {"d.publicExponent", "0x10001"},
      // The SubjectPublicKeyInfo of a 2048-bit key.
      {"d.publicKey.length + ' ' + hex(d.publicKey.subarray(0, 4))", "294 30820122"},
      {"d.notBefore + '|' + d.notAfter", "Dec 16 15:37:26 2026 GMT|Nov 22 15:37:26 2126 GMT"},
      {"d.sha1Fingerprint", "74:C7:9D:94:5C:8A:37:A7:EC:FD:49:C1:5B:16:9A:83:18:FD:5A:76"},
      {"d.sha256Fingerprint",
       "8B:63:C8:C5:A9:F0:DD:4D:E2:E7:9B:AE:D1:86:9F:A6:94:D3:EA:81:94:6E:A0:B4:D1:D1:12:6D:D0:"
       "12:0E:4E"},
      {"d.sha512Fingerprint",
       "4B:46:0C:2F:2C:AB:9E:9E:03:AD:7D:C5:85:AD:95:72:E5:AB:44:46:EE:9E:D0:8B:4C:3B:BE:A2:90:"
       "69:10:1E:C1:6F:AE:BF:F3:75:A1:84:2B:B4:7D:09:75:DD:7E:35:96:C8:6A:A2:FC:47:73:4C:75:1A:"
       "BD:5E:D9:2E:8A:7B"},
      {"d.extKeyUsage.join()", "1.3.6.1.5.5.7.3.1,1.3.6.1.5.5.7.3.2,1.3.6.1.4.1.55555.7"},
      {"d.serialNumber", "0123456789ABCDEF01"},
      {"hex(d.der) === leafDer && Object.getPrototypeOf(d.der) === proto", "true"},
      // The single-field getters agree with the description.
      {"leaf.getSubjectAltNames() === d.subjectAltNames &&"
       "  leaf.getInfoAccess() === d.authorityInfoAccess &&"
       "  leaf.getValidFrom() === d.notBefore && leaf.getValidTo() === d.notAfter &&"
       "  leaf.getSha512Fingerprint() === d.sha512Fingerprint &&"
       "  leaf.getExtKeyUsage().join() === d.extKeyUsage.join()",
       "true"},
      {"leaf.getSubject()",
       "C=US\nST=Somewhere\nO=Fesk Test\nOU=one\nOU=two\n1.2.3.4.5.6=unknown type\n"
       "CN=leaf.example.com"},
  });
}

// An EC key is given as its bare point, unlike the RSA key above: 65 bytes are one format byte, 4
// for uncompressed, and two coordinates of 32 bytes each. Properties that don't apply are left out
// of the object, while the matching getters give undefined. The last row borrows the getters from
// ec and calls them on another certificate; String() is needed there because join() writes
// undefined as an empty text.
TEST_F(X509Test, KeyPropertiesFollowTheKeyType) {
  ExpectAll({
      {"Object.keys(ec.toDescriptionObject()).join()",
       "subject,issuer,subjectAltNames,keyBits,publicKey,curveShortName,curveNistName,notBefore,"
       "notAfter,sha1Fingerprint,sha256Fingerprint,sha512Fingerprint,serialNumber,der"},
      {"(({ keyBits, curveShortName, curveNistName, publicKey }) => [keyBits, curveShortName,"
       "  curveNistName, publicKey.length, publicKey[0]].join())(ec.toDescriptionObject())",
       "256,prime256v1,P-256,65,4"},
      // OpenSSL's printer gives up on this SRV name; ours says it is unsupported.
      {"ec.getSubjectAltNames()", "DNS:ec.example.com, othername:<unsupported>"},
      {"ec.getSha256Fingerprint()",
       "98:A5:4D:C5:14:36:A3:17:B7:93:14:D3:B6:05:0F:99:4B:BF:89:84:6C:6B:1A:65:98:AC:A6:AB:2F:"
       "2D:76:3A"},
      // No key properties, and no extension properties without extensions.
      {"['ed25519.pem', 'dsa.pem', 'rsapss.pem'].map((n) =>"
       "  Object.keys(parse(n).toDescriptionObject()).join()).join('|')",
       "subject,issuer,notBefore,notAfter,sha1Fingerprint,sha256Fingerprint,sha512Fingerprint,"
       "serialNumber,der|subject,issuer,notBefore,notAfter,sha1Fingerprint,sha256Fingerprint,"
       "sha512Fingerprint,serialNumber,der|subject,issuer,notBefore,notAfter,sha1Fingerprint,"
       "sha256Fingerprint,sha512Fingerprint,serialNumber,der"},
      {"['ed25519.pem', 'dsa.pem', 'rsapss.pem'].map((n) => parse(n).getSerialNumber()).join()",
       "08,09,0A"},
      {"parse('dsa.pem').getSha1Fingerprint()",
       "2B:D1:60:12:8D:AC:09:F3:B2:FF:A6:2D:8D:FF:3B:5D:2F:E5:97:16"},
      {"[ec.getSubjectAltNames, ec.getInfoAccess, ec.getExtKeyUsage].map((f) =>"
       "  String(f.call(parse('ed25519.pem')))).join()",
       "undefined,undefined,undefined"},
  });
}

TEST_F(X509Test, AltNameValuesAreQuotedByMode) {
  struct Case {
    // A std::string rather than a C string, so that a value can hold a zero byte. Such cases give
    // their length: "nul\0x" is 5 bytes.
    std::string value;
    bool utf8;
    // Printed before the value with a colon, and inside the quotes if the value needs them. Null
    // means no label.
    const char* label;
    const char* printed;
  };
  // An apostrophe brings on the quotes without being escaped itself, whereas a quote, a backslash,
  // a comma and control bytes are also escaped. UTF-8 mode relaxes this for non-ASCII bytes alone:
  // the zero byte and the comma are still escaped in it.
  const Case cases[] = {
      {"plain.example", false, nullptr, "plain.example"},
      {"a,b", false, nullptr, "\"a\\u002cb\""},
      {"say \"hi\"", false, nullptr, "\"say \\\"hi\\\"\""},
      {"back\\slash", false, nullptr, "\"back\\\\slash\""},
      {"it's", false, nullptr, "\"it's\""},
      {std::string("tab\there\x7f", 9), false, nullptr, "\"tab\\u0009here\\u007f\""},
      {std::string("nul\0x", 5), true, nullptr, "\"nul\\u0000x\""},
      {"caf\xc3\xa9", false, nullptr, "\"caf\\u00c3\\u00a9\""},
      {"caf\xc3\xa9", true, nullptr, "caf\xc3\xa9"},
      {"caf\xc3\xa9,", true, nullptr, "\"caf\xc3\xa9\\u002c\""},
      {"user@example.com", true, "UPN", "UPN:user@example.com"},
      {"a,b", true, "UPN", "\"UPN:a\\u002cb\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed([&](BIO* bio) {
                PrintAltNameValue(bio, reinterpret_cast<const uint8_t*>(c.value.data()),
                                  c.value.size(), c.utf8, c.label);
              }),
              c.printed)
        << c.value;
  }
}

// A match returns text rather than true, and no match returns undefined. For a host that text is
// the name in the certificate, so LEAF.example.com gives leaf.example.com; for an address it is
// the spelling the caller passed, so 2001:db8::1 stays short although the description prints it in
// full. A wildcard stands for one label, hence a.b.wild.example.com fails. A name with a zero byte
// in it throws instead of counting as a mismatch, and so does a malformed address. The last row
// pins the flags to OpenSSL's bit values.
TEST_F(X509Test, HostEmailAndAddressChecks) {
  ExpectAll({
      {"leaf.checkHost('leaf.example.com', 0)", "leaf.example.com"},
      {"leaf.checkHost('LEAF.example.com', 0)", "leaf.example.com"},
      // A wildcard match reports the certificate's own name.
      {"leaf.checkHost('x.wild.example.com', 0)", "*.wild.example.com"},
      {"leaf.checkHost('x.wild.example.com', cb.X509_CHECK_FLAG_NO_WILDCARDS)", "undefined"},
      {"leaf.checkHost('a.b.wild.example.com', 0)", "undefined"},
      {"leaf.checkHost('other.example.com', 0)", "undefined"},
      {"codeOf(() => leaf.checkHost('leaf.example.com\\0.evil', 0))", "ERR_INVALID_ARG_VALUE"},
      {"leaf.checkEmail('admin@example.com', 0)", "admin@example.com"},
      {"leaf.checkEmail('other@example.com', 0)", "undefined"},
      {"codeOf(() => leaf.checkEmail('admin\\0@example.com', 0))", "ERR_INVALID_ARG_VALUE"},
      {"leaf.checkIp('192.0.2.1', 0)", "192.0.2.1"},
      {"leaf.checkIp('2001:db8::1', 0)", "2001:db8::1"},
      {"leaf.checkIp('::', 0)", "::"},
      {"leaf.checkIp('192.0.2.2', 0)", "undefined"},
      {"codeOf(() => leaf.checkIp('not an address', 0))", "ERR_INVALID_ARG_VALUE"},
      {"codeOf(() => leaf.checkHost(7, 0))", "ERR_INVALID_ARG_TYPE"},
      {"codeOf(() => leaf.checkHost('a', -1))", "ERR_INVALID_ARG_TYPE"},
      {"[cb.X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT, cb.X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,"
       "  cb.X509_CHECK_FLAG_NO_WILDCARDS, cb.X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,"
       "  cb.X509_CHECK_FLAG_MULTI_LABEL_WILDCARDS, cb.X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS]"
       "  .join()",
       "1,32,2,4,8,16"},
  });
}

// In checkIssued the argument is the supposed issuer, so leaf with inter is true and the reverse
// is false. A key of the right kind that doesn't fit gives false, while the wrong kind, such as a
// public key for checkPrivateKey, throws.
TEST_F(X509Test, IssuerKeyAndSignatureChecks) {
  ExpectAll({
      {"leaf.checkIssued(inter)", "true"},
      {"inter.checkIssued(leaf)", "false"},
      {"inter.checkIssued(parse('ca.pem'))", "true"},
      {"leaf.isCa() + ' ' + inter.isCa()", "false true"},
      {"leaf.checkPrivateKey(privateKey('leaf.key'))", "true"},
      {"leaf.checkPrivateKey(privateKey('inter.key'))", "false"},
      {"leaf.verifySignature(inter.getPublicKey())", "true"},
      {"leaf.verifySignature(leaf.getPublicKey())", "false"},
      {"codeOf(() => leaf.checkPrivateKey(leaf.getPublicKey()))", "ERR_INVALID_ARG_TYPE"},
      {"codeOf(() => leaf.verifySignature(privateKey('leaf.key')))", "ERR_INVALID_ARG_TYPE"},
      {"codeOf(() => leaf.checkIssued({}))", "ERR_INVALID_ARG_TYPE"},
      {"leaf.getPublicKey().asymmetricKeyType()", "rsa"},
      {"ec.getPublicKey().asymmetricKeyType()", "ec"},
      // A key OpenSSL cannot decode gives a coded error, not a key-less handle.
      {"codeOf(() => parse('unknown_key.pem').getPublicKey())", "ERR_OSSL_EVP_DECODE_ERROR"},
      {"Object.keys(parse('unknown_key.pem').toDescriptionObject()).includes('publicKey')",
       "false"},
      // PEM and DER out and back.
      {"leaf.toPem() === fx['leaf.pem']", "true"},
      {"hex(leaf.toDer()) === leafDer", "true"},
      {"cb.parseCertificate(leaf.toDer()).getSha256Fingerprint() ==="
       "  leaf.getSha256Fingerprint()",
       "true"},
      {"cb.parseCertificate(bytes(ec.toPem())).toPem() === ec.toPem()", "true"},
  });
  // A key mismatch or a failed signature can queue errors in OpenSSL even though the method merely
  // answers false, so the rows above would show here if a method left them behind.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Certificates are outside data: every prefix and many corruptions of a
// real one either fail to parse with an error or answer every method.
TEST_F(X509Test, GarbledCertificatesNeverReachAnAssertion) {
  // The method list is read from the prototype, so a new getter without parameters is covered as
  // soon as it exists; the four names in the array are added whatever their parameter count. A
  // refused input has to throw something with a text message. After a successful parse, a method
  // may throw only an error whose code starts with ERR_. Anything else is thrown again and ends
  // the loop below before it can return 'done'.
  RunChecked(
      "var methods = Object.getOwnPropertyNames(Object.getPrototypeOf(leaf))"
      "  .filter((m) => m !== 'constructor' && leaf[m].length === 0 && m.startsWith('get') ||"
      "    ['toPem', 'toDer', 'isCa', 'toDescriptionObject'].includes(m));"
      "var der = big(leafDer), parsed = 0, refused = 0;"
      "var probe = (input) => { let cert; try { cert = cb.parseCertificate(input); }"
      "  catch (e) { if (typeof e.message !== 'string') throw e; refused++; return; }"
      "  parsed++;"
      "  const calls = methods.map((m) => () => cert[m]()).concat(["
      "    () => cert.checkHost('leaf.example.com', 0), () => cert.checkIp('192.0.2.1', 0),"
      "    () => cert.checkEmail('a@b', 0), () => cert.checkIssued(inter)]);"
      "  for (const call of calls) { try { call(); } catch (e) {"
      "    if (!/^ERR_/.test(e.code)) throw e; } } };");
  // Tries prefixes in steps of 13 bytes, starting with the empty one, then changes every fifth
  // byte to 0x00, to 0xff and to itself with the lowest bit flipped, so 0x30 becomes 0x00, 0xff
  // and 0x31. Each change is made in a fresh copy, so changes don't add up.
  EXPECT_EQ(Eval("(() => {"
      "for (let n = 0; n < der.length; n += 13) probe(der.subarray(0, n));"
      "for (let i = 0; i < der.length; i += 5) {"
      "  for (const value of [0x00, 0xff, der[i] ^ 0x01]) {"
      "    const copy = der.slice(); copy[i] = value; probe(copy); } }"
      "return 'done'; })()"), "done");
  // Both counts must be above zero: if each input were refused, no method would have been called,
  // and the test would pass without checking them.
  EXPECT_GT(Number("parsed"), 0);
  EXPECT_GT(Number("refused"), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(X509Test, ClonesShareOneRecordFreedAfterBoth) {
  // Watches the record without keeping it alive, which is how the end of the test can tell that it
  // was freed.
  std::weak_ptr<CertificateRecord> record;
  std::unique_ptr<TransferData> data;
  {
    // Ends the local references made in this block before the collections below. Otherwise they
    // would keep the handles reachable and the record could never expire.
    engine::HandleScope scope(isolate());
    auto* handle =
        BindingObject::Unwrap<CertificateHandle>(RunChecked("leaf").As<engine::Object>());
    ASSERT_NE(handle, nullptr);
    record = handle->record();
    data = handle->CloneForMessage();
    // Borrowed from data, so it is usable only until data is reset.
    auto* transfer = static_cast<CertificateTransferData*>(data.get());
    StrongRef received = transfer->Deserialize(env(), context());
    ASSERT_TRUE(received);
    // Compares the shared pointers themselves: the new handle must hold the same record, not an
    // equal copy.
    EXPECT_EQ(received.get_as<CertificateHandle>()->record(), handle->record());
    // The global keeps the new handle alive once the strong reference ends with this block.
    SetGlobal("received", received.get()->object());
    EXPECT_EQ(Eval("received !== leaf &&"
                   "  received.getSha256Fingerprint() === leaf.getSha256Fingerprint()"),
              "true");

    // A context other than the environment's own. Deserializing into it must return nothing and
    // leave an exception, which the TryCatch holds so that script can read its code.
    engine::Local<engine::Context> other = engine::Context::New(isolate());
    engine::TryCatch try_catch(isolate());
    EXPECT_FALSE(transfer->Deserialize(env(), other));
    ASSERT_TRUE(try_catch.HasCaught());
    SetGlobal("error", try_catch.Exception());
    EXPECT_EQ(Eval("error.code"), "ERR_TRANSFER_CONTEXT_MISMATCH");
  }
  // Dropped before the collections, so that from here on only the two script handles can hold the
  // record.
  data.reset();
  // SetUp declared leaf with var, so assigning undefined removes the script's reference to the
  // first handle.
  RunChecked("leaf = undefined;");
  FullGC();
  EXPECT_FALSE(record.expired()) << "the received handle still shares it";
  RunChecked("received = undefined;");
  FullGC();
  EXPECT_TRUE(record.expired());
}

}  // namespace
}  // namespace fesk
