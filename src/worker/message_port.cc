// PortMessage, PortGroup, ChannelPortData and ChannelPort; see
// message_port.h.
//
// A message is checked in this order: the transfer list (untransferable
// entries were dropped by the script side; buffers that cannot be detached
// are copied instead; a buffer named twice, the sending port itself, a
// closed port, an object named twice, or anything that is no transferable
// native object throws), then the value as the engine clones it (a native
// object met there must be listed when it moves, and is copied when it can
// be cloned). Only after the whole value was written are the listed native
// objects taken over (a port closes, a file handle lets go of its
// descriptor), so a failed send leaves everything as it was.
#include "worker/message_port.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/binding_table.h"
#include "core/coded_errors.h"
#include "core/debug_print.h"
#include "core/environment.h"
#include "core/host_hooks.h"
#include "core/provider_types.h"
#include "worker/script_transferable.h"

namespace fesk {

namespace {

using engine::Local;

// Batches of a normal delivery: at least this many messages, or the queue
// length at the start of the batch when that is longer.
constexpr size_t kMinimumBatch = 1000;

// Leaves the exception pending; the caller must return to the engine without running more script.
void ThrowCoded(engine::Isolate* isolate, ErrorCode code, const std::string& message) {
  isolate->ThrowException(NewCodedError(isolate, code, message));
}

// Names an object for an error text. The conversion gives null when the name cannot be turned into
// UTF-8, hence the fallback.
std::string ConstructorNameOf(Local<engine::Object> object) {
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  engine::String::Utf8Value name(isolate, object->GetConstructorName());
  return *name != nullptr ? *name : "Object";
}

}  // namespace

// Builds the error with the constructor script registered on the environment. Without one, or
// outside any context, a plain Error carries the message, so the caller can count on an exception
// either way.
void ThrowDataCloneError(Environment* env, Local<engine::String> message) {
  engine::Isolate* isolate = env->isolate();
  Local<engine::Function> maker = env->messaging_clone_error_function();
  Local<engine::Context> context = isolate->GetCurrentContext();
  if (maker.IsEmpty() || context.IsEmpty()) {
    isolate->ThrowException(engine::Exception::Error(message));
    return;
  }
  Local<engine::Value> argv[] = {
      message, engine::String::NewFromUtf8(isolate, "DataCloneError").ToLocalChecked()};
  Local<engine::Object> error;
  // When the constructor itself throws, that exception stays pending in place of the clone error.
  if (maker->NewInstance(context, 2, argv).ToLocal(&error)) isolate->ThrowException(error);
}

void ThrowDataCloneError(Environment* env, const std::string& message) {
  Local<engine::String> text;
  // The length is passed explicitly, so a message with a NUL byte inside is not cut short.
  if (!engine::String::NewFromUtf8(env->isolate(), message.data(), engine::NewStringType::kNormal,
                                   static_cast<int>(message.size()))
           .ToLocal(&text)) {
    return;
  }
  ThrowDataCloneError(env, text);
}

// ---- Writing and reading a message -------------------------------------------

// Numbers the native objects of a message as the engine meets them.
class MessageWriter final : public engine::CloneDelegate {
 public:
  explicit MessageWriter(Environment* env) : env_(env) {}

  // Listed native objects, then those met in the value.
  std::vector<StrongRef> objects;
  // Objects before this index were listed (moved), the others cloned.
  size_t listed = 0;

  // Returns the index that stands for the object in the written value; Unpack revives the objects
  // in the same order, so the index finds its counterpart there. With two listed objects (0 and
  // 1), the first cloneable one met gets 2, and meeting it again gives 2 again.
  engine::Maybe<uint32_t> WriteHostObject(engine::Isolate* isolate,
                                          Local<engine::Object> object) override {
    BindingObject* native = BindingObject::Unwrap(object);
    if (native == nullptr) return CloneRefused(isolate, object);
    // Compares identities, so an object that appears several times in the value arrives as one
    // object, and a listed object is found here before its mode is looked at.
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i].get() == native) return engine::Just(static_cast<uint32_t>(i));
    }
    switch (native->GetTransferMode()) {
      case BindingObject::TransferMode::kTransferable:
        // A listed object was already found by the loop above, so one that gets here would have to
        // move without the sender having agreed to it.
        ThrowCoded(isolate, ErrorCode::kMissingTransferable,
                   "Object that needs transfer was found in message but not listed in "
                   "transferList");
        return engine::Nothing<uint32_t>();
      case BindingObject::TransferMode::kCloneable:
        objects.emplace_back(native);
        return engine::Just(static_cast<uint32_t>(objects.size() - 1));
      case BindingObject::TransferMode::kUntransferable:
        break;
    }
    return CloneRefused(isolate, object);
  }

  engine::MaybeLocal<engine::Object> ReadHostObject(engine::Isolate*, uint32_t) override {
    CHECK(false && "a writer reads nothing");
    return engine::MaybeLocal<engine::Object>();
  }

  void ThrowDataCloneError(engine::Isolate*, Local<engine::String> message) override {
    fesk::ThrowDataCloneError(env_, message);
  }

 private:
  // Throws the engine's own wording and returns Nothing, which makes the engine give up the whole
  // write.
  engine::Maybe<uint32_t> CloneRefused(engine::Isolate* isolate, Local<engine::Object> object) {
    fesk::ThrowDataCloneError(
        env_, engine::ValueSerializer::CloneErrorMessage(isolate, object.As<engine::Value>()));
    return engine::Nothing<uint32_t>();
  }

  Environment* env_;
};

