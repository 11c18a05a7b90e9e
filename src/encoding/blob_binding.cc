// The blob binding: createBlob (a Blob from views and blobs), the copy job
// that turns a blob into an array buffer, and the per-context store in which
// script files blobs under string keys with a length and a type text.
//
// A copy job copies at once, on the loop thread, when the blob is small
// (under 4096 bytes in fewer than 4 ranges): run() then returns the array
// buffer. A larger blob is copied on the thread pool, and run() returns
// nothing; the job's "ondone" function later gets (undefined, buffer), or
// (UV_ECANCELED, undefined) when the copy was cancelled.
//
// Choices: the functions are createBlob, storeDataObject, getDataObject and
// revokeDataObject; the job class is BlobCopyJob with the method run. A
// job's object is weak until run() queues it, so a job that is never run
// does not live until tear-down; a queued job holds itself until its
// completion and then goes, and later calls on its object do nothing. An
// asynchronous job runs once: a second run() is an assertion failure. The
// store is made by the initialiser for every context (there is no heap
// snapshot to restore one from).
//
// Easy to get wrong: the pool thread reads only the job's own copy of the
// ranges (whose stores nothing writes) and writes only the destination; the
// loop thread leaves both alone until the completion.
#include <string>
#include <unordered_map>

#include "core/assert.h"
#include "core/async_resource_wrap.h"
#include "core/binding.h"
#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"
#include "core/thread_pool_job.h"
#include "core/value_bytes.h"
#include "encoding/blob.h"

namespace fesk {

namespace {

using Info = engine::FunctionCallbackInfo<engine::Value>;

constexpr char kStoreKey[] = "blob";
constexpr char kCopyJobClassName[] = "BlobCopyJob";
constexpr char kDoneKey[] = "ondone";
// Blobs this long, or in this many ranges, are copied on the thread pool.
constexpr uint64_t kAsyncCopyLength = 4096;
constexpr size_t kAsyncCopyEntries = 4;

class BlobCopyJob final : public AsyncResourceWrap, public ThreadPoolJob {
 public:
  enum Mode : uint32_t { kSync = 0, kAsync = 1 };

  static void New(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    Blob* blob = Unwrap<Blob>(info[0]);
    CHECK_ARG_IF(info, 0, blob != nullptr, "Blob");
    const Mode mode =
        blob->length() >= kAsyncCopyLength || blob->entries().size() >= kAsyncCopyEntries
            ? kAsync
            : kSync;
    new BlobCopyJob(env, info.This(), mode, blob->entries(), blob->length());
  }

  static void Run(const Info& info) {
    Environment* env = GetCallerEnvironment(info);
    BlobCopyJob* self = Unwrap<BlobCopyJob>(info.This());
    if (self == nullptr) return;
    engine::Isolate* isolate = env->isolate();
    std::unique_ptr<engine::BackingStore> store = engine::ArrayBuffer::NewBackingStore(
        isolate, self->length_, engine::BackingStoreInitializationMode::kUninitialized);
    if (!store) {
      isolate->ThrowException(MakeCodedError(isolate, ErrorCode::kMemoryAllocationFailed,
                                             "Failed to allocate %u bytes for a blob",
                                             self->length_));
      return;
    }
    if (self->mode_ == kAsync) {
      CHECK(!self->queued_);
      self->queued_ = true;
      self->destination_ = std::move(store);
      // Held until the completion; Schedule counts the request in flight.
      self->AcquireStrong();
      self->Schedule();
      return;
    }
    self->destination_ = std::move(store);
    self->DoWork();
    engine::Local<engine::ArrayBuffer> buffer;
    if (engine::ArrayBuffer::New(isolate, self->destination_).ToLocal(&buffer)) {
      info.GetReturnValue().Set(buffer);
    }
  }

  void DoWork() override {
    if (length_ != 0) {
      CopyBlobEntries(entries_, length_, static_cast<uint8_t*>(destination_->Data()));
    }
  }

