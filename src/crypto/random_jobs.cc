// The random data and prime jobs: RandomBytesJob fills a range of a script
// buffer with random bytes, RandomPrimeJob makes a random prime of a given
// bit length (optionally safe, or p % add == rem), CheckPrimeJob tests a
// big-endian number for primality.
//
// Easy to get wrong: no pool thread writes script memory. An asynchronous
// random-bytes job fills bytes of its own on the pool thread and copies them
// into the script's buffer on the loop thread at completion; a buffer that
// was detached or shrunk meanwhile gets no bytes, and the completion an
// error. A synchronous one fills the script's bytes through a borrow held
// from construction to run (bytes that the collector moves are filled in a
// copy and written back).
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>

#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/openssl_init.h"
#include "crypto/openssl_ptr.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

// The largest value an int holds. OpenSSL's bignum calls take lengths and check counts as int, so
// script numbers are held to this bound before they are cast.
constexpr uint64_t kMaxInt = 0x7fffffff;

// Leaves the exception pending and returns Nothing, so a Parse can refuse its arguments in one
// return statement. The message goes in through "%s", so a percent sign in it is not read as a
// format.
engine::Maybe<bool> ThrowCoded(engine::Isolate* isolate, ErrorCode code, const char* message) {
  isolate->ThrowException(MakeCodedError(isolate, code, "%s", message));
  return engine::Nothing<bool>();
}

// Whether Params::borrowed is set tells the two kinds of job apart after Parse: Work and Finish
// get no mode and test that pointer instead. A synchronous job uses borrowed and target, an
// asynchronous one destination and offset; size serves both.
struct RandomBytesTraits {
  struct Params final : HeapRetainer {
    // Synchronous jobs: the script's bytes, held from construction to run.
    std::unique_ptr<BufferSourceContents> borrowed;
    // Points into borrowed, already moved on by the script's offset, so it is valid only until
    // Finish resets borrowed.
    uint8_t* target = nullptr;
    // Asynchronous jobs: the buffer (array buffer or shared array buffer)
    // the bytes go to at completion, and where in it.
    engine::Global<engine::Object> destination;
    // Counted from the start of the whole buffer, not of the view: offset 4 in a view that begins
    // at byte 16 is stored as 20.
    size_t offset = 0;
    uint32_t size = 0;