// Hands the engine the objects a message's records made anew.
class MessageReader final : public engine::CloneDelegate {
 public:
  explicit MessageReader(Environment* env) : env_(env) {}
  std::vector<StrongRef> objects;

  engine::Maybe<uint32_t> WriteHostObject(engine::Isolate*, Local<engine::Object>) override {
    CHECK(false && "a reader writes nothing");
    return engine::Nothing<uint32_t>();
  }

  // `index` is what MessageWriter::WriteHostObject returned on the sending side. An object without
  // its script half cannot be handed out, so it counts as malformed, like an index past the end.
  engine::MaybeLocal<engine::Object> ReadHostObject(engine::Isolate* isolate,
                                                    uint32_t index) override {
    if (index >= objects.size() || objects[index].get() == nullptr ||
        !objects[index].get()->has_object()) {
      isolate->ThrowError("The message is malformed.");
      return engine::MaybeLocal<engine::Object>();
    }
    return objects[index].get()->object();
  }

  void ThrowDataCloneError(engine::Isolate*, Local<engine::String> message) override {
    fesk::ThrowDataCloneError(env_, message);
  }

 private:
  Environment* env_;
};

PortMessage::~PortMessage() = default;

// Compares addresses only. PortGroup::Broadcast uses it to see whether a message holds the very
// record it is about to be queued on.
bool PortMessage::CarriesRecord(const ChannelPortData* record) const {
  for (const auto& r : records_) {
    if (r.get() == record) return true;
  }
  return false;
}

