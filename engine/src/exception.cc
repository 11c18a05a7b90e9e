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
// message was made. The location of an error object is where the engine made
// it (the engine records no throw site); that of any other thrown value is
// the top frame of the stack saved with it. The engine saves such stacks
// only for a realm's first throws of non-errors, so a primitive thrown after
// many others may come without a location. Columns are 0-based here: the
// engine gives runtime errors 1-based columns and syntax errors 0-based ones.
// A runtime error marks one point; the message's range is the identifier or
// number that starts there, else one character.
#include "script_internal.h"

namespace engine {
namespace internal {

namespace {

// These index the reserved slots of a Message object. kMsgSlotCount must stay last, since it sizes
// the class below. NewMessage fills each slot, and the getters call toInt32 or toBoolean with no
// type check, so a new slot needs a value of the right type there on every path.
enum MessageSlot {
  kMsgException,
  kMsgStack,
  kMsgResource,
  kMsgLine,
  kMsgStartColumn,
  kMsgEndColumn,
  kMsgStartPosition,
  kMsgEndPosition,
  kMsgText,
  kMsgSourceLine,
  kMsgScriptId,
  kMsgSharedCrossOrigin,
  kMsgOpaque,
  kMsgLineOffset,
  kMsgColumnOffset,
  kMsgSourceMapUrl,
  kMsgSlotCount
};

const JSClass kMessageClass = {"Message", JSCLASS_HAS_RESERVED_SLOTS(kMsgSlotCount)};

// The result refers into the object's own slot, so use the value or root it before a call that may
// collect.
const JS::Value& MsgSlot(const void* self, MessageSlot slot) {
  return JS::GetReservedSlot(Obj(self), slot);
}

// Everything above 0x7f counts as part of a name, so non-ASCII letters and both halves of a
// surrogate pair extend a token. Digits count too: at the start of "12.5" the run is "12".
bool IsIdentifierPart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$' || c > 0x7f;
}

// Where an exception came from, as the engine tells it.
struct Location {
  std::string filename;  // empty when unknown
  uint32_t engine_id = 0;
  // Includes the script's line offset; stays 0 when no location was found.
  int line = 0;
  int column = 0;  // 0-based, the column offset included on a script's first line
  bool syntax = false;  // a compile error: the engine gave the line's text
};

// Takes the location from the topmost frame that is not self-hosted, so a throw inside a built-in
// written in script is placed at its caller. When there is no such frame or no source, loc is left
// untouched, which lets NewMessage fall back to the error report.
void FromFrame(JSContext* cx, JS::HandleObject stack, Location* loc) {
  JS::RootedObject frame(
      cx, js::GetFirstSubsumedSavedFrame(cx, nullptr, stack, JS::SavedFrameSelfHosted::Exclude));
  JS::RootedString source(cx);
  if (!frame || JS::GetSavedFrameSource(cx, nullptr, frame, &source) != JS::SavedFrameResult::Ok ||
      !source) {
    return;
  }
  uint32_t line = 0, column = 0;
  JS::GetSavedFrameLine(cx, nullptr, frame, &line);
  JS::GetSavedFrameColumn(cx, nullptr, frame, &column);
  JS::GetSavedFrameSourceId(cx, nullptr, frame, &loc->engine_id);
  loc->filename = ToUtf8(cx, source);
  loc->line = static_cast<int>(line);
  // Saved frames count columns from 1: a column of 5 becomes 4, and 0 stays 0 instead of turning
  // into -1.
  loc->column = column > 0 ? static_cast<int>(column) - 1 : 0;
}

}  // namespace

// Asks the engine for a report on the exception, looks up the compiled source it points to, and
// from that source works out the line's text, the position and the width of the marked token. The
// stack may be null. Missing details leave defaults in the slots; the object itself is always
// returned, as failure to create it is fatal. The context's pending exception is cleared on the
// way, so a caller that still needs it must take it first. The returned pointer is not rooted: put
// it in a handle at once.
JSObject* NewMessage(IsolateImpl* iso, JS::HandleValue exception, JS::HandleObject stack) {
  JSContext* cx = iso->cx;
  JS::RootedObject msg(cx, JS_NewObject(cx, &kMessageClass));
  if (!msg) Fatal("Message", "out of memory");
  JS::SetReservedSlot(msg, kMsgException, exception);
  JS::SetReservedSlot(msg, kMsgStack, stack ? JS::ObjectValue(*stack) : JS::NullValue());

  Location loc;
  JS::RootedString source_line(cx);
  JS::RootedString text(cx);
  {
    JS::ExceptionStack es(cx, exception, stack);
    JS::ErrorReportBuilder builder(cx);
    // NoSideEffects keeps script from running while the text is made, for instance a toString on a
    // thrown object. If init fails, the location stays unknown and the text ends up as the empty
    // string.
    if (builder.init(cx, es, JS::ErrorReportBuilder::NoSideEffects)) {
      bool is_error = false;
      if (exception.isObject()) {
        JS::RootedObject obj(cx, &exception.toObject());
        // Only real error objects carry a report of their own with a location. For other values
        // the location comes from the saved stack further down.
        is_error = JS_ErrorFromException(cx, obj) != nullptr;
      }
      JSErrorReport* report = builder.report();
      if (is_error && report != nullptr) {
        // The report belongs to the builder, which dies with this block, so the file name and the
        // line text are copied out here.
        if (report->filename != nullptr) loc.filename = report->filename;
        loc.engine_id = report->sourceId;
        loc.line = static_cast<int>(report->lineno);
        // Having the line's text is what marks a compile error, and the column base depends on it:
        // a reported column of 5 stays 5 for a syntax error but becomes 4 for a runtime error.
        if (report->linebuf() != nullptr) {
          loc.syntax = true;
          loc.column = static_cast<int>(report->column);
          source_line = JS_NewUCStringCopyN(cx, report->linebuf(), report->linebufLength());
        } else {
          loc.column = report->column > 0 ? static_cast<int>(report->column) - 1 : 0;
        }
      }
      // The text: "Uncaught " and the exception's string form, without
      // running script for objects that are not errors.
      std::string s = builder.toStringResult().c_str() ? builder.toStringResult().c_str() : "";
      // The engine puts this prefix before values that are not errors. Dropping it turns "uncaught
      // exception: 42" into "Uncaught 42" rather than doubling the word. Error text is left whole,
      // as its message could begin the same way.
      static const char kPrefix[] = "uncaught exception: ";
      if (!is_error && s.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0) {
        s.erase(0, sizeof(kPrefix) - 1);
      }
      std::string t = "Uncaught " + s;
      text = NewStringUtf8(cx, t.data(), t.size());
      // The saved stack is tried first for a non-error; the report's own position is used only if
      // that gave no file name.
      if (!is_error && stack) FromFrame(cx, stack, &loc);
      if (!is_error && loc.filename.empty() && report != nullptr && report->filename != nullptr) {
        loc.filename = report->filename;
        loc.line = static_cast<int>(report->lineno);
        loc.column = report->column > 0 ? static_cast<int>(report->column) - 1 : 0;
      }
    }
    // Building the report or the strings may have left an exception of its own, which must not
    // leak into the host code that runs next.
    JS_ClearPendingException(cx);
  }

  // The compiled source, for the line's text and the script's identity. A
  // failed compile has no entry; its error carries the line itself.
  SourceEntry* entry = loc.syntax ? nullptr : FindSource(iso, loc.engine_id, loc.filename.c_str());
  // These defaults stand when no source entry is found: script id 0, no offsets and both flags
  // false.
  int script_id = 0;
  bool shared_cross_origin = false, opaque = false;
  int line_offset = 0, column_offset = 0;
  std::u16string map_url;
  // Index into the line's text, kept apart from loc.column, which is what the message reports and
  // still includes the column offset.
  int column_in_line = loc.column;
  int index = 0;
  JS::RootedString source_text(cx);
  JS::RootedValue resource(cx, JS::UndefinedValue());
  // Go on with the returned pointer only; it is tested again before any field is read.
  if (entry != nullptr) entry = ReadSourceComments(cx, entry);
  if (entry != nullptr) {
    script_id = entry->id;
    shared_cross_origin = entry->shared_cross_origin;
    opaque = entry->opaque;
    line_offset = entry->line_offset;
    column_offset = entry->column_offset;
    // Copied to the C++ heap because the JS string for it is made later, when the entry may no
    // longer be used.
    map_url = entry->source_map_url;
    if (loc.line == entry->line_offset + 1) column_in_line -= entry->column_offset;
    index = loc.line - entry->line_offset;
    source_text = entry->text;
    resource = entry->resource;
    entry = nullptr;  // the calls below may collect
  } else if (!loc.filename.empty()) {
    JSString* name = NewStringUtf8(cx, loc.filename.data(), loc.filename.size());
    if (name != nullptr) resource.setString(name);
  }
  JS::RootedValue source_map_url(cx, JS::UndefinedValue());
  if (!map_url.empty()) {
    JSString* url = JS_NewUCStringCopyN(cx, map_url.data(), map_url.size());
    if (url == nullptr) Fatal("Message", "out of memory");
    source_map_url.setString(url);
  }
  // Stays -1 unless the compiled source is at hand and has the line. Syntax errors therefore have
  // no position, though their line text is known from the report.
  int start_position = -1;
  int line_start = 0;
  if (source_text && SourceLine(cx, source_text, index, &source_line, &line_start)) {
    // Offset into the whole source text: a line starting at 40 with column 5 gives 45.
    start_position = line_start + column_in_line;
  }
  // Width of the marked range, at least 1. In "x = foo.bar;" at column 4 the scan stops at the
  // dot, index 7, so the width is 3; at a bracket or operator it stays 1.
  int token = 1;
  // Taking off the column offset can make the index negative, and the cast to size_t below would
  // turn that into a huge number. A column at or past the end of the line also keeps the width of
  // 1.
  if (source_line && column_in_line >= 0) {
    std::u16string line_text;
    if (CopyChars(cx, source_line, &line_text) &&
        static_cast<size_t>(column_in_line) < line_text.size()) {
      size_t end = column_in_line;
      while (end < line_text.size() && IsIdentifierPart(line_text[end])) ++end;
      if (end > static_cast<size_t>(column_in_line)) token = static_cast<int>(end) - column_in_line;
    }
  }
  // Message::Get wraps this slot as a String without a check, so it must hold one even when no
  // text could be made.
  if (!text) text = JS_GetEmptyString(cx);

  JS::SetReservedSlot(msg, kMsgResource, resource);
  JS::SetReservedSlot(msg, kMsgLine, JS::Int32Value(loc.line));
  JS::SetReservedSlot(msg, kMsgStartColumn, JS::Int32Value(loc.column));
  // The end is exclusive: start 25 with a width of 3 gives 28.
  JS::SetReservedSlot(msg, kMsgEndColumn, JS::Int32Value(loc.column + token));
  JS::SetReservedSlot(msg, kMsgStartPosition, JS::Int32Value(start_position));
  JS::SetReservedSlot(msg, kMsgEndPosition,
                      JS::Int32Value(start_position < 0 ? -1 : start_position + token));
  JS::SetReservedSlot(msg, kMsgText, JS::StringValue(text));
  JS::SetReservedSlot(msg, kMsgSourceLine,
                      source_line ? JS::StringValue(source_line) : JS::UndefinedValue());
  JS::SetReservedSlot(msg, kMsgScriptId, JS::Int32Value(script_id));
  JS::SetReservedSlot(msg, kMsgSharedCrossOrigin, JS::BooleanValue(shared_cross_origin));
  JS::SetReservedSlot(msg, kMsgOpaque, JS::BooleanValue(opaque));
  JS::SetReservedSlot(msg, kMsgLineOffset, JS::Int32Value(line_offset));
  JS::SetReservedSlot(msg, kMsgColumnOffset, JS::Int32Value(column_offset));
  JS::SetReservedSlot(msg, kMsgSourceMapUrl, source_map_url);
  return msg;
}

// Makes one message and passes it to each listener in the order they were added. The exception
// must already be off the context, since the callbacks are host code that may call back into the
// engine. With no listeners the cost of a message is saved.
void ReportToListeners(IsolateImpl* iso, JS::HandleValue exception, JS::HandleObject stack) {
  if (iso->listeners.empty()) return;
  HandleScope scope(iso->api());
  JSObject* msg = NewMessage(iso, exception, stack);
  // The unrooted message goes into a handle before anything else is made.
  Local<Message> message = L<Message>(iso, JS::ObjectValue(*msg));
  Local<Value> value = L<Value>(iso, exception);
  // A listener may add or remove listeners, which frees their records: walk
  // a copy of each callback and its data (rooted in this scope), never the
  // records themselves. Every listener present at the start is called.
  struct Call {
    MessageCallback callback;
    Local<Value> data;
  };
  std::vector<Call> calls;
  calls.reserve(iso->listeners.size());
  for (auto& l : iso->listeners) {
    const JS::Value& data = l->data.get();
    // A listener registered without data gets the exception itself as its data.
    calls.push_back({l->callback, data.isUndefined() ? value : L<Value>(iso, data)});
  }
  for (const Call& call : calls) {
    MaybeStressGC(iso);
    call.callback(message, call.data);
  }
}

// To be called right after a layer call fails. Say a TryCatch was opened at depth 0 and a callback
// at depth 1 throws: the depths differ and script is on the stack, so the exception stays pending.
// When it has unwound and the outer call fails at depth 0, this runs again, the depths match and
// the TryCatch gets it.
void ReportFailure(IsolateImpl* iso) {
  JSContext* cx = iso->cx;
  TryCatch* tc = iso->try_catch;
  bool at_level = tc != nullptr && tc->depth() == iso->call_depth;
  // A failure with nothing pending can be a termination, which script cannot catch. The TryCatch
  // is given null for it, and Catch reads that together with the terminating flag.
  if (!JS_IsExceptionPending(cx)) {
    if (at_level && iso->terminating.load()) {
      tc->Catch(Bits(JS::NullValue()), Bits(JS::NullValue()));
    }
    return;
  }
  if (!at_level && iso->call_depth > 0) return;  // unwinds through script

  JS::ExceptionStack es(cx);
  // Stealing also clears the exception from the context, so the listeners below start with nothing
  // pending.
  if (!JS::StealPendingExceptionStack(cx, &es)) return;
  if (at_level) {
    tc->Catch(Bits(es.exception()),
              es.stack() ? Bits(JS::ObjectValue(*es.stack())) : Bits(JS::NullValue()));
    // A verbose TryCatch keeps the exception and the listeners hear of it as well. It is stored
    // first, so it is already caught when they run.
    if (tc->IsVerbose()) ReportToListeners(iso, es.exception(), es.stack());
    return;
  }
  ReportToListeners(iso, es.exception(), es.stack());
}

// Listener records live on the C++ heap, so their data survives a collection only through this
// tracing, which may also update the field if the value moves. What a TryCatch holds is in
// persistent handles and needs nothing here.
void TraceExceptions(IsolateImpl* iso, JSTracer* trc) {
  for (auto& l : iso->listeners) JS::TraceEdge(trc, &l->data, "message listener data");
}

namespace {

// Uses the realm's built-in constructor, not whatever script may have put on the global under that
// name. An empty message is passed as undefined, which gives an error with no message property of
// its own.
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

// Unlike MakeError, this returns null on failure and leaves the exception pending for the caller.
// Either string may be null: no message means the constructor gets no arguments, and no stack
// means the property is undefined. The result is unrooted.
JSObject* NewErrorWithStack(JSContext* cx, JSProtoKey key, JS::HandleString message,
                            JS::HandleString stack, unsigned stack_attrs) {
  JS::RootedObject constructor(cx);
  if (!JS_GetClassObject(cx, key, &constructor)) return nullptr;
  JS::RootedValue constructor_value(cx, JS::ObjectValue(*constructor));
  JS::RootedValueArray<1> args(cx);
  if (message) args[0].setString(message);
  JS::RootedObject error(cx);
  if (!JS::Construct(cx, constructor_value,
                     message ? JS::HandleValueArray(args) : JS::HandleValueArray::empty(),
                     &error)) {
    return nullptr;
  }
  JS::RootedValue stack_value(cx, stack ? JS::StringValue(stack) : JS::UndefinedValue());
  // An own property, so it hides any "stack" the error would inherit, even when the value is
  // undefined.
  if (!JS_DefineProperty(cx, error, "stack", stack_value, stack_attrs)) return nullptr;
  return error;
}

}  // namespace internal

using internal::IsolateImpl;

// Like its siblings below, this only makes the object. Nothing is thrown until it is passed to
// Isolate::ThrowException.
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

// Prefers the stack saved in the exception object. For primitives and objects without one it
// captures the current stack, so the message points at the script running now.
Local<Message> Exception::CreateMessage(Isolate* isolate, Local<Value> exception) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RootedObject stack(cx);
  if (internal::V(exception).isObject()) {
    JS::RootedObject obj(cx, &internal::V(exception).toObject());
    stack = JS::ExceptionStackOrNull(obj);
  }
  if (!stack && !JS::CaptureCurrentStack(cx, &stack)) {
    // A failed capture is not an error for the caller: the message is then made without a stack.
    JS_ClearPendingException(cx);
  }
  return internal::L<Message>(
      iso, JS::ObjectValue(*internal::NewMessage(iso, internal::HV(exception), stack)));
}

