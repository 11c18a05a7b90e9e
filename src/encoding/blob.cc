// Blob; see blob.h.
//
// Choices: the class is "Blob", its methods getArrayBuffer and slice. A
// blob's memory is reported as one child vertex of its length, though
// slices may share it: the graph shows what each blob keeps alive.
//
// Easy to get wrong: a part's array buffer is detached only after its store
// is taken, and a script-made buffer of up to about 96 bytes keeps its bytes
// inside the object, so GetBackingStore hands back a copy for it; either
// way the blob owns bytes that script can no longer reach.
#include "encoding/blob.h"

#include <algorithm>
#include <cstring>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"

namespace fesk {

namespace {
constexpr char kClassName[] = "Blob";
}  // namespace

void CopyBlobEntries(const BlobEntries& entries, uint64_t length, uint8_t* destination) {
  uint64_t copied = 0;
  for (const BlobEntry& entry : entries) {
    // An empty range may name a store without memory.
    if (entry.length != 0) {
      memcpy(destination + copied, static_cast<const uint8_t*>(entry.store->Data()) + entry.offset,
             entry.length);
    }
    copied += entry.length;
    CHECK_LE(copied, length);
  }
}

Blob::Blob(Environment* env, engine::Local<engine::Object> object, BlobEntries entries,
           uint64_t length)
    : BindingObject(env, object), entries_(std::move(entries)), length_(length) {
  MakeWeak();
}

StrongRef Blob::Create(Environment* env, BlobEntries entries, uint64_t length) {
  engine::Local<engine::Object> object;
  if (!GetTemplate(env)->InstanceTemplate()->NewInstance(env->context()).ToLocal(&object)) {
    return StrongRef();
  }
  return StrongRef(new Blob(env, object, std::move(entries), length));
}

namespace {

const BindingMethod kBlobMethods[] = {
    {"getArrayBuffer", Blob::ToArrayBuffer},
    {"slice", Blob::SliceMethod},
};

}  // namespace

const BindingClass Blob::kClass = {kClassName, BindingObject::ClassTemplate, nullptr,
                                   kBlobMethods, {}, 1, nullptr, EnvTemplateId::blob_template};

engine::Local<engine::FunctionTemplate> Blob::GetTemplate(Environment* env) {
  return KeptClassTemplate(env, kClass);
}

engine::MaybeLocal<engine::ArrayBuffer> Blob::GetArrayBuffer(Environment* env) const {
  engine::Isolate* isolate = env->isolate();
  std::unique_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
      isolate, length_, engine::BackingStoreInitializationMode::kUninitialized);
  if (!store) {
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMemoryAllocationFailed,
                                           "Failed to allocate %u bytes for a blob", length_));
    return engine::MaybeLocal<engine::ArrayBuffer>();
  }
  if (length_ != 0) CopyBlobEntries(entries_, length_, static_cast<uint8_t*>(store->Data()));
  return engine::ArrayBuffer::New(isolate, std::shared_ptr<engine::BackingStore>(std::move(store)));
}

StrongRef Blob::Slice(Environment* env, uint64_t start, uint64_t end) const {
  CHECK_LE(start, length_);
  CHECK_LE(end, length_);
  CHECK_LE(start, end);
  const uint64_t total = end - start;
  BlobEntries slices;
  uint64_t remaining = total;
  for (const BlobEntry& entry : entries_) {
    if (remaining == 0) break;
    if (start >= entry.length) {
      start -= entry.length;
      continue;
    }
    const uint64_t length = std::min(remaining, entry.length - start);
    slices.push_back({entry.store, length, entry.offset + start});
    remaining -= length;
    start = 0;
  }
  return Create(env, std::move(slices), total);
}

void Blob::CreateFromParts(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  engine::Local<engine::Context> context = env->context();
  CHECK_ARG(info, 0, IsArray);
  CHECK_ARG(info, 1, IsUint32);
  engine::Local<engine::Array> parts = info[0].As<engine::Array>();
  const uint64_t length = info[1].As<engine::Uint32>()->Value();

  BlobEntries entries;
  uint64_t total = 0;
  const uint32_t count = parts->Length();
  for (uint32_t i = 0; i < count; ++i) {
    engine::Local<engine::Value> part;
    if (!parts->Get(context, i).ToLocal(&part)) return;
    if (part->IsArrayBufferView()) {
      // The part is a copy the script half made for the blob alone: it is
      // taken whole, and its buffer detached so nothing else can change it.
      engine::Local<engine::ArrayBufferView> view = part.As<engine::ArrayBufferView>();
      engine::Local<engine::ArrayBuffer> buffer = view->Buffer();
      const size_t view_length = view->ByteLength();
      CHECK_ARG_IF(info, 0, view->ByteOffset() == 0 && buffer->IsDetachable(),
                   "array of views at offset 0 and Blobs");
      std::shared_ptr<engine::BackingStore> store = buffer->GetBackingStore();
      if (!buffer->Detach().FromMaybe(false)) return;
      entries.push_back({std::move(store), view_length, 0});
      total += view_length;
      continue;
    }
    Blob* blob = Unwrap<Blob>(part);
    CHECK_ARG_IF(info, 0, blob != nullptr, "array of views at offset 0 and Blobs");
    entries.insert(entries.end(), blob->entries_.begin(), blob->entries_.end());
    total += blob->length_;
  }
  CHECK_ARG_IF(info, 1, total == length, "the parts' total length");

  StrongRef blob = Create(env, std::move(entries), length);
  if (blob) info.GetReturnValue().Set(blob.get()->object());
}

void Blob::ToArrayBuffer(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  Blob* self = Unwrap<Blob>(info.This());
  if (self == nullptr) return;
  engine::Local<engine::ArrayBuffer> buffer;
  if (self->GetArrayBuffer(env).ToLocal(&buffer)) info.GetReturnValue().Set(buffer);
}

void Blob::SliceMethod(const Info& info) {
  Environment* env = GetCallerEnvironment(info);
  CHECK_ARG(info, 0, IsUint32);
  CHECK_ARG(info, 1, IsUint32);
  Blob* self = Unwrap<Blob>(info.This());
  if (self == nullptr) return;
  StrongRef slice = self->Slice(env, info[0].As<engine::Uint32>()->Value(),
                                info[1].As<engine::Uint32>()->Value());
  if (slice) info.GetReturnValue().Set(slice.get()->object());
}

std::unique_ptr<TransferData> Blob::CloneForMessage() const {
  return std::make_unique<BlobTransferData>(entries_, length_);
}

StrongRef BlobTransferData::Deserialize(Environment* env,
                                        engine::Local<engine::Context> context) {
  if (context != env->context()) {
    engine::Isolate* isolate = env->isolate();
    isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kTransferContextMismatch,
                                           "A blob cannot be read into a context other than "
                                           "its environment's"));
    return StrongRef();
  }
  return Blob::Create(env, entries_, length_);
}

void Blob::MemoryInfo(MemoryGraph* graph) const {
  if (length_ != 0) graph->AddVertex("store", length_, "store");
}

}  // namespace fesk