// Works in three steps: checks the transfer list, writes the value, then turns each native object
// into a record. A false return leaves an exception pending, unless script execution is being
// terminated.
bool PortMessage::Pack(Environment* env, Local<engine::Context> context, Local<engine::Value> value,
                       const std::vector<Local<engine::Value>>& transfer,
                       Local<engine::Object> source) {
  // A message is packed once. One that never was packed is what PortGroup::Leave queues to
  // announce a close.
  CHECK(value_ == nullptr);
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(context);
  MessageWriter writer(env);
  std::vector<Local<engine::ArrayBuffer>> buffers;
  for (Local<engine::Value> entry : transfer) {
    if (entry->IsArrayBuffer()) {
      Local<engine::ArrayBuffer> buffer = entry.As<engine::ArrayBuffer>();
      if (!buffer->IsDetachable()) continue;  // copied with the value
      if (std::find(buffers.begin(), buffers.end(), buffer) != buffers.end()) {
        ThrowDataCloneError(env, "Transfer list contains duplicate ArrayBuffer");
        return false;
      }
      buffers.push_back(buffer);
      continue;
    }
    // Primitives and plain script objects end up as null here and are refused just below.
    BindingObject* native = entry->IsObject() ? BindingObject::Unwrap(entry) : nullptr;
    if (native == nullptr) {
      ThrowCoded(isolate, ErrorCode::kTransferRefused, "Found invalid value in transferList.");
      return false;
    }
    // The sending port cannot travel through itself: its record would leave with the message that
    // is to be sent over it.
    if (!source.IsEmpty() && native->HoldsObject(source)) {
      ThrowDataCloneError(env, "Transfer list contains source port");
      return false;
    }
    auto* port = dynamic_cast<ChannelPort*>(native);
    // Must be caught here, since TransferForMessage goes through DetachData, which aborts on a
    // port that no longer has its record.
    if (port != nullptr && port->IsDetached()) {
      ThrowDataCloneError(env, "MessagePort in transfer list is already detached");
      return false;
    }
    for (const StrongRef& listed : writer.objects) {
      if (listed.get() == native) {
        ThrowDataCloneError(env, "Transfer list contains duplicate " +
                                     ConstructorNameOf(entry.As<engine::Object>()));
        return false;
      }
    }
    if (native->GetTransferMode() == BindingObject::TransferMode::kUntransferable) {
      ThrowCoded(isolate, ErrorCode::kTransferRefused, "Found invalid value in transferList.");
      return false;
    }
    writer.objects.emplace_back(native);
  }
  // Objects that listed objects carry with them.
  for (size_t i = 0; i < writer.objects.size(); ++i) {
    // The loop reads the size anew on each pass, so objects appended here are asked for their own
    // nested ones too. An empty optional gives up the send before anything is taken over.
    std::optional<std::vector<StrongRef>> nested = writer.objects[i].get()->NestedTransferables();
    if (!nested) return false;
    for (StrongRef& inner : *nested) {
      // Skipping what is already listed also ends cycles: if A carries B and B carries A, the list
      // grows from [A] to [A, B] and stops.
      if (std::none_of(writer.objects.begin(), writer.objects.end(),
                       [&](const StrongRef& r) { return r.get() == inner.get(); })) {
        writer.objects.push_back(std::move(inner));
      }
    }
  }
  // Fixed before the value is written, because WriteHostObject appends the objects to be copied
  // behind the listed ones. With two listed and one met, objects 0 and 1 move and object 2 is
  // copied.
  writer.listed = writer.objects.size();

  // Calls back into `writer` for each native object in the value. From a null result on nothing
  // may be taken over, so this has to come before the records are made.
  std::unique_ptr<engine::ClonedValue> cloned =
      engine::ClonedValue::Write(context, value, buffers, &writer);
  if (cloned == nullptr) return false;

  // The size is read on each pass: MakeRecord is handed the writer, and objects added through it
  // need records as well.
  for (size_t i = 0; i < writer.objects.size(); ++i) {
    BindingObject* native = writer.objects[i].get();
    std::unique_ptr<TransferData> record;
    if (auto* script = dynamic_cast<ScriptTransferable*>(native)) {
      record = script->MakeRecord(context, i < writer.listed, &writer);
    } else {
      if (i < writer.listed) record = native->TransferForMessage();
      // Covers the objects to be copied and also a listed one that has no transfer data of its
      // own.
      if (record == nullptr) record = native->CloneForMessage();
    }
    if (record == nullptr) {
      // While execution is terminating no further error is thrown; the false return alone ends the
      // send.
      if (!isolate->IsExecutionTerminating()) {
        ThrowDataCloneError(env, ConstructorNameOf(native->object()) + " could not be cloned.");
      }
      return false;
    }
    // Record i belongs to object i of the writer. Unpack and the indices inside the written value
    // both depend on this order.
    records_.push_back(std::move(record));
  }
  // Listed objects count even when they were copied in the end. Broadcast refuses such a message
  // when it would have more than one receiver.
  has_transfers_ = !buffers.empty() || writer.listed > 0;
  value_ = std::move(cloned);
  return true;
}

// Revives the records in order, reads the value that refers to them by index, then lets
// script-defined objects finish. `ports` may be null; it is filled only on success, with the ports
// in the order of their records.
engine::MaybeLocal<engine::Value> PortMessage::Unpack(Environment* env,
                                                      Local<engine::Context> context,
                                                      Local<engine::Array>* ports) {
  CHECK(!is_close());
  engine::Isolate* isolate = env->isolate();
  engine::Context::Scope context_scope(context);
  MessageReader reader(env);
  Local<engine::Array> arrived;
  if (ports != nullptr) arrived = engine::Array::New(isolate);
  uint32_t port_count = 0;
  // Objects already revived have no owner in script when a later step fails, so each is detached
  // rather than left half delivered.
  auto fail = [&reader]() {
    for (StrongRef& object : reader.objects) {
      if (object.get() != nullptr) object.get()->Detach();
    }
    return engine::MaybeLocal<engine::Value>();
  };
  // Records of moved objects are taken by the one destination of their
  // message; those of copies may serve several.
  std::vector<std::unique_ptr<TransferData>>& records = records_;
  for (std::unique_ptr<TransferData>& record : records) {
    engine::HandleScope record_scope(isolate);
    StrongRef revived;
    if (auto* port_data = dynamic_cast<ChannelPortData*>(record.get())) {
      // Ownership passes to the new port and the slot stays null, so a message with a port in it
      // can be unpacked only once. Broadcast keeps to that by refusing transfers in groups of more
      // than two.
      record.release();
      ChannelPort* port =
          ChannelPort::Create(env, context, std::unique_ptr<ChannelPortData>(port_data));
      if (port == nullptr) return fail();
      revived.Reset(port);
      if (ports != nullptr &&
          arrived->Set(context, port_count++, port->object()).IsNothing()) {
        return fail();
      }
    } else {
      revived = record->Deserialize(env, context);
      if (revived.get() == nullptr) return fail();
    }
    reader.objects.push_back(std::move(revived));
  }
  Local<engine::Value> value;
  if (!value_->Read(context, &reader).ToLocal(&value)) return fail();
  // A second pass, because FinishRead gets the reader and may need objects that come later in the
  // list. Slots emptied for ports are null, which the cast turns into null again, so they are
  // skipped.
  for (size_t i = 0; i < records.size(); ++i) {
    auto* script_data = dynamic_cast<ScriptTransferData*>(records[i].get());
    if (script_data != nullptr &&
        !script_data->FinishRead(env, context, reader.objects[i].get(), &reader)) {
      return fail();
    }
  }
  if (ports != nullptr) *ports = arrived;
  return value;
}

