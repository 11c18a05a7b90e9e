// The key derivation jobs: ScryptJob, Pbkdf2Job and HkdfJob, each giving
// an ArrayBuffer of derived bytes.
//
// Asynchronous jobs copy password, salt and info at construction (the pool
// thread must not read script memory); synchronous ones borrow them, which
// is safe because their work runs before the arguments can go away. All
// user-controlled values are refused at construction: sizes of 2^31 bytes
// or more, negative counts and lengths, unknown digests, scrypt costs that
// OpenSSL refuses, HKDF lengths above 255 digest lengths, and an HKDF key
// handle that holds no secret key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <cstring>

#include "core/environment.h"
#include "core/external_refs.h"
#include "core/value_bytes.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/keys.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// This equals INT_MAX, 2147483647. Pbkdf2Traits::Work and HkdfTraits::Work cast password, salt and
// info sizes to int for OpenSSL, and the cap keeps those casts from turning negative. A size of
// exactly 0x7fffffff passes and one byte more is refused.
constexpr size_t kMaxInt = 0x7fffffff;

namespace messages {
constexpr char kPasswordTooLarge[] = "The password must be shorter than 2^31 bytes";
constexpr char kSaltTooLarge[] = "The salt must be shorter than 2^31 bytes";
constexpr char kInfoTooLarge[] = "The info must be shorter than 2^31 bytes";
constexpr char kIterations[] = "The \"iterations\" value must be >= 0 and <= %d";
constexpr char kKeyLength[] = "The \"keylen\" value must be >= 0 and <= %d";
constexpr char kScryptParams[] = "Invalid scrypt parameters";
constexpr char kHkdfLength[] = "The HKDF length must be at most 255 times the digest size";
constexpr char kHkdfKey[] = "HKDF needs a secret key";
}  // namespace messages

// Throws and yields Nothing in one expression, so a check can refuse with a single return
// statement. Callers that see Nothing just pass it on and must not throw a second time.
engine::Maybe<bool> Fail(engine::Local<engine::Object> error, engine::Isolate* isolate) {
  isolate->ThrowException(error);
  return engine::Nothing<bool>();
}

// Password or salt of a job: a borrowed view (synchronous) or a copy.
engine::Maybe<bool> ReadBytes(engine::Isolate* isolate, JobMode mode,
                              engine::Local<engine::Value> value, const char* too_large,
                              ByteBlock* out) {
  if (!BufferSourceContents::IsBufferSource(value)) {
    return Fail(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                               "The password, salt and info must be buffer sources"),
                isolate);
  }
  // The last argument asks for a copy and is true for asynchronous jobs alone. *out is assigned
  // after the size check, so a refused input leaves the caller's block as it was.
  ByteBlock block = ByteBlock::FromBufferSource(isolate, value, mode == JobMode::kAsync);
  if (block.size() > kMaxInt) {
    return Fail(MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", too_large), isolate);
  }
  *out = std::move(block);
  return engine::Just(true);
}

// A pointer OpenSSL accepts also for zero bytes.
const uint8_t* Bytes(const ByteBlock& block) {
  // An empty block can have a null data pointer. The static byte stands in as a non-null address,
  // and because callers pass the block's own size of 0 beside it, its value has no effect on the
  // result.
  static const uint8_t kNone[1] = {0};
  return block.data() != nullptr ? block.data() : kNone;
}

// The owned output block of `length` bytes for a derivation.
uint8_t* NewOutput(size_t length, ByteBlock* result) {
  // OPENSSL_malloc returns null for a size of 0, which the check below would take for a failed
  // allocation. One byte is requested instead, while the block still records length 0.
  void* bytes = OPENSSL_malloc(length == 0 ? 1 : length);
  CHECK_NOT_NULL(bytes);
  *result = ByteBlock::Allocated(bytes, length);
  // The pointer aliases the block now held in *result. Callers write through it and leave freeing
  // to the block, and must not use it once they have replaced *result.
  return static_cast<uint8_t*>(bytes);
}

