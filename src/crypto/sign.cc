// Digital signatures for the crypto binding: the incremental Signer and
// Verifier classes (init with a digest name, fed any number of times, then
// one sign or verify with a key) and the one-shot SignJob, which signs or
// verifies one buffer with RSA (PKCS #1 v1.5 or PSS), DSA, ECDSA or, in the
// job only, Ed25519 and Ed448.
//
// Easy to get wrong: sign and verify take the digest context out of the
// object whatever happens, so a second call without a new init reports the
// not-initialised error. A DSA or ECDSA signature asked for in IEEE P1363
// form that cannot be converted is an error, never the DER bytes passed off
// as P1363. The classes' verify answers false for every failure after the
// digest was finished, but throws for a P1363 signature of the wrong
// length. The job's work runs on a pool thread and touches no script
// value.
#include "crypto/sign.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <optional>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/key_io.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"

namespace fesk {

namespace sign_messages {
inline constexpr char kDigestInitFailed[] = "The digest could not be initialised";
inline constexpr char kDigestUpdateFailed[] = "The digest could not be updated";
inline constexpr char kPrivateKeyFailed[] = "The private-key operation failed";
inline constexpr char kPublicKeyFailed[] = "The public-key operation failed";
inline constexpr char kNotInitialised[] = "Not initialised";
inline constexpr char kMalformedSignature[] = "Malformed signature";
inline constexpr char kInvalidEncoding[] = "The signature encoding must be 0 (DER) or 1 (P1363)";
}  // namespace sign_messages

// Gives the width in bytes of one half, r or s, of a P1363 signature. The answer is -1 for a key
// whose signatures are not such a pair, or whose DSA or EC data cannot be had; callers take it to
// mean that no conversion applies.
int GetBytesOfRs(const EVP_PKEY* key) {
  int bits;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_DSA: {
      const DSA* dsa = EVP_PKEY_get0_DSA(key);
      if (dsa == nullptr) return -1;
      // r and s are smaller than q, so q's size bounds both and the size of p plays no part. For
      // EC below, the group order has the same role.
      bits = BN_num_bits(DSA_get0_q(dsa));
      break;
    }
    case EVP_PKEY_EC: {
      const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
      if (ec == nullptr) return -1;
      bits = EC_GROUP_order_bits(EC_KEY_get0_group(ec));
      break;
    }
    default:
      return -1;
  }
  // Rounds up to whole bytes: a 256-bit order gives 263 / 8 = 32, and the 521 bits of P-521 give
  // 528 / 8 = 66, where plain division would give 65 and leave no room for the top bit.
  return (bits + 7) / 8;
}

// Takes r and s as two big-endian halves of equal width and gives the DER form that OpenSSL
// verifies. An empty block means failure, or an empty input under a key without r and s. A
// non-empty result has its own allocation, independent of the caller's buffer.
ByteBlock ConvertSignatureToDer(const EVP_PKEY* key, const uint8_t* signature, size_t size) {
  const int n = GetBytesOfRs(key);
  if (n == -1) {
    if (size == 0) return ByteBlock();
    void* copy = OPENSSL_malloc(size);
    CHECK_NOT_NULL(copy);
    memcpy(copy, signature, size);
    return ByteBlock::Allocated(copy, size);
  }
  // P1363 has a fixed length for each key, 64 bytes for P-256 and 132 for P-521, so any other size
  // is malformed. The check also keeps both BN_bin2bn reads inside the buffer.
  if (size != 2 * static_cast<size_t>(n)) return ByteBlock();
  // ECDSA_SIG serves DSA keys too, because both schemes encode a signature as the same DER
  // sequence of two integers.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  CHECK_NOT_NULL(sig);
  BIGNUM* r = BN_bin2bn(signature, n, nullptr);
  BIGNUM* s = BN_bin2bn(signature + n, n, nullptr);
  CHECK(r != nullptr && s != nullptr);
  // sig owns r and s after this call, so ECDSA_SIG_free below releases all three and neither
  // number is freed separately.
  CHECK_EQ(ECDSA_SIG_set0(sig, r, s), 1);
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (length <= 0) return ByteBlock();
  CHECK_NOT_NULL(der);
  return ByteBlock::Allocated(der, static_cast<size_t>(length));
}