// ---- Groups --------------------------------------------------------------------

namespace {

// Named groups by name, shared by all threads. The entries are weak: a group lives as long as its
// members hold it, not because it is registered.
struct GroupRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<PortGroup>> groups;
};

// Allocated once and never freed, so a group destroyed late in process exit still finds a valid
// mutex and map.
GroupRegistry& Registry() {
  static GroupRegistry* registry = new GroupRegistry();
  return *registry;
}

}  // namespace

// An empty name marks the private group of a two-ended channel, made by ChannelPortData::Link; it
// is never entered in the registry.
PortGroup::PortGroup(std::string name) : name_(std::move(name)) {
  CHECK_EQ(uv_rwlock_init(&lock_), 0);
}

PortGroup::~PortGroup() {
  if (!name_.empty()) {
    GroupRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.groups.find(name_);
    // Between the last reference going away and this lock, another thread may have called ByName
    // and put a new group under the same name. Only an expired entry may be erased, or that new
    // group would be lost to later callers.
    if (it != registry.groups.end() && it->second.expired()) registry.groups.erase(it);
  }
  uv_rwlock_destroy(&lock_);
}

// The lock spans lookup and creation, so two threads asking for the same name at once get one
// group. An unknown name yields an empty entry, which fails to lock just as an expired one does.
std::shared_ptr<PortGroup> PortGroup::ByName(const std::string& name) {
  GroupRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::weak_ptr<PortGroup>& entry = registry.groups[name];
  if (std::shared_ptr<PortGroup> group = entry.lock()) return group;
  auto group = std::make_shared<PortGroup>(name);
  entry = group;
  return group;
}

// A record belongs to one group at a time. It holds the group by shared pointer while the group
// holds it by raw pointer, so a record must leave before it is destroyed; its destructor sees to
// that through Unlink.
void PortGroup::Join(ChannelPortData* record) {
  uv_rwlock_wrlock(&lock_);
  CHECK(record->group_ == nullptr);
  members_.insert(record);
  record->group_ = shared_from_this();
  uv_rwlock_wrunlock(&lock_);
}

void PortGroup::Leave(ChannelPortData* record) {
  // Resetting the record's reference may drop the last one; without this copy the group and its
  // lock could be destroyed while the lock is held.
  std::shared_ptr<PortGroup> keep = shared_from_this();
  uv_rwlock_wrlock(&lock_);
  members_.erase(record);
  record->group_.reset();
  // The leaving record is told too, in case a port still owns it. Enqueue takes the record's mutex
  // under the group lock; code that holds a record's mutex must therefore never wait for the group
  // lock.
  record->Enqueue(std::make_shared<PortMessage>());
  // In a two-ended channel the end left behind can receive nothing more and is closed as well.
  // When A leaves {A, B}, both get a close message; when B then leaves, the group is empty and
  // only B gets one. Members of a named group hear nothing, since others may still join.
  if (name_.empty() && members_.size() == 1) {
    (*members_.begin())->Enqueue(std::make_shared<PortMessage>());
  }
  uv_rwlock_wrunlock(&lock_);
}

// Returns true when there was a receiver, false when the source is alone, and nothing when the
// source is no member or the message cannot go to so many. For example, a message with a moved
// port is refused in a group of three, since only one receiver could adopt it. The read lock lets
// several members send at once; each queue has its own mutex.
std::optional<bool> PortGroup::Broadcast(ChannelPortData* source,
                                         std::shared_ptr<PortMessage> message,
                                         std::string* warning) {
  uv_rwlock_rdlock(&lock_);
  std::optional<bool> result;
  if (members_.count(source) == 0) {
    result = std::nullopt;
  } else if (members_.size() < 2) {
    result = false;
  } else if (members_.size() > 2 && message->has_transfers()) {
    result = std::nullopt;
  } else {
    result = true;
    for (ChannelPortData* member : members_) {
      if (member == source) continue;
      // Queued on a record it carries, the message would own the record and the record's queue the
      // message, so neither would ever be freed. The result stays true, and the sender learns of
      // it through `warning`.
      if (message->CarriesRecord(member)) {
        *warning =
            "The other end of a MessagePort was sent through the port itself; the channel "
            "is lost.";
        break;
      }
      // All receivers share one message object.
      member->Enqueue(message);
    }
  }
  uv_rwlock_rdunlock(&lock_);
  return result;
}

