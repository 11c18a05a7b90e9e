// Scripts and compilation, and the switches for code generation from strings
// and wasm. The registry of compiled sources is in source_registry.cc.
//
// Scripts compile to the engine's stencils, which any realm can instantiate.
// An UnboundScript is an info object holding the stencil; a Script is one
// instantiation (a JSScript of one realm) whose script private points back at
// the info object. Running a Script in another context instantiates the
// stencil there. The stencil is also what a code cache encodes.
//
// CompileFunction compiles the body with the engine's function compiler,
// which parses it strictly as a function body of the given parameters, so a
// body such as "}); f(); (function () {" is a syntax error and never a way
// out of the function. With the engine's line set to the origin's 0-based
// line offset, the body's first line is reported as offset + 1. Context
// extensions become the function's non-syntactic scope: names resolve in the
// extension objects first (the last one given innermost), then in the
// global. A code cache of such a function is the stencil of the text
// "(function (params) {\nbody\n})" compiled as a global script at the same
// line; consuming one instantiates that script and runs it to get the
// function (the cache header guarantees the text is one the function
// compiler accepted). Both forms give the same function text, lines and
// scope. The wrapper's stencil is released once it made the function: it
// would hold the decoded cache for the life of the function, and only a
// request for the function's own code cache needs it again, which compiles
// the wrapper from the kept body then (StencilForCache). A column offset
// does not apply to a body, which starts on a line of its own. The engine
// takes parameter names as Latin-1; other names are checked as identifiers,
// the body is checked with stand-in names, and the function is made through
// the wrapper text.
//
// A context whose global template has interceptors (a sandbox's context)
// runs scripts with the template's interceptor object as the innermost scope
// object, the way the engine runs a script under a `with`: every name is
// asked of the interceptors first, then the global. Such a run needs the
// script compiled for a non-syntactic scope; that second stencil is made
// from the kept source on the first run in such a context and registered as
// a second source entry of the same script, so that its messages find their
// lines. The engine holds `var` and function declarations of such a run on
// that innermost object (through the interceptors' definer) and keeps its
// top-level `let` and `const` in one lexical scope per scope object, so they
// persist from run to run as in a global. The run's top-level `this` is the
// scope object; a run whose completion value is that object answers the
// global instead, the object script code names as globalThis.
//
// Code generation: eval, Function and wasm compilation ask the engine's
// security callback, which reads the current context's switches and the
// isolate's wasm callback (wasm needs both to allow it). The engine then
// throws its own EvalError or CompileError; it has no way to take another
// message, so the messages set on a context are not shown.
#include "script_internal.h"

#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>
#include <utility>

