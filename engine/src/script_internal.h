// What script.cc, source_registry.cc, code_cache.cc, exception.cc and
// stack_trace.cc share: the registry of compiled sources and the key a code
// cache is checked against.
//
// A source entry lives exactly as long as the compiled code: it is removed
// when the script's info object (the UnboundScript) is finalised, and every
// instantiation of the script points at that object through the engine's
// script private, so any live function of the script keeps it.
#ifndef FESK_ENGINE_SRC_SCRIPT_INTERNAL_H_
#define FESK_ENGINE_SRC_SCRIPT_INTERNAL_H_

#include "internal.h"

namespace engine {
namespace internal {

struct SourceEntry {
  int serial = 0;  // registry key, never reused
  int id = 0;      // the script id callers see
  std::string name;            // the engine's file name for the script
  JS::Heap<JS::Value> resource;  // the resource name as the origin gave it
  JS::Heap<JSString*> text;    // the script, or a compiled function's body
  int line_offset = 0;         // 0-based, as in the origin
  int column_offset = 0;
  bool shared_cross_origin = false;
  bool opaque = false;
  // From the text's sourceURL and sourceMappingURL comments (read when
  // first asked for, see SourceUrls) or the origin.
  bool comments_read = false;
  std::u16string source_url;
  std::u16string source_map_url;
  // Bounds on the engine's id of the script's source, see source_registry.cc.
  uint32_t engine_lo = 0;
  uint32_t engine_hi = UINT32_MAX;
  uint32_t engine_id = 0;  // 0 until seen
  // Functions made by CompileFunction.
  bool is_function = false;
  bool non_syntactic = false;  // compiled with context extensions
  bool eager = false;
  std::vector<std::u16string> params;
  bool is_module = false;  // compiled by Module::Compile
};

// The registry (source_registry.cc). Before a script named `name` is
// compiled: draws an id boundary when an entry of that name was compiled
// since the last one.
void PrepareSourceName(IsolateImpl* iso, const std::string& name);
// Enters a source; returns its serial. The script id is `requested_id` when
// positive, else the serial.
int RegisterSourceEntry(IsolateImpl* iso, std::unique_ptr<SourceEntry> entry, int requested_id);
// Removes the entry of `serial` (when its script's info object is finalised).
void RemoveSourceEntry(IsolateImpl* iso, int serial);
// The entry of `serial`, or null when it is gone.
SourceEntry* SourceEntryOfSerial(IsolateImpl* iso, int serial);
// The entry of the source with the engine id (and file name), or null. The
// first lookup of an engine id binds it to its entry. An entry goes away
// when its script is collected: never keep the pointer across a call that
// may collect.
SourceEntry* FindSource(IsolateImpl* iso, uint32_t engine_id, const char* filename);
// Line `index` (1-based) of a source text, and the text offset of its first
// character; false when the text has no such line.
bool SourceLine(JSContext* cx, JS::HandleString text, int index, JS::MutableHandleString out,
                int* line_start);
// Reads the entry's sourceURL and sourceMappingURL comments, once. This can
// collect: use the entry it returns (null when its script went meanwhile),
// never the one passed in.
[[nodiscard]] SourceEntry* ReadSourceComments(JSContext* cx, SourceEntry* entry);
// The entry of a compiled script, from its info object.
SourceEntry* EntryOfInfo(IsolateImpl* iso, JSObject* info);
// The info object of the script running now, or null.
JSObject* ScriptedCallerInfo(JSContext* cx);
// The host-defined options of the origin a script was compiled with, from
// the engine's script private of one of its scripts (undefined if none); for
// import() from a classic script.
JS::Value ScriptHostDefinedOptions(const JS::Value& script_private);
// The resource name of that origin (undefined if none).
JS::Value ScriptResourceName(const JS::Value& script_private);
// Whether a text unit ends a line, as the engine counts lines.
inline bool IsLineTerminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}
// UTF-16 text of an engine string; false when out of memory.
bool CopyChars(JSContext* cx, JSString* str, std::u16string* out);

// Stack traces (stack_trace.cc): a StackTrace object of the saved frames
// from `top` on, self-hosted frames left out; at most `limit` frames when
// limit >= 0. `top` may be null (no frames).
JSObject* NewStackTrace(JSContext* cx, JS::HandleObject top, int limit);

// Code caches (code_cache.cc).
enum CacheFlags : uint32_t {
  kCacheFunction = 1,
  kCacheNonSyntactic = 2,
  kCacheModule = 4,
};

// Everything a cache must match, besides the engine's own build id.
struct CacheKey {
  const char16_t* text = nullptr;  // the script, or the function body
  size_t length = 0;
  // Instead of `text`: the text's hash (TextHash) taken where its characters
  // were at hand, so that a one-byte text need not be copied to two bytes.
  bool text_hashed = false;
  uint64_t text_hash = 0;
  const std::vector<std::u16string>* params = nullptr;
  const std::string* name = nullptr;
  int line_offset = 0;
  int column_offset = 0;
  uint32_t flags = 0;
};

// The hash of a text as a cache header records it: of its UTF-16 code
// units, whichever width the characters are stored in.
uint64_t TextHash(const char16_t* text, size_t length);
uint64_t TextHash(const JS::Latin1Char* text, size_t length);

// Checks `cache` against `key` and decodes it. Returns null and sets
// cache->rejected when it does not match or does not decode; returns null
// with an exception pending only when the engine failed.
JS::Stencil* ConsumeCodeCache(JSContext* cx, ScriptCompiler::CachedData* cache,
                              const CacheKey& key);
// The stencil of a compiled script or function (compiled now for a function
// made from source) and its key; null when there is none.
JS::Stencil* StencilForCache(IsolateImpl* iso, JSObject* info, std::u16string* text,
                             CacheKey* key);
// A code cache of the script, function or module behind `info`, or null.
ScriptCompiler::CachedData* EncodeCodeCache(IsolateImpl* iso, JSObject* info);
// See Module::Compile (script.cc).
JSObject* CompileModuleInfo(IsolateImpl* iso, ScriptCompiler::Source* source,
                            JS::MutableHandleObject module);
// The info object behind a function made by CompileFunction, or null.
JSObject* InfoOfCompiledFunction(JSContext* cx, JS::HandleObject function);

}  // namespace internal
}  // namespace engine

#endif  // FESK_ENGINE_SRC_SCRIPT_INTERNAL_H_