// Gives an empty handle for primitives and for objects that have no saved stack.
Local<StackTrace> Exception::GetStackTrace(Local<Value> exception) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  if (!internal::V(exception).isObject()) return Local<StackTrace>();
  JS::RootedObject obj(cx, &internal::V(exception).toObject());
  JS::RootedObject stack(cx, JS::ExceptionStackOrNull(obj));
  if (!stack) return Local<StackTrace>();
  JSObject* trace = internal::NewStackTrace(cx, stack, -1);
  if (trace == nullptr) internal::Fatal("Exception::GetStackTrace", "out of memory");
  return internal::L<StackTrace>(iso, JS::ObjectValue(*trace));
}

// The stack is captured with the value, which is what gives a thrown primitive a location.
// ReportFailure then decides at once: with a TryCatch at this depth the exception is already
// caught on return, while with script in between it stays pending and the host callback should
// return so that it can unwind. An empty handle throws undefined.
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

// Nothing checks for duplicates: a callback added twice is called twice. Empty data is stored as
// undefined, the value that makes ReportToListeners pass the exception instead.
bool Isolate::AddMessageListener(MessageCallback callback, Local<Value> data) {
  IsolateImpl* iso = IsolateImpl::From(this);
  auto listener = std::make_unique<IsolateImpl::Listener>();
  listener->callback = callback;
  listener->data = data.IsEmpty() ? JS::UndefinedValue() : internal::V(data);
  iso->listeners.push_back(std::move(listener));
  return true;
}