namespace engine {
namespace internal {

// Whether a context lets its scripts compile strings or wasm (context.cc).
bool ContextAllowsCodeGeneration(JSObject* global, bool wasm);

namespace {

const char kAnonymousName[] = "<anonymous>";

// ---- Info objects ----------------------------------------------------------

enum InfoSlot {
  kInfoSerial,
  kInfoId,
  kInfoStencil,      // JS::Stencil*, one reference owned
  kInfoResource,     // the resource name as given
  kInfoHostOptions,  // host-defined options of the origin
  kInfoFunction,     // the function CompileFunction made
  kInfoIsolate,
  kInfoScopedStencil,  // JS::Stencil* for scope-object runs, one reference owned
  kInfoScopedSerial,   // the registry serial of that stencil's source entry
  kInfoGlobalSerial,   // the same for a global stencil compiled after a scoped one
  kInfoSlotCount
};

void InfoFinalize(JS::GCContext*, JSObject* info) {
  const JS::Value& stencil = JS::GetReservedSlot(info, kInfoStencil);
  if (!stencil.isUndefined()) JS::StencilRelease(static_cast<JS::Stencil*>(stencil.toPrivate()));
  const JS::Value& scoped = JS::GetReservedSlot(info, kInfoScopedStencil);
  if (!scoped.isUndefined()) JS::StencilRelease(static_cast<JS::Stencil*>(scoped.toPrivate()));
  const JS::Value& iso = JS::GetReservedSlot(info, kInfoIsolate);
  if (iso.isUndefined()) return;
  auto* isolate = static_cast<IsolateImpl*>(iso.toPrivate());
  RemoveSourceEntry(isolate, JS::GetReservedSlot(info, kInfoSerial).toInt32());
  for (int slot : {kInfoScopedSerial, kInfoGlobalSerial}) {
    const JS::Value& serial = JS::GetReservedSlot(info, slot);
    if (serial.isInt32()) RemoveSourceEntry(isolate, serial.toInt32());
  }
}

const JSClassOps kInfoOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, InfoFinalize, nullptr, nullptr, nullptr,
};
const JSClass kInfoClass = {
    "UnboundScript", JSCLASS_HAS_RESERVED_SLOTS(kInfoSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
    &kInfoOps};

JSObject* InfoOf(const JS::Value& private_value) {
  if (!private_value.isObject()) return nullptr;
  JSObject* obj = &private_value.toObject();
  return JS::GetClass(obj) == &kInfoClass ? obj : nullptr;
}

JS::Stencil* InfoStencil(JSObject* info) {
  const JS::Value& v = JS::GetReservedSlot(info, kInfoStencil);
  return v.isUndefined() ? nullptr : static_cast<JS::Stencil*>(v.toPrivate());
}

// ---- Compiling -------------------------------------------------------------

// Runs `compile` on the text as the engine's source: as UTF-8 when every
// unit is ASCII, else as UTF-16. The engine keeps the source in the units it
// was given (and a code cache carries them), so ASCII text, which nearly all
// script is, takes half the memory; the text itself, its lines and its
// columns are the same either way. Null when the engine failed.
template <typename Compile>
auto CompileText(JSContext* cx, const char16_t* chars, size_t length, Compile compile)
    -> decltype(compile(std::declval<JS::SourceText<char16_t>&>())) {
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = chars[i] < 0x80;
  if (ascii) {
    std::string narrow(chars, chars + length);
    JS::SourceText<mozilla::Utf8Unit> source_text;
    if (!source_text.init(cx, narrow.data(), narrow.size(), JS::SourceOwnership::Borrowed)) {
      return nullptr;
    }
    return compile(source_text);
  }
  JS::SourceText<char16_t> source_text;
  if (!source_text.init(cx, chars, length, JS::SourceOwnership::Borrowed)) return nullptr;
  return compile(source_text);
}

// The origin of a compile, read from a compiler source.
struct Origin {
  std::string name = kAnonymousName;
  int line_offset = 0;
  int column_offset = 0;
  std::u16string source_map_url;
};

// The origin a kept source was compiled with.
Origin OriginOf(const SourceEntry& entry) {
  Origin origin;
  origin.name = entry.name;
  origin.line_offset = entry.line_offset;
  origin.column_offset = entry.column_offset;
  origin.source_map_url = entry.source_map_url;
  return origin;
}

bool ReadOrigin(JSContext* cx, const ScriptCompiler::Source& source, Origin* origin) {
  if (!source.resource_name.IsEmpty() && V(source.resource_name).isString()) {
    origin->name = ToUtf8(cx, V(source.resource_name).toString());
  }
  origin->line_offset = std::max(source.line_offset, 0);
  origin->column_offset = std::max(source.column_offset, 0);
  if (!source.source_map_url.IsEmpty() && V(source.source_map_url).isString()) {
    return CopyChars(cx, V(source.source_map_url).toString(), &origin->source_map_url);
  }
  return true;
}

// Makes the info object of a compiled script and enters its source in the
// registry. Takes over one reference to `stencil` (which may be null).
JSObject* NewInfo(IsolateImpl* iso, std::unique_ptr<SourceEntry> entry, JS::HandleString text,
                  JS::Stencil* stencil, const ScriptCompiler::Source& source,
                  int requested_id) {
  JSContext* cx = iso->cx;
  JS::RootedObject info(cx, JS_NewObject(cx, &kInfoClass));
  if (!info) {
    if (stencil != nullptr) JS::StencilRelease(stencil);
    return nullptr;
  }
  entry->text = text;
  entry->resource = source.resource_name.IsEmpty() ? JS::UndefinedValue() : V(source.resource_name);
  int serial = RegisterSourceEntry(iso, std::move(entry), requested_id);
  int id = requested_id > 0 ? requested_id : serial;

  JS::SetReservedSlot(info, kInfoSerial, JS::Int32Value(serial));
  JS::SetReservedSlot(info, kInfoId, JS::Int32Value(id));
  JS::SetReservedSlot(info, kInfoStencil,
                      stencil ? JS::PrivateValue(stencil) : JS::UndefinedValue());
  JS::SetReservedSlot(info, kInfoResource, source.resource_name.IsEmpty()
                                               ? JS::UndefinedValue()
                                               : V(source.resource_name));
  JS::SetReservedSlot(info, kInfoHostOptions, source.host_defined_options.IsEmpty()
                                                  ? JS::UndefinedValue()
                                                  : V(source.host_defined_options));
  JS::SetReservedSlot(info, kInfoIsolate, JS::PrivateValue(iso));
  return info;
}

std::unique_ptr<SourceEntry> NewEntry(const Origin& origin,
                                      const ScriptCompiler::Source& source) {
  auto entry = std::make_unique<SourceEntry>();
  entry->name = origin.name;
  entry->line_offset = origin.line_offset;
  entry->column_offset = origin.column_offset;
  entry->shared_cross_origin = source.shared_cross_origin;
  entry->opaque = source.opaque;
  entry->source_map_url = origin.source_map_url;
  return entry;
}

void SetCompileOptions(JS::CompileOptions* options, const Origin& origin, unsigned line,
                       bool eager) {
  options->setFileAndLine(origin.name.c_str(), line)
      .setColumn(static_cast<unsigned>(origin.column_offset));
  if (!origin.source_map_url.empty()) options->setSourceMapURL(origin.source_map_url.c_str());
  if (eager) options->setForceFullParse();
}

JS::Stencil* StencilCompiledLater(IsolateImpl* iso, JS::HandleObject info, bool scoped);

// The stencil for runs in the current global: the scoped one where the
// global has a scope object, else the plain one; either is compiled here
// when the compile made only the other.
JSScript* Instantiate(JSContext* cx, JS::HandleObject info) {
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  const bool scoped = global != nullptr && ContextScopeObject(global) != nullptr;
  JS::Stencil* stencil = StencilCompiledLater(iso, info, scoped);
  if (stencil == nullptr) return nullptr;
  JS::InstantiateOptions options;
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, options, stencil));
  if (!script) return nullptr;
  JS::SetScriptPrivate(script, JS::ObjectValue(*info));
  return script;
}

// Reads a compiler source's origin and its text (made flat, then copied);
// false with the failure reported.
bool ReadSource(IsolateImpl* iso, ScriptCompiler::Source* source, JS::HandleString text_string,
                Origin* origin, std::u16string* text) {
  JSContext* cx = iso->cx;
  if (!JS_EnsureLinearString(cx, text_string) || !ReadOrigin(cx, *source, origin) ||
      !CopyChars(cx, text_string, text)) {
    ReportFailure(iso);
    return false;
  }
  return true;
}

// The stencil decoded from the source's code cache when the cache was made
// for this text, origin and kind (`flags`); null when it does not match
// (the cache is marked rejected), and null with *failed set and the failure
// reported when the engine failed.
JS::Stencil* StencilFromCache(IsolateImpl* iso, ScriptCompiler::Source* source,
                              const std::u16string& text, const Origin& origin, uint32_t flags,
                              bool* failed) {
  CacheKey key;
  key.text = text.data();
  key.length = text.size();
  key.name = &origin.name;
  key.line_offset = origin.line_offset;
  key.column_offset = origin.column_offset;
  key.flags = flags;
  JS::Stencil* stencil = ConsumeCodeCache(iso->cx, source->cached_data, key);
  if (stencil == nullptr && JS_IsExceptionPending(iso->cx)) {
    ReportFailure(iso);
    *failed = true;
  }
  return stencil;
}

// Compiles a script from a compiler source: the info object, or null with
// the failure reported.
JSObject* CompileScriptInfo(IsolateImpl* iso, ScriptCompiler::Source* source,
                            ScriptCompiler::CompileOptions options) {
  JSContext* cx = iso->cx;
  Origin origin;
  std::u16string text;
  JS::RootedString text_string(cx, Str(*source->source_string));
  if (!ReadSource(iso, source, text_string, &origin, &text)) return nullptr;
  bool eager = (options & ScriptCompiler::kEagerCompile) != 0;
  JS::CompileOptions compile_options(cx);
  SetCompileOptions(&compile_options, origin, static_cast<unsigned>(origin.line_offset + 1), eager);
  PrepareSourceName(iso, origin.name);

  JS::Stencil* stencil = nullptr;
  if ((options & ScriptCompiler::kConsumeCodeCache) != 0 && source->cached_data != nullptr) {
    bool failed = false;
    stencil = StencilFromCache(iso, source, text, origin, 0, &failed);
    if (failed) return nullptr;
  }
  // Compiled for runs where a scope object stands in for the global (a
  // sandbox's context), the script is compiled for that scope only: its runs
  // there need no other compile, and a run elsewhere compiles the plain form
  // then.
  bool scoped = false;
  if (stencil == nullptr) {
    scoped = (options & ScriptCompiler::kCompileForScopeObject) != 0;
    if (scoped) compile_options.setNonSyntacticScope(true);
    stencil = CompileText(cx, text.data(), text.size(), [&](auto& source_text) {
      return JS::CompileGlobalScriptToStencil(cx, compile_options, source_text).take();
    });
    if (stencil == nullptr) {
      ReportFailure(iso);
      return nullptr;
    }
  }
  std::unique_ptr<SourceEntry> entry = NewEntry(origin, *source);
  entry->eager = eager;
  JSObject* info = NewInfo(iso, std::move(entry), text_string, scoped ? nullptr : stencil, *source,
                           source->script_id);
  if (info == nullptr) {
    if (scoped) JS::StencilRelease(stencil);
    ReportFailure(iso);
    return nullptr;
  }
  if (scoped) JS::SetReservedSlot(info, kInfoScopedStencil, JS::PrivateValue(stencil));
  return info;
}

// Compiles a module: its stencil (decoded from the source's cache when that
// matches), the module object made from it in `module`, and the info object
// that enters its source in the registry and owns the stencil, so that
// messages show module lines and a code cache can be made later. Null with
// the failure reported.
JSObject* CompileModuleInfoImpl(IsolateImpl* iso, ScriptCompiler::Source* source,
                                JS::MutableHandleObject module) {
  JSContext* cx = iso->cx;
  Origin origin;
  std::u16string text;
  JS::RootedString text_string(cx, Str(*source->source_string));
  if (!ReadSource(iso, source, text_string, &origin, &text)) return nullptr;
  JS::CompileOptions compile_options(cx);
  SetCompileOptions(&compile_options, origin, static_cast<unsigned>(origin.line_offset + 1),
                    false);
  PrepareSourceName(iso, origin.name);
  JS::Stencil* stencil = nullptr;
  if (source->cached_data != nullptr) {
    bool failed = false;
    stencil = StencilFromCache(iso, source, text, origin, kCacheModule, &failed);
    if (failed) return nullptr;
  }
  if (stencil == nullptr) {
    stencil = CompileText(cx, text.data(), text.size(), [&](auto& source_text) {
      return JS::CompileModuleScriptToStencil(cx, compile_options, source_text).take();
    });
    if (stencil == nullptr) {
      ReportFailure(iso);
      return nullptr;
    }
  }
  JS::InstantiateOptions instantiate(compile_options);
  module.set(JS::InstantiateModuleStencil(cx, instantiate, stencil));
  // A module is instantiated once: its stencil is not kept (a few KiB per
  // module of a large graph), and a code cache asked for later compiles the
  // kept source again (StencilForCache).
  JS::StencilRelease(stencil);
  if (!module) {
    ReportFailure(iso);
    return nullptr;
  }
  std::unique_ptr<SourceEntry> entry = NewEntry(origin, *source);
  entry->is_module = true;
  JSObject* info = NewInfo(iso, std::move(entry), text_string, nullptr, *source, source->script_id);
  if (info == nullptr) ReportFailure(iso);
  return info;
}

// The script's stencil for runs under a scope object (see the heading),
// or its plain one, compiled from its kept source on first use when the
// script's compile made the other; null with the failure pending.
JS::Stencil* StencilCompiledLater(IsolateImpl* iso, JS::HandleObject info, bool scoped) {
  const JS::Value& made = JS::GetReservedSlot(info, scoped ? kInfoScopedStencil : kInfoStencil);
  if (!made.isUndefined()) return static_cast<JS::Stencil*>(made.toPrivate());
  JSContext* cx = iso->cx;
  SourceEntry* entry = EntryOfInfo(iso, info);
  if (entry == nullptr) {
    JS_ReportErrorASCII(cx, "the script's source is gone");
    return nullptr;
  }
  auto later = std::make_unique<SourceEntry>(*entry);
  later->engine_id = 0;
  later->engine_hi = UINT32_MAX;
  std::u16string text;
  if (!CopyChars(cx, later->text, &text)) return nullptr;
  const Origin origin = OriginOf(*later);
  JS::CompileOptions options(cx);
  SetCompileOptions(&options, origin, static_cast<unsigned>(origin.line_offset + 1),
                    later->eager);
  options.setNonSyntacticScope(scoped);
  PrepareSourceName(iso, origin.name);
  JS::Stencil* stencil = CompileText(cx, text.data(), text.size(), [&](auto& source_text) {
    return JS::CompileGlobalScriptToStencil(cx, options, source_text).take();
  });
  if (stencil == nullptr) return nullptr;
  int id = later->id;
  int serial = RegisterSourceEntry(iso, std::move(later), id);
  JS::SetReservedSlot(info, scoped ? kInfoScopedStencil : kInfoStencil,
                      JS::PrivateValue(stencil));
  JS::SetReservedSlot(info, scoped ? kInfoScopedSerial : kInfoGlobalSerial,
                      JS::Int32Value(serial));
  return stencil;
}

JS::Stencil* ScopedStencil(IsolateImpl* iso, JS::HandleObject info) {
  return StencilCompiledLater(iso, info, true);
}

// Properties the run created on the global itself go to the scope object:
// the engine puts a sloppy assignment to an unknown name there, past the
// interceptors. A plain data property (what such an assignment makes) is
// set through the scope object and leaves the global; any other is defined
// through it as well and stays.
bool HandOverNewGlobals(JSContext* cx, JS::HandleObject global, JS::HandleObject scope,
                        JS::HandleIdVector before) {
  JS::RootedIdVector after(cx);
  if (!js::GetPropertyKeys(cx, global, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &after)) {
    return false;
  }
  if (after.length() == before.length()) return true;
  std::unordered_set<uint64_t> known;
  for (size_t i = 0; i < before.length(); ++i) known.insert(before[i].asRawBits());
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  JS::RootedValue value(cx);
  for (size_t i = 0; i < after.length(); ++i) {
    if (known.count(after[i].asRawBits()) != 0) continue;
    id = after[i];
    if (!JS_GetOwnPropertyDescriptorById(cx, global, id, &desc)) return false;
    if (desc.isNothing()) continue;
    JS::Rooted<JS::PropertyDescriptor> found(cx, *desc);
    if (found.isDataDescriptor() && found.writable() && found.enumerable() &&
        found.configurable()) {
      value = found.value();
      JS::ObjectOpResult deleted;
      if (!JS_SetPropertyById(cx, scope, id, value) ||
          !JS_DeletePropertyById(cx, global, id, deleted)) {
        return false;
      }
    } else if (!JS_DefinePropertyById(cx, scope, id, found)) {
      return false;
    }
  }
  return true;
}

// "(function (a, b) {\nbody\n})": the text a function's code cache is made of.
std::u16string WrapperText(const std::vector<std::u16string>& params, const char16_t* body,
                           size_t length) {
  std::u16string text = u"(function (";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) text += u", ";
    text += params[i];
  }
  text += u") {\n";
  text.append(body, length);
  text += u"\n})";
  return text;
}