engine::Maybe<bool> CheckKeyLength(engine::Isolate* isolate, int32_t length) {
  // An int32_t cannot exceed INT_MAX, so the lower bound is the one left to test. Zero passes and
  // leads to an empty result buffer.
  if (length < 0) {
    return Fail(MakeCodedError(isolate, ErrorCode::kOutOfRange, messages::kKeyLength, INT_MAX),
                isolate);
  }
  return engine::Just(true);
}

// The part of the parameters that scrypt and PBKDF2 share. Read must run before the other fields
// are parsed and before MemoryInfo means anything, since it sets the mode that tells whether the
// two blocks are copies.
struct PasswordParams : HeapRetainer {
  JobMode mode = JobMode::kSync;
  ByteBlock password;
  ByteBlock salt;

  // The password and salt, the first two arguments.
  engine::Maybe<bool> Read(engine::Isolate* isolate, JobMode job_mode, const Info& info) {
    mode = job_mode;
    // Slot 0 is not read here; password and salt sit in slots 1 and 2, so the algorithm's own
    // arguments start at 3. The || stops at the first refusal, which keeps a bad password and a
    // bad salt from throwing twice.
    if (ReadBytes(isolate, mode, info[1], messages::kPasswordTooLarge, &password).IsNothing() ||
        ReadBytes(isolate, mode, info[2], messages::kSaltTooLarge, &salt).IsNothing()) {
      return engine::Nothing<bool>();
    }
    return engine::Just(true);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    // In synchronous mode the blocks are views of script memory, and reporting them would charge
    // the job for bytes it does not own.
    if (mode != JobMode::kAsync) return;
    if (!password.empty()) graph->AddVertex("password", password.size(), "password");
    if (!salt.empty()) graph->AddVertex("salt", salt.size(), "salt");
  }
  size_t SelfSize() const override { return sizeof(*this); }
};

// Parse runs with the isolate at hand and may throw. Work gets nothing but Params and reports
// failure by returning false, so it needs no script access and can run on a pool thread. The other
// two traits split their steps the same way.
struct ScryptTraits : DeliversArrayBuffer {
  struct Params final : PasswordParams {
    uint32_t N = 0;
    uint32_t r = 0;
    uint32_t p = 0;
    uint64_t maxmem = 0;
    int32_t length = 0;
    const char* MemoryInfoName() const override { return "ScryptParams"; }
  };
  static constexpr const char* kClassName = "ScryptJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_SCRYPTJOB;

  // (password, salt, N, r, p, maxmem, length)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    if (params->Read(isolate, mode, info).IsNothing()) return engine::Nothing<bool>();
    // These type checks must precede the As<> casts below, which reinterpret a value and do not
    // convert it.
    CHECK_ARG(info, 3, IsUint32, engine::Nothing<bool>());
    CHECK_ARG(info, 4, IsUint32, engine::Nothing<bool>());
    CHECK_ARG(info, 5, IsUint32, engine::Nothing<bool>());
    CHECK_ARG(info, 6, IsNumber, engine::Nothing<bool>());
    CHECK_ARG(info, 7, IsInt32, engine::Nothing<bool>());
    params->N = info[3].As<engine::Uint32>()->Value();
    params->r = info[4].As<engine::Uint32>()->Value();
    params->p = info[5].As<engine::Uint32>()->Value();
    const double maxmem = info[6].As<engine::Number>()->Value();
    // Converting a double outside the uint64_t range is undefined, so both ends are clamped first:
    // -1 gives 0, 1e20 gives UINT64_MAX, and 1000.7 is cut to 1000. The literal rounds to 2^64 as
    // a double, hence >= and not >. OpenSSL reads a maxmem of 0 as its own default limit.
    params->maxmem = maxmem <= 0 ? 0 : maxmem >= 18446744073709551615.0
                                           ? UINT64_MAX
                                           : static_cast<uint64_t>(maxmem);
    // With a null output buffer OpenSSL validates the costs and derives nothing, so bad parameters
    // throw here and not later from the job. For example N=16384, r=8, p=1 needs about 128 * 8 *
    // 16384 bytes, or 16 MiB, while N=1000 fails for not being a power of two.
    const int ok = EVP_PBE_scrypt(nullptr, 0, nullptr, 0, params->N, params->r, params->p,
                                  params->maxmem, nullptr, 0);
    // A refused check leaves entries in this thread's OpenSSL error queue. They are dropped so
    // that a later operation does not report them as its own.
    ERR_clear_error();
    if (ok != 1) {
      return Fail(MakeCodedError(isolate, ErrorCode::kCryptoInvalidScryptParams, "%s",
                                 messages::kScryptParams),
                  isolate);
    }
    params->length = info[7].As<engine::Int32>()->Value();
    if (CheckKeyLength(isolate, params->length).IsNothing()) return engine::Nothing<bool>();
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    // Parse has refused negative lengths; without that the cast would ask for an enormous buffer.
    uint8_t* out = NewOutput(static_cast<size_t>(params->length), result);
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(Bytes(params->password)),
                       params->password.size(), Bytes(params->salt), params->salt.size(),
                       params->N, params->r, params->p, params->maxmem, out,
                       static_cast<size_t>(params->length)) != 1) {
      *result = ByteBlock();
      // The output block has just been replaced by an empty one, so a failed derivation hands on
      // no partly written bytes.
      return false;
    }
    return true;
  }
};

