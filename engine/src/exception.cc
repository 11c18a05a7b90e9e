// Exceptions: TryCatch, where a failed call's exception goes, messages.
//
// ReportFailure decides, at the moment a layer call fails, who gets the
// exception: the innermost TryCatch if it was opened at the current call
// depth (no script frame between it and here); nobody yet if script is on the
// stack between (the exception stays pending and unwinds through script);
// the message listeners if no script is on the stack at all. Deciding at once
// means host code never runs on with an exception pending.
//
// A Message is an engine object of a private class whose reserved slots hold
// the exception, its saved stack and the location worked out when the
// message was made.
#include "internal.h"

namespace engine {
namespace internal {

namespace {

enum MessageSlot {
  kMsgException,
  kMsgStack,
  kMsgResource,
  kMsgLine,
  kMsgStartColumn,
  kMsgEndColumn,
  kMsgText,
  kMsgSourceLine,
  kMsgScriptId,
  kMsgSlotCount
};

const JSClass kMessageClass = {"Message", JSCLASS_HAS_RESERVED_SLOTS(kMsgSlotCount)};

const JS::Value& MsgSlot(const void* self, MessageSlot slot) {
  return JS::GetReservedSlot(Obj(self), slot);
}

}  // namespace

// The source line `line` (1-based) of the script compiled as `resource`
// (script.cc), or null.
JSString* SourceLineFor(JSContext* cx, JSString* resource, int line);

JSObject* NewMessage(IsolateImpl* iso, JS::HandleValue exception, JS::HandleObject stack) {
  JSContext* cx = iso->cx;
  JS::RootedObject msg(cx, JS_NewObject(cx, &kMessageClass));
  if (!msg) Fatal("Message", "out of memory");
  JS::SetReservedSlot(msg, kMsgException, exception);
  JS::SetReservedSlot(msg, kMsgStack, stack ? JS::ObjectValue(*stack) : JS::NullValue());

  JS::RootedString resource(cx);
  int line = 0, column = 0, end_column = 0;
  JS::RootedString source_line(cx);
  JS::RootedString text(cx);

  // The text: "Uncaught " and the exception's string form, without running
  // script for objects that are not errors.
  {
    JS::ExceptionStack es(cx, exception, stack);
    JS::ErrorReportBuilder builder(cx);
    if (builder.init(cx, es, JS::ErrorReportBuilder::NoSideEffects)) {
      JSErrorReport* report = builder.report();
      if (report != nullptr) {
        if (report->filename != nullptr) {
          resource = JS_NewStringCopyZ(cx, report->filename);
        }
        line = static_cast<int>(report->lineno);
        column = static_cast<int>(report->column);
        end_column = column + 1;
        if (report->linebuf() != nullptr) {
          source_line = JS_NewUCStringCopyN(cx, report->linebuf(), report->linebufLength());
          end_column = static_cast<int>(report->tokenOffset()) + 1;
          column = static_cast<int>(report->tokenOffset());
        }
      }
      const char* s = builder.toStringResult().c_str();
      if (s != nullptr) {
        std::string t = std::string("Uncaught ") + s;
        text = NewStringUtf8(cx, t.data(), t.size());
      }
    }
    JS_ClearPendingException(cx);
  }
  // A thrown value that is not an error: the top frame of the saved stack.
  if (!resource && stack) {
    JSPrincipals* principals = nullptr;
    JS::RootedString source(cx);
    uint32_t frame_line = 0;
    uint32_t frame_column = 0;
    if (JS::GetSavedFrameSource(cx, principals, stack, &source) == JS::SavedFrameResult::Ok) {
      resource = source;
      JS::GetSavedFrameLine(cx, principals, stack, &frame_line);
      JS::GetSavedFrameColumn(cx, principals, stack, &frame_column);
      line = static_cast<int>(frame_line);
      column = frame_column > 0 ? static_cast<int>(frame_column) - 1 : 0;
      end_column = column + 1;
    }
  }
  if (!source_line && resource && line > 0) {
    source_line = SourceLineFor(cx, resource, line);
  }
  if (!text) text = JS_GetEmptyString(cx);

  JS::SetReservedSlot(msg, kMsgResource,
                      resource ? JS::StringValue(resource) : JS::UndefinedValue());
  JS::SetReservedSlot(msg, kMsgLine, JS::Int32Value(line));
  JS::SetReservedSlot(msg, kMsgStartColumn, JS::Int32Value(column));
  JS::SetReservedSlot(msg, kMsgEndColumn, JS::Int32Value(end_column));
  JS::SetReservedSlot(msg, kMsgText, JS::StringValue(text));
  JS::SetReservedSlot(msg, kMsgSourceLine,
                      source_line ? JS::StringValue(source_line) : JS::UndefinedValue());
  JS::SetReservedSlot(msg, kMsgScriptId, JS::Int32Value(0));
  return msg;
}

void ReportToListeners(IsolateImpl* iso, JS::HandleValue exception, JS::HandleObject stack) {
  if (iso->listeners.empty()) return;
  HandleScope scope(iso->api());
  JSObject* msg = NewMessage(iso, exception, stack);
  Local<Message> message = L<Message>(iso, JS::ObjectValue(*msg));
  Local<Value> value = L<Value>(iso, exception);
  // A listener may add or remove listeners; walk a copy.
  std::vector<IsolateImpl::Listener*> listeners;
  for (auto& l : iso->listeners) listeners.push_back(l.get());
  for (IsolateImpl::Listener* l : listeners) {
    Local<Value> data = l->data.get().isUndefined() ? value : L<Value>(iso, l->data.get());
    l->callback(message, data);
  }
}

void ReportFailure(IsolateImpl* iso) {
  JSContext* cx = iso->cx;
  TryCatch* tc = iso->try_catch;
  bool at_level = tc != nullptr && tc->depth() == iso->call_depth;
  if (!JS_IsExceptionPending(cx)) {
    if (at_level && iso->terminating.load()) {
      tc->Catch(Bits(JS::NullValue()), Bits(JS::NullValue()));
    }
    return;
  }
  if (!at_level && iso->call_depth > 0) return;  // unwinds through script

  JS::ExceptionStack es(cx);
  if (!JS::StealPendingExceptionStack(cx, &es)) return;
  if (at_level) {
    tc->Catch(Bits(es.exception()),
              es.stack() ? Bits(JS::ObjectValue(*es.stack())) : Bits(JS::NullValue()));
    if (tc->IsVerbose()) ReportToListeners(iso, es.exception(), es.stack());
    return;
  }
  ReportToListeners(iso, es.exception(), es.stack());
}

void TraceExceptions(IsolateImpl* iso, JSTracer* trc) {
  for (auto& l : iso->listeners) JS::TraceEdge(trc, &l->data, "message listener data");
}

namespace {

Local<Value> MakeError(JSProtoKey key, Local<String> message) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject ctor(cx);
  if (!JS_GetClassObject(cx, key, &ctor)) Fatal("Exception", "no error constructor");
  JS::RootedValue ctor_value(cx, JS::ObjectValue(*ctor));
  JS::RootedValueArray<1> args(cx);
  args[0].set(message.IsEmpty() ? JS::UndefinedValue() : V(message));
  JS::RootedObject error(cx);
  if (!JS::Construct(cx, ctor_value, args, &error)) {
    // Only out of memory can get here; hand back whatever is pending.
    JS::RootedValue pending(cx);
    JS_GetPendingException(cx, &pending);
    JS_ClearPendingException(cx);
    return L<Value>(iso, pending);
  }
  return L<Value>(iso, JS::ObjectValue(*error));
}

}  // namespace

}  // namespace internal

