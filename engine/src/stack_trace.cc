// Stack traces, stack frames, and the `stack` text of errors.
//
// A StackTrace is an object of a private class holding an array of the
// engine's saved frames; a StackFrame handle is a saved frame. Self-hosted
// frames (the engine's built-ins written in script) are left out, so every
// frame is user script and lines and columns are 1-based. The engine does
// not record whether a frame is a constructor call (IsConstructor is always
// false); eval and Function code is what the engine names
// "<file> line N > eval" (or "> Function"); a wasm frame is one whose column
// carries the engine's wasm bit. Every detail of a frame is always there, so
// CurrentStackTrace's options change nothing.
//
// error.stack: every context's Error.prototype gets a `stack` getter of
// ours in place of the engine's (the setter stays). With no prepare callback
// set, or for objects without a saved stack, it returns the engine's own
// text. With a callback, the first read calls it with the context, the error
// and an array of call-site objects made from the saved frames, and stores
// the result as the error's own `stack` data property, so later reads (and
// the callback's own reads of other errors' stacks, which get the engine's
// text) do not call it again. A call site has these methods, and no others:
//   getFileName()      the script name, a string
//   getLineNumber()    1-based
//   getColumnNumber()  1-based
//   getFunctionName()  the function's name, or null
//   getTypeName()      always null (the engine does not record the receiver)
//   getMethodName()    always null (likewise)
//   getEvalOrigin()    for eval code, where the eval was: the engine's
//                      script name of the frame; else undefined
//   isEval()           eval or Function code
//   isToplevel()       top-level code: a frame without a function
//   isConstructor()    always false (not recorded by the engine)
//   isNative()         always false (saved frames are script frames)
//   toString()         "name (file:line:column)", or "file:line:column"
#include "script_internal.h"

#include <cstring>