// The reverse of ConvertSignatureToDer: writes r and then s to out, which must have room for 2 * n
// bytes. After false, out may be half written and must be discarded.
bool ExtractP1363(const uint8_t* der, size_t der_size, uint8_t* out, size_t n) {
  const unsigned char* cursor = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_size));
  if (sig == nullptr) return false;
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  // BN_bn2binpad pads with leading zeros to exactly n bytes, which keeps the halves at fixed
  // places: an r of 31 bytes under P-256 gets one zero byte in front, and s still starts at out +
  // 32. A number too large for n bytes gives -1 and so false.
  const bool ok = BN_bn2binpad(r, out, static_cast<int>(n)) > 0 &&
                  BN_bn2binpad(s, out + n, static_cast<int>(n)) > 0;
  ECDSA_SIG_free(sig);
  return ok;
}

// Only these exact pairs of p and q sizes pass; 3072 with 224, for example, is refused although
// each size occurs in the list.
bool FipsAllowsDsaSize(int p_bits, int q_bits) {
  return (p_bits == 1024 && q_bits == 160) || (p_bits == 2048 && q_bits == 224) ||
         (p_bits == 2048 && q_bits == 256) || (p_bits == 3072 && q_bits == 256);
}

bool FipsAllowsSigningKey(const EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_DSA) return true;
  const DSA* dsa = EVP_PKEY_get0_DSA(key);
  if (dsa == nullptr) return false;
  return FipsAllowsDsaSize(BN_num_bits(DSA_get0_p(dsa)), BN_num_bits(DSA_get0_q(dsa)));
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr uint32_t kSignModeSign = 0;
constexpr uint32_t kSignModeVerify = 1;
constexpr int32_t kEncodingDer = 0;
constexpr int32_t kEncodingP1363 = 1;

// The two spellings of OpenSSL 1.0's DSA digest, which was SHA-1.
constexpr char kLegacyDigests[2][5] = {"dss1", "DSS1"};
constexpr char kLegacyReplacement[] = "sha1";

// The helpers return these codes instead of throwing, which lets Compute use them on a thread
// where no script value may be touched. ThrowSignError turns them into exceptions for the classes,
// and DoWork turns them into stored errors for the job.
enum class SignError {
  kOk = 0,
  kUnknownDigest = 1,
  kInitFailed = 2,
  kNotInitialised = 3,
  kUpdateFailed = 4,
  kPrivateKeyFailed = 5,
  kPublicKeyFailed = 6,
  kMalformedSignature = 7,
};

using MdContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyContextPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Empties the thread's OpenSSL error queue when the scope ends, so that
// no stale entry reaches a later, unrelated call.
struct ClearErrorsOnReturn {
  ~ClearErrorsOnReturn() { ERR_clear_error(); }
};

bool IsRsaKey(const EVP_PKEY* key) {
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA2 || id == EVP_PKEY_RSA_PSS;
}

bool HasRs(const EVP_PKEY* key) {
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_DSA || id == EVP_PKEY_EC;
}

// A key of type RSA-PSS cannot sign with PKCS #1 v1.5 padding, so it has to default to PSS. Keys
// that are not RSA get a value as well, which ApplyRsaOptions then ignores.
int DefaultPadding(const EVP_PKEY* key) {
  return EVP_PKEY_get_id(key) == EVP_PKEY_RSA_PSS ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
}

bool ApplyRsaOptions(const EVP_PKEY* key, EVP_PKEY_CTX* context, int padding,
                     std::optional<int> salt_length) {
  if (!IsRsaKey(key)) return true;
  if (EVP_PKEY_CTX_set_rsa_padding(context, padding) <= 0) return false;
  // A salt length has a meaning only under PSS and is passed over in silence with another padding.
  // Without one, OpenSSL's default stays in force. The padding is set first because OpenSSL
  // accepts a salt length only on a context already in PSS mode.
  if (padding == RSA_PKCS1_PSS_PADDING && salt_length &&
      EVP_PKEY_CTX_set_rsa_pss_saltlen(context, *salt_length) <= 0) {
    return false;
  }
  return true;
}