// ---- Records -------------------------------------------------------------------

ChannelPortData::ChannelPortData() { CHECK_EQ(uv_mutex_init(&mutex_), 0); }

// The owning port must have let go first. Unlink queues a close message on this very record, so
// the mutex has to outlive it.
ChannelPortData::~ChannelPortData() {
  CHECK_NULL(owner_);
  Unlink();
  uv_mutex_destroy(&mutex_);
}

// After this only the two records keep the group alive.
void ChannelPortData::Link(ChannelPortData* a, ChannelPortData* b) {
  auto group = std::make_shared<PortGroup>(std::string());
  group->Join(a);
  group->Join(b);
}

void ChannelPortData::JoinGroup(const std::shared_ptr<PortGroup>& group) { group->Join(this); }

// Harmless when repeated: Leave clears the reference, and without a group there is nothing to do.
void ChannelPortData::Unlink() {
  std::shared_ptr<PortGroup> group = group_;
  if (group != nullptr) group->Leave(this);
}

// May run on a different thread from the owner's. Waking happens under the mutex because
// DetachData and SetOwner change the owner under it too, so the port cannot let go between the
// test and the call. Without an owner the message simply waits.
void ChannelPortData::Enqueue(std::shared_ptr<PortMessage> message) {
  uv_mutex_lock(&mutex_);
  queue_.push_back(std::move(message));
  if (owner_ != nullptr) owner_->Wake();
  uv_mutex_unlock(&mutex_);
}

void ChannelPortData::SetOwner(ChannelPort* owner) {
  uv_mutex_lock(&mutex_);
  owner_ = owner;
  // Messages that came in while the record was travelling found no port to wake, so the new owner
  // is woken for them here.
  if (owner != nullptr && !queue_.empty()) owner->Wake();
  uv_mutex_unlock(&mutex_);
}

// Without `any_message` only a close message at the very front is taken. A port that does not
// receive yet thus gets nothing from [message, close] but does see [close]. An empty result means
// there was nothing to take.
ChannelPortData::Taken ChannelPortData::TakeFront(bool any_message) {
  Taken taken;
  uv_mutex_lock(&mutex_);
  if (!queue_.empty() && (any_message || queue_.front()->is_close())) {
    taken.message = std::move(queue_.front());
    queue_.pop_front();
  }
  uv_mutex_unlock(&mutex_);
  return taken;
}

size_t ChannelPortData::QueueLength() {
  uv_mutex_lock(&mutex_);
  size_t length = queue_.size();
  uv_mutex_unlock(&mutex_);
  return length;
}

// The local reference keeps the group alive during the broadcast. A record that has left its group
// sends nowhere and returns nothing.
std::optional<bool> ChannelPortData::Send(std::shared_ptr<PortMessage> message,
                                          std::string* warning) {
  std::shared_ptr<PortGroup> group = group_;
  if (group == nullptr) return std::nullopt;
  return group->Broadcast(this, std::move(message), warning);
}

StrongRef ChannelPortData::Deserialize(Environment*, Local<engine::Context>) {
  // A travelling record is adopted by PortMessage::Unpack, which owns it.
  CHECK(false && "port records are adopted, not deserialised");
  return StrongRef();
}

// ---- Ports ---------------------------------------------------------------------

ChannelPort::ChannelPort(Environment* env, Local<engine::Object> object)
    : LoopHandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&async_), PROVIDER_MESSAGEPORT),
      data_(new ChannelPortData()) {
  CHECK_EQ(uv_async_init(env->event_loop(), &async_, OnWake), 0);
  // Comes after the async handle is set up, since from here on a queued message may wake the port.
  data_->SetOwner(this);
}

ChannelPort::~ChannelPort() {
  // Lets go of the record before it is destroyed, as its destructor aborts while an owner is set.
  // Dropping the returned pointer also unlinks the channel.
  if (data_ != nullptr) DetachData();
}