using internal::IsolateImpl;

Local<Value> Exception::Error(Local<String> message) {
  return internal::MakeError(JSProto_Error, message);
}
Local<Value> Exception::TypeError(Local<String> message) {
  return internal::MakeError(JSProto_TypeError, message);
}
Local<Value> Exception::RangeError(Local<String> message) {
  return internal::MakeError(JSProto_RangeError, message);
}
Local<Value> Exception::SyntaxError(Local<String> message) {
  return internal::MakeError(JSProto_SyntaxError, message);
}
Local<Value> Exception::ReferenceError(Local<String> message) {
  return internal::MakeError(JSProto_ReferenceError, message);
}

Local<Message> Exception::CreateMessage(Isolate* isolate, Local<Value> exception) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RootedObject stack(cx);
  if (internal::V(exception).isObject()) {
    JS::RootedObject obj(cx, &internal::V(exception).toObject());
    stack = JS::ExceptionStackOrNull(obj);
  }
  if (!stack && !JS::CaptureCurrentStack(cx, &stack)) {
    JS_ClearPendingException(cx);
  }
  return internal::L<Message>(
      iso, JS::ObjectValue(*internal::NewMessage(iso, internal::HV(exception), stack)));
}

Local<Value> Isolate::ThrowException(Local<Value> exception) {
  IsolateImpl* iso = IsolateImpl::From(this);
  JS::RootedValue value(iso->cx, exception.IsEmpty() ? JS::UndefinedValue()
                                                     : internal::V(exception));
  JS_SetPendingException(iso->cx, value, JS::ExceptionStackBehavior::Capture);
  internal::ReportFailure(iso);
  return internal::L<Value>(iso, JS::UndefinedValue());
}

