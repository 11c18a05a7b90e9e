// Message ports: PortMessage (one message between ports, on any thread),
// ChannelPortData (a port's queue and its membership of a group, which can
// travel to another environment inside a message), PortGroup (the records
// that receive each other's messages: the two ends of a channel, or every
// port opened under one name in the process) and ChannelPort (one end in one
// environment, woken through its own async handle).
//
// Easy to get wrong:
//  - lock order: a group's lock before a record's mutex; the registry of
//    named groups is never held while a group lock is taken;
//  - a record's owner changes only under its mutex, so a concurrent
//    Enqueue wakes the old owner or the new one, never a dead one; the port
//    closes its async handle while holding that mutex;
//  - a message is shared by every destination's queue and read by one of
//    them: a message with transfers goes to exactly one destination.
#ifndef FESK_WORKER_MESSAGE_PORT_H_
#define FESK_WORKER_MESSAGE_PORT_H_

#include <uv.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>
#include <set>
#include <string>
#include <vector>

#include "core/binding_object.h"
#include "core/binding_table.h"
#include "core/loop_handle_wrap.h"
#include "engine/engine.h"

namespace fesk {

class ChannelPort;
class ChannelPortData;

// One message. A message without a value is a close message.
class PortMessage {
 public:
  PortMessage() = default;
  ~PortMessage();
  PortMessage(const PortMessage&) = delete;
  PortMessage& operator=(const PortMessage&) = delete;

  bool is_close() const { return value_ == nullptr; }
  // Whether sending moved something (a buffer, a port, a handle).
  bool has_transfers() const { return has_transfers_; }
  bool CarriesRecord(const ChannelPortData* record) const;

  // Writes `value`; `transfer` is the transfer list as script gave it and
  // `source` the sending port's object (may be empty). False with an
  // exception pending; the buffers of the list stay attached then.
  [[nodiscard]] bool Pack(Environment* env, engine::Local<engine::Context> context,
                          engine::Local<engine::Value> value,
                          const std::vector<engine::Local<engine::Value>>& transfer,
                          engine::Local<engine::Object> source);
  // Reads the value once; `ports`, when given, receives the ports that
  // arrived, in transfer order. Empty with an exception pending.
  engine::MaybeLocal<engine::Value> Unpack(Environment* env, engine::Local<engine::Context> context,
                                           engine::Local<engine::Array>* ports);

 private:
  friend class MessageWriter;
  friend class MessageReader;

  std::unique_ptr<engine::ClonedValue> value_;
  // One per native object in the message, in the order the clone numbers
  // them.
  std::vector<std::unique_ptr<TransferData>> records_;
  bool has_transfers_ = false;
};

// The named or unnamed set of records that receive each other's messages.
class PortGroup : public std::enable_shared_from_this<PortGroup> {
 public:
  explicit PortGroup(std::string name);
  ~PortGroup();
  PortGroup(const PortGroup&) = delete;
  PortGroup& operator=(const PortGroup&) = delete;

  // The live group of that name, made when there is none.
  static std::shared_ptr<PortGroup> ByName(const std::string& name);
  void Join(ChannelPortData* record);
  void Leave(ChannelPortData* record);
  // Hands `message` to every member but `source`. Nothing when the source
  // is no member or the message has transfers and more than one receiver;
  // false when there is nobody else. `warning` is set when a port was sent
  // through its own channel.
  std::optional<bool> Broadcast(ChannelPortData* source, std::shared_ptr<PortMessage> message,
                                std::string* warning);

 private:
  const std::string name_;
  uv_rwlock_t lock_;
  std::set<ChannelPortData*> members_;
};

// A port's incoming queue and group; owned by a port, or by a message in
// transit, or by a port being made.
class ChannelPortData final : public TransferData {
 public:
  ChannelPortData();
  ~ChannelPortData() override;

  // Makes `a` and `b` the two members of a new unnamed group.
  static void Link(ChannelPortData* a, ChannelPortData* b);
  void JoinGroup(const std::shared_ptr<PortGroup>& group);
  // Leaves the group: this record gets a close message, and so does the
  // other end of a channel.
  void Unlink();

  void Enqueue(std::shared_ptr<PortMessage> message);
  // Under the mutex.
  void SetOwner(ChannelPort* owner);

  // What a port reads from its queue.
  struct Taken {
    std::shared_ptr<PortMessage> message;  // null: nothing taken
  };
  Taken TakeFront(bool any_message);
  size_t QueueLength();

  std::optional<bool> Send(std::shared_ptr<PortMessage> message, std::string* warning);

  // A travelling record is adopted by the port PortMessage::Unpack makes.
  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;

 private:
  friend class PortGroup;
  friend class ChannelPort;

  uv_mutex_t mutex_;
  std::deque<std::shared_ptr<PortMessage>> queue_;
  ChannelPort* owner_ = nullptr;
  std::shared_ptr<PortGroup> group_;
};

class ChannelPort final : public LoopHandleWrap {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;

  ChannelPort(Environment* env, engine::Local<engine::Object> object);
  ~ChannelPort() override;

  // A port in `context` owning `data` (a record that travelled) or joined to
  // `group`, or a fresh unentangled one. Null when it could not be made.
  static ChannelPort* Create(Environment* env, engine::Local<engine::Context> context,
                             std::unique_ptr<ChannelPortData> data = nullptr,
                             const std::shared_ptr<PortGroup>& group = nullptr);
  static engine::Local<engine::FunctionTemplate> Template(Environment* env);

  ChannelPortData* data() const { return data_.get(); }
  bool IsDetached() const { return data_ == nullptr || state() != kInitialized; }
  std::unique_ptr<ChannelPortData> DetachData();
  void Wake();
  void set_receiving(bool receiving) { receiving_ = receiving; }

  // Delivers queued messages to script; forced: all of them, receiving or
  // not.
  void Deliver(bool forced);
  // One message: the value, the no-message symbol, or empty.
  engine::MaybeLocal<engine::Value> TakeMessage(engine::Local<engine::Context> context, bool forced,
                                                engine::Local<engine::Array>* ports);

  void Close(engine::Local<engine::Value> close_callback = engine::Local<engine::Value>()) override;
  void OnClose() override;

  TransferMode GetTransferMode() const override {
    return IsDetached() ? TransferMode::kUntransferable : TransferMode::kTransferable;
  }
  std::unique_ptr<TransferData> TransferForMessage() override;

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "MessagePort"; }
  size_t SelfSize() const override { return sizeof(*this); }

  static void New(const Info& info);
  static void JsSend(const Info& info);
  static void JsBegin(const Info& info);

 private:
  static void OnWake(uv_async_t* handle);

  uv_async_t async_;
  std::unique_ptr<ChannelPortData> data_;
  bool receiving_ = false;
};

// The port class, kept by each environment.
extern const BindingClass kChannelPortClass;

// Reads a transfer list (an array or any iterable) into `out`: false when
// `list` is not iterable, Nothing with an exception pending.
engine::Maybe<bool> ReadTransferList(Environment* env, engine::Local<engine::Context> context,
                                     engine::Local<engine::Value> list,
                                     std::vector<engine::Local<engine::Value>>* out);

// Throws the clone error (a DOMException named DataCloneError) with
// `message`.
void ThrowDataCloneError(Environment* env, engine::Local<engine::String> message);
void ThrowDataCloneError(Environment* env, const std::string& message);

}  // namespace fesk

#endif  // FESK_WORKER_MESSAGE_PORT_H_