// Makes a port that adopts `data`, or else joins `group`, or else stands alone. On failure it
// returns null and `data` is destroyed, which closes the other end of its channel.
ChannelPort* ChannelPort::Create(Environment* env, Local<engine::Context> context,
                                 std::unique_ptr<ChannelPortData> data,
                                 const std::shared_ptr<PortGroup>& group) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  Local<engine::Object> object;
  if (!Template(env)->InstanceTemplate()->NewInstance(context).ToLocal(&object)) return nullptr;
  auto* port = new ChannelPort(env, object);
  // Script makes the port an event target before anything can arrive.
  Local<engine::Value> init;
  if (!object->Get(context, env->isolate_data()->oninit_symbol()).ToLocal(&init)) {
    port->Close();
  } else if (init->IsFunction() &&
             init.As<engine::Function>()->Call(context, object, 0, nullptr).IsEmpty()) {
    port->Close();
  }
  if (port->IsDetached()) {
    if (data != nullptr) data->SetOwner(nullptr);  // stays ownerless; dropped with `data`
    return nullptr;
  }
  if (data != nullptr) {
    // Drops the empty record the constructor made; it never joined a group, so no one is notified.
    port->DetachData();
    port->data_ = std::move(data);
    // Set only after the port's init function has run, so messages that waited in the record
    // cannot reach a port that is not ready.
    port->data_->SetOwner(port);
  } else if (group != nullptr) {
    port->data_->JoinGroup(group);
  }
  return port;
}

// Parts the port from its record, which must still be there. The owner is cleared under the mutex
// so that no other thread wakes a port that is going away. Undelivered messages stay in the record
// and move along with it.
std::unique_ptr<ChannelPortData> ChannelPort::DetachData() {
  CHECK_NOT_NULL(data_);
  uv_mutex_lock(&data_->mutex_);
  data_->owner_ = nullptr;
  uv_mutex_unlock(&data_->mutex_);
  return std::move(data_);
}

void ChannelPort::Wake() {
  // Other threads get here through Enqueue with the record's mutex held, and Close changes the
  // state under that same mutex, so the handle cannot be closed between the test and the send.
  // libuv may merge several sends into one callback, which is why Deliver goes on until the queue
  // has nothing for it.
  if (state() == kInitialized) CHECK_EQ(uv_async_send(&async_), 0);
}

void ChannelPort::OnWake(uv_async_t* handle) {
  auto* port = static_cast<ChannelPort*>(static_cast<LoopHandleWrap*>(handle->data));
  port->Deliver(false);
}

// Has three outcomes: a value, the no-message symbol when nothing is to be delivered, or empty
// when reviving failed or script may not run. The message has left the queue in every case but the
// one where there was none to take, so a failed one is not tried again.
engine::MaybeLocal<engine::Value> ChannelPort::TakeMessage(Local<engine::Context> context,
                                                           bool forced,
                                                           Local<engine::Array>* ports) {
  Local<engine::Value> none = env()->isolate_data()->no_message_symbol();
  if (data_ == nullptr) return none;
  ChannelPortData::Taken taken = data_->TakeFront(receiving_ || forced);
  if (taken.message == nullptr) return none;
  if (taken.message->is_close()) {
    // The other end is gone or this record left its group; the port closes itself and script sees
    // no message.
    Close();
    return none;
  }
  if (!env()->may_call_into_script()) return engine::MaybeLocal<engine::Value>();
  return taken.message->Unpack(env(), context, ports);
}

// Hands queued messages to script one at a time until the queue gives none, the port closes, a
// step fails or the batch is used up.
void ChannelPort::Deliver(bool forced) {
  Environment* env = this->env();
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  if (!has_object()) return;
  Local<engine::Object> self = object();
  // A port moved into a sandbox revives its messages in the sandbox's
  // context.
  Local<engine::Context> context = self->GetCreationContextChecked();
  size_t limit = SIZE_MAX;
  // A queue of 5 gives a limit of 1000, one of 3000 gives 3000. Messages that arrive during the
  // batch count towards it, so two ports answering each other cannot hold the loop for good.
  if (!forced && data_ != nullptr) limit = std::max(kMinimumBatch, data_->QueueLength());
  // A listener may close the port and drop its last other reference while the loop still uses it.
  StrongRef keep(this);
  // A port that closes (a listener closed it, or a close message came)
  // delivers nothing more.
  for (size_t delivered = 0; data_ != nullptr && state() == kInitialized; ++delivered) {
    // The rest waits for another wake-up, which gives other work on the event loop its turn.
    if (delivered == limit) {
      Wake();
      return;
    }
    engine::HandleScope message_scope(isolate);
    engine::Context::Scope context_scope(context);
    Local<engine::Array> ports;
    Local<engine::Value> payload;
    Local<engine::Value> error;
    bool taken;
    {
      // Covers only the reviving of the message, so that its error can be reported to the port;
      // exceptions thrown by listeners are not caught here.
      engine::TryCatch try_catch(isolate);
      taken = TakeMessage(context, forced, &ports).ToLocal(&payload);
      if (!taken && try_catch.HasCaught() && !try_catch.HasTerminated()) {
        error = try_catch.Exception();
      }
    }
    Local<engine::Function> emit = env->messaging_emit_function();
    if (!taken) {
      if (!error.IsEmpty() && !emit.IsEmpty() && env->may_call_into_script()) {
        Local<engine::Value> argv[] = {
            error, engine::Undefined(isolate),
            engine::String::NewFromUtf8(isolate, "messageerror").ToLocalChecked()};
        (void)MakeCallbackOn(self, emit, 3, argv);
      }
      // One bad message must not strand those behind it, so they get a wake-up of their own.
      if (data_ != nullptr && state() == kInitialized) Wake();
      return;
    }
    if (payload == env->isolate_data()->no_message_symbol()) return;
    if (!env->may_call_into_script() || emit.IsEmpty()) continue;
    Local<engine::Value> argv[] = {
        payload, ports.IsEmpty() ? engine::Undefined(isolate).As<engine::Value>() : ports,
        env->isolate_data()->message_string()};
    // The listener call failed. The remaining messages are left to a later wake-up instead of
    // running more script on top of the failure.
    if (MakeCallbackOn(self, emit, 3, argv).IsEmpty()) {
      if (data_ != nullptr && state() == kInitialized) Wake();
      return;
    }
  }
}

