// Scripts: compiling and running, and the registry of compiled sources.
//
// The engine reports only the line of an error, and keeps the line's text
// only for syntax errors, so the layer keeps every source it compiles (by
// resource name; the newest text wins) to give messages their source line.
// Line offsets from a ScriptOrigin are 0-based; the engine's are 1-based.
#include "internal.h"

namespace engine {
namespace internal {

struct SourceRegistry {
  std::unordered_map<std::string, std::u16string> by_name;
};

namespace {

SourceRegistry* Sources(IsolateImpl* iso) {
  if (iso->sources == nullptr) iso->sources = new SourceRegistry();
  return iso->sources;
}

// The text of an engine string as UTF-16.
bool CopyChars(JSContext* cx, JSString* str, std::u16string* out) {
  size_t length = JS::GetStringLength(str);
  out->resize(length);
  return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out->data(), length), str);
}

}  // namespace

void RegisterSource(IsolateImpl* iso, const std::string& name, std::u16string text) {
  Sources(iso)->by_name[name] = std::move(text);
}

JSString* SourceLineFor(JSContext* cx, JSString* resource, int line) {
  IsolateImpl* iso = IsolateImpl::Current();
  if (iso->sources == nullptr) return nullptr;
  auto it = iso->sources->by_name.find(ToUtf8(cx, resource));
  if (it == iso->sources->by_name.end()) return nullptr;
  const std::u16string& text = it->second;
  size_t start = 0;
  for (int l = 1; l < line; ++l) {
    start = text.find(u'\n', start);
    if (start == std::u16string::npos) return nullptr;
    ++start;
  }
  size_t end = text.find(u'\n', start);
  if (end == std::u16string::npos) end = text.size();
  if (end > start && text[end - 1] == u'\r') --end;
  return JS_NewUCStringCopyN(cx, text.data() + start, end - start);
}

void DisposeSources(IsolateImpl* iso) {
  delete iso->sources;
  iso->sources = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;

MaybeLocal<Script> Script::Compile(Local<Context> context, Local<String> source,
                                   ScriptOrigin* origin) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  std::string name = "<anonymous>";
  int line_offset = 0;
  int column_offset = 0;
  if (origin != nullptr) {
    Local<Value> resource = origin->ResourceName();
    if (!resource.IsEmpty() && resource->IsString()) {
      name = internal::ToUtf8(cx, internal::Str(*resource));
    }
    line_offset = origin->LineOffset();
    column_offset = origin->ColumnOffset();
  }
  std::u16string text;
  if (!internal::CopyChars(cx, internal::Str(*source), &text)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Script>();
  }
  JS::SourceText<char16_t> source_text;
  if (!source_text.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Script>();
  }
  JS::CompileOptions options(cx);
  options.setFileAndLine(name.c_str(), static_cast<unsigned>(line_offset + 1))
      .setColumn(static_cast<unsigned>(column_offset));
  internal::RegisterSource(iso, name, text);
  JSScript* script = JS::Compile(cx, options, source_text);
  if (script == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Script>();
  }
  return internal::L<Script>(
      iso, JS::PrivateGCThingValue(reinterpret_cast<js::gc::Cell*>(script)));
}

MaybeLocal<Value> Script::Run(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::MicrotasksOnReturn microtasks(iso);
  if (iso->disallow_script > 0) {
    iso->api()->ThrowError("script execution is not allowed here");
    return MaybeLocal<Value>();
  }
  JS::RootedScript script(
      cx, reinterpret_cast<JSScript*>(internal::Val(this).toGCThing()));
  JS::RootedValue result(cx);
  if (!JS_ExecuteScript(cx, script, &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

}  // namespace engine