Local<Value> Isolate::ThrowError(const char* message) {
  Local<String> text = String::NewFromUtf8(this, message).ToLocalChecked();
  return ThrowException(Exception::Error(text));
}

bool Isolate::AddMessageListener(MessageCallback callback, Local<Value> data) {
  IsolateImpl* iso = IsolateImpl::From(this);
  auto listener = std::make_unique<IsolateImpl::Listener>();
  listener->callback = callback;
  listener->data = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
  iso->listeners.push_back(std::move(listener));
  return true;
}

void Isolate::RemoveMessageListeners(MessageCallback callback) {
  auto& listeners = IsolateImpl::From(this)->listeners;
  for (size_t i = 0; i < listeners.size();) {
    if (listeners[i]->callback == callback) {
      listeners.erase(listeners.begin() + i);
    } else {
      ++i;
    }
  }
}

void Isolate::SetCaptureStackTraceForUncaughtExceptions(bool capture, int frame_limit) {
  IsolateImpl* iso = IsolateImpl::From(this);
  iso->capture_stack_for_uncaught = capture;
  iso->uncaught_frame_limit = frame_limit;
}

TryCatch::TryCatch(Isolate* isolate)
    : isolate_(isolate),
      previous_(IsolateImpl::From(isolate)->try_catch),
      depth_(IsolateImpl::From(isolate)->call_depth) {
  IsolateImpl::From(isolate)->try_catch = this;
}

TryCatch::~TryCatch() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  iso->try_catch = previous_;
  if (rethrow_) internal::ReportFailure(iso);
}

void TryCatch::Catch(internal::Address exception, internal::Address stack) {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  HandleScope scope(isolate_);
  has_caught_ = true;
  rethrow_ = false;
  terminated_ = iso->terminating.load() && JS::Value::fromRawBits(exception).isNull();
  exception_.Reset(isolate_, Local<Value>(reinterpret_cast<Value*>(iso->NewSlot(exception))));
  stack_.Reset(isolate_, Local<Value>(reinterpret_cast<Value*>(iso->NewSlot(stack))));
}

bool TryCatch::HasCaught() const { return has_caught_; }
bool TryCatch::CanContinue() const { return !terminated_; }
bool TryCatch::HasTerminated() const { return terminated_; }

