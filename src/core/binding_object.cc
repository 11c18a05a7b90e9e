// BindingObject, StrongRef and WeakRef; see binding_object.h.
//
// The weak callback is the engine's first pass, run on the isolate's thread
// after the collection has ended: it resets the handle (the engine requires
// that before anything else) and then lets OnCollected delete the object.
// Destructors of binding objects therefore must not call into script.
#include "core/binding_object.h"

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"

namespace fesk {

namespace {
constexpr char kClassName[] = "BindingObject";
}  // namespace

BindingObject::BindingObject(Environment* env, engine::Local<engine::Object> object,
                             Teardown teardown)
    : env_(env), cleanup_hook_(teardown == Teardown::kCleanupHook) {
  CHECK(!object.IsEmpty());
  handle_.Reset(env->isolate(), object);
  // An object without internal fields is refused here by the engine.
  object->SetAlignedPointerInInternalField(0, this);
  if (cleanup_hook_) env->AddCleanupHook(CleanupHook, this);
  env->resources().IncreaseLiveBindingObjects();
  env->isolate()->AdjustAmountOfExternalAllocatedMemory(native_bytes_);
}

BindingObject::~BindingObject() {
  env_->isolate()->AdjustAmountOfExternalAllocatedMemory(-native_bytes_);
  env_->resources().DecreaseLiveBindingObjects();
  if (cleanup_hook_) env_->RemoveCleanupHook(CleanupHook, this);
  CHECK_EQ(strong_count_, 0);
  if (weak_record_ != nullptr) {
    weak_record_->owner = nullptr;
    if (weak_record_->weak == 0) delete weak_record_;
    weak_record_ = nullptr;
  }
  if (!handle_.IsEmpty()) {
    // An incremental collection may have found a weak object dead in a slice
    // that has ended while its weak callback waits for the collection's end:
    // the handle then reads as undefined, and there is no field to clear
    // (which the engine call allows for).
    engine::Object::ClearAlignedPointerInInternalField(handle_, 0);
    handle_.Reset();
  }
}

engine::Isolate* BindingObject::isolate() const { return env_->isolate(); }

void BindingObject::AddNativeMemory(int64_t bytes) {
  native_bytes_ += bytes;
  env_->isolate()->AdjustAmountOfExternalAllocatedMemory(bytes);
}

engine::Local<engine::Object> BindingObject::object() const {
  return handle_.Get(env_->isolate());
}

void BindingObject::MakeWeak() {
  wants_weak_ = true;
  if (strong_count_ > 0) return;
  handle_.SetWeak(this, WeakCallback, engine::WeakCallbackType::kParameter);
}

void BindingObject::WeakCallback(const engine::WeakCallbackInfo<BindingObject>& info) {
  BindingObject* self = info.GetParameter();
  self->handle_.Reset();
  CHECK_EQ(self->strong_count_, 0);
  self->OnCollected();
}

WeakRefRecord* BindingObject::WeakRecord() {
  if (weak_record_ == nullptr) {
    weak_record_ = new WeakRefRecord();
    weak_record_->owner = this;
  }
  return weak_record_;
}

void BindingObject::AcquireStrong() {
  if (strong_count_++ == 0 && !handle_.IsEmpty()) handle_.ClearWeak();
}

void BindingObject::ReleaseStrong() {
  CHECK_GT(strong_count_, 0);
  if (--strong_count_ != 0) return;
  if (detached_) {
    OnCollected();
  } else if (wants_weak_ && !handle_.IsEmpty()) {
    MakeWeak();
  }
}

void BindingObject::Detach() {
  CHECK_GT(strong_count_, 0);
  detached_ = true;
}

bool BindingObject::IsWeakOrDetached() const {
  if (!handle_.IsEmpty() && handle_.IsWeak()) return true;
  return wants_weak_ || detached_;
}

std::optional<std::vector<StrongRef>> BindingObject::NestedTransferables() const {
  return std::vector<StrongRef>();
}

void BindingObject::CleanupHook(void* arg) {
  auto* self = static_cast<BindingObject*>(arg);
  if (self->strong_count_ > 0) {
    self->detached_ = true;
    return;
  }
  delete self;
}

BindingObject* BindingObject::Unwrap(engine::Local<engine::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  engine::Local<engine::Object> object = value.As<engine::Object>();
  if (object->InternalFieldCount() == 0) return nullptr;
  return static_cast<BindingObject*>(object->GetAlignedPointerFromInternalField(0));
}

namespace {

// The root of every binding class: no constructor, no fields of its own.
const BindingClass kBindingObjectClass = {
    kClassName, nullptr, nullptr, {}, {}, 0, nullptr, EnvTemplateId::binding_object_template};

}  // namespace

bool BindingObject::IsVacant(engine::Local<engine::Value> value, int fields) {
  if (!value->IsObject()) return false;
  engine::Local<engine::Object> object = value.As<engine::Object>();
  if (object->InternalFieldCount() < fields) return false;
  for (int i = 0; i < fields; ++i) {
    if (object->GetAlignedPointerFromInternalField(i) != nullptr) return false;
  }
  return true;
}

engine::Local<engine::FunctionTemplate> BindingObject::ClassTemplate(Environment* env) {
  return KeptClassTemplate(env, kBindingObjectClass);
}

WeakRef::WeakRef(BindingObject* object) {
  if (object == nullptr) return;
  record_ = object->WeakRecord();
  ++record_->weak;
}

WeakRef& WeakRef::operator=(const WeakRef& other) {
  if (this != &other) {
    WeakRef copy(other);
    Release();
    record_ = copy.record_;
    if (record_ != nullptr) ++record_->weak;
  }
  return *this;
}

WeakRef::~WeakRef() { Release(); }

void WeakRef::Release() {
  if (record_ == nullptr) return;
  if (--record_->weak == 0 && record_->owner == nullptr) delete record_;
  record_ = nullptr;
}

}  // namespace fesk
