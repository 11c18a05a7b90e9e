// Scripts and compilation, the registry of compiled sources, and the switches
// for code generation from strings and wasm.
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
// scope. A column offset does not apply to a body, which starts on a line of
// its own. The engine takes parameter names as Latin-1; other names are
// checked as identifiers, the body is checked with stand-in names, and the
// function is made through the wrapper text.
//
// The registry keeps each source until its code is gone, so that messages
// and stack frames can show source lines and script ids. Messages and frames
// carry only the engine's id of a source and its file name, and the engine
// does not tell a source's id at compile time. A file name usually names one
// live entry. When a new script would share its name with an entry compiled
// since the last boundary, a boundary is drawn first: a one-line probe runs
// in the hidden root realm and its error tells the engine's newest source id.
// Engine ids only grow, so entries of one name fall into separate id ranges
// and a lookup picks the entry whose range holds the id (the newest entry of
// the name if the probe could not run).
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
#include <unordered_set>

namespace engine {
namespace internal {

struct SourceRegistry {
  std::unordered_map<int, std::unique_ptr<SourceEntry>> entries;
  std::unordered_map<uint32_t, int> by_engine_id;
  std::unordered_map<std::string, std::vector<int>> by_name;  // in compile order
  // Live entries compiled since the last probe, and how many of each name.
  std::unordered_set<int> open;
  std::unordered_map<std::string, int> open_names;
  uint32_t last_probe = 0;
  int next_serial = 1;
};

// Whether a context lets its scripts compile strings or wasm (context.cc).
bool ContextAllowsCodeGeneration(JSObject* global, bool wasm);

namespace {

const char kAnonymousName[] = "<anonymous>";

SourceRegistry* Sources(IsolateImpl* iso) {
  if (iso->sources == nullptr) iso->sources = new SourceRegistry();
  return iso->sources;
}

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
  kInfoSlotCount
};

void RemoveEntry(SourceRegistry* reg, int serial) {
  auto it = reg->entries.find(serial);
  if (it == reg->entries.end()) return;
  SourceEntry* entry = it->second.get();
  if (entry->engine_id != 0) reg->by_engine_id.erase(entry->engine_id);
  if (reg->open.erase(serial) != 0) {
    auto open_name = reg->open_names.find(entry->name);
    if (--open_name->second == 0) reg->open_names.erase(open_name);
  }
  auto named = reg->by_name.find(entry->name);
  if (named != reg->by_name.end()) {
    std::vector<int>& serials = named->second;
    serials.erase(std::remove(serials.begin(), serials.end(), serial), serials.end());
    if (serials.empty()) reg->by_name.erase(named);
  }
  reg->entries.erase(it);
}

void InfoFinalize(JS::GCContext*, JSObject* info) {
  const JS::Value& stencil = JS::GetReservedSlot(info, kInfoStencil);
  if (!stencil.isUndefined()) JS::StencilRelease(static_cast<JS::Stencil*>(stencil.toPrivate()));
  const JS::Value& scoped = JS::GetReservedSlot(info, kInfoScopedStencil);
  if (!scoped.isUndefined()) JS::StencilRelease(static_cast<JS::Stencil*>(scoped.toPrivate()));
  const JS::Value& iso = JS::GetReservedSlot(info, kInfoIsolate);
  if (iso.isUndefined()) return;
  SourceRegistry* reg = static_cast<IsolateImpl*>(iso.toPrivate())->sources;
  if (reg == nullptr) return;
  RemoveEntry(reg, JS::GetReservedSlot(info, kInfoSerial).toInt32());
  const JS::Value& scoped_serial = JS::GetReservedSlot(info, kInfoScopedSerial);
  if (scoped_serial.isInt32()) RemoveEntry(reg, scoped_serial.toInt32());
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

// ---- Sources ---------------------------------------------------------------

// The engine's newest source id: a probe whose error names its own source.
uint32_t NewestSourceId(IsolateImpl* iso) {
  JSContext* cx = iso->cx;
  JSAutoRealm ar(cx, iso->root_global);
  JS::CompileOptions options(cx);
  options.setFileAndLine("", 1);
  JS::SourceText<mozilla::Utf8Unit> probe;
  static const char kProbe[] = "null.x";
  if (!probe.init(cx, kProbe, sizeof(kProbe) - 1, JS::SourceOwnership::Borrowed)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  JS::RootedValue result(cx);
  uint32_t id = 0;
  if (!JS::Evaluate(cx, options, probe, &result)) {
    JS::RootedValue error(cx);
    if (JS_GetPendingException(cx, &error) && error.isObject()) {
      JS::RootedObject error_object(cx, &error.toObject());
      JSErrorReport* report = JS_ErrorFromException(cx, error_object);
      if (report != nullptr) id = report->sourceId;
    }
    JS_ClearPendingException(cx);
  }
  return id;
}

// Before a script named `name` is compiled: draws a boundary when an entry of
// that name was compiled since the last one (see the file heading).
void PrepareName(IsolateImpl* iso, const std::string& name) {
  SourceRegistry* reg = Sources(iso);
  // A probe must never be where a pending termination lands.
  if (reg->open_names.count(name) == 0 || iso->terminating.load()) return;
  uint32_t probe = NewestSourceId(iso);
  if (probe == 0) return;
  for (int serial : reg->open) reg->entries[serial]->engine_hi = probe;
  reg->open.clear();
  reg->open_names.clear();
  // Entries compiled from now on have larger engine ids than the probe.
  reg->last_probe = probe;
}

bool IsLineTerminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// The start and end (exclusive) of line `index` (1-based) of the text.
template <typename CharT>
bool FindLine(const CharT* chars, size_t length, int index, size_t* start, size_t* end) {
  size_t pos = 0;
  for (int line = 1; line < index; ++line) {
    while (pos < length && !IsLineTerminator(chars[pos])) ++pos;
    if (pos == length) return false;
    if (chars[pos] == u'\r' && pos + 1 < length && chars[pos + 1] == u'\n') ++pos;
    ++pos;
  }
  size_t stop = pos;
  while (stop < length && !IsLineTerminator(chars[stop])) ++stop;
  *start = pos;
  *end = stop;
  return true;
}

// The value of the last "//# key=" (or "//@ key=") comment that starts a
// line, or empty.
std::u16string MagicComment(const std::u16string& text, const std::u16string& key) {
  std::u16string value;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t p = pos;
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t')) ++p;
    if (text.compare(p, 2, u"//") == 0 && p + 3 < text.size() &&
        (text[p + 2] == u'#' || text[p + 2] == u'@') && text[p + 3] == u' ' &&
        text.compare(p + 4, key.size(), key) == 0) {
      size_t start = p + 4 + key.size();
      size_t stop = start;
      while (stop < text.size() && !IsLineTerminator(text[stop]) && text[stop] != u' ' &&
             text[stop] != u'\t') {
        ++stop;
      }
      value = text.substr(start, stop - start);
    }
    while (pos < text.size() && !IsLineTerminator(text[pos])) ++pos;
    ++pos;
  }
  return value;
}

// ---- Compiling -------------------------------------------------------------

// The origin of a compile, read from a compiler source.
struct Origin {
  std::string name = kAnonymousName;
  int line_offset = 0;
  int column_offset = 0;
  std::u16string source_map_url;
};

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

// Enters a source in the registry; returns its serial. The script id is
// `requested_id` when positive, else the serial.
int RegisterEntry(IsolateImpl* iso, std::unique_ptr<SourceEntry> entry, int requested_id) {
  SourceRegistry* reg = Sources(iso);
  int serial = reg->next_serial++;
  entry->serial = serial;
  entry->id = requested_id > 0 ? requested_id : serial;
  entry->engine_lo = reg->last_probe;
  reg->open.insert(serial);
  reg->open_names[entry->name]++;
  reg->by_name[entry->name].push_back(serial);
  reg->entries[serial] = std::move(entry);
  return serial;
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
  int serial = RegisterEntry(iso, std::move(entry), requested_id);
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

JSScript* Instantiate(JSContext* cx, JS::HandleObject info) {
  JS::InstantiateOptions options;
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, options, InfoStencil(info)));
  if (!script) return nullptr;
  JS::SetScriptPrivate(script, JS::ObjectValue(*info));
  return script;
}

// Compiles a script from a compiler source: the info object, or null with
// the failure reported.
JSObject* CompileScriptInfo(IsolateImpl* iso, ScriptCompiler::Source* source,
                            ScriptCompiler::CompileOptions options) {
  JSContext* cx = iso->cx;
  Origin origin;
  std::u16string text;
  JS::RootedString text_string(cx, Str(*source->source_string));
  if (!JS_EnsureLinearString(cx, text_string) || !ReadOrigin(cx, *source, &origin) ||
      !CopyChars(cx, text_string, &text)) {
    ReportFailure(iso);
    return nullptr;
  }
  bool eager = (options & ScriptCompiler::kEagerCompile) != 0;
  JS::CompileOptions compile_options(cx);
  SetCompileOptions(&compile_options, origin, static_cast<unsigned>(origin.line_offset + 1), eager);
  PrepareName(iso, origin.name);

  JS::Stencil* stencil = nullptr;
  if ((options & ScriptCompiler::kConsumeCodeCache) != 0 && source->cached_data != nullptr) {
    CacheKey key;
    key.text = text.data();
    key.length = text.size();
    key.name = &origin.name;
    key.line_offset = origin.line_offset;
    key.column_offset = origin.column_offset;
    stencil = ConsumeCodeCache(cx, source->cached_data, key);
    if (stencil == nullptr && JS_IsExceptionPending(cx)) {
      ReportFailure(iso);
      return nullptr;
    }
  }
  if (stencil == nullptr) {
    JS::SourceText<char16_t> source_text;
    if (!source_text.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) {
      ReportFailure(iso);
      return nullptr;
    }
    stencil = JS::CompileGlobalScriptToStencil(cx, compile_options, source_text).take();
    if (stencil == nullptr) {
      ReportFailure(iso);
      return nullptr;
    }
  }
  std::unique_ptr<SourceEntry> entry = NewEntry(origin, *source);
  entry->eager = eager;
  JSObject* info = NewInfo(iso, std::move(entry), text_string, stencil, *source, source->script_id);
  if (info == nullptr) ReportFailure(iso);
  return info;
}

// The script's stencil for runs under a scope object (see the heading),
// compiled from its kept source on first use; null with the failure pending.
JS::Stencil* ScopedStencil(IsolateImpl* iso, JS::HandleObject info) {
  const JS::Value& made = JS::GetReservedSlot(info, kInfoScopedStencil);
  if (!made.isUndefined()) return static_cast<JS::Stencil*>(made.toPrivate());
  JSContext* cx = iso->cx;
  SourceEntry* entry = EntryOfInfo(iso, info);
  if (entry == nullptr) {
    JS_ReportErrorASCII(cx, "the script's source is gone");
    return nullptr;
  }
  auto scoped = std::make_unique<SourceEntry>(*entry);
  scoped->engine_id = 0;
  scoped->engine_hi = UINT32_MAX;
  std::u16string text;
  if (!CopyChars(cx, scoped->text, &text)) return nullptr;
  Origin origin;
  origin.name = scoped->name;
  origin.line_offset = scoped->line_offset;
  origin.column_offset = scoped->column_offset;
  origin.source_map_url = scoped->source_map_url;
  JS::CompileOptions options(cx);
  SetCompileOptions(&options, origin, static_cast<unsigned>(origin.line_offset + 1),
                    scoped->eager);
  options.setNonSyntacticScope(true);
  PrepareName(iso, origin.name);
  JS::SourceText<char16_t> source_text;
  if (!source_text.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) {
    return nullptr;
  }
  JS::Stencil* stencil = JS::CompileGlobalScriptToStencil(cx, options, source_text).take();
  if (stencil == nullptr) return nullptr;
  int id = scoped->id;
  int serial = RegisterEntry(iso, std::move(scoped), id);
  JS::SetReservedSlot(info, kInfoScopedStencil, JS::PrivateValue(stencil));
  JS::SetReservedSlot(info, kInfoScopedSerial, JS::Int32Value(serial));
  return stencil;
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
  JS::SourceText<char16_t> source_text;
  if (!source_text.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) {
    return nullptr;
  }
  return JS::CompileGlobalScriptToStencil(cx, options, source_text).take();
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
  JS::SourceText<char16_t> source_text;
  if (!source_text.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed)) {
    return nullptr;
  }
  return JS::CompileFunction(cx, env, options, nullptr, static_cast<unsigned>(names.size()),
                             names.data(), source_text);
}

}  // namespace

