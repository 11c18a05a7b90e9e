// Message digests for the crypto binding: the incremental Hash class (made
// from a digest name or as a copy of another Hash, fed any number of times,
// finished once), listDigests, and the one-shot HashJob. Also the shared
// update-input helpers of update_input.h.
//
// Easy to get wrong: a Hash finishes its context once and caches the
// bytes, so a second digest() encodes the same bytes again (possibly in
// another encoding). An extendable-output digest (SHAKE) takes any output
// length, finished with EVP_DigestFinalXOF; a fixed digest refuses any
// length but its own. The job's length argument counts bits, the class's
// bytes.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/external_refs.h"
#include "crypto/crypto_bindings.h"
#include "crypto/crypto_job.h"
#include "crypto/fips.h"
#include "crypto/openssl_ptr.h"
#include "crypto/update_input.h"
#include "encoding/byte_encoding.h"
#include "encoding/encoding_names.h"

namespace fesk {

bool CheckInputSize(engine::Isolate* isolate, uint64_t size, const char* message) {
  if (size <= kMaxCryptoInput) return true;
  isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange, "%s", message));
  return false;
}

const EVP_MD* ReadDigest(engine::Isolate* isolate, engine::Local<engine::Value> value) {
  if (value->IsUint32()) {
    // A number digestIndex gave: no name to read and look up.
    const EVP_MD* md = FetchedDigestAt(value.As<engine::Uint32>()->Value());
    if (md == nullptr) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest,
                                             "No digest has that number"));
    }
    return md;
  }
  if (!value->IsString()) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kInvalidArgType,
                                           "The digest must be the name of one"));
    return nullptr;
  }
  Utf8Text name(isolate, value);
  const EVP_MD* md = FetchedDigest(name.out());
  if (md == nullptr) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest,
                                           digest_messages::kInvalidDigest, name.out()));
  }
  return md;
}

bool DecodeUpdateString(engine::Isolate* isolate, engine::Local<engine::String> text,
                        engine::Local<engine::Value> encoding_arg, UpdateText* out) {
  const ByteEncoding encoding = ParseEncodingArg(isolate, encoding_arg, kUtf8);
  size_t capacity;
  if (encoding == kHex) {
    // The exact size, which drops a lone last digit (the quick bound
    // insists on an even length).
    if (!EncodedSize(isolate, text, encoding).To(&capacity)) return false;
  } else if (!EncodedStorageSize(isolate, text, encoding).To(&capacity)) {
    return false;
  }
  out->Resize(capacity);
  CHECK_NOT_NULL(out->out());
  const size_t written = WriteString(isolate, out->out(), capacity, text, encoding);
  CHECK_LE(written, capacity);
  out->Resize(written);
  return true;
}

bool ReadJobBytes(engine::Isolate* isolate, engine::Local<engine::Value> value, JobMode mode,
                  const char* message, ByteBlock* out) {
  CHECK(BufferSourceContents::IsBufferSource(value));
  ByteBlock borrowed = ByteBlock::FromBufferSource(isolate, value, false);
  if (!CheckInputSize(isolate, borrowed.size(), message)) return false;
  if (mode == JobMode::kSync || borrowed.empty()) {
    *out = mode == JobMode::kSync ? std::move(borrowed) : ByteBlock();
    return true;
  }
  void* copy = OPENSSL_malloc(borrowed.size());
  CHECK_NOT_NULL(copy);
  memcpy(copy, borrowed.data(), borrowed.size());
  *out = ByteBlock::Allocated(copy, borrowed.size());
  return true;
}

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