JS::Stencil* CompileWrapper(JSContext* cx, const Origin& origin, bool eager, bool non_syntactic,
                            const std::vector<std::u16string>& params, const char16_t* body,
                            size_t length) {
  std::u16string text = WrapperText(params, body, length);
  JS::CompileOptions options(cx);
  SetCompileOptions(&options, origin, static_cast<unsigned>(origin.line_offset), eager);
  options.setNonSyntacticScope(non_syntactic);
  return CompileText(cx, text.data(), text.size(), [&](auto& source_text) {
    return JS::CompileGlobalScriptToStencil(cx, options, source_text).take();
  });
}

// Instantiates a wrapper stencil and runs it for its function.
JSObject* RunWrapper(JSContext* cx, JS::Stencil* stencil, JS::HandleObjectVector env,
                     JS::MutableHandleScript script) {
  JS::InstantiateOptions options;
  script.set(JS::InstantiateGlobalStencil(cx, options, stencil));
  if (!script) return nullptr;
  JS::RootedValue result(cx);
  bool ok = env.empty() ? JS_ExecuteScript(cx, script, &result)
                        : JS_ExecuteScript(cx, env, script, &result);
  if (!ok) return nullptr;
  if (!result.isObject() || !JS_ObjectIsFunction(&result.toObject())) {
    JS_ReportErrorASCII(cx, "code cache did not make a function");
    return nullptr;
  }
  return &result.toObject();
}