namespace engine {
namespace internal {

// script.cc
void InstallCodeGenerationChecks(JSContext* cx);

namespace {

constexpr uint32_t kWasmColumnBit = 1u << 31;
const JSClass kStackTraceClass = {"StackTrace", JSCLASS_HAS_RESERVED_SLOTS(1)};
const JSClass kCallSiteClass = {"CallSite", JSCLASS_HAS_RESERVED_SLOTS(1)};

enum GetterSlot { kGetterOriginal = 0, kGetterCallSitePrototype = 1 };

constexpr JS::SavedFrameSelfHosted kExclude = JS::SavedFrameSelfHosted::Exclude;

JSObject* FrameOf(const void* self) { return Obj(self); }

uint32_t FrameLine(JSContext* cx, JS::HandleObject frame) {
  uint32_t line = 0;
  JS::GetSavedFrameLine(cx, nullptr, frame, &line, kExclude);
  return line;
}

uint32_t FrameColumn(JSContext* cx, JS::HandleObject frame) {
  uint32_t column = 0;
  JS::GetSavedFrameColumn(cx, nullptr, frame, &column, kExclude);
  return column;
}

// The column as callers see it: without the wasm bit.
uint32_t FrameColumnNumber(JSContext* cx, JS::HandleObject frame) {
  return FrameColumn(cx, frame) & ~kWasmColumnBit;
}

JSString* FrameSource(JSContext* cx, JS::HandleObject frame) {
  JS::RootedString source(cx);
  JS::GetSavedFrameSource(cx, nullptr, frame, &source, kExclude);
  return source ? source.get() : JS_GetEmptyString(cx);
}

// The function's name, or null.
JSString* FrameFunctionName(JSContext* cx, JS::HandleObject frame) {
  JS::RootedString name(cx);
  JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &name, kExclude);
  return name;
}

bool FrameIsEval(JSContext* cx, JS::HandleObject frame) {
  std::string source = ToUtf8(cx, FrameSource(cx, frame));
  return source.find(" > eval") != std::string::npos ||
         source.find(" > Function") != std::string::npos;
}

SourceEntry* FrameEntry(IsolateImpl* iso, JS::HandleObject frame) {
  JSContext* cx = iso->cx;
  uint32_t engine_id = 0;
  JS::GetSavedFrameSourceId(cx, nullptr, frame, &engine_id, kExclude);
  std::string source = ToUtf8(cx, FrameSource(cx, frame));
  return FindSource(iso, engine_id, source.c_str());
}

// "name (file:line:column)" or "file:line:column", joined from the frame's
// own strings: error.stack asks for this once per frame, and copying each
// name and file through UTF-8 cost more than the rest of the text.
JSString* FrameText(JSContext* cx, JS::HandleObject frame) {
  // ":line:column", written from the end.
  char numbers[24];
  char* at = numbers + sizeof numbers;
  *--at = '\0';
  for (uint32_t value : {FrameColumnNumber(cx, frame), FrameLine(cx, frame)}) {
    do {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    *--at = ':';
  }
  JS::RootedString text(cx, FrameSource(cx, frame));
  JS::RootedString piece(cx, JS_NewStringCopyZ(cx, at));
  if (!piece || !(text = JS_ConcatStrings(cx, text, piece))) return nullptr;
  JS::RootedString name(cx, FrameFunctionName(cx, frame));
  if (!name || JS::GetStringLength(name) == 0) return text;
  JS::RootedString open(cx, JS_NewStringCopyZ(cx, " ("));
  JS::RootedString close(cx, JS_NewStringCopyZ(cx, ")"));
  if (!open || !close || !(name = JS_ConcatStrings(cx, name, open)) ||
      !(name = JS_ConcatStrings(cx, name, text)) || !(name = JS_ConcatStrings(cx, name, close))) {
    return nullptr;
  }
  return name;
}

// The saved frames from `top` on, at most `limit` when limit >= 0.
bool CollectFrames(JSContext* cx, JS::HandleObject top, int limit,
                   JS::SavedFrameSelfHosted self_hosted, JS::MutableHandleValueVector out) {
  JS::RootedObject frame(cx);
  if (top) frame = js::GetFirstSubsumedSavedFrame(cx, nullptr, top, self_hosted);
  JS::RootedObject parent(cx);
  while (frame && (limit < 0 || out.length() < static_cast<size_t>(limit))) {
    if (!out.append(JS::ObjectValue(*frame))) return false;
    if (JS::GetSavedFrameParent(cx, nullptr, frame, &parent, self_hosted) !=
        JS::SavedFrameResult::Ok) {
      break;
    }
    // At an await the engine's saved stack goes on with an async parent,
    // which the plain parent walk does not cross (there are none unless the
    // async-stack-traces flag is set).
    if (!parent && JS::GetSavedFrameAsyncParent(cx, nullptr, frame, &parent, self_hosted) !=
                       JS::SavedFrameResult::Ok) {
      break;
    }
    frame = parent;
  }
  return true;
}

// ---- Call sites ----------------------------------------------------------

bool CallSiteFrame(JSContext* cx, const JS::CallArgs& args, JS::MutableHandleObject frame) {
  if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kCallSiteClass) {
    JS_ReportErrorASCII(cx, "not a call site");
    return false;
  }
  frame.set(&JS::GetReservedSlot(&args.thisv().toObject(), 0).toObject());
  return true;
}

#define CALL_SITE_METHOD(name, body)                          \
  bool name(JSContext* cx, unsigned argc, JS::Value* vp) {    \
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);         \
    JS::RootedObject frame(cx);                               \
    if (!CallSiteFrame(cx, args, &frame)) return false;       \
    body;                                                     \
    return true;                                              \
  }

CALL_SITE_METHOD(SiteFileName, args.rval().setString(FrameSource(cx, frame)))
CALL_SITE_METHOD(SiteLineNumber, args.rval().setNumber(FrameLine(cx, frame)))
CALL_SITE_METHOD(SiteColumnNumber, args.rval().setNumber(FrameColumnNumber(cx, frame)))
CALL_SITE_METHOD(SiteFunctionName, {
  JSString* name = FrameFunctionName(cx, frame);
  if (name != nullptr) {
    args.rval().setString(name);
  } else {
    args.rval().setNull();
  }
})
CALL_SITE_METHOD(SiteIsEval, args.rval().setBoolean(FrameIsEval(cx, frame)))
CALL_SITE_METHOD(SiteIsToplevel, args.rval().setBoolean(FrameFunctionName(cx, frame) == nullptr))
CALL_SITE_METHOD(SiteEvalOrigin, {
  if (FrameIsEval(cx, frame)) {
    args.rval().setString(FrameSource(cx, frame));
  } else {
    args.rval().setUndefined();
  }
})
CALL_SITE_METHOD(SiteNull, args.rval().setNull())
CALL_SITE_METHOD(SiteFalse, args.rval().setBoolean(false))
CALL_SITE_METHOD(SiteToString, {
  JSString* text = FrameText(cx, frame);
  if (text == nullptr) return false;
  args.rval().setString(text);
})

#undef CALL_SITE_METHOD

const JSFunctionSpec kCallSiteMethods[] = {
    JS_FN("getFileName", SiteFileName, 0, 0),
    JS_FN("getLineNumber", SiteLineNumber, 0, 0),
    JS_FN("getColumnNumber", SiteColumnNumber, 0, 0),
    JS_FN("getFunctionName", SiteFunctionName, 0, 0),
    JS_FN("getTypeName", SiteNull, 0, 0),
    JS_FN("getMethodName", SiteNull, 0, 0),
    JS_FN("getEvalOrigin", SiteEvalOrigin, 0, 0),
    JS_FN("isEval", SiteIsEval, 0, 0),
    JS_FN("isToplevel", SiteIsToplevel, 0, 0),
    JS_FN("isConstructor", SiteFalse, 0, 0),
    JS_FN("isNative", SiteFalse, 0, 0),
    JS_FN("toString", SiteToString, 0, 0),
    JS_FS_END};

// The call sites of a saved stack, with the getter's per-context prototype.
JSObject* CallSites(JSContext* cx, JS::HandleObject getter, JS::HandleObject stack) {
  JS::RootedObject proto(cx);
  const JS::Value& cached = js::GetFunctionNativeReserved(getter, kGetterCallSitePrototype);
  if (cached.isObject()) {
    proto = &cached.toObject();
  } else {
    proto = JS_NewPlainObject(cx);
    if (!proto || !JS_DefineFunctions(cx, proto, kCallSiteMethods)) return nullptr;
    js::SetFunctionNativeReserved(getter, kGetterCallSitePrototype, JS::ObjectValue(*proto));
  }
  JS::RootedValueVector sites(cx);
  if (!CollectFrames(cx, stack, -1, kExclude, &sites)) return nullptr;
  for (JS::Value& frame : sites) {
    JSObject* site = JS_NewObjectWithGivenProto(cx, &kCallSiteClass, proto);
    if (site == nullptr) return nullptr;
    JS::SetReservedSlot(site, 0, frame);
    frame = JS::ObjectValue(*site);
  }
  return JS::NewArrayObject(cx, sites);
}

// ---- The stack getter ------------------------------------------------------

thread_local bool g_preparing = false;

bool EngineStack(JSContext* cx, const JS::CallArgs& args) {
  JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), kGetterOriginal));
  return JS::Call(cx, args.thisv(), original, JS::HandleValueArray::empty(), args.rval());
}

