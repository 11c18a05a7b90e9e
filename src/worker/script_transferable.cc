// ScriptTransferable and ScriptTransferData; see script_transferable.h.
#include "worker/script_transferable.h"

#include "core/binding_methods.h"
#include "core/coded_errors.h"
#include "core/environment.h"

namespace fesk {

namespace {

using engine::Local;

// ToLocalChecked aborts when the string cannot be made, so this suits only short fixed names such
// as "data", never text that comes from script.
Local<engine::String> Key(engine::Isolate* isolate, const char* name) {
  return engine::String::NewFromUtf8(isolate, name).ToLocalChecked();
}

}  // namespace

void ScriptTransferable::New(const Info& info) {
  if (!info.IsConstructCall()) {
    info.GetIsolate()->ThrowException(NewCodedError(
        info.GetIsolate(), ErrorCode::kConstructCallRequired, "Class constructor cannot be invoked without 'new'"));
    return;
  }
  Environment* env = GetCallerEnvironment(info);
  if (env == nullptr || !IsVacant(info.This())) return;
  // The pointer is not kept: the constructor attaches the wrapper to the script object and makes
  // it weak, so its life follows that object.
  new ScriptTransferable(env, info.This());
}

// The clone symbol alone decides, by presence and not by type. An object with both symbols counts
// as cloneable; one with neither still counts as transferable, and it is MakeRecord that then
// finds no data for it.
BindingObject::TransferMode ScriptTransferable::GetTransferMode() const {
  if (!has_object()) return TransferMode::kUntransferable;
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  // The lookup can run script, for instance a proxy in the prototype chain. What it throws is
  // swallowed here and the object is reported as untransferable, so no exception is left pending.
  engine::TryCatch try_catch(isolate);
  bool has_clone;
  if (!object()->Has(env()->context(), env()->isolate_data()->messaging_clone_symbol())
           .To(&has_clone)) {
    return TransferMode::kUntransferable;
  }
  return has_clone ? TransferMode::kCloneable : TransferMode::kTransferable;
}

// nullopt means that script threw and the exception is pending; an empty vector means that nothing
// travels along. A missing method or a result that is no array gives the empty vector.
std::optional<std::vector<StrongRef>> ScriptTransferable::NestedTransferables() const {
  std::vector<StrongRef> nested;
  if (!has_object()) return nested;
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  Local<engine::Context> context = env()->context();
  Local<engine::Object> self = object();
  Local<engine::Value> method;
  if (!self->Get(context, env()->isolate_data()->messaging_transfer_list_symbol())
           .ToLocal(&method)) {
    return std::nullopt;
  }
  if (!method->IsFunction()) return nested;
  Local<engine::Value> list;
  if (!method.As<engine::Function>()->Call(context, self, 0, nullptr).ToLocal(&list)) {
    return std::nullopt;
  }
  if (!list->IsArray()) return nested;
  Local<engine::Array> array = list.As<engine::Array>();
  // The length is read again on each turn because Get can run a getter that changes the array.
  for (uint32_t i = 0; i < array->Length(); ++i) {
    Local<engine::Value> entry;
    if (!array->Get(context, i).ToLocal(&entry)) return std::nullopt;
    // Entries without a native object behind them are skipped without an error.
    if (BindingObject* native = BindingObject::Unwrap(entry)) nested.emplace_back(native);
  }
  return nested;
}

std::unique_ptr<TransferData> ScriptTransferable::MakeRecord(Local<engine::Context> context,
                                                             bool moving,
                                                             engine::CloneDelegate* delegate) {
  if (!has_object()) return nullptr;
  engine::Isolate* isolate = env()->isolate();
  engine::HandleScope scope(isolate);
  PerIsolateData* data = env()->isolate_data();
  Local<engine::Object> self = object();
  // The method under `key` called on the object: false when it threw,
  // `result` left empty when there is no such method.
  Local<engine::Value> result;
  auto call = [&](Local<engine::Symbol> key) {
    Local<engine::Value> method;
    if (!self->Get(context, key).ToLocal(&method)) return false;
    if (!method->IsFunction()) return true;
    return method.As<engine::Function>()->Call(context, self, 0, nullptr).ToLocal(&result);
  };
  // A copy skips this call, so `result` is still empty below and the clone method is asked.
  if (moving && !call(data->messaging_transfer_symbol())) return nullptr;
  // A move falls back on cloning: if the transfer method is missing or returns, say, undefined,
  // the clone method runs next. An object from the transfer method short-circuits this, so only
  // one of the two supplies the data.
  if ((result.IsEmpty() || !result->IsObject()) && !call(data->messaging_clone_symbol())) {
    return nullptr;
  }
  // Neither method gave an object: null without a pending exception, unlike the other failures
  // after a call into script.
  if (result.IsEmpty() || !result->IsObject()) return nullptr;
  Local<engine::Value> state;
  Local<engine::Value> info;
  if (!result.As<engine::Object>()->Get(context, Key(isolate, "data")).ToLocal(&state) ||
      !result.As<engine::Object>()->Get(context, Key(isolate, "deserializeInfo")).ToLocal(&info)) {
    return nullptr;
  }
  Local<engine::String> info_text;
  // Any value is accepted and converted, which can run script and throw; a missing deserializeInfo
  // becomes the text "undefined".
  if (!info->ToString(context).ToLocal(&info_text)) return nullptr;
  std::unique_ptr<engine::ClonedValue> cloned =
      engine::ClonedValue::Write(context, state, {}, delegate);
  if (cloned == nullptr) return nullptr;
  engine::String::Utf8Value text(isolate, info_text);
  return std::make_unique<ScriptTransferData>(*text, std::move(cloned));
}

// Only the key is used here. The cloned data stays unread until FinishRead gets the object made by
// this call.
StrongRef ScriptTransferData::Deserialize(Environment* env, Local<engine::Context> context) {
  engine::Isolate* isolate = env->isolate();
  if (context != env->context()) {
    isolate->ThrowException(NewCodedError(isolate, ErrorCode::kTransferContextMismatch,
                                          "Transferred objects arrive only in the main context"));
    return StrongRef();
  }
  Local<engine::Function> factory = env->messaging_transfer_factory();
  Local<engine::String> key;
  // The factory is empty until script has called setTransferFactory in this environment.
  if (factory.IsEmpty() ||
      !engine::String::NewFromUtf8(isolate, key_.data(), engine::NewStringType::kNormal,
                                   static_cast<int>(key_.size()))
           .ToLocal(&key)) {
    isolate->ThrowError("The object cannot be made in this environment.");
    return StrongRef();
  }
  Local<engine::Value> argv[] = {key};
  Local<engine::Value> made;
  // A throw inside the factory stays pending as it is, so no second error is raised over it.
  if (!factory->Call(context, engine::Null(isolate), 1, argv).ToLocal(&made)) return StrongRef();
  BindingObject* native = BindingObject::Unwrap(made);
  // The factory is script and may return anything; a value with no native object behind it cannot
  // be passed on to FinishRead.
  if (native == nullptr) {
    isolate->ThrowError("The object cannot be made in this environment.");
    return StrongRef();
  }
  return StrongRef(native);
}

bool ScriptTransferData::FinishRead(Environment* env, Local<engine::Context> context,
                                    BindingObject* object, engine::CloneDelegate* delegate) {
  engine::Isolate* isolate = env->isolate();
  engine::HandleScope scope(isolate);
  Local<engine::Value> value;
  // The data is read even if no deserialize method will take it, so a failing read is reported in
  // every case.
  if (!data_->Read(context, delegate).ToLocal(&value)) return false;
  if (!object->has_object()) return true;
  Local<engine::Object> self = object->object();
  Local<engine::Value> method;
  if (!self->Get(context, env->isolate_data()->messaging_deserialize_symbol()).ToLocal(&method)) {
    return false;
  }
  if (!method->IsFunction()) return true;
  Local<engine::Value> argv[] = {value};
  // The method's return value is ignored; only a throw, which leaves the result empty, counts as
  // failure.
  return !method.As<engine::Function>()->Call(context, self, 1, argv).IsEmpty();
}

}  // namespace fesk
