// The support layer of the crypto code: OpenSSL errors turned into script
// errors (capture order, decoration, thrown errors), byte blocks, the
// password callback and JWK numbers.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <cstring>

#include "crypto/byte_block.h"
#include "crypto/crypto_errors.h"
#include "crypto/crypto_test.h"
#include "crypto/crypto_util.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"

namespace fesk {
namespace {

class CryptoSupportTest : public CryptoTest {
 protected:
  void Put(int library, int reason) { ERR_put_error(library, 0, reason, __FILE__, __LINE__); }
};

TEST_F(CryptoSupportTest, ExceptionsCarryTheOldestErrorAndTheRestNewestFirst) {
  Put(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  Put(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  Put(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  CryptoErrorList errors;
  errors.Capture();
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(errors.texts().size(), 3u);
  SetGlobal("e", errors.ToException(isolate()).ToLocalChecked());
  ExpectAll({
      {"e.message", "error:03000064:digital envelope routines::bad decrypt"},
      {"e.opensslErrorStack.join(' / ')",
       "error:0480006C:PEM routines::no start line / "
       "error:01800076:bignum routines::bits too small"},
  });
  // With a message of its own, every text goes to the stack.
  SetGlobal("m", errors.ToException(isolate(), Str("own")).ToLocalChecked());
  EXPECT_EQ(Eval("[m.message, m.opensslErrorStack.length].join()"), "own,3");

  CryptoErrorList one;
  Put(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  one.Capture();
  SetGlobal("o", one.ToException(isolate()).ToLocalChecked());
  EXPECT_EQ(Eval("'opensslErrorStack' in o"), "false");
  CryptoErrorList none;
  SetGlobal("n", none.ToException(isolate()).ToLocalChecked());
  EXPECT_EQ(Eval("n.message"), "OpenSSL reported no error");
}

TEST_F(CryptoSupportTest, DecorationNamesLibraryReasonAndCode) {
  // The SSL library's texts load with the first TLS context, and this
  // OpenSSL has no texts for system codes: both are loaded here.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  static const ERR_STRING_DATA kSystemTexts[] = {{ERR_PACK(ERR_LIB_SYS, 0, 2), "no such file"},
                                                 {0, nullptr}};
  ERR_load_strings_const(kSystemTexts);
  // [error code, library|reason|code as decorated]
  const struct {
    unsigned long code;
    const char* shown;
  } cases[] = {
      {ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT),
       "digital envelope routines|bad decrypt|ERR_OSSL_EVP_BAD_DECRYPT"},
      // The SSL library's codes have no prefix.
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER),
       "SSL routines|wrong version number|ERR_SSL_WRONG_VERSION_NUMBER"},
      // A system library code with a reason text gets the SYS tag; a
      // system error (bit 31 set) has no reason text, so no code.
      {ERR_PACK(ERR_LIB_SYS, 0, 2), "system library|no such file|ERR_OSSL_SYS_NO_SUCH_FILE"},
      {ERR_SYSTEM_FLAG | 2, "system library|-|-"},
      // A library without a tag: no tag in the code.
      {ERR_PACK(ERR_LIB_PROV, 0, 100), "Provider routines|bad decrypt|ERR_OSSL_BAD_DECRYPT"},
      // No reason text: no reason, no code.
      {ERR_PACK(ERR_LIB_EVP, 0, 4095), "digital envelope routines|-|-"},
  };
  for (const auto& c : cases) {
    engine::Local<engine::Object> error = engine::Object::New(isolate());
    ASSERT_TRUE(DecorateCryptoError(isolate(), error, c.code).FromJust());
    SetGlobal("d", error);
    EXPECT_EQ(Eval("[d.library, d.reason, d.code].map(show).join('|')"), c.shown) << c.code;
  }
  engine::Local<engine::Object> plain = engine::Object::New(isolate());
  ASSERT_TRUE(DecorateCryptoError(isolate(), plain, 0).FromJust());
  SetGlobal("p", plain);
  EXPECT_EQ(Eval("Object.keys(p).length"), "0");
}

TEST_F(CryptoSupportTest, ThrownErrorsTakeTheMessageOrOpenSslsText) {
  auto thrown = [&](unsigned long code, const char* message) {
    engine::TryCatch try_catch(isolate());
    ThrowCryptoError(isolate(), code, message);
    EXPECT_TRUE(try_catch.HasCaught());
    SetGlobal("t", try_catch.Exception());
    return Eval("[t.message, t.code, t.opensslErrorStack].map(show).join('|')");
  };
  EXPECT_EQ(thrown(0, "plain"), "plain|-|-");
  EXPECT_EQ(thrown(0, nullptr), "error:00000000:lib(0)::reason(0)|-|-");
  Put(ERR_LIB_BN, BN_R_BITS_TOO_SMALL);
  EXPECT_EQ(thrown(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT), nullptr),
            "error:03000064:digital envelope routines::bad decrypt|ERR_OSSL_EVP_BAD_DECRYPT|"
            "error:01800076:bignum routines::bits too small");
}

TEST_F(CryptoSupportTest, ByteBlocksOwnBorrowAndHandOver) {
  // Zero bytes: a non-null pointer for OpenSSL, and no owned copy.
  engine::Local<engine::Value> empty = RunChecked("new Uint8Array(0)");
  BufferSourceContents contents(isolate(), empty);
  EXPECT_NE(contents.data(), nullptr);
  EXPECT_EQ(contents.size(), 0u);
  EXPECT_TRUE(ByteBlock::FromBufferSource(isolate(), empty, true).empty());

  ByteBlock copy = ByteBlock::FromBufferSource(isolate(), RunChecked("B([1, 2, 3])"), true);
  ASSERT_TRUE(copy.owned());
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.data()[3], 0);  // one zero byte after the bytes

