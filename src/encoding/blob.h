// Blob: an immutable list of byte ranges over engine backing stores. A blob
// is built from views (whose array buffers it takes over and detaches) and
// from other blobs (whose ranges it shares), and slicing only narrows
// ranges: bytes are copied only when script asks for them, into a new
// array buffer (GetArrayBuffer here, or the copy job of the blob binding).
//
// Easy to get wrong: a store is shared by every blob, slice, copy job and
// transfer record that names it, and may be read on pool threads and other
// environments' threads at once; nothing may write to it after the blob is
// built. The views handed in must start at offset 0 of their buffer (the
// built-in script copies every part into a fresh one first).
#ifndef FESK_ENCODING_BLOB_H_
#define FESK_ENCODING_BLOB_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "core/binding_object.h"
#include "core/binding_table.h"
#include "core/external_refs.h"
#include "engine/engine.h"

namespace fesk {

class Environment;

struct BlobEntry {
  std::shared_ptr<engine::BackingStore> store;
  uint64_t length;
  uint64_t offset;
};

using BlobEntries = std::vector<BlobEntry>;

// Copies the entries' bytes, in order, to `destination`, which has room for
// `length` bytes (their total). Safe on any thread.
void CopyBlobEntries(const BlobEntries& entries, uint64_t length, uint8_t* destination);

// What a message carries for a blob: the same ranges, no copy of the bytes.
class BlobTransferData : public TransferData {
 public:
  BlobTransferData(BlobEntries entries, uint64_t length)
      : entries_(std::move(entries)), length_(length) {}

  // A new blob over the same ranges in `env`; none, with the
  // transfer-context error thrown, when `context` is not env's own.
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;

 private:
  BlobEntries entries_;
  uint64_t length_;
};

class Blob : public BindingObject {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  // A new blob, pinned by the returned reference; none when its script
  // object cannot be made.
  static StrongRef Create(Environment* env, BlobEntries entries, uint64_t length);

  // The blob class, which the environment keeps (made on first use).
  static const BindingClass kClass;
  static engine::Local<engine::FunctionTemplate> GetTemplate(Environment* env);

  const BlobEntries& entries() const { return entries_; }
  uint64_t length() const { return length_; }

  // A new array buffer with a copy of every byte; empty with an exception
  // pending when its memory cannot be had.
  engine::MaybeLocal<engine::ArrayBuffer> GetArrayBuffer(Environment* env) const;
  StrongRef Slice(Environment* env, uint64_t start, uint64_t end) const;

  // Binding function and class methods.
  static void CreateFromParts(const Info& info);
  static void ToArrayBuffer(const Info& info);
  static void SliceMethod(const Info& info);

  TransferMode GetTransferMode() const override { return TransferMode::kCloneable; }
  std::unique_ptr<TransferData> CloneForMessage() const override;

  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "Blob"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  Blob(Environment* env, engine::Local<engine::Object> object, BlobEntries entries,
       uint64_t length);

  const BlobEntries entries_;
  const uint64_t length_;
};

}  // namespace fesk

#endif  // FESK_ENCODING_BLOB_H_