Local<Value> TryCatch::ReThrow() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  JSContext* cx = iso->cx;
  if (has_caught_ && !terminated_) {
    JS::RootedValue exception(cx, internal::V(exception_.Get(isolate_)));
    const JS::Value& stack_value = internal::V(stack_.Get(isolate_));
    JS::RootedObject stack(cx, stack_value.isObject() ? &stack_value.toObject() : nullptr);
    JS::ExceptionStack es(cx, exception, stack);
    JS::SetPendingExceptionStack(cx, es);
    rethrow_ = true;
  }
  has_caught_ = false;
  exception_.Reset();
  stack_.Reset();
  return internal::L<Value>(iso, JS::UndefinedValue());
}

Local<Value> TryCatch::Exception() const {
  if (!has_caught_ || exception_.IsEmpty()) return Local<Value>();
  return exception_.Get(isolate_);
}

MaybeLocal<Value> TryCatch::StackTrace(Local<Context> context) const {
  if (!has_caught_ || exception_.IsEmpty()) return MaybeLocal<Value>();
  return StackTrace(context, exception_.Get(isolate_));
}

MaybeLocal<Value> TryCatch::StackTrace(Local<Context> context, Local<Value> exception) {
  if (!exception->IsObject()) return MaybeLocal<Value>();
  IsolateImpl* iso = IsolateImpl::Current();
  Local<String> key = String::NewFromUtf8(iso->api(), "stack").ToLocalChecked();
  Local<Value> stack;
  if (!exception.As<Object>()->Get(context, key).ToLocal(&stack) || stack->IsUndefined()) {
    return MaybeLocal<Value>();
  }
  return stack;
}

Local<Message> TryCatch::Message() const {
  if (!has_caught_ || exception_.IsEmpty()) return Local<engine::Message>();
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  JSContext* cx = iso->cx;
  Local<Value> exception = exception_.Get(isolate_);
  Local<Value> stack_local = stack_.Get(isolate_);
  JS::RootedObject stack(cx, internal::V(stack_local).isObject()
                                 ? &internal::V(stack_local).toObject()
                                 : nullptr);
  if (!stack && internal::V(exception).isObject()) {
    JS::RootedObject obj(cx, &internal::V(exception).toObject());
    stack = JS::ExceptionStackOrNull(obj);
  }
  return internal::L<engine::Message>(
      iso, JS::ObjectValue(*internal::NewMessage(iso, internal::HV(exception), stack)));
}

void TryCatch::Reset() {
  has_caught_ = false;
  rethrow_ = false;
  terminated_ = false;
  exception_.Reset();
  stack_.Reset();
}

void TryCatch::SetVerbose(bool value) { verbose_ = value; }
bool TryCatch::IsVerbose() const { return verbose_; }
void TryCatch::SetCaptureMessage(bool value) { capture_message_ = value; }

Local<String> Message::Get() const {
  return internal::L<String>(internal::MsgSlot(this, internal::kMsgText));
}

Isolate* Message::GetIsolate() const { return IsolateImpl::Current()->api(); }

Local<Value> Message::GetScriptResourceName() const {
  return internal::L<Value>(internal::MsgSlot(this, internal::kMsgResource));
}

Maybe<int> Message::GetLineNumber(Local<Context>) const {
  return Just(internal::MsgSlot(this, internal::kMsgLine).toInt32());
}

int Message::GetStartColumn() const {
  return internal::MsgSlot(this, internal::kMsgStartColumn).toInt32();
}
Maybe<int> Message::GetStartColumn(Local<Context>) const { return Just(GetStartColumn()); }

int Message::GetEndColumn() const {
  return internal::MsgSlot(this, internal::kMsgEndColumn).toInt32();
}
Maybe<int> Message::GetEndColumn(Local<Context>) const { return Just(GetEndColumn()); }

MaybeLocal<String> Message::GetSourceLine(Local<Context>) const {
  const JS::Value& v = internal::MsgSlot(this, internal::kMsgSourceLine);
  if (!v.isString()) return MaybeLocal<String>();
  return internal::L<String>(v);
}

int Message::GetScriptId() const {
  return internal::MsgSlot(this, internal::kMsgScriptId).toInt32();
}

}  // namespace engine