bool AllLatin1(const std::vector<std::u16string>& params) {
  for (const std::u16string& p : params) {
    for (char16_t c : p) {
      if (c > 0xff) return false;
    }
  }
  return true;
}

// Compiles a body with the engine's function compiler. `latin1_names` are
// the parameter names as the engine takes them.
JSFunction* CompileBody(JSContext* cx, const Origin& origin, bool eager,
                        JS::HandleObjectVector env,
                        const std::vector<std::string>& latin1_names,
                        const std::u16string& body) {
  JS::CompileOptions options(cx);
  SetCompileOptions(&options, origin, static_cast<unsigned>(origin.line_offset), eager);
  std::vector<const char*> names;
  for (const std::string& n : latin1_names) names.push_back(n.c_str());
  return CompileText(cx, body.data(), body.size(), [&](auto& source_text) {
    return JS::CompileFunction(cx, env, options, nullptr, static_cast<unsigned>(names.size()),
                               names.data(), source_text);
  });
}

}  // namespace

JSObject* CompileModuleInfo(IsolateImpl* iso, ScriptCompiler::Source* source,
                            JS::MutableHandleObject module) {
  return CompileModuleInfoImpl(iso, source, module);
}

// ---- Info lookups (script_internal.h) ---------------------------------------

SourceEntry* EntryOfInfo(IsolateImpl* iso, JSObject* info) {
  return SourceEntryOfSerial(iso, JS::GetReservedSlot(info, kInfoSerial).toInt32());
}