void ThrowSignError(engine::Isolate* isolate, SignError error, const char* digest = "") {
  const char* message = nullptr;
  switch (error) {
    case SignError::kOk:
      return;
    case SignError::kUnknownDigest:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest,
                                             digest_messages::kInvalidDigest, digest));
      return;
    case SignError::kNotInitialised:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidState, "%s",
                                             sign_messages::kNotInitialised));
      return;
    case SignError::kMalformedSignature:
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed, "%s",
                                             sign_messages::kMalformedSignature));
      return;
    case SignError::kInitFailed:
      message = sign_messages::kDigestInitFailed;
      break;
    case SignError::kUpdateFailed:
      message = sign_messages::kDigestUpdateFailed;
      break;
    case SignError::kPrivateKeyFailed:
      message = sign_messages::kPrivateKeyFailed;
      break;
    case SignError::kPublicKeyFailed:
      message = sign_messages::kPublicKeyFailed;
      break;
  }
  CHECK_NOT_NULL(message);
  // The oldest entry in the queue is the first failure OpenSSL recorded, and it says more than the
  // fallback text. Only the four operation errors get this far; the other cases have returned with
  // their own message.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    ThrowCryptoError(isolate, code);
    return;
  }
  isolate->ThrowException(
      MakeCodedError(isolate, ErrorCode::kCryptoOperationFailed, "%s", message));
}

// The optional padding and salt length arguments of sign and verify.
struct RsaArgs {
  // ReadRsaArgs fills this from DefaultPadding when the script passes undefined. The salt length
  // stays optional instead, so that 0, a valid length, differs from none given.
  int padding;
  std::optional<int> salt_length;
  int32_t encoding;
};

// False with ERR_INVALID_ARG_TYPE pending for an argument of the wrong type.
[[nodiscard]] bool ReadRsaArgs(const Info& info, int index, const EVP_PKEY* key, RsaArgs* args) {
  *args = RsaArgs{DefaultPadding(key), std::nullopt, kEncodingDer};
  if (!info[index]->IsUndefined()) {
    CHECK_ARG(info, index, IsInt32, false);
    args->padding = info[index].As<engine::Int32>()->Value();
  }
  if (!info[index + 1]->IsUndefined()) {
    CHECK_ARG(info, index + 1, IsInt32, false);
    args->salt_length = info[index + 1].As<engine::Int32>()->Value();
  }
  CHECK_ARG(info, index + 2, IsInt32, false);
  args->encoding = info[index + 2].As<engine::Int32>()->Value();
  return true;
}

// One class backs both script classes, and the method tables decide whether an object has sign or
// verify. context_ holds the current round: InitDigest creates it, UpdateBytes feeds it, and
// SignFinal or Verify moves it out and finishes it.
class SignBase : public BindingObject {
 public:
  SignBase(Environment* env, engine::Local<engine::Object> object) : BindingObject(env, object) {
    // The digest context and the provider's state behind it.
    AddNativeMemory(256);
    MakeWeak();
  }
  ~SignBase() override { EVP_MD_CTX_free(context_); }

  static void New(const Info& info) {
    new SignBase(GetCallerEnvironment(info), info.This());
  }

  // (digest name)
  static void Init(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    SignBase* self = Unwrap<SignBase>(info.Holder());
    if (self == nullptr) return;
    Utf8Text name(isolate, info[0]);
    // The message quotes the name the script gave, not the replacement that InitDigest may look up
    // for it. With kOk nothing is thrown.
    ThrowSignError(isolate, self->InitDigest(name.out()), name.out());
  }

  static void Update(const Info& info) { DecodeUpdateInput<SignBase>(info, UpdateBytes); }

  static void UpdateBytes(SignBase* self, const Info& info, const char* data, size_t size) {
    engine::Isolate* isolate = info.GetIsolate();
    if (!CheckInputSize(isolate, size, digest_messages::kUpdateTooLarge)) return;
    SignError error = SignError::kOk;
    if (self->context_ == nullptr) {
      error = SignError::kNotInitialised;
    } else if (EVP_DigestUpdate(self->context_, data, size) != 1) {
      error = SignError::kUpdateFailed;
    }
    ThrowSignError(isolate, error);
  }