// ---- Registry lookups (script_internal.h) -----------------------------------

bool CopyChars(JSContext* cx, JSString* str, std::u16string* out) {
  JS::RootedString rooted(cx, str);
  MaybeCollectInCopy(cx);
  size_t length = JS::GetStringLength(rooted);
  out->resize(length);
  return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out->data(), length), rooted);
}

SourceEntry* FindSource(IsolateImpl* iso, uint32_t engine_id, const char* filename) {
  SourceRegistry* reg = iso->sources;
  if (reg == nullptr) return nullptr;
  if (engine_id != 0) {
    auto bound = reg->by_engine_id.find(engine_id);
    if (bound != reg->by_engine_id.end()) return reg->entries[bound->second].get();
  }
  if (filename == nullptr) return nullptr;
  auto named = reg->by_name.find(filename);
  if (named == reg->by_name.end()) return nullptr;
  SourceEntry* found = nullptr;
  for (int serial : named->second) {
    SourceEntry* entry = reg->entries[serial].get();
    if (engine_id == 0 ||
        (entry->engine_id == 0 && entry->engine_lo < engine_id && engine_id < entry->engine_hi)) {
      found = entry;  // the newest wins when ranges could not be drawn
    }
  }
  if (found != nullptr && engine_id != 0) {
    found->engine_id = engine_id;
    reg->by_engine_id[engine_id] = found->serial;
  }
  return found;
}