  void OnWorkDone(int status) override {
    CHECK_EQ(mode_, kAsync);
    CHECK(status == 0 || status == UV_ECANCELED);
    engine::Isolate* isolate = this->isolate();
    {
      engine::HandleScope scope(isolate);
      engine::Local<engine::Context> context = env()->context();
      engine::Context::Scope context_scope(context);
      engine::Local<engine::Value> argv[2] = {engine::Undefined(isolate),
                                              engine::Undefined(isolate)};
      bool ready = true;
      if (status == UV_ECANCELED) {
        argv[0] = engine::Integer::New(isolate, UV_ECANCELED);
      } else {
        engine::Local<engine::ArrayBuffer> buffer;
        ready = engine::ArrayBuffer::New(isolate, destination_).ToLocal(&buffer);
        if (ready) argv[1] = buffer;
      }
      if (ready) {
        engine::Local<engine::String> key =
            engine::String::NewFromUtf8(isolate, kDoneKey, engine::NewStringType::kInternalized)
                .ToLocalChecked();
        (void)MakeCallbackByKey(key, 2, argv);
      }
    }
    // Last: with its final reference the job deletes itself.
    Detach();
    ReleaseStrong();
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    if (length_ != 0) graph->AddVertex("length", length_, "length");
    if (destination_) graph->AddVertex("destination", destination_->ByteLength(), "destination");
  }
  const char* MemoryInfoName() const override { return kCopyJobClassName; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  BlobCopyJob(Environment* env, engine::Local<engine::Object> object, Mode mode,
              BlobEntries entries, uint64_t length)
      : AsyncResourceWrap(env, object, PROVIDER_BLOBCOPYJOB),
        ThreadPoolJob(env),
        mode_(mode),
        entries_(std::move(entries)),
        length_(length) {
    MakeWeak();
  }

  const Mode mode_;
  bool queued_ = false;
  const BlobEntries entries_;
  std::shared_ptr<engine::BackingStore> destination_;
  const uint64_t length_;
};

struct StoredBlobRecord {
  StrongRef blob;
  uint64_t length;
  std::string type;
};

// The binding's per-context data; its records keep their blobs alive.
class BlobDataStore final : public BindingObject {
 public:
  BlobDataStore(Environment* env, engine::Local<engine::Object> holder)
      : BindingObject(env, holder) {
    MakeWeak();
  }

  static BlobDataStore* Get(Environment* env) {
    return static_cast<BlobDataStore*>(env->bindings().GetData(kStoreKey));
  }

  static void Put(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    Environment* env = GetCallerEnvironment(info);
    CHECK_ARG(info, 0, IsString);
    Blob* blob = Unwrap<Blob>(info[1]);
    CHECK_ARG_IF(info, 1, blob != nullptr, "Blob");
    CHECK_ARG(info, 2, IsUint32);
    CHECK_ARG(info, 3, IsString);
    BlobDataStore* self = Get(env);
    CHECK_NOT_NULL(self);
    Utf8Text key(isolate, info[0]);
    Utf8Text type(isolate, info[3]);
    StoredBlobRecord& record = self->records_[key.ToString()];
    record.blob.Reset(blob);
    record.length = info[2].As<engine::Uint32>()->Value();
    record.type = type.ToString();
  }

  static void GetRecord(const Info& info) {
    engine::Isolate* isolate = info.GetIsolate();
    CHECK_ARG(info, 0, IsString);
    BlobDataStore* self = Get(GetCallerEnvironment(info));
    CHECK_NOT_NULL(self);
    Utf8Text key(isolate, info[0]);
    auto it = self->records_.find(key.ToString());
    if (it == self->records_.end() || !it->second.blob) return;
    const StoredBlobRecord& record = it->second;
    engine::Local<engine::String> type;
    if (!engine::String::NewFromUtf8(isolate, record.type.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(record.type.size()))
             .ToLocal(&type)) {
      return;
    }
    engine::Local<engine::Value> elements[] = {
        record.blob.get()->object(),
        engine::Number::New(isolate, static_cast<double>(record.length)),
        type,
    };
    info.GetReturnValue().Set(engine::Array::New(isolate, elements, 3));
  }

  static void Revoke(const Info& info) {
    CHECK_ARG(info, 0, IsString);
    BlobDataStore* self = Get(GetCallerEnvironment(info));
    CHECK_NOT_NULL(self);
    Utf8Text key(info.GetIsolate(), info[0]);
    self->records_.erase(key.ToString());
  }

  void MemoryInfo(MemoryGraph* graph) const override {
    for (const auto& [key, record] : records_) {
      graph->TrackField("blob", record.blob.get());
      if (!record.type.empty()) graph->AddVertex("type", record.type.size(), "type");
    }
  }
  const char* MemoryInfoName() const override { return "BlobDataStore"; }
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  std::unordered_map<std::string, StoredBlobRecord> records_;
};

// The environment's store of blobs by URL, made with the binding.
void CreateDataStore(Environment* env, engine::Local<engine::Object>) {
  CHECK_NULL(BlobDataStore::Get(env));
  engine::Local<engine::Object> holder = env->binding_data_template()
                                             ->InstanceTemplate()
                                             ->NewInstance(env->context())
                                             .ToLocalChecked();
  env->bindings().SetData(kStoreKey, new BlobDataStore(env, holder));
}

const BindingMember kCopyJobMethods[] = {
    {"run", BlobCopyJob::Run},
};

const BindingClass kCopyJobClass = {kCopyJobClassName, AsyncResourceWrap::ClassTemplate,
                                    BlobCopyJob::New, kCopyJobMethods};

const BindingMember kMembers[] = {
    BindingInstall(CreateDataStore),
    {"createBlob", Blob::CreateFromParts},
    {"storeDataObject", BlobDataStore::Put},
    {"getDataObject", BlobDataStore::GetRecord},
    {"revokeDataObject", BlobDataStore::Revoke},
    BindingClassMember(kCopyJobClass),
    // Made on first use (Blob::GetTemplate), not installed.
    BindingLazyClass(Blob::kClass),
};

}  // namespace

FESK_BINDING(blob, kMembers);

}  // namespace fesk