JSObject* ScriptedCallerInfo(JSContext* cx) { return InfoOf(JS::GetScriptedCallerPrivate(cx)); }

JS::Value ScriptHostDefinedOptions(const JS::Value& script_private) {
  JSObject* info = InfoOf(script_private);
  return info ? JS::GetReservedSlot(info, kInfoHostOptions) : JS::UndefinedValue();
}

JS::Value ScriptResourceName(const JS::Value& script_private) {
  JSObject* info = InfoOf(script_private);
  return info ? JS::GetReservedSlot(info, kInfoResource) : JS::UndefinedValue();
}

JSObject* InfoOfCompiledFunction(JSContext* cx, JS::HandleObject function) {
  JS::RootedFunction fun(cx, JS_GetObjectFunction(function));
  if (!fun) return nullptr;
  JSScript* script = JS_GetFunctionScript(cx, fun);  // null for natives
  if (script == nullptr) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JSObject* info = InfoOf(JS::GetScriptPrivate(script));
  if (info == nullptr) return nullptr;
  const JS::Value& made = JS::GetReservedSlot(info, kInfoFunction);
  return made.isObject() && &made.toObject() == function ? info : nullptr;
}

JS::Stencil* StencilForCache(IsolateImpl* iso, JSObject* info_object, std::u16string* text,
                             CacheKey* key) {
  JSContext* cx = iso->cx;
  JS::RootedObject info(cx, info_object);
  SourceEntry* entry = EntryOfInfo(iso, info);
  if (entry == nullptr || !CopyChars(cx, entry->text, text)) return nullptr;
  key->text = text->data();
  key->length = text->size();
  key->name = &entry->name;
  key->line_offset = entry->line_offset;
  key->column_offset = entry->column_offset;
  key->flags = (entry->is_function ? uint32_t{kCacheFunction} : 0) |
               (entry->non_syntactic ? uint32_t{kCacheNonSyntactic} : 0) |
               (entry->is_module ? uint32_t{kCacheModule} : 0);
  key->params = entry->is_function ? &entry->params : nullptr;
  JS::Stencil* stencil = InfoStencil(info);
  if (stencil != nullptr) return stencil;
  if (entry->is_module) {
    // Modules keep no stencil (CompileModuleInfoImpl): compiled now, once.
    const Origin origin = OriginOf(*entry);
    JS::CompileOptions options(cx);
    SetCompileOptions(&options, origin, static_cast<unsigned>(origin.line_offset + 1), false);
    stencil = CompileText(cx, text->data(), text->size(), [&](auto& source_text) {
      return JS::CompileModuleScriptToStencil(cx, options, source_text).take();
    });
    if (stencil == nullptr) {
      JS_ClearPendingException(cx);
      return nullptr;
    }
    JS::SetReservedSlot(info, kInfoStencil, JS::PrivateValue(stencil));
    return stencil;
  }
  if (!entry->is_function) {
    // Compiled for a scope object: the cache holds the plain form.
    stencil = StencilCompiledLater(iso, info, false);
    if (stencil == nullptr) JS_ClearPendingException(cx);
    return stencil;
  }
  // A function compiled from source: its wrapper compiles now, once.
  Origin origin;
  origin.name = entry->name;
  origin.line_offset = entry->line_offset;
  origin.column_offset = entry->column_offset;
  std::vector<std::u16string> params = entry->params;
  stencil = CompileWrapper(cx, origin, entry->eager, entry->non_syntactic, params, text->data(),
                           text->size());
  if (stencil == nullptr) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::SetReservedSlot(info, kInfoStencil, JS::PrivateValue(stencil));
  return stencil;
}