bool IsXof(const EVP_MD* md) { return (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0; }

// Returns `size` bytes in `encoding` (a buffer for kBuffer), or throws the
// error that making the value gave.
void ReturnEncoded(const Info& info, const uint8_t* bytes, size_t size, ByteEncoding encoding) {
  engine::Isolate* isolate = info.GetIsolate();
  engine::Local<engine::Value> error;
  engine::Local<engine::Value> value;
  if (EncodeBytes(isolate, reinterpret_cast<const char*>(bytes), size, encoding, &error)
          .ToLocal(&value)) {
    info.GetReturnValue().Set(value);
    return;
  }
  CHECK(!error.IsEmpty());
  isolate->ThrowException(error);
}

class Hash final : public BindingObject {
 public:
  Hash(Environment* env, engine::Local<engine::Object> object) : BindingObject(env, object) {
    // The digest context, the provider's state behind it and the digest.
    AddNativeMemory(256);
    MakeWeak();
  }
  ~Hash() override { EVP_MD_CTX_free(context_); }

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    engine::Isolate* isolate = info.GetIsolate();
    const EVP_MD* md = nullptr;
    Hash* source = nullptr;
    if (info[0]->IsObject()) {
      source = Unwrap<Hash>(info[0]);
      CHECK_ARG_IF(info, 0, source != nullptr, "Hash");
      if (source->context_ != nullptr) md = EVP_MD_CTX_get0_md(source->context_);
    } else {
      Utf8Text name(isolate, info[0]);
      md = FetchedDigest(name.out());
    }
    std::optional<uint32_t> length;
    if (!info[1]->IsUndefined()) {
      CHECK_ARG(info, 1, IsUint32);
      length = info[1].As<engine::Uint32>()->Value();
    }

    Hash* hash = new Hash(env, info.This());
    if (md == nullptr) {
      ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kDigestNotSupported);
      return;
    }
    hash->context_ = EVP_MD_CTX_new();
    if (hash->context_ == nullptr || EVP_DigestInit_ex(hash->context_, md, nullptr) != 1) {
      EVP_MD_CTX_free(hash->context_);
      hash->context_ = nullptr;
      ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kDigestNotSupported);
      return;
    }
    hash->length_ = static_cast<uint32_t>(EVP_MD_get_size(md));
    if (length && *length != hash->length_) {
      if (!IsXof(md)) {
        ERR_raise(ERR_LIB_EVP, EVP_R_NOT_XOF_OR_INVALID_LENGTH);
        ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kDigestNotSupported);
        return;
      }
      hash->length_ = *length;
    }
    if (source != nullptr && EVP_MD_CTX_copy(hash->context_, source->context_) <= 0) {
      ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kDigestCopyFailed);
    }
  }

  static void Update(const Info& info) { DecodeUpdateInput<Hash>(info, UpdateBytes); }

  static void UpdateBytes(Hash* self, const Info& info, const char* data, size_t size) {
    if (!CheckInputSize(info.GetIsolate(), size, digest_messages::kUpdateTooLarge)) return;
    const bool ok = self->context_ != nullptr && EVP_DigestUpdate(self->context_, data, size) == 1;
    info.GetReturnValue().Set(ok);
  }

  static void Digest(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Hash* self = Unwrap<Hash>(info.Holder());
    if (self == nullptr) return;
    const ByteEncoding encoding = ParseEncodingArg(isolate, info[0], kBuffer);
    if (self->digest_.empty() && self->length_ != 0) {
      void* bytes = OPENSSL_malloc(self->length_);
      CHECK_NOT_NULL(bytes);
      ByteBlock block = ByteBlock::Allocated(bytes, self->length_);
      const EVP_MD* md = EVP_MD_CTX_get0_md(self->context_);
      int ok;
      if (self->length_ == static_cast<uint32_t>(EVP_MD_get_size(md))) {
        unsigned int written = 0;
        ok = EVP_DigestFinal_ex(self->context_, block.writable_data(), &written);
        CHECK(ok != 1 || written == self->length_);
      } else {
        ok = EVP_DigestFinalXOF(self->context_, block.writable_data(), self->length_);
      }
      if (ok != 1) {
        ThrowCryptoError(isolate, ERR_get_error());
        return;
      }
      self->digest_ = std::move(block);
    }
    ReturnEncoded(info, self->digest_.data(), self->digest_.size(), encoding);
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (context_ != nullptr) graph->AddVertex("context", 48, "context");
    if (!digest_.empty()) graph->AddVertex("digest", digest_.size(), "digest");
  }
  const char* MemoryInfoName() const override { return "Hash"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  EVP_MD_CTX* context_ = nullptr;
  uint32_t length_ = 0;
  ByteBlock digest_;
};