bool StackGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  IsolateImpl* iso = IsolateImpl::Current();
  if (iso->prepare_stack_trace == nullptr || g_preparing || !args.thisv().isObject()) {
    return EngineStack(cx, args);
  }
  JS::RootedObject error(cx, &args.thisv().toObject());
  JS::RootedObject stack(cx, JS::ExceptionStackOrNull(error));
  if (!stack) return EngineStack(cx, args);
  JS::RootedObject getter(cx, &args.callee());
  JS::RootedObject sites(cx, CallSites(cx, getter, stack));
  if (!sites) return false;

  JS::RootedValue result(cx);
  {
    HandleScope scope(iso->api());
    Local<Context> context = L<Context>(iso, JS::ObjectValue(*JS::CurrentGlobalOrNull(cx)));
    g_preparing = true;
    ++iso->call_depth;
    MaybeLocal<Value> prepared = iso->prepare_stack_trace(
        context, L<Value>(iso, JS::ObjectValue(*error)), L<Array>(iso, JS::ObjectValue(*sites)));
    --iso->call_depth;
    g_preparing = false;
    Local<Value> value;
    if (!prepared.ToLocal(&value)) {
      // A callback that failed without throwing gets the engine's text.
      if (!JS_IsExceptionPending(cx) && !iso->terminating.load()) return EngineStack(cx, args);
      return false;
    }
    result = V(value);
  }
  JSString* name = JS_AtomizeAndPinString(cx, "stack");
  if (name == nullptr) return false;
  JS::RootedId key(cx, JS::PropertyKey::fromPinnedString(name));
  JS::ObjectOpResult ignored;  // a frozen error keeps no copy
  if (!JS_DefinePropertyById(cx, error, key,
                             JS::Rooted<JS::PropertyDescriptor>(
                                 cx, JS::PropertyDescriptor::Data(
                                         result, {JS::PropertyAttribute::Configurable,
                                                  JS::PropertyAttribute::Writable})),
                             ignored)) {
    return false;
  }
  args.rval().set(result);
  return true;
}