    void MemoryInfo(MemoryGraph*) const override {}
    const char* MemoryInfoName() const override { return "RandomBytesParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "RandomBytesJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_RANDOMBYTESJOB;

  // (buffer source, offset, size)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    engine::Local<engine::Value> source = info[1];
    CHECK_ARG_IF(info, 1, BufferSourceContents::IsBufferSource(source), "BufferSource",
                 engine::Nothing<bool>());
    CHECK_ARG(info, 2, IsUint32, engine::Nothing<bool>());
    CHECK_ARG(info, 3, IsUint32, engine::Nothing<bool>());
    const uint32_t offset = info[2].As<engine::Uint32>()->Value();
    const uint32_t size = info[3].As<engine::Uint32>()->Value();
    if (size > kMaxInt) {
      return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kRandomSizeTooLarge);
    }
    params->size = size;
    if (mode == JobMode::kSync) {
      params->borrowed = std::make_unique<BufferSourceContents>(isolate, source);
      // The sum is made in 64 bits because in 32 it could wrap: offset 4294967295 with size 1
      // would give 0 and pass. A range that ends exactly at the last byte is accepted, as is an
      // empty one placed there.
      if (static_cast<uint64_t>(offset) + size > params->borrowed->size()) {
        return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kRandomRange);
      }
      params->target = params->borrowed->writable_data() + offset;
      return engine::Just(true);
    }
    // Stays 0 for a bare array buffer. For a view it becomes the view's start, because destination
    // keeps the underlying buffer and not the view.
    size_t base = 0;
    size_t length;
    engine::Local<engine::Object> buffer;
    if (source->IsArrayBufferView()) {
      engine::Local<engine::ArrayBufferView> view = source.As<engine::ArrayBufferView>();
      base = view->ByteOffset();
      length = view->ByteLength();
      buffer = view->Buffer();
      if (buffer.IsEmpty()) return engine::Nothing<bool>();
    } else {
      buffer = source.As<engine::Object>();
      length = source->IsSharedArrayBuffer() ? source.As<engine::SharedArrayBuffer>()->ByteLength()
                                             : source.As<engine::ArrayBuffer>()->ByteLength();
    }
    // Measured against the view's length, not the buffer's: in an 8-byte view, offset 4 with size
    // 5 gives 9 and is refused even when the buffer behind it is longer.
    if (static_cast<uint64_t>(offset) + size > length) {
      return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kRandomRange);
    }
    // The global handle keeps the buffer alive while the job waits and runs. Work must not touch
    // it; Finish reads and releases it on the loop thread.
    params->destination.Reset(isolate, buffer);
    params->offset = base + offset;
    return engine::Just(true);
  }

  // On the asynchronous path the block takes ownership of the allocation before it is filled, so a
  // failed fill leaks nothing. The return value is that of FillRandomBytes, whose false leaves its
  // reasons on this thread's OpenSSL error queue.
  static bool Work(Params* params, ByteBlock* result) {
    if (params->borrowed) return FillRandomBytes(params->target, params->size);
    // OPENSSL_malloc gives null for zero bytes, which would trip the check below. The result stays
    // empty, and Finish skips its copy for the same size.
    if (params->size == 0) return true;
    void* bytes = OPENSSL_malloc(params->size);
    CHECK_NOT_NULL(bytes);
    *result = ByteBlock::Allocated(bytes, params->size);
    return FillRandomBytes(result->writable_data(), params->size);
  }

  // A buffer lost in the meantime is reported through *error with Just(true), not by a thrown
  // exception.
  static engine::Maybe<bool> Finish(CryptoJob* job, Params* params, ByteBlock* result,
                                    engine::Local<engine::Value>* error,
                                    engine::Local<engine::Value>*) {
    if (params->borrowed) {
      // Parse leaves offset unset for a synchronous job, so the position is recovered from the two
      // pointers. This has to happen before borrowed is reset, since both point into it.
      params->borrowed->WriteBack(params->target - params->borrowed->writable_data(),
                                  params->size);
      params->borrowed.reset();
      return engine::Just(true);
    }
    engine::Isolate* isolate = job->env()->isolate();
    engine::Local<engine::Object> buffer = params->destination.Get(isolate);
    params->destination.Reset();
    const size_t end = params->offset + params->size;
    uint8_t* data;
    // Shared buffers skip the check made below for plain ones: they cannot be detached, and a
    // growable one never gets shorter, so the range accepted in Parse still fits.
    if (buffer->IsSharedArrayBuffer()) {
      data = static_cast<uint8_t*>(buffer.As<engine::SharedArrayBuffer>()->Data());
    } else {
      engine::Local<engine::ArrayBuffer> plain = buffer.As<engine::ArrayBuffer>();
      // Both tests are needed. A detached buffer has length 0, which the length test alone would
      // let through when end is 0; a resizable buffer can shrink without being detached, for
      // example to 24 bytes when end is 25.
      if (plain->WasDetached() || plain->ByteLength() < end) {
        *error = MakeCodedError(isolate, ErrorCode::kCryptoInvalidState, "%s",
                                crypto_messages::kBufferDetached);
        return engine::Just(true);
      }
      data = static_cast<uint8_t*>(plain->Data());
    }
    // Nothing between reading the data pointer and the copy can collect.
    if (params->size != 0) memcpy(data + params->offset, result->data(), params->size);
    *result = ByteBlock();
    return engine::Just(true);
  }
};

// Reads the bytes as a big-endian number, so 01 00 gives 256 and empty input gives zero. Null
// means that OpenSSL failed, not that the input was empty. The number holds its own copy, so the
// borrow of the script's bytes can end on return.
BignumPtr BignumFromBufferSource(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  BufferSourceContents contents(isolate, value);
  CHECK_LE(contents.size(), kMaxInt);
  return BignumPtr(BN_bin2bn(contents.data(), static_cast<int>(contents.size()), nullptr));
}

struct RandomPrimeTraits {
  struct Params final : HeapRetainer {
    // Allocated empty in Parse, filled by Work and read out by Finish.
    BignumPtr prime;
    BignumPtr rem;
    BignumPtr add;
    int32_t bits = 0;
    bool safe = false;