// ---- Code generation switches ----------------------------------------------

namespace {

bool CodeGenerationAllowed(JSContext* cx, JS::RuntimeCode kind, JS::HandleString) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  if (global == nullptr || !IsContextGlobal(global)) return true;
  bool wasm = kind == JS::RuntimeCode::WASM;
  if (!ContextAllowsCodeGeneration(global, wasm)) return false;
  IsolateImpl* iso = IsolateImpl::Current();
  if (wasm && iso->allow_wasm_callback != nullptr) {
    HandleScope scope(iso->api());
    return iso->allow_wasm_callback(L<Context>(global), String::Empty(iso->api()));
  }
  return true;
}

// There are no principals: every frame is visible to every context (the
// saved-frame API hides all frames when this is missing).
bool Subsumes(JSPrincipals*, JSPrincipals*) { return true; }

const JSSecurityCallbacks kSecurityCallbacks = {CodeGenerationAllowed, Subsumes};

}  // namespace

void InstallCodeGenerationChecks(JSContext* cx) {
  if (JS_GetSecurityCallbacks(cx) != &kSecurityCallbacks) {
    JS_SetSecurityCallbacks(cx, &kSecurityCallbacks);
  }
}

}  // namespace internal

using internal::IsolateImpl;

namespace {

Local<Script> ScriptHandle(IsolateImpl* iso, JSScript* script) {
  return internal::L<Script>(
      iso, JS::PrivateGCThingValue(reinterpret_cast<js::gc::Cell*>(script)));
}

JSScript* ScriptOf(const void* self) {
  return reinterpret_cast<JSScript*>(internal::Val(self).toGCThing());
}

JSObject* InfoOfScript(JSScript* script) {
  return internal::InfoOf(JS::GetScriptPrivate(script));
}

MaybeLocal<Script> BindInContext(IsolateImpl* iso, JSObject* global, JSObject* info_object) {
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, global);
  JS::RootedObject info(cx, info_object);
  JSScript* script = internal::Instantiate(cx, info);
  if (script == nullptr) {
    internal::ReportFailure(iso);
    return MaybeLocal<Script>();
  }
  return ScriptHandle(iso, script);
}

}  // namespace

ScriptCompiler::CachedData::~CachedData() {
  if (buffer_policy == BufferOwned) delete[] data;
}

MaybeLocal<UnboundScript> ScriptCompiler::CompileUnboundScript(Isolate* isolate, Source* source,
                                                               CompileOptions options,
                                                               NoCacheReason) {
  IsolateImpl* iso = IsolateImpl::From(isolate);
  JSObject* info = internal::CompileScriptInfo(iso, source, options);
  if (info == nullptr) return MaybeLocal<UnboundScript>();
  return internal::L<UnboundScript>(iso, JS::ObjectValue(*info));
}

MaybeLocal<Script> ScriptCompiler::Compile(Local<Context> context, Source* source,
                                           CompileOptions options, NoCacheReason) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* global = internal::ContextGlobal(*context);
  JSAutoRealm ar(iso->cx, global);
  JSObject* info = internal::CompileScriptInfo(iso, source, options);
  if (info == nullptr) return MaybeLocal<Script>();
  return BindInContext(iso, global, info);
}

MaybeLocal<Script> Script::Compile(Local<Context> context, Local<String> source,
                                   ScriptOrigin* origin) {
  if (origin == nullptr) {
    ScriptCompiler::Source compiler_source(source);
    return ScriptCompiler::Compile(context, &compiler_source);
  }
  ScriptCompiler::Source compiler_source(source, *origin);
  return ScriptCompiler::Compile(context, &compiler_source);
}