void ListDigests(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  std::vector<std::string> names;
  ERR_set_mark();
  EVP_MD_do_all_sorted(
      [](const EVP_MD*, const char* name, const char*, void* arg) {
        if (name == nullptr) return;
        // A mark per name: the failed look-ups of all names together
        // would overflow OpenSSL's ring of queued errors and push out
        // the caller's errors and the outer mark.
        ERR_set_mark();
        const EVP_MD* md = EVP_get_digestbyname(name);
        EVP_MD* fetched = md == nullptr || EVP_MD_get0_name(md) == nullptr
                              ? nullptr
                              : EVP_MD_fetch(nullptr, name, nullptr);
        ERR_pop_to_mark();
        if (fetched == nullptr) return;
        EVP_MD_free(fetched);
        static_cast<std::vector<std::string>*>(arg)->push_back(name);
      },
      &names);
  ERR_pop_to_mark();
  engine::Local<engine::Array> array;
  if (!StringVectorToArray(isolate->GetCurrentContext(), names, isolate).ToLocal(&array)) return;
  info.GetReturnValue().Set(array);
}

// digestIndex(name): the number digestOnce takes in place of the digest's
// name (-1 for a name OpenSSL does not know).
void DigestIndexMethod(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  CHECK_ARG(info, 0, IsString);
  Utf8Text name(isolate, info[0]);
  info.GetReturnValue().Set(engine::Integer::New(isolate, DigestIndex(name.out())));
}

// digestOnce(name or number, data, input encoding, output encoding, output
// length[, start, length[, into]]): the digest of one piece of data (a view, or a
// string in the input encoding, UTF-8 by default) as a buffer, or as text
// when an output encoding is named; the output length in bytes only for
// extendable-output digests (undefined: the digest's own); start and length
// pick the bytes of a view (a Hash's part of a shared block); `into`, a
// Uint8Array of exactly the digest's length, takes the digest and is
// returned in place of a new buffer. What one-shot
// hashing and a Hash that was fed once come to, with no object and one
// context per thread that every call reuses.
void DigestOnce(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  const EVP_MD* md = ReadDigest(isolate, info[0]);
  if (md == nullptr) return;
  uint32_t length = static_cast<uint32_t>(EVP_MD_get_size(md));
  if (!info[4]->IsUndefined()) {
    CHECK_ARG(info, 4, IsUint32);
    const uint32_t asked = info[4].As<engine::Uint32>()->Value();
    if (asked != length && !IsXof(md)) {
      ERR_raise(ERR_LIB_EVP, EVP_R_NOT_XOF_OR_INVALID_LENGTH);
      ThrowCryptoError(isolate, ERR_get_error(), digest_messages::kDigestNotSupported);
      return;
    }
    length = asked;
  }
  const ByteEncoding encoding = ParseEncodingArg(isolate, info[3], kBuffer);

  static thread_local OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  CHECK_NOT_NULL(context.get());
  bool ok;
  if (info[1]->IsString()) {
    UpdateText text;
    if (!DecodeUpdateString(isolate, info[1].As<engine::String>(), info[2], &text)) return;
    ok = EVP_DigestInit_ex(context.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(context.get(), text.out(), text.length()) == 1;
  } else {
    CHECK_ARG(info, 1, IsArrayBufferView);
    if (info.Length() > 6) {
      // A part of a shared block, copied out (a few hundred bytes at
      // most): borrowing the whole block costs more.
      CHECK_ARG(info, 5, IsUint32);
      CHECK_ARG(info, 6, IsUint32);
      engine::Local<engine::ArrayBufferView> view = info[1].As<engine::ArrayBufferView>();
      const uint32_t start = info[5].As<engine::Uint32>()->Value();
      const uint32_t size = info[6].As<engine::Uint32>()->Value();
      const size_t view_length = view->ByteLength();
      if (start > view_length || size > view_length - start) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                               "The part is outside the data"));
        return;
      }
      InlineBuffer<char, 1024> part(size);
      view->CopyContents(part.out(), start, size);
      ok = EVP_DigestInit_ex(context.get(), md, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), part.out(), part.length()) == 1;
    } else {
      ViewContents contents(info[1]);
      if (!CheckInputSize(isolate, contents.length(), digest_messages::kDataTooLarge)) return;
      ok = EVP_DigestInit_ex(context.get(), md, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), contents.data(), contents.length()) == 1;
    }
  }
  uint8_t fixed[EVP_MAX_MD_SIZE];
  ByteBlock long_output;
  uint8_t* out = fixed;
  if (ok && length == static_cast<uint32_t>(EVP_MD_get_size(md))) {
    ok = EVP_DigestFinal_ex(context.get(), out, nullptr) == 1;
  } else if (ok && length != 0) {
    if (length > sizeof(fixed)) {
      void* bytes = OPENSSL_malloc(length);
      CHECK_NOT_NULL(bytes);
      long_output = ByteBlock::Allocated(bytes, length);
      out = long_output.writable_data();
    }
    ok = EVP_DigestFinalXOF(context.get(), out, length) == 1;
  }
  if (!ok) {
    ThrowCryptoError(isolate, ERR_get_error());
    return;
  }
  if (info.Length() > 7 && !info[7]->IsUndefined()) {
    // The caller's own Buffer of the digest's length takes the digest:
    // script makes one for a fraction of what making it here costs.
    CHECK_ARG(info, 7, IsUint8Array);
    engine::Local<engine::Uint8Array> into = info[7].As<engine::Uint8Array>();
    if (into->ByteLength() != length) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kOutOfRange,
                                             "The output does not fit the digest"));
      return;
    }
    into->WriteContents(out, 0, length);
    info.GetReturnValue().Set(into);
    return;
  }
  ReturnEncoded(info, out, length, encoding);
}