  // (key arguments, padding, salt length, encoding)
  static void Sign(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    SignBase* self = Unwrap<SignBase>(info.Holder());
    if (self == nullptr) return;
    // Declared before the key is read, so its destructor runs after any ThrowSignError below has
    // consulted the queue, and entries left by a failed key parse are dropped too.
    ClearErrorsOnReturn clear;
    int index = 0;
    KeyRecord key = GetPrivateKeyFromArgs(info, &index, true);
    if (!key.HasKey()) return;
    RsaArgs args;
    if (!ReadRsaArgs(info, index, key.get(), &args)) return;
    ByteBlock signature;
    const SignError error = self->SignFinal(key.get(), args, &signature);
    if (error != SignError::kOk) {
      ThrowSignError(isolate, error);
      return;
    }
    engine::Local<engine::Uint8Array> buffer;
    if (signature.ToBuffer(env).ToLocal(&buffer)) info.GetReturnValue().Set(buffer);
  }

  // (key arguments, signature, padding, salt length, encoding)
  static void Verify(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    SignBase* self = Unwrap<SignBase>(info.Holder());
    if (self == nullptr) return;
    ClearErrorsOnReturn clear;
    int index = 0;
    KeyRecord key = GetPublicOrPrivateKeyFromArgs(info, &index);
    if (!key.HasKey()) return;
    CHECK_ARG_IF(info, index, BufferSourceContents::IsBufferSource(info[index]), "BufferSource");
    ByteBlock signature = ByteBlock::FromBufferSource(isolate, info[index], false);
    if (!CheckInputSize(isolate, signature.size(), digest_messages::kSignatureTooLarge)) return;
    RsaArgs args;
    if (!ReadRsaArgs(info, index + 1, key.get(), &args)) return;
    if (args.encoding == kEncodingP1363 && GetBytesOfRs(key.get()) != -1) {
      signature = ConvertSignatureToDer(key.get(), signature.data(), signature.size());
      if (signature.empty()) {
        ThrowSignError(isolate, SignError::kMalformedSignature);
        return;
      }
    }
    if (self->context_ == nullptr) {
      ThrowSignError(isolate, SignError::kNotInitialised);
      return;
    }
    // The context moves to a local owner and the field is cleared at once. Each return below then
    // frees it exactly once, and the object is ready for a new init.
    MdContextPtr context(self->context_);
    self->context_ = nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) {
      ThrowSignError(isolate, SignError::kPublicKeyFailed);
      return;
    }
    // The message is already hashed, so EVP_PKEY_verify gets the finished digest and must be told
    // separately which algorithm made it; PKCS #1 v1.5, for one, puts the algorithm's identifier
    // into the padded block. context can still name its digest after the final call, as it lives
    // until the function returns.
    PkeyContextPtr key_context(EVP_PKEY_CTX_new(key.get(), nullptr));
    // EVP_PKEY_verify gives 1 for a valid signature, 0 for a wrong one and may go negative for
    // other errors, hence the comparison with 1 instead of a truth test.
    const bool valid =
        key_context != nullptr && EVP_PKEY_verify_init(key_context.get()) > 0 &&
        ApplyRsaOptions(key.get(), key_context.get(), args.padding, args.salt_length) &&
        EVP_PKEY_CTX_set_signature_md(key_context.get(), EVP_MD_CTX_get0_md(context.get())) > 0 &&
        EVP_PKEY_verify(key_context.get(), signature.data(), signature.size(), digest,
                        digest_size) == 1;
    info.GetReturnValue().Set(valid);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (context_ != nullptr) graph->AddVertex("context", 48, "context");
  }
  const char* MemoryInfoName() const override { return "SignBase"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SignError InitDigest(const char* name) {
    // init while a round is open is not something the module ever does.
    CHECK_NULL(context_);
    for (const char* legacy : kLegacyDigests) {
      if (strcmp(name, legacy) == 0) name = kLegacyReplacement;
    }
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (md == nullptr) return SignError::kUnknownDigest;
    context_ = EVP_MD_CTX_new();
    // The field must go back to null after the free: UpdateBytes and SignFinal take a non-null
    // context_ for an initialised one, and the destructor would free it a second time.
    if (context_ == nullptr || EVP_DigestInit_ex(context_, md, nullptr) != 1) {
      EVP_MD_CTX_free(context_);
      context_ = nullptr;
      return SignError::kInitFailed;
    }
    return SignError::kOk;
  }

  // Finishes the digest and signs it into an allocation of the key's
  // largest signature size, shrunk to the real size before the engine
  // gets it (the engine cannot shrink a buffer it owns).
  SignError SignFinal(EVP_PKEY* key, const RsaArgs& args, ByteBlock* out) {
    if (context_ == nullptr) return SignError::kNotInitialised;
    // From here the round is over whatever follows: even a key refused by the FIPS check uses the
    // digest up, and the object needs a new init.
    MdContextPtr context(context_);
    context_ = nullptr;
    if (EVP_default_properties_is_fips_enabled(nullptr) && !FipsAllowsSigningKey(key)) {
      return SignError::kPrivateKeyFailed;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) {
      return SignError::kPrivateKeyFailed;
    }
    // This is an upper bound, not the real length. For P-256 it is 72, while a DER signature may
    // take only 70. EVP_PKEY_sign receives the bound through length and writes the real size back,
    // which the resize below then uses.
    const int capacity = EVP_PKEY_get_size(key);
    CHECK_GE(capacity, 0);
    auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(capacity > 0 ? capacity : 1));
    CHECK_NOT_NULL(bytes);
    size_t length = static_cast<size_t>(capacity);
    PkeyContextPtr key_context(EVP_PKEY_CTX_new(key, nullptr));
    const bool ok =
        key_context != nullptr && EVP_PKEY_sign_init(key_context.get()) > 0 &&
        ApplyRsaOptions(key, key_context.get(), args.padding, args.salt_length) &&
        EVP_PKEY_CTX_set_signature_md(key_context.get(), EVP_MD_CTX_get0_md(context.get())) > 0 &&
        EVP_PKEY_sign(key_context.get(), bytes, &length, digest, digest_size) > 0;
    // bytes is still a bare pointer here, so this path must free it by hand; only after the resize
    // does der own it.
    if (!ok || length == 0) {
      OPENSSL_free(bytes);
      return SignError::kPrivateKeyFailed;
    }
    CHECK_LE(length, static_cast<size_t>(capacity));
    if (length < static_cast<size_t>(capacity)) {
      auto* shrunk = static_cast<unsigned char*>(OPENSSL_realloc(bytes, length));
      CHECK_NOT_NULL(shrunk);
      bytes = shrunk;
    }
    ByteBlock der = ByteBlock::Allocated(bytes, length);
    // P1363 output is built from the finished DER form. For P-256 n is 32, so the result is 64
    // bytes however long the DER was. Keys without r and s return their signature as it is.
    const int n = GetBytesOfRs(key);
    if (args.encoding != kEncodingP1363 || n == -1) {
      *out = std::move(der);
      return SignError::kOk;
    }
    auto* p1363 = static_cast<unsigned char*>(OPENSSL_malloc(2 * n));
    CHECK_NOT_NULL(p1363);
    ByteBlock converted = ByteBlock::Allocated(p1363, 2 * static_cast<size_t>(n));
    if (!ExtractP1363(der.data(), der.size(), p1363, n)) return SignError::kPrivateKeyFailed;
    *out = std::move(converted);
    return SignError::kOk;
  }

  EVP_MD_CTX* context_ = nullptr;
};