// Holding the record's mutex makes the state change atomic for threads inside Enqueue, whose Wake
// tests that state. The mutex is not recursive, so OnClose, which locks it through DetachData,
// must not run before this call has returned.
void ChannelPort::Close(Local<engine::Value> close_callback) {
  if (data_ != nullptr) {
    uv_mutex_lock(&data_->mutex_);
    LoopHandleWrap::Close(close_callback);
    uv_mutex_unlock(&data_->mutex_);
  } else {
    LoopHandleWrap::Close(close_callback);
  }
}

// Detaches before unlinking, so the close message that Leave queues on this record finds no port
// to wake. The record is destroyed on return.
void ChannelPort::OnClose() {
  if (data_ != nullptr) {
    std::unique_ptr<ChannelPortData> data = DetachData();
    data->Unlink();
  }
}

// The record is taken before closing, so OnClose finds none and does not unlink it. The channel
// therefore stays whole, and what the other end sends meanwhile gathers in the record until a new
// port adopts it.
std::unique_ptr<TransferData> ChannelPort::TransferForMessage() {
  std::unique_ptr<ChannelPortData> data = DetachData();
  Close();
  return data;
}

// ---- Script methods ------------------------------------------------------------

namespace {
const BindingMethod kChannelPortMethods[] = {
    {"send", ChannelPort::JsSend},
    {"begin", ChannelPort::JsBegin},
};
}  // namespace

const BindingClass kChannelPortClass = {"MessagePort",       LoopHandleWrap::ClassTemplate,
                                        ChannelPort::New,    kChannelPortMethods,
                                        {},                  1,
                                        nullptr,             EnvTemplateId::message_port_template};

Local<engine::FunctionTemplate> ChannelPort::Template(Environment* env) {
  return KeptClassTemplate(env, kChannelPortClass);
}

// Script cannot construct a port itself; Create makes the object from the instance template
// instead.
void ChannelPort::New(const Info& info) {
  ThrowCoded(info.GetIsolate(), ErrorCode::kIllegalConstructor, "Illegal constructor");
}