    void MemoryInfo(MemoryGraph* graph) const override {
      // Rounds the requested bits up to whole bytes: 1025 bits count as 129.
      if (prime) graph->AddVertex("prime", (static_cast<size_t>(bits) + 7) / 8, "prime");
    }
    const char* MemoryInfoName() const override { return "RandomPrimeParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "RandomPrimeJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_RANDOMPRIMEJOB;

  // (bits, safe, add or undefined, rem or undefined)
  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info, Params* params) {
    engine::Isolate* isolate = env->isolate();
    // Runs on every return from here on, so errors queued by a failed bignum call do not stay on
    // this thread to be taken for the failure of a later OpenSSL call.
    struct ClearQueue {
      ~ClearQueue() { ERR_clear_error(); }
    } clear_queue;
    CHECK_ARG(info, 1, IsUint32, engine::Nothing<bool>());
    CHECK_ARG(info, 2, IsBoolean, engine::Nothing<bool>());
    const uint32_t bits = info[1].As<engine::Uint32>()->Value();
    // An undefined argument leaves its pointer null, which Work passes on as the absence of that
    // condition.
    for (auto [index, target] : {std::pair{3, &params->add}, std::pair{4, &params->rem}}) {
      if (info[index]->IsUndefined()) continue;
      CHECK_ARG_IF(info, index, BufferSourceContents::IsBufferSource(info[index]),
                   "BufferSource or undefined", engine::Nothing<bool>());
      *target = BignumFromBufferSource(isolate, info[index]);
      if (!*target) {
        return ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed,
                          crypto_messages::kPrimeNotGenerated);
      }
    }
    // One signed test refuses both zero and counts above 2^31 - 1, which turn negative in the
    // cast: 4294967295 becomes -1.
    if (static_cast<int32_t>(bits) <= 0) {
      return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kPrimeNotGenerated);
    }
    if (params->add) {
      // Compares bit lengths, not values: for an 8-bit prime an add of 255 passes, while 300 needs
      // 9 bits and is refused.
      if (static_cast<int>(bits) < BN_num_bits(params->add.get())) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                               crypto_messages::kPrimeAddTooLarge,
                                               static_cast<int>(bits)));
        return engine::Nothing<bool>();
      }
      // BN_cmp gives 1 only when add is the greater, so equal values are refused too: a remainder
      // modulo 12 is at most 11. Without add the test is skipped, as OpenSSL uses rem only
      // together with add.
      if (params->rem && BN_cmp(params->add.get(), params->rem.get()) != 1) {
        return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kPrimeRemTooLarge);
      }
    }
    params->bits = static_cast<int32_t>(bits);
    params->safe = info[2]->IsTrue();
    // Takes the number from OpenSSL's secure heap when the process has one set up, and from
    // ordinary memory otherwise.
    params->prime.reset(BN_secure_new());
    if (!params->prime) {
      return ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed,
                        crypto_messages::kPrimeNotGenerated);
    }
    return engine::Just(true);
  }

  // The generator must be seeded first, because the search draws random candidates. The last
  // argument is the progress callback; with null there, nothing can stop a long search part way.
  static bool Work(Params* params, ByteBlock*) {
    return EnsureEntropy() &&
           BN_generate_prime_ex(params->prime.get(), params->bits, params->safe ? 1 : 0,
                                params->add.get(), params->rem.get(), nullptr) != 0;
  }

  static engine::Maybe<bool> Finish(CryptoJob* job, Params* params, ByteBlock*,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    // Sized from the prime itself, rounded up to whole bytes: 10 bits take 2. The one-byte minimum
    // below keeps OPENSSL_malloc from returning null for a zero size.
    const int size = (BN_num_bits(params->prime.get()) + 7) / 8;
    void* bytes = OPENSSL_malloc(size > 0 ? size : 1);
    CHECK_NOT_NULL(bytes);
    // BN_bn2binpad returns the padded length, or -1 when the number does not fit, so equality
    // proves that the whole block was written, in big-endian order.
    CHECK_EQ(BN_bn2binpad(params->prime.get(), static_cast<unsigned char*>(bytes), size), size);
    ByteBlock block = ByteBlock::Allocated(bytes, static_cast<size_t>(size));
    engine::Local<engine::ArrayBuffer> buffer;
    if (!block.ToArrayBuffer(job->env()->isolate()).ToLocal(&buffer)) {
      return engine::Nothing<bool>();
    }
    *value = buffer;
    return engine::Just(true);
  }
};