// The one-shot signature of one buffer, or the check of a signature over
// it. A verification that finds a wrong signature is a successful job
// whose result is false.
class SignJob final : public CryptoJob {
 public:
  // Parse fills this from the script's arguments and Compute reads it afterwards. A null md means
  // that no digest was named, as Ed25519 and Ed448 require.
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    uint32_t sub_mode = kSignModeSign;
    KeyRecord key;
    ByteBlock data;
    ByteBlock signature;
    const EVP_MD* md = nullptr;
    std::optional<int> salt_length;
    std::optional<int> padding;
    int32_t encoding = kEncodingDer;

    void MemoryInfo(MemoryGraph* graph) const override {
      graph->TrackField("key", &key);
      if (mode == JobMode::kAsync && !data.empty()) graph->AddVertex("data", data.size(), "data");
      if (mode == JobMode::kAsync && !signature.empty()) {
        graph->AddVertex("signature", signature.size(), "signature");
      }
    }
    const char* MemoryInfoName() const override { return "SignJobParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };

  // (mode, sub-mode, key arguments (4), data, digest name or anything,
  //  salt length or anything, padding or anything, encoding or anything,
  //  signature when verifying)
  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    JobMode mode;
    if (!GetJobMode(info, &mode)) return;
    Params params;
    if (!Parse(env, mode, info, &params)) return;
    new SignJob(env, info.This(), mode, std::move(params));
  }