// Nothing means an exception is pending, false that `list` is not iterable, true that its entries
// were appended to `out`. Arrays are read by index; other objects go through the iteration
// protocol.
engine::Maybe<bool> ReadTransferList(Environment* env, Local<engine::Context> context,
                                     Local<engine::Value> list,
                                     std::vector<Local<engine::Value>>* out) {
  if (!list->IsObject()) return engine::Just(false);
  if (list->IsArray()) {
    Local<engine::Array> array = list.As<engine::Array>();
    // The length is read on each pass, since an accessor run by Get may change the array.
    for (uint32_t i = 0; i < array->Length(); ++i) {
      Local<engine::Value> entry;
      if (!array->Get(context, i).ToLocal(&entry)) return engine::Nothing<bool>();
      out->push_back(entry);
    }
    return engine::Just(true);
  }
  engine::Isolate* isolate = env->isolate();
  Local<engine::Object> object = list.As<engine::Object>();
  Local<engine::Value> method;
  if (!object->Get(context, engine::Symbol::GetIterator(isolate)).ToLocal(&method)) {
    return engine::Nothing<bool>();
  }
  // This is how a plain options object is told from a list; JsSend then looks for its `transfer`
  // property.
  if (!method->IsFunction()) return engine::Just(false);
  Local<engine::Value> iterator;
  if (!method.As<engine::Function>()->Call(context, object, 0, nullptr).ToLocal(&iterator)) {
    return engine::Nothing<bool>();
  }
  if (!iterator->IsObject()) return engine::Just(false);
  Local<engine::Value> next;
  Local<engine::String> next_key = engine::String::NewFromUtf8(isolate, "next").ToLocalChecked();
  if (!iterator.As<engine::Object>()->Get(context, next_key).ToLocal(&next)) {
    return engine::Nothing<bool>();
  }
  if (!next->IsFunction()) return engine::Just(false);
  Local<engine::String> done_key = engine::String::NewFromUtf8(isolate, "done").ToLocalChecked();
  Local<engine::String> value_key =
      engine::String::NewFromUtf8(isolate, "value").ToLocalChecked();
  // The condition also ends an endless iterator once the environment stops running script.
  while (env->may_call_into_script()) {
    Local<engine::Value> result;
    if (!next.As<engine::Function>()->Call(context, iterator, 0, nullptr).ToLocal(&result)) {
      return engine::Nothing<bool>();
    }
    if (!result->IsObject()) return engine::Just(false);
    Local<engine::Value> done;
    if (!result.As<engine::Object>()->Get(context, done_key).ToLocal(&done)) {
      return engine::Nothing<bool>();
    }
    if (done->BooleanValue(isolate)) break;
    Local<engine::Value> entry;
    if (!result.As<engine::Object>()->Get(context, value_key).ToLocal(&entry)) {
      return engine::Nothing<bool>();
    }
    out->push_back(entry);
  }
  return engine::Just(true);
}

// Takes the value and either a list or an options object. For send(v, [p]) the first read collects
// p; for send(v, {transfer: [p]}) it reports not iterable, and the property is read instead.
// Returns whether there was a receiver, or undefined when the message could not be sent.
void ChannelPort::JsSend(const Info& info) {
  engine::Isolate* isolate = info.GetIsolate();
  Environment* env = GetCallerEnvironment(info);
  if (env == nullptr) return;
  Local<engine::Context> context = env->context();
  if (info.Length() == 0) {
    ThrowCoded(isolate, ErrorCode::kMissingArgs, "The \"value\" argument must be specified");
    return;
  }
  std::vector<Local<engine::Value>> transfer;
  Local<engine::Value> list = info[1];
  if (!list->IsUndefined() && !list->IsNull()) {
    if (!list->IsObject()) {
      ThrowCoded(isolate, ErrorCode::kInvalidArgType,
                 "The \"transferList\" argument must be an object or an array");
      return;
    }
    bool iterable;
    if (!ReadTransferList(env, context, list, &transfer).To(&iterable)) return;
    if (!iterable) {
      Local<engine::Value> option;
      if (!list.As<engine::Object>()->Get(context, env->isolate_data()->transfer_string())
               .ToLocal(&option)) {
        return;
      }
      // An options object without the property is valid and means an empty transfer list.
      if (!option->IsUndefined()) {
        if (!ReadTransferList(env, context, option, &transfer).To(&iterable)) return;
        if (!iterable) {
          ThrowCoded(isolate, ErrorCode::kInvalidArgType,
                     "The \"options.transfer\" property must be iterable");
          return;
        }
      }
    }
  }
  auto* port = BindingObject::Unwrap<ChannelPort>(info.Holder());
  auto message = std::make_shared<PortMessage>();
  Local<engine::Object> source = port != nullptr ? info.Holder() : Local<engine::Object>();
  // Packed even when the port is gone, so a bad value or transfer list throws all the same and
  // listed objects are still taken over. The port is tested only afterwards, because packing can
  // run script that closes it.
  bool packed = message->Pack(env, context, info[0], transfer, source);
  if (port == nullptr || port->IsDetached()) return;  // sent nowhere
  if (!packed) return;
  std::string warning;
  std::optional<bool> sent = port->data()->Send(std::move(message), &warning);
  if (!sent) return;
  if (!warning.empty()) {
    (void)GetHostHooks().raise_process_warning(env, warning.c_str(), nullptr, nullptr);
  }
  info.GetReturnValue().Set(*sent);
}

// Until this is called, TakeFront lets only a close message through. Messages that came earlier
// have used up their wake-ups without being delivered, so the port is woken again for them.
void ChannelPort::JsBegin(const Info& info) {
  auto* port = BindingObject::Unwrap<ChannelPort>(info.Holder());
  if (port == nullptr || port->data_ == nullptr) return;
  port->receiving_ = true;
  if (port->data_->QueueLength() > 0) port->Wake();
}

}  // namespace fesk