struct CheckPrimeTraits {
  struct Params final : HeapRetainer {
    BignumPtr candidate;
    // The number of primality rounds; 0 leaves the choice to OpenSSL.
    int32_t checks = 0;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (candidate) {
        const size_t size = (static_cast<size_t>(BN_num_bits(candidate.get())) + 7) / 8;
        // A candidate of zero has no bits and so no bytes to report.
        if (size != 0) graph->AddVertex("candidate", size, "candidate");
      }
    }
    const char* MemoryInfoName() const override { return "CheckPrimeParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "CheckPrimeJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_CHECKPRIMEJOB;

  // (candidate, checks)
  static engine::Maybe<bool> Parse(Environment* env, JobMode, const Info& info, Params* params) {
    engine::Isolate* isolate = env->isolate();
    CHECK_ARG_IF(info, 1, BufferSourceContents::IsBufferSource(info[1]), "BufferSource",
                 engine::Nothing<bool>());
    CHECK_ARG(info, 2, IsUint32, engine::Nothing<bool>());
    params->candidate = BignumFromBufferSource(isolate, info[1]);
    if (!params->candidate) {
      // The script gets a fixed message, so OpenSSL's own reasons are dropped here and not left
      // for a later call to find.
      ERR_clear_error();
      return ThrowCoded(isolate, ErrorCode::kCryptoOperationFailed,
                        crypto_messages::kCandidateNotConverted);
    }
    const uint32_t checks = info[2].As<engine::Uint32>()->Value();
    if (checks > kMaxInt) {
      return ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kChecksTooLarge);
    }
    params->checks = static_cast<int32_t>(checks);
    return engine::Just(true);
  }

  // The verdict travels to Finish as a single byte, since script values can be made only on the
  // loop thread. A composite number is a successful job with byte 0; false is kept for OpenSSL
  // failures.
  static bool Work(Params* params, ByteBlock* result) {
    BignumCtxPtr context(BN_CTX_new());
    if (!context) return false;
    const int prime =
        BN_is_prime_ex(params->candidate.get(), params->checks, context.get(), nullptr);
    // BN_is_prime_ex gives 1 for probably prime, 0 for composite and -1 for an error, so the error
    // must be split off before the result is reduced to a byte.
    if (prime < 0) return false;
    void* byte = OPENSSL_malloc(1);
    CHECK_NOT_NULL(byte);
    *static_cast<uint8_t*>(byte) = prime == 1 ? 1 : 0;
    *result = ByteBlock::Allocated(byte, 1);
    return true;
  }

  static engine::Maybe<bool> Finish(CryptoJob* job, Params*, ByteBlock* result,
                                    engine::Local<engine::Value>*,
                                    engine::Local<engine::Value>* value) {
    *value = engine::Boolean::New(job->env()->isolate(), result->data()[0] != 0);
    return engine::Just(true);
  }
};

using RandomBytesJob = ResultJob<RandomBytesTraits>;
using RandomPrimeJob = ResultJob<RandomPrimeTraits>;
using CheckPrimeJob = ResultJob<CheckPrimeTraits>;

// randomFillSync(buffer source, offset, size): fills the range at once, on
// the calling thread, without the job object a synchronous RandomBytesJob
// would make (the module's synchronous fills, by the million in some
// programs, come here).
void RandomFillSync(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG_IF(info, 0, BufferSourceContents::IsBufferSource(info[0]), "BufferSource");
  CHECK_ARG(info, 1, IsUint32);
  CHECK_ARG(info, 2, IsUint32);
  const uint32_t offset = info[1].As<engine::Uint32>()->Value();
  const uint32_t size = info[2].As<engine::Uint32>()->Value();
  if (size > kMaxInt) {
    (void)ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kRandomSizeTooLarge);
    return;
  }
  BufferSourceContents contents(isolate, info[0]);
  // Widened to 64 bits for the same reason as in RandomBytesTraits::Parse: a 32-bit sum could wrap
  // round to a small number and pass.
  if (static_cast<uint64_t>(offset) + size > contents.size()) {
    (void)ThrowCoded(isolate, ErrorCode::kOutOfRange, crypto_messages::kRandomRange);
    return;
  }
  if (!FillRandomBytes(contents.writable_data() + offset, size)) {
    // Takes the earliest queued error. Zero means that the queue was empty, and only then is the
    // general message supplied.
    const unsigned long code = ERR_get_error();
    ThrowCryptoError(isolate, code, code == 0 ? crypto_messages::kJobFailed : nullptr);
    return;
  }
  // Needed when contents works on a copy of the script's bytes: without it the random data would
  // never reach the script's buffer. The failure path above returns before this point.
  contents.WriteBack(offset, size);
}

// randomFillSync, then the job classes by class name and constructor.
const BindingMember kMembers[] = {
    {"randomFillSync", RandomFillSync},
    CryptoJobMember(RandomBytesTraits::kClassName, RandomBytesJob::New),
    CryptoJobMember(RandomPrimeTraits::kClassName, RandomPrimeJob::New),
    CryptoJobMember(CheckPrimeTraits::kClassName, CheckPrimeJob::New),
};

}  // namespace

// Stands outside the unnamed namespace so that other files can refer to it, which they cannot do
// with kMembers.
const BindingTable kRandomJobMembers = kMembers;

}  // namespace fesk
