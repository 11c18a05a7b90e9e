// ScriptTransferable: the native base of script classes that travel in
// messages. A subclass says how through symbols: the clone symbol (a method
// giving { data, deserializeInfo }: the object is copied whether listed or
// not), the transfer symbol (the same for a move: the object must be listed),
// the transfer-list symbol (native objects that move along with it) and the
// deserialize symbol (called on the object made anew with the data).
// deserializeInfo names the class to make ("module:Class"); the receiving
// environment's transfer factory makes it.
//
// Easy to get wrong: the data is cloned while the message is written, into
// a record of its own that numbers its native objects with the message's
// (so they may come after the object itself); it is read only after every
// native object of the message was made anew.
#ifndef FESK_WORKER_SCRIPT_TRANSFERABLE_H_
#define FESK_WORKER_SCRIPT_TRANSFERABLE_H_

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "core/binding_object.h"
#include "engine/engine.h"

namespace fesk {

class ScriptTransferable final : public BindingObject {
 public:
  using Info = engine::FunctionCallbackInfo<engine::Value>;
  ScriptTransferable(Environment* env, engine::Local<engine::Object> object)
      : BindingObject(env, object) {
    MakeWeak();
  }

  static void New(const Info& info);

  TransferMode GetTransferMode() const override;
  std::optional<std::vector<StrongRef>> NestedTransferables() const override;
  // The record of the object's data for a message; null with an exception
  // pending (or none when the class gives no data).
  std::unique_ptr<TransferData> MakeRecord(engine::Local<engine::Context> context, bool moving,
                                           engine::CloneDelegate* delegate);

  void MemoryInfo(MemoryGraph*) const override {}
  const char* MemoryInfoName() const override { return "ScriptTransferable"; }
  size_t SelfSize() const override { return sizeof(*this); }
};

class ScriptTransferData final : public TransferData {
 public:
  ScriptTransferData(std::string key, std::unique_ptr<engine::ClonedValue> data)
      : key_(std::move(key)), data_(std::move(data)) {}

  StrongRef Deserialize(Environment* env, engine::Local<engine::Context> context) override;
  // Reads the data and hands it to the object's deserialize method.
  bool FinishRead(Environment* env, engine::Local<engine::Context> context, BindingObject* object,
                  engine::CloneDelegate* delegate);

 private:
  std::string key_;
  std::unique_ptr<engine::ClonedValue> data_;
};

}  // namespace fesk

#endif  // FESK_WORKER_SCRIPT_TRANSFERABLE_H_