MaybeLocal<Value> Script::Run(Local<Context> context) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  internal::MicrotasksOnReturn microtasks(iso);
  if (!internal::ScriptAllowed(iso)) return MaybeLocal<Value>();
  JSObject* global = internal::ContextGlobal(*context);
  JSAutoRealm ar(cx, global);
  JS::RootedScript script(cx, ScriptOf(this));
  JS::RootedObject scope(cx, internal::ContextScopeObject(global));
  if (scope) {
    JS::RootedObject info(cx, InfoOfScript(script));
    JS::Stencil* stencil = internal::ScopedStencil(iso, info);
    JS::InstantiateOptions options;
    if (stencil != nullptr) script = JS::InstantiateGlobalStencil(cx, options, stencil);
    if (stencil == nullptr || !script) {
      internal::ReportFailure(iso);
      return MaybeLocal<Value>();
    }
    JS::SetScriptPrivate(script, JS::ObjectValue(*info));
    JS::RootedObjectVector env(cx);
    JS::RootedValue result(cx);
    JS::RootedObject global_object(cx, global);
    JS::RootedIdVector before(cx);
    if (!env.append(scope) ||
        !js::GetPropertyKeys(cx, global_object, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS,
                             &before)) {
      internal::ReportFailure(iso);
      return MaybeLocal<Value>();
    }
    bool ok = JS_ExecuteScript(cx, env, script, &result);
    // The hand-over runs after a throw too, with the exception set aside.
    {
      JS::AutoSaveExceptionState saved(cx);
      if (!internal::HandOverNewGlobals(cx, global_object, scope, before)) {
        saved.drop();
        ok = false;
      }
    }
    if (!ok) {
      internal::ReportFailure(iso);
      return MaybeLocal<Value>();
    }
    if (result.isObject() && &result.toObject() == scope) result.setObject(*global);
    return internal::L<Value>(iso, result);
  }
  if (JS_GetGlobalFromScript(script) != global) {
    JS::RootedObject info(cx, InfoOfScript(script));
    script = internal::Instantiate(cx, info);
    if (!script) {
      internal::ReportFailure(iso);
      return MaybeLocal<Value>();
    }
  }
  JS::RootedValue result(cx);
  if (!JS_ExecuteScript(cx, script, &result)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Value>();
  }
  return internal::L<Value>(iso, result);
}

Local<UnboundScript> Script::GetUnboundScript() {
  return internal::L<UnboundScript>(JS::ObjectValue(*InfoOfScript(ScriptOf(this))));
}

Local<Value> Script::GetResourceName() {
  return internal::L<Value>(
      JS::GetReservedSlot(InfoOfScript(ScriptOf(this)), internal::kInfoResource));
}

Local<Script> UnboundScript::BindToCurrentContext() {
  IsolateImpl* iso = IsolateImpl::Current();
  JSObject* global = JS::CurrentGlobalOrNull(iso->cx);
  Local<Script> script;
  if (!BindInContext(iso, global, internal::Obj(this)).ToLocal(&script)) return Local<Script>();
  return script;
}

int UnboundScript::GetId() const {
  return JS::GetReservedSlot(internal::Obj(this), internal::kInfoId).toInt32();
}

Local<Value> UnboundScript::GetScriptName() {
  return internal::L<Value>(JS::GetReservedSlot(internal::Obj(this), internal::kInfoResource));
}

namespace {

Local<Value> EntryText(const void* self, std::u16string internal::SourceEntry::*field) {
  IsolateImpl* iso = IsolateImpl::Current();
  internal::SourceEntry* entry = internal::EntryOfInfo(iso, internal::Obj(self));
  if (entry != nullptr) entry = internal::ReadSourceComments(iso->cx, entry);
  if (entry == nullptr || (entry->*field).empty()) {
    return internal::L<Value>(iso, JS::UndefinedValue());
  }
  std::u16string text = entry->*field;  // the entry may go while the string is made
  JSString* str = JS_NewUCStringCopyN(iso->cx, text.data(), text.size());
  if (str == nullptr) internal::Fatal("UnboundScript", "out of memory");
  return internal::L<Value>(iso, JS::StringValue(str));
}

}  // namespace

Local<Value> UnboundScript::GetSourceURL() {
  return EntryText(this, &internal::SourceEntry::source_url);
}

Local<Value> UnboundScript::GetSourceMappingURL() {
  return EntryText(this, &internal::SourceEntry::source_map_url);
}

int UnboundScript::GetLineNumber(int code_pos) {
  IsolateImpl* iso = IsolateImpl::Current();
  internal::SourceEntry* entry = internal::EntryOfInfo(iso, internal::Obj(this));
  if (entry == nullptr || code_pos < 0) return -1;
  std::u16string text;
  if (!internal::CopyChars(iso->cx, entry->text, &text)) internal::Fatal("UnboundScript", "out of memory");
  size_t end = std::min(static_cast<size_t>(code_pos), text.size());
  int line = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == u'\r' && i + 1 < end && text[i + 1] == u'\n') continue;
    if (internal::IsLineTerminator(text[i])) ++line;
  }
  return entry->line_offset + line;
}