uint32_t CountFrames(JSContext* cx, JS::HandleObject top, JS::SavedFrameSelfHosted self_hosted) {
  JS::RootedValueVector frames(cx);
  if (!CollectFrames(cx, top, -1, self_hosted, &frames)) {
    Fatal("StackTrace::CurrentStackTrace", "out of memory");
  }
  return static_cast<uint32_t>(frames.length());
}

}  // namespace

JSObject* NewStackTrace(JSContext* cx, JS::HandleObject top, int limit) {
  JS::RootedValueVector frames(cx);
  if (!CollectFrames(cx, top, limit, kExclude, &frames)) return nullptr;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, frames));
  if (!array) return nullptr;
  JSObject* trace = JS_NewObject(cx, &kStackTraceClass);
  if (trace == nullptr) return nullptr;
  JS::SetReservedSlot(trace, 0, JS::ObjectValue(*array));
  return trace;
}

bool InitContextScripts(JSContext* cx, JS::HandleObject global) {
  InstallCodeGenerationChecks(cx);
  JS::RootedObject proto(cx);
  if (!JS_GetClassPrototype(cx, JSProto_Error, &proto)) return false;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, proto, "stack", &desc)) return false;
  if (desc.isNothing() || !desc->isAccessorDescriptor() || !desc->getter()) return true;
  JS::RootedObject original(cx, desc->getter());
  JS::RootedObject setter(cx, desc->setter());
  JSFunction* fn = js::NewFunctionWithReserved(cx, StackGetter, 0, 0, "stack");
  if (fn == nullptr) return false;
  JS::RootedObject getter(cx, JS_GetFunctionObject(fn));
  js::SetFunctionNativeReserved(getter, kGetterOriginal, JS::ObjectValue(*original));
  unsigned attrs = (desc->configurable() ? 0 : JSPROP_PERMANENT) |
                   (desc->enumerable() ? JSPROP_ENUMERATE : 0);
  return JS_DefineProperty(cx, proto, "stack", getter, setter, attrs);
}

}  // namespace internal

using internal::IsolateImpl;

Local<StackFrame> StackTrace::GetFrame(Isolate* isolate, uint32_t index) const {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RootedObject array(cx, &JS::GetReservedSlot(internal::Obj(this), 0).toObject());
  JS::RootedValue frame(cx);
  if (!JS_GetElement(cx, array, index, &frame) || !frame.isObject()) {
    JS_ClearPendingException(cx);
    return Local<StackFrame>();
  }
  return internal::L<StackFrame>(iso, frame);
}

int StackTrace::GetFrameCount() const {
  JSContext* cx = internal::CX();
  JS::RootedObject array(cx, &JS::GetReservedSlot(internal::Obj(this), 0).toObject());
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, array, &length)) JS_ClearPendingException(cx);
  return static_cast<int>(length);
}