  EXPECT_TRUE(ByteBlock::FromUtf8(isolate(), Str(""), false).empty());
  ByteBlock terminated = ByteBlock::FromUtf8(isolate(), Str(""), true);
  ASSERT_EQ(terminated.size(), 1u);
  EXPECT_EQ(terminated.data()[0], 0);
  ByteBlock text = ByteBlock::FromUtf8(isolate(), Str("h\u00e9"), false);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.size()), "h\xc3\xa9");

  ByteBlock none = ByteBlock::FromEncodedString(isolate(), Str(""), ByteEncoding::kHex);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.data(), nullptr);
  ByteBlock decoded = ByteBlock::FromEncodedString(isolate(), Str("AQID"), ByteEncoding::kBase64);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.data()[2], 3);

  // Moves: into itself keeps the bytes; elsewhere leaves no owner behind.
  ByteBlock& alias = copy;
  copy = std::move(alias);
  EXPECT_TRUE(copy.owned());
  ByteBlock moved(std::move(copy));
  EXPECT_TRUE(moved.owned());
  EXPECT_FALSE(copy.owned());  // NOLINT(bugprone-use-after-move)

  SetGlobal("ab", moved.ToArrayBuffer(isolate()).ToLocalChecked());
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(Eval("hex(ab)"), "010203");

  // A memory BIO's contents, the BIO left as it was.
  BioPtr bio(BIO_new(BIO_s_mem()));
  BIO_puts(bio.get(), "pem text");
  ByteBlock from_bio = ByteBlock::FromMemoryBio(bio.get());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(from_bio.data()), from_bio.size()),
            "pem text");
  EXPECT_EQ(BIO_pending(bio.get()), 8);
}

TEST_F(CryptoSupportTest, PassphrasesFitOrAreRefused) {
  ByteBlock passphrase = ByteBlock::Foreign("secret", 6);
  const ByteBlock* user = &passphrase;
  char buffer[8] = {};
  EXPECT_EQ(ProvidePassphrase(buffer, 6, 0, &user), 6);
  EXPECT_EQ(memcmp(buffer, "secret", 6), 0);
  EXPECT_EQ(ProvidePassphrase(buffer, 5, 0, &user), -1);
  // A negative size is no room at all.
  EXPECT_EQ(ProvidePassphrase(buffer, -1, 0, &user), -1);
  const ByteBlock* nobody = nullptr;
  EXPECT_EQ(ProvidePassphrase(buffer, 8, 0, &nobody), -1);
}

TEST_F(CryptoSupportTest, JwkNumbersAreBase64UrlOfTheirBytes) {
  BignumPtr zero(BN_new());
  BN_zero(zero.get());
  BignumPtr number(BN_new());
  BN_set_word(number.get(), 0x10001);
  engine::Local<engine::Object> jwk = engine::Object::New(isolate());
  ASSERT_TRUE(SetJwkBigNumField(isolate(), jwk, "z", zero.get(), 0).FromJust());
  ASSERT_TRUE(SetJwkBigNumField(isolate(), jwk, "e", number.get(), 0).FromJust());
  ASSERT_TRUE(SetJwkBigNumField(isolate(), jwk, "p", number.get(), 5).FromJust());
  SetGlobal("jwk", jwk);
  EXPECT_EQ(Eval("[jwk.z, jwk.e, jwk.p].join('|')"), "|AQAB|AAABAAE");
}

}  // namespace
}  // namespace fesk

namespace fesk {
namespace {

// Loading a provider by hand before the generator exists keeps OpenSSL
// from loading its default provider, so no generator can be made: seeding
// must then fail and say so (not spin, and not count unfilled bytes as
// random). Run in a fresh process, where the generator does not exist yet.
TEST(EntropyDeathTest, ASeedingFailureIsReportedNotRetriedForever) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        OSSL_PROVIDER_load(nullptr, "no-such-provider");
        ERR_clear_error();
        unsigned char bytes[8];
        const bool filled = FillRandomBytes(bytes, sizeof(bytes));
        _exit(!filled && ERR_peek_error() != 0 ? 3 : 1);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace fesk