struct Pbkdf2Traits : DeliversArrayBuffer {
  struct Params final : PasswordParams {
    int32_t iterations = 0;
    int32_t length = 0;
    const EVP_MD* digest = nullptr;
    const char* MemoryInfoName() const override { return "Pbkdf2Params"; }
  };
  static constexpr const char* kClassName = "Pbkdf2Job";
  static constexpr AsyncProviderType kProvider = PROVIDER_PBKDF2JOB;

  // (password, salt, iterations, length, digest name)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    if (params->Read(isolate, mode, info).IsNothing()) return engine::Nothing<bool>();
    CHECK_ARG(info, 3, IsInt32, engine::Nothing<bool>());
    CHECK_ARG(info, 4, IsInt32, engine::Nothing<bool>());
    params->iterations = info[3].As<engine::Int32>()->Value();
    // Zero is let through, in line with the message text, and reaches OpenSSL unchanged in Work.
    if (params->iterations < 0) {
      return Fail(MakeCodedError(isolate, ErrorCode::kOutOfRange, messages::kIterations, INT_MAX),
                  isolate);
    }
    params->length = info[4].As<engine::Int32>()->Value();
    if (CheckKeyLength(isolate, params->length).IsNothing()) return engine::Nothing<bool>();
    params->digest = ReadDigest(isolate, info[5]);
    // No Fail call here: the exception for an unusable digest has to come from ReadDigest.
    if (params->digest == nullptr) return engine::Nothing<bool>();
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    uint8_t* out = NewOutput(static_cast<size_t>(params->length), result);
    // The int casts rely on the kMaxInt cap in ReadBytes. OpenSSL writes exactly params->length
    // bytes to out, the size NewOutput was given.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(Bytes(params->password)),
                          static_cast<int>(params->password.size()), Bytes(params->salt),
                          static_cast<int>(params->salt.size()), params->iterations,
                          params->digest, params->length, out) <= 0) {
      *result = ByteBlock();
      return false;
    }
    return true;
  }
};