// Drops every record with this callback, whatever its data. This frees the records, also when
// called from inside a listener.
void Isolate::RemoveMessageListeners(MessageCallback callback) {
  auto& listeners = IsolateImpl::From(this)->listeners;
  for (size_t i = 0; i < listeners.size();) {
    if (listeners[i]->callback == callback) {
      // The next record moves into place i, so i must not advance here; otherwise the second of
      // two neighbouring matches would be skipped.
      listeners.erase(listeners.begin() + i);
    } else {
      ++i;
    }
  }
}

// Only stores the settings. Message::GetStackTrace reads them when it is called, so a change also
// affects messages made earlier.
void Isolate::SetCaptureStackTraceForUncaughtExceptions(bool capture, int frame_limit) {
  IsolateImpl* iso = IsolateImpl::From(this);
  iso->capture_stack_for_uncaught = capture;
  iso->uncaught_frame_limit = frame_limit;
}

// Pushes itself on the isolate's chain and notes the call depth, which ReportFailure compares with
// the depth at the time of a failure. The isolate keeps a plain pointer to it, so instances must
// stay where they are and be destroyed in reverse order.
TryCatch::TryCatch(Isolate* isolate)
    : isolate_(isolate),
      previous_(IsolateImpl::From(isolate)->try_catch),
      depth_(IsolateImpl::From(isolate)->call_depth) {
  IsolateImpl::From(isolate)->try_catch = this;
}