Local<StackTrace> StackTrace::CurrentStackTrace(Isolate* isolate, int frame_limit,
                                                StackTraceOptions) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JS::RootedObject stack(cx);
  if (frame_limit > 0) {
    // The engine's limit counts self-hosted frames too: widen it until
    // enough frames remain or the stack has no more.
    auto limit = static_cast<uint32_t>(frame_limit);
    for (uint32_t capture = limit;; capture *= 2) {
      if (!JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(capture)))) {
        internal::Fatal("StackTrace::CurrentStackTrace", "out of memory");
      }
      if (internal::CountFrames(cx, stack, JS::SavedFrameSelfHosted::Exclude) >= limit ||
          internal::CountFrames(cx, stack, JS::SavedFrameSelfHosted::Include) < capture ||
          capture >= (1u << 30)) {
        break;
      }
    }
  }
  JSObject* trace = internal::NewStackTrace(cx, stack, frame_limit > 0 ? frame_limit : 0);
  if (trace == nullptr) internal::Fatal("StackTrace::CurrentStackTrace", "out of memory");
  return internal::L<StackTrace>(iso, JS::ObjectValue(*trace));
}

Local<String> StackTrace::CurrentScriptNameOrSourceURL(Isolate* isolate) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSContext* cx = iso->cx;
  JSObject* info = internal::ScriptedCallerInfo(cx);
  internal::SourceEntry* entry = info ? internal::EntryOfInfo(iso, info) : nullptr;
  if (entry != nullptr) entry = internal::ReadSourceComments(cx, entry);
  std::u16string url = entry ? entry->source_url : std::u16string();
  if (!url.empty()) {
    JSString* str = JS_NewUCStringCopyN(cx, url.data(), url.size());
    if (str == nullptr) internal::Fatal("StackTrace", "out of memory");
    return internal::L<String>(iso, JS::StringValue(str));
  }
  JS::AutoFilename filename;
  if (!JS::DescribeScriptedCaller(cx, &filename) || filename.get() == nullptr) {
    return Local<String>();
  }
  JSString* name = internal::NewStringUtf8(cx, filename.get(), strlen(filename.get()));
  if (name == nullptr) internal::Fatal("StackTrace", "out of memory");
  return internal::L<String>(iso, JS::StringValue(name));
}

int StackFrame::GetLineNumber() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  return static_cast<int>(internal::FrameLine(cx, frame));
}

int StackFrame::GetColumn() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  return static_cast<int>(internal::FrameColumnNumber(cx, frame));
}

int StackFrame::GetScriptId() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JS::RootedObject frame(iso->cx, internal::FrameOf(this));
  internal::SourceEntry* entry = internal::FrameEntry(iso, frame);
  return entry ? entry->id : UnboundScript::kNoScriptId;
}

Local<String> StackFrame::GetScriptName() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  return internal::L<String>(internal::FrameSource(cx, frame));
}

Local<String> StackFrame::GetScriptNameOrSourceURL() const {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JS::RootedObject frame(cx, internal::FrameOf(this));
  internal::SourceEntry* entry = internal::FrameEntry(iso, frame);
  if (entry != nullptr) entry = internal::ReadSourceComments(cx, entry);
  std::u16string url = entry ? entry->source_url : std::u16string();
  if (!url.empty()) {
    JSString* str = JS_NewUCStringCopyN(cx, url.data(), url.size());
    if (str == nullptr) internal::Fatal("StackFrame", "out of memory");
    return internal::L<String>(str);
  }
  return internal::L<String>(internal::FrameSource(cx, frame));
}

Local<String> StackFrame::GetFunctionName() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  JSString* name = internal::FrameFunctionName(cx, frame);
  return internal::L<String>(name ? name : JS_GetEmptyString(cx));
}

bool StackFrame::IsEval() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  return internal::FrameIsEval(cx, frame);
}

bool StackFrame::IsConstructor() const { return false; }

bool StackFrame::IsWasm() const {
  JSContext* cx = internal::CX();
  JS::RootedObject frame(cx, internal::FrameOf(this));
  return (internal::FrameColumn(cx, frame) & internal::kWasmColumnBit) != 0;
}

bool StackFrame::IsUserJavaScript() const { return true; }

}  // namespace engine