bool SourceLine(JSContext* cx, JS::HandleString text, int index, JS::MutableHandleString out,
                int* line_start) {
  if (index < 1) return false;
  size_t start = 0, end = 0;
  bool found;
  {
    JS::AutoCheckCannotGC nogc;
    size_t length;
    if (JS::StringHasLatin1Chars(text)) {
      const JS::Latin1Char* chars = JS_GetLatin1StringCharsAndLength(cx, nogc, text, &length);
      found = FindLine(chars, length, index, &start, &end);
    } else {
      const char16_t* chars = JS_GetTwoByteStringCharsAndLength(cx, nogc, text, &length);
      found = FindLine(chars, length, index, &start, &end);
    }
  }
  if (!found) return false;
  out.set(JS_NewDependentString(cx, text, start, end - start));
  if (!out) {
    JS_ClearPendingException(cx);
    return false;
  }
  *line_start = static_cast<int>(start);
  return true;
}

SourceEntry* ReadSourceComments(JSContext* cx, SourceEntry* entry) {
  if (entry->comments_read) return entry;
  // Copying the text can collect, and a collection frees the entry of a
  // script nothing holds any more (a saved frame does not keep its script
  // alive): find the entry again by its serial before writing to it.
  int serial = entry->serial;
  JS::RootedString source(cx, entry->text);
  std::u16string text;
  if (!CopyChars(cx, source, &text)) Fatal("ReadSourceComments", "out of memory");
  auto* iso = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  auto it = iso->sources->entries.find(serial);
  if (it == iso->sources->entries.end()) return nullptr;
  entry = it->second.get();
  entry->comments_read = true;
  entry->source_url = MagicComment(text, u"sourceURL=");
  std::u16string map = MagicComment(text, u"sourceMappingURL=");
  if (!map.empty()) entry->source_map_url = map;
  return entry;
}