  void DoWork() override {
    // OpenSSL keeps its error queue per thread, so a failure must be captured here, on the thread
    // that did the work, for ToResult to report it later. The queue is cleared on both paths,
    // because the thread may go on to other work.
    const SignError error = Compute();
    if (error == SignError::kOk) {
      success_ = true;
      // A wrong signature counts as success here and can still have left entries in the queue.
      ERR_clear_error();
      return;
    }
    errors()->Capture();
    // Guarantees that a failed job has at least one error, so that ToResult has something to turn
    // into an exception.
    if (errors()->empty()) {
      errors()->Append(error == SignError::kInitFailed ? sign_messages::kDigestInitFailed
                                                       : sign_messages::kPrivateKeyFailed);
    }
    ERR_clear_error();
  }

  engine::Maybe<bool> ToResult(engine::Local<engine::Value>* error,
                               engine::Local<engine::Value>* result) override {
    engine::Isolate* isolate = env()->isolate();
    *error = engine::Undefined(isolate);
    *result = engine::Undefined(isolate);
    // Just(true) says that error and result were filled in, not that the job succeeded: a failed
    // job puts its exception in error. Nothing is returned only when building the exception or the
    // buffer itself failed.
    if (!success_) {
      if (!errors()->ToException(isolate).ToLocal(error)) return engine::Nothing<bool>();
      return engine::Just(true);
    }
    CHECK(errors()->empty());
    if (params_.sub_mode == kSignModeVerify) {
      *result = engine::Boolean::New(isolate, verified_);
      return engine::Just(true);
    }
    CHECK_EQ(params_.sub_mode, kSignModeSign);
    engine::Local<engine::ArrayBuffer> buffer;
    if (!result_.ToArrayBuffer(isolate).ToLocal(&buffer)) return engine::Nothing<bool>();
    *result = buffer;
    return engine::Just(true);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (!result_.empty()) graph->AddVertex("result", result_.size(), "result");
    graph->TrackField("params", &params_);
    graph->TrackField("errors", &errors());
  }
  const char* MemoryInfoName() const override { return "SignJob"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  SignJob(Environment* env, engine::Local<engine::Object> object, JobMode mode, Params params)
      : CryptoJob(env, object, PROVIDER_SIGNJOB, mode), params_(std::move(params)) {}

  static bool Parse(Environment* env, JobMode mode, const Info& info, Params* params) {
    engine::Isolate* isolate = env->isolate();
    ClearErrorsOnReturn clear;
    params->mode = mode;
    CHECK_ARG(info, 1, IsUint32, false);
    params->sub_mode = info[1].As<engine::Uint32>()->Value();
    CHECK_ARG_IF(info, 1, params->sub_mode == kSignModeSign || params->sub_mode == kSignModeVerify,
                 "sign or verify mode", false);
    int index = 2;
    params->key = params->sub_mode == kSignModeVerify
                      ? GetPublicOrPrivateKeyFromArgs(info, &index)
                      : GetPrivateKeyFromArgs(info, &index, true);
    if (!params->key.HasKey()) return false;
    // The key takes exactly the four arguments 2 to 5, whatever its form, which is why the
    // positions from here on can be fixed numbers.
    CHECK_EQ(index, 6);
    if (!ReadJobBytes(isolate, info[6], mode, digest_messages::kDataTooLarge, &params->data)) {
      return false;
    }
    if (info[7]->IsString()) {
      params->md = ReadDigest(isolate, info[7]);
      if (params->md == nullptr) return false;
    }
    // Read as a signed number, as OpenSSL gives some negative salt lengths a special meaning, such
    // as -1 for the length of the digest. Any other type leaves the option unset.
    if (info[8]->IsInt32()) params->salt_length = info[8].As<engine::Int32>()->Value();
    if (info[9]->IsUint32()) {
      params->padding = static_cast<int>(info[9].As<engine::Uint32>()->Value());
    }
    if (info[10]->IsUint32()) {
      const uint32_t encoding = info[10].As<engine::Uint32>()->Value();
      if (encoding > static_cast<uint32_t>(kEncodingP1363)) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s",
                                               sign_messages::kInvalidEncoding));
        return false;
      }
      params->encoding = static_cast<int32_t>(encoding);
    }
    if (params->sub_mode != kSignModeVerify) return true;
    CHECK_ARG_IF(info, 11, BufferSourceContents::IsBufferSource(info[11]),
                 "BufferSource", false);
    // In synchronous mode this block can be moved into params as it is, since the script does not
    // run before the work is done. In asynchronous mode its bytes are copied or converted below,
    // or the script could change them while the job waits.
    ByteBlock borrowed = ByteBlock::FromBufferSource(isolate, info[11], false);
    if (!CheckInputSize(isolate, borrowed.size(), digest_messages::kSignatureTooLarge)) {
      return false;
    }
    KeyMutexLock lock(params->key.mutex());
    if (HasRs(params->key.get()) && params->encoding == kEncodingP1363) {
      // A signature of the wrong length becomes an empty one, which no key
      // accepts: the job answers false rather than throwing.
      params->signature =
          ConvertSignatureToDer(params->key.get(), borrowed.data(), borrowed.size());
    } else if (mode == JobMode::kSync || borrowed.empty()) {
      params->signature = std::move(borrowed);
    } else {
      void* copy = OPENSSL_malloc(borrowed.size());
      CHECK_NOT_NULL(copy);
      memcpy(copy, borrowed.data(), borrowed.size());
      params->signature = ByteBlock::Allocated(copy, borrowed.size());
    }
    return true;
  }

  SignError Compute() {
    // Used in place of an empty block's data pointer, so that OpenSSL receives a non-null address
    // along with the size 0.
    static const unsigned char kNoBytes[1] = {0};
    EVP_PKEY* key = params_.key.get();
    MdContextPtr context(EVP_MD_CTX_new());
    if (context == nullptr) return SignError::kInitFailed;
    EVP_PKEY_CTX* key_context = nullptr;
    const bool sign = params_.sub_mode == kSignModeSign;
    // Both calls store in key_context a pointer that belongs to the digest context, so it is used
    // to set the RSA options and must not be freed here.
    const int init =
        sign ? EVP_DigestSignInit(context.get(), &key_context, params_.md, nullptr, key)
             : EVP_DigestVerifyInit(context.get(), &key_context, params_.md, nullptr, key);
    if (init <= 0) return SignError::kInitFailed;
    const int padding = params_.padding.value_or(DefaultPadding(key));
    if (!ApplyRsaOptions(key, key_context, padding, params_.salt_length)) {
      return SignError::kPrivateKeyFailed;
    }
    const unsigned char* data = params_.data.empty() ? kNoBytes : params_.data.data();
    const size_t size = params_.data.size();
    if (!sign) {
      const unsigned char* signature =
          params_.signature.empty() ? kNoBytes : params_.signature.data();
      // A malformed or empty signature gives something other than 1 as well, and so the answer
      // false. Only a failure in the steps before this one makes a verification job fail.
      verified_ = EVP_DigestVerify(context.get(), signature, params_.signature.size(), data,
                                   size) == 1;
      return SignError::kOk;
    }
    const int id = EVP_PKEY_get_id(key);
    // Ed25519 and Ed448 go through the message twice and cannot be fed in pieces, so they need the
    // one-call EVP_DigestSign, which takes all the data. With other keys the data is hashed first
    // and signed at the end.
    const bool one_shot = id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
    if (!one_shot && EVP_DigestSignUpdate(context.get(), data, size) <= 0) {
      return SignError::kPrivateKeyFailed;
    }
    size_t length = 0;
    // A null output only asks for the size and does not finish the operation, so the same context
    // can sign in the second call.
    if ((one_shot ? EVP_DigestSign(context.get(), nullptr, &length, data, size)
                  : EVP_DigestSignFinal(context.get(), nullptr, &length)) <= 0) {
      return SignError::kPrivateKeyFailed;
    }
    const size_t capacity = length;
    auto* bytes = static_cast<unsigned char*>(OPENSSL_malloc(capacity > 0 ? capacity : 1));
    CHECK_NOT_NULL(bytes);
    ByteBlock signature = ByteBlock::Allocated(bytes, capacity);
    if ((one_shot ? EVP_DigestSign(context.get(), bytes, &length, data, size)
                  : EVP_DigestSignFinal(context.get(), bytes, &length)) <= 0) {
      return SignError::kPrivateKeyFailed;
    }
    CHECK_LE(length, capacity);
    if (!one_shot && HasRs(key) && params_.encoding == kEncodingP1363) {
      const int n = GetBytesOfRs(key);
      CHECK_GT(n, 0);
      auto* p1363 = static_cast<unsigned char*>(OPENSSL_zalloc(2 * n));
      CHECK_NOT_NULL(p1363);
      ByteBlock converted = ByteBlock::Allocated(p1363, 2 * static_cast<size_t>(n));
      if (!ExtractP1363(bytes, length, p1363, n)) return SignError::kPrivateKeyFailed;
      result_ = std::move(converted);
      return SignError::kOk;
    }
    if (length == 0) return SignError::kOk;
    // RSA and the Ed keys fill the bound exactly, and their block is moved. DER is often shorter:
    // for P-256, 70 bytes out of 72 would be copied to a block of 70, so the result carries no
    // unused tail.
    if (length == capacity) {
      result_ = std::move(signature);
    } else {
      void* copy = OPENSSL_malloc(length);
      CHECK_NOT_NULL(copy);
      memcpy(copy, bytes, length);
      result_ = ByteBlock::Allocated(copy, length);
    }
    return SignError::kOk;
  }

  Params params_;
  // Compute writes these and ToResult reads them: signing fills result_, a verification sets
  // verified_.
  ByteBlock result_;
  bool verified_ = false;
  bool success_ = false;
};