MaybeLocal<Function> ScriptCompiler::CompileFunction(
    Local<Context> context, Source* source, size_t arguments_count, Local<String> arguments[],
    size_t context_extension_count, Local<Object> context_extensions[], CompileOptions options,
    NoCacheReason) {
  IsolateImpl* iso = IsolateImpl::Current();
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, internal::ContextGlobal(*context));

  internal::Origin origin;
  JS::RootedString body_string(cx, internal::Str(*source->source_string));
  if (!JS_EnsureLinearString(cx, body_string) || !internal::ReadOrigin(cx, *source, &origin)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  // The body's characters as two-byte units, copied only when a compile or
  // a two-byte body needs them: a code cache of a one-byte body is checked
  // against the body in place.
  std::u16string body;
  bool have_body = false;
  auto read_body = [&] {
    if (!have_body && !internal::CopyChars(cx, body_string, &body)) return false;
    have_body = true;
    return true;
  };
  std::vector<std::u16string> params(arguments_count);
  for (size_t i = 0; i < arguments_count; ++i) {
    if (!internal::CopyChars(cx, internal::Str(*arguments[i]), &params[i])) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }
  // The last extension is the innermost scope.
  JS::RootedObjectVector env(cx);
  for (size_t i = context_extension_count; i > 0; --i) {
    if (!env.append(internal::Obj(*context_extensions[i - 1]))) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }
  // In a context with a scope object (script.cc heading) that object is the
  // outermost scope of the body.
  if (JSObject* scope = internal::ContextScopeObject(internal::ContextGlobal(*context))) {
    if (!env.append(scope)) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }
  bool eager = (options & kEagerCompile) != 0;
  bool non_syntactic = !env.empty();
  internal::PrepareSourceName(iso, origin.name);

  JS::RootedObject function(cx);
  JS::RootedScript wrapper(cx);
  JS::Stencil* stencil = nullptr;
  if ((options & kConsumeCodeCache) != 0 && source->cached_data != nullptr) {
    internal::CacheKey key;
    if (source->cached_data->built_with_source) {
      key.text_hashed = true;  // the cache's own hash stands (code_cache.cc)
      key.length = JS::GetStringLength(body_string);
    } else if (JS::StringHasLatin1Chars(body_string)) {
      JS::AutoCheckCannotGC nogc;
      size_t length;
      const JS::Latin1Char* chars =
          JS_GetLatin1StringCharsAndLength(cx, nogc, body_string, &length);
      key.text_hashed = true;
      key.text_hash = internal::TextHash(chars, length);
      key.length = length;
    } else {
      if (!read_body()) {
        internal::ReportFailure(iso);
        return MaybeLocal<Function>();
      }
      key.text = body.data();
      key.length = body.size();
    }
    key.params = &params;
    key.name = &origin.name;
    key.line_offset = origin.line_offset;
    key.column_offset = origin.column_offset;
    key.flags = internal::kCacheFunction |
                (non_syntactic ? uint32_t{internal::kCacheNonSyntactic} : 0);
    stencil = internal::ConsumeCodeCache(cx, source->cached_data, key);
    if (stencil == nullptr && JS_IsExceptionPending(cx)) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }
  if (stencil == nullptr) {
    if (!read_body()) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
    std::vector<std::string> names;
    bool latin1 = internal::AllLatin1(params);
    for (size_t i = 0; i < params.size(); ++i) {
      if (latin1) {
        names.emplace_back(params[i].begin(), params[i].end());
      } else {
        // Stand-in names: this compile only proves the body is one.
        if (!JS_IsIdentifier(params[i].data(), params[i].size())) {
          std::string text =
              "invalid parameter name: " + internal::ToUtf8(cx, internal::Str(*arguments[i]));
          // A name near the longest string makes the message too long:
          // creating it has thrown that instead.
          Local<String> message;
          if (String::NewFromUtf8(iso->api(), text.data(), NewStringType::kNormal,
                                  static_cast<int>(std::min<size_t>(text.size(), INT_MAX)))
                  .ToLocal(&message)) {
            iso->api()->ThrowException(Exception::SyntaxError(message));
          }
          return MaybeLocal<Function>();
        }
        names.push_back("p" + std::to_string(i));
      }
    }
    JSFunction* fun = internal::CompileBody(cx, origin, eager, env, names, body);
    if (fun == nullptr) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
    if (latin1) {
      function = JS_GetFunctionObject(fun);
    } else {
      stencil = internal::CompileWrapper(cx, origin, eager, non_syntactic, params, body.data(),
                                         body.size());
      if (stencil == nullptr) {
        internal::ReportFailure(iso);
        return MaybeLocal<Function>();
      }
    }
  }
  if (!function) {
    function = internal::RunWrapper(cx, stencil, env, &wrapper);
    JS::StencilRelease(stencil);
    if (!function) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }
  if (!wrapper) {
    JS::RootedFunction fun(cx, JS_GetObjectFunction(function));
    wrapper = JS_GetFunctionScript(cx, fun);
    if (!wrapper) {
      internal::ReportFailure(iso);
      return MaybeLocal<Function>();
    }
  }

  std::unique_ptr<internal::SourceEntry> entry = internal::NewEntry(origin, *source);
  entry->is_function = true;
  entry->non_syntactic = non_syntactic;
  entry->eager = eager;
  entry->params = std::move(params);
  JS::RootedObject info(cx, internal::NewInfo(iso, std::move(entry), body_string, nullptr,
                                              *source, source->script_id));
  if (!info) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
  JS::SetReservedSlot(info, internal::kInfoFunction, JS::ObjectValue(*function));
  JS::SetScriptPrivate(wrapper, JS::ObjectValue(*info));
  return internal::L<Function>(iso, JS::ObjectValue(*function));
}

}  // namespace engine