SourceEntry* EntryOfInfo(IsolateImpl* iso, JSObject* info) {
  if (iso->sources == nullptr) return nullptr;
  auto it = iso->sources->entries.find(JS::GetReservedSlot(info, kInfoSerial).toInt32());
  return it == iso->sources->entries.end() ? nullptr : it->second.get();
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
               (entry->non_syntactic ? uint32_t{kCacheNonSyntactic} : 0);
  key->params = entry->is_function ? &entry->params : nullptr;
  JS::Stencil* stencil = InfoStencil(info);
  if (stencil != nullptr || !entry->is_function) return stencil;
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

void TraceSources(IsolateImpl* iso, JSTracer* trc) {
  if (iso->sources == nullptr) return;
  for (auto& e : iso->sources->entries) {
    JS::TraceEdge(trc, &e.second->text, "script source");
    JS::TraceEdge(trc, &e.second->resource, "script resource name");
  }
}

void DisposeSources(IsolateImpl* iso) {
  delete iso->sources;
  iso->sources = nullptr;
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
  std::u16string body;
  JS::RootedString body_string(cx, internal::Str(*source->source_string));
  if (!JS_EnsureLinearString(cx, body_string) || !internal::ReadOrigin(cx, *source, &origin) ||
      !internal::CopyChars(cx, body_string, &body)) {
    internal::ReportFailure(iso);
    return MaybeLocal<Function>();
  }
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
  internal::PrepareName(iso, origin.name);

  JS::RootedObject function(cx);
  JS::RootedScript wrapper(cx);
  JS::Stencil* stencil = nullptr;
  if ((options & kConsumeCodeCache) != 0 && source->cached_data != nullptr) {
    internal::CacheKey key;
    key.text = body.data();
    key.length = body.size();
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
    if (!function) {
      JS::StencilRelease(stencil);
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
  JS::RootedObject info(cx, internal::NewInfo(iso, std::move(entry), body_string, stencil,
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