const BindingMethod kSignMethods[] = {
    {"init", SignBase::Init},
    {"update", SignBase::Update},
};
const BindingMember kSignerMethods[] = {
    BindingInclude(kSignMethods),
    {"sign", SignBase::Sign},
};
const BindingMember kVerifierMethods[] = {
    BindingInclude(kSignMethods),
    {"verify", SignBase::Verify},
};

// Both classes share one constructor, and an instance has no field that tells a signer from a
// verifier; only the method table differs.
const BindingClass kSignerClass = {"Signer", BindingObject::ClassTemplate, SignBase::New,
                                   kSignerMethods};
const BindingClass kVerifierClass = {"Verifier", BindingObject::ClassTemplate, SignBase::New,
                                     kVerifierMethods};

// Some of the constants are defined by the HMAC and key code too, with the
// same values: redefining a read-only property with its own value succeeds.
const BindingMember kMembers[] = {
    BindingClassMember(kSignerClass),
    BindingClassMember(kVerifierClass),
    CryptoJobMember("SignJob", SignJob::New),
    BindingConstant("SIGN_MODE_SIGN", kSignModeSign),
    BindingConstant("SIGN_MODE_VERIFY", kSignModeVerify),
    BindingConstant("SIG_ENCODING_DER", kEncodingDer),
    BindingConstant("SIG_ENCODING_P1363", kEncodingP1363),
    BindingConstant("RSA_PKCS1_PSS_PADDING", RSA_PKCS1_PSS_PADDING),
};

}  // namespace

const BindingTable kSignMembers = kMembers;

}  // namespace fesk