struct HkdfTraits : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    uint64_t length = 0;
    const EVP_MD* digest = nullptr;
    // A share of the key data, so the secret stays alive until the job is done even if the script
    // drops its key handle.
    std::shared_ptr<KeyData> key;
    ByteBlock salt;
    ByteBlock info;

    void MemoryInfo(MemoryGraph* graph) const override {
      // The key is tracked in both modes because the job holds a share either way, whereas salt
      // and info count only when they were copied.
      if (key) graph->TrackField("key", key.get());
      if (mode != JobMode::kAsync) return;
      if (!salt.empty()) graph->AddVertex("salt", salt.size(), "salt");
      if (!info.empty()) graph->AddVertex("info", info.size(), "info");
    }
    const char* MemoryInfoName() const override { return "HkdfParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "HkdfJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_DERIVEBITSJOB;

  // (digest name, key handle, salt, info, length)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    params->mode = mode;
    CHECK_ARG(info, 1, IsString, engine::Nothing<bool>());
    CHECK_ARG(info, 2, IsObject, engine::Nothing<bool>());
    CHECK_ARG(info, 5, IsUint32, engine::Nothing<bool>());
    params->digest = ReadDigest(isolate, info[1]);
    if (params->digest == nullptr) return engine::Nothing<bool>();
    KeyHandle* handle = KeyHandle::FromValue(info[2]);
    CHECK_ARG_IF(info, 2, handle != nullptr, "KeyHandle", engine::Nothing<bool>());
    // The null test must come first, as type() is called through the same pointer. Work reads the
    // key with SymmetricKey(), which is why anything but a secret key is refused.
    if (!handle->Data() || handle->Data()->type() != KeyType::kSecret) {
      return Fail(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyType, "%s",
                                 messages::kHkdfKey),
                  isolate);
    }
    params->key = handle->Data();
    if (ReadBytes(isolate, mode, info[3], messages::kSaltTooLarge, &params->salt).IsNothing() ||
        ReadBytes(isolate, mode, info[4], messages::kInfoTooLarge, &params->info).IsNothing()) {
      return engine::Nothing<bool>();
    }
    params->length = info[5].As<engine::Uint32>()->Value();
    // HKDF numbers its output blocks with a single byte, so it can produce at most 255 of them.
    // With SHA-256 the limit is 255 * 32 = 8160: a length of 8160 passes and 8161 throws. The
    // product is computed in 64 bits.
    if (params->length > 255u * static_cast<uint64_t>(EVP_MD_get_size(params->digest))) {
      return Fail(MakeCodedError(isolate, ErrorCode::kCryptoInvalidKeyLength, "%s",
                                 messages::kHkdfLength),
                  isolate);
    }
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // derive_init has to precede the setters, and the || chain stops at the first step that fails.
    // The output block does not exist yet at that point, so the failure return has nothing to
    // reset.
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_mode(context.get(), EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), params->digest) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), Bytes(params->salt),
                                    static_cast<int>(params->salt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), params->key->SymmetricKey(),
                                   static_cast<int>(params->key->SymmetricKeySize())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), Bytes(params->info),
                                    static_cast<int>(params->info.size())) <= 0) {
      return false;
    }
    // EVP_PKEY_derive takes the buffer size through this variable and writes the produced size
    // back, so it works on a local and leaves params->length alone.
    size_t length = static_cast<size_t>(params->length);
    uint8_t* out = NewOutput(length, result);
    // A zero length succeeds with the empty block from NewOutput, without asking OpenSSL to derive
    // nothing. The setup above has still run and can still fail.
    if (length == 0) return true;
    if (EVP_PKEY_derive(context.get(), out, &length) <= 0) {
      *result = ByteBlock();
      return false;
    }
    return true;
  }
};

using ScryptJob = ResultJob<ScryptTraits>;
using Pbkdf2Job = ResultJob<Pbkdf2Traits>;
using HkdfJob = ResultJob<HkdfTraits>;

// The job classes, by class name and constructor.
const BindingMember kJobs[] = {
    CryptoJobMember(ScryptTraits::kClassName, ScryptJob::New),
    CryptoJobMember(Pbkdf2Traits::kClassName, Pbkdf2Job::New),
    CryptoJobMember(HkdfTraits::kClassName, HkdfJob::New),
};

}  // namespace

// The traits and kJobs have internal linkage, so this table is the file's way out. As a const at
// namespace scope it needs an earlier extern declaration to be visible elsewhere.
const BindingTable kKdfJobMembers = kJobs;

}  // namespace fesk