// Takes itself off the chain before reporting, so a rethrown exception goes to the outer TryCatch,
// to script or to the listeners and not back to this one.
TryCatch::~TryCatch() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  iso->try_catch = previous_;
  if (rethrow_) internal::ReportFailure(iso);
}

// Takes raw value bits, puts them in slots of a local scope and then in persistent handles, which
// outlive that scope. A later exception replaces an earlier one and cancels a rethrow.
void TryCatch::Catch(internal::Address exception, internal::Address stack) {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  HandleScope scope(isolate_);
  has_caught_ = true;
  rethrow_ = false;
  // Both conditions are needed: script can throw null itself, and that is an ordinary exception
  // when nothing is being terminated.
  terminated_ = iso->terminating.load() && JS::Value::fromRawBits(exception).isNull();
  exception_.Reset(isolate_, Local<Value>(reinterpret_cast<Value*>(iso->NewSlot(exception))));
  stack_.Reset(isolate_, Local<Value>(reinterpret_cast<Value*>(iso->NewSlot(stack))));
}

bool TryCatch::HasCaught() const { return has_caught_; }
bool TryCatch::CanContinue() const { return !terminated_; }
bool TryCatch::HasTerminated() const { return terminated_; }

// Makes the exception pending again with its first stack, so its location is kept, and leaves
// delivery to the destructor. Until then it stays pending, so the scope should be left promptly. A
// termination is not put back. Afterwards HasCaught is false either way.
Local<Value> TryCatch::ReThrow() {
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  JSContext* cx = iso->cx;
  if (has_caught_ && !terminated_) {
    // Rooted here because the persistent handles are reset below.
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

// After a termination this is the null value, not an empty handle.
Local<Value> TryCatch::Exception() const {
  if (!has_caught_ || exception_.IsEmpty()) return Local<Value>();
  return exception_.Get(isolate_);
}

MaybeLocal<Value> TryCatch::StackTrace(Local<Context> context) const {
  if (!has_caught_ || exception_.IsEmpty()) return MaybeLocal<Value>();
  return StackTrace(context, exception_.Get(isolate_));
}

// An ordinary property read, so a getter on the object may run script. A failed read and an
// undefined value both give an empty result, and the value need not be a string.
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

// Builds a new message on every call, so keep the result rather than asking again. The type is
// written engine::Message because this method's name hides it here.
Local<Message> TryCatch::Message() const {
  if (!has_caught_ || !capture_message_ || exception_.IsEmpty()) {
    return Local<engine::Message>();
  }
  IsolateImpl* iso = IsolateImpl::From(isolate_);
  JSContext* cx = iso->cx;
  Local<Value> exception = exception_.Get(isolate_);
  Local<Value> stack_local = stack_.Get(isolate_);
  JS::RootedObject stack(cx, internal::V(stack_local).isObject()
                                 ? &internal::V(stack_local).toObject()
                                 : nullptr);
  // If no stack came with the exception, the one saved in the object itself is used.
  if (!stack && internal::V(exception).isObject()) {
    JS::RootedObject obj(cx, &internal::V(exception).toObject());
    stack = JS::ExceptionStackOrNull(obj);
  }
  return internal::L<engine::Message>(
      iso, JS::ObjectValue(*internal::NewMessage(iso, internal::HV(exception), stack)));
}

// Leaves the verbose and capture settings and the place in the chain alone, so the same object can
// catch again.
void TryCatch::Reset() {
  has_caught_ = false;
  rethrow_ = false;
  terminated_ = false;
  exception_.Reset();
  stack_.Reset();
}

// Read at the moment of the catch, so it must be set before the call that may fail.
void TryCatch::SetVerbose(bool value) { verbose_ = value; }
bool TryCatch::IsVerbose() const { return verbose_; }
// Checked only in Message(), so it takes effect even after the catch.
void TryCatch::SetCaptureMessage(bool value) { capture_message_ = value; }

Local<String> Message::Get() const {
  return internal::L<String>(internal::MsgSlot(this, internal::kMsgText));
}

Isolate* Message::GetIsolate() const { return IsolateImpl::Current()->api(); }

// The resource given with the source, else the file name as a string, else undefined.
Local<Value> Message::GetScriptResourceName() const {
  return internal::L<Value>(internal::MsgSlot(this, internal::kMsgResource));
}

// Rebuilt from the values saved in the slots, so it does not need the source entry again. A
// missing source map URL is stored as undefined and handed out as an empty handle.
ScriptOrigin Message::GetScriptOrigin() const {
  Isolate* isolate = IsolateImpl::Current()->api();
  Local<Value> map_url = internal::L<Value>(internal::MsgSlot(this, internal::kMsgSourceMapUrl));
  return ScriptOrigin(isolate, GetScriptResourceName(),
                      internal::MsgSlot(this, internal::kMsgLineOffset).toInt32(),
                      internal::MsgSlot(this, internal::kMsgColumnOffset).toInt32(),
                      IsSharedCrossOrigin(), GetScriptId(),
                      map_url->IsUndefined() ? Local<Value>() : map_url, IsOpaque());
}

Maybe<int> Message::GetLineNumber(Local<Context>) const {
  return Just(internal::MsgSlot(this, internal::kMsgLine).toInt32());
}

// Also 0 when the location is unknown, so it does not by itself show that one was found.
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

// This and the end position are both -1 when the source text could not be used.
int Message::GetStartPosition() const {
  return internal::MsgSlot(this, internal::kMsgStartPosition).toInt32();
}

int Message::GetEndPosition() const {
  return internal::MsgSlot(this, internal::kMsgEndPosition).toInt32();
}

int Message::GetScriptId() const {
  return internal::MsgSlot(this, internal::kMsgScriptId).toInt32();
}

bool Message::IsSharedCrossOrigin() const {
  return internal::MsgSlot(this, internal::kMsgSharedCrossOrigin).toBoolean();
}

bool Message::IsOpaque() const { return internal::MsgSlot(this, internal::kMsgOpaque).toBoolean(); }

// Only when the isolate asked for stack traces of uncaught exceptions, as the
// host expects; the frames are those saved with the exception.
Local<StackTrace> Message::GetStackTrace() const {
  IsolateImpl* iso = IsolateImpl::Current();
  const JS::Value& saved = internal::MsgSlot(this, internal::kMsgStack);
  if (!iso->capture_stack_for_uncaught || !saved.isObject()) return Local<StackTrace>();
  // The object is rooted before the trace is built, since that allocates and the slot reference is
  // not a root.
  JS::RootedObject stack(iso->cx, &saved.toObject());
  JSObject* trace = internal::NewStackTrace(iso->cx, stack, iso->uncaught_frame_limit);
  if (trace == nullptr) internal::Fatal("Message::GetStackTrace", "out of memory");
  return internal::L<StackTrace>(iso, JS::ObjectValue(*trace));
}

}  // namespace engine