struct HashJobTraits : DeliversArrayBuffer {
  struct Params final : HeapRetainer {
    JobMode mode = JobMode::kSync;
    ByteBlock input;
    const EVP_MD* md = nullptr;
    uint32_t length = 0;

    void MemoryInfo(MemoryGraph* graph) const override {
      if (mode == JobMode::kAsync && !input.empty()) {
        graph->AddVertex("input", input.size(), "input");
      }
    }
    const char* MemoryInfoName() const override { return "HashJobParams"; }
    size_t SelfSize() const override { return sizeof(*this); }
  };
  static constexpr const char* kClassName = "HashJob";
  static constexpr AsyncProviderType kProvider = PROVIDER_HASHJOB;

  // (digest name, data, output length in bits or undefined)
  static engine::Maybe<bool> Parse(Environment* env, JobMode mode, const Info& info,
                                   Params* params) {
    engine::Isolate* isolate = env->isolate();
    params->mode = mode;
    params->md = ReadDigest(isolate, info[1]);
    if (params->md == nullptr) return engine::Nothing<bool>();
    if (!ReadJobBytes(isolate, info[2], mode, digest_messages::kDataTooLarge, &params->input)) {
      return engine::Nothing<bool>();
    }
    params->length = static_cast<uint32_t>(EVP_MD_get_size(params->md));
    if (info[3]->IsUint32()) {
      params->length = info[3].As<engine::Uint32>()->Value() / 8;
      if (params->length != static_cast<uint32_t>(EVP_MD_get_size(params->md)) &&
          !IsXof(params->md)) {
        isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kCryptoInvalidDigest, "%s",
                                               digest_messages::kDigestNotSupported));
        return engine::Nothing<bool>();
      }
    }
    return engine::Just(true);
  }

  static bool Work(Params* params, ByteBlock* result) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, params->md, nullptr) > 0 &&
              EVP_DigestUpdate(context, params->input.data(), params->input.size()) > 0;
    if (ok && params->length != 0) {
      void* bytes = OPENSSL_malloc(params->length);
      CHECK_NOT_NULL(bytes);
      ByteBlock block = ByteBlock::Allocated(bytes, params->length);
      if (params->length == static_cast<uint32_t>(EVP_MD_get_size(params->md))) {
        ok = EVP_DigestFinal_ex(context, block.writable_data(), nullptr) == 1;
      } else {
        ok = EVP_DigestFinalXOF(context, block.writable_data(), params->length) == 1;
      }
      if (ok) *result = std::move(block);
    }
    EVP_MD_CTX_free(context);
    return ok;
  }
};

using HashJob = ResultJob<HashJobTraits>;

const BindingMember kHashMethods[] = {
    {"update", Hash::Update},
    {"digest", Hash::Digest},
};

const BindingClass kHashClass = {"Hash", BindingObject::ClassTemplate, Hash::New, kHashMethods};

const BindingMember kMembers[] = {
    BindingClassMember(kHashClass),
    {"listDigests", ListDigests, true},
    {"digestOnce", DigestOnce},
    {"digestIndex", DigestIndexMethod, true},
    CryptoJobMember("HashJob", HashJob::New),
};

}  // namespace

const BindingTable kHashMembers = kMembers;

}  // namespace fesk
