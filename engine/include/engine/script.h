// Scripts and compilation.
//
// A Script belongs to the context it was compiled or bound in, but runs in
// whatever context Run is given. Every source compiled through the layer is
// kept (by script id) while its code lives, so that messages can show the
// offending line. An origin's line offset is 0-based (the first line of the
// text is line offset + 1), its column offset applies to the first line only,
// and its script id, when positive, is the id the script reports.
//
// A code cache is the engine's encoded compilation result behind a header of
// ours: a hash of the source, the parameter list, the compile flags, the file
// name and offsets, and the build id. A cache that does not match is rejected
// and the compile falls back to source. The engine keeps the file name inside
// a cache, so a cache is only taken under the name it was made for.
#ifndef FESK_ENGINE_SCRIPT_H_
#define FESK_ENGINE_SCRIPT_H_

#include <cstdint>

#include "engine/handles.h"
#include "engine/value.h"

namespace engine {

class ScriptOrigin {
 public:
  explicit ScriptOrigin(Isolate* isolate, Local<Value> resource_name,
                        int resource_line_offset = 0,
                        int resource_column_offset = 0,
                        bool resource_is_shared_cross_origin = false,
                        int script_id = -1,
                        Local<Value> source_map_url = Local<Value>(),
                        bool resource_is_opaque = false, bool is_wasm = false,
                        bool is_module = false,
                        Local<Data> host_defined_options = Local<Data>())
      : isolate_(isolate),
        resource_name_(resource_name),
        line_offset_(resource_line_offset),
        column_offset_(resource_column_offset),
        shared_cross_origin_(resource_is_shared_cross_origin),
        opaque_(resource_is_opaque),
        is_wasm_(is_wasm),
        is_module_(is_module),
        script_id_(script_id),
        source_map_url_(source_map_url),
        host_defined_options_(host_defined_options) {}

  Local<Value> ResourceName() const { return resource_name_; }
  int LineOffset() const { return line_offset_; }
  int ColumnOffset() const { return column_offset_; }
  int ScriptId() const { return script_id_; }
  Local<Value> SourceMapUrl() const { return source_map_url_; }
  Local<Data> GetHostDefinedOptions() const { return host_defined_options_; }
  bool IsModule() const { return is_module_; }
  bool IsSharedCrossOrigin() const { return shared_cross_origin_; }
  bool IsOpaque() const { return opaque_; }
  bool IsWasm() const { return is_wasm_; }

 private:
  Isolate* isolate_;
  Local<Value> resource_name_;
  int line_offset_;
  int column_offset_;
  bool shared_cross_origin_;
  bool opaque_;
  bool is_wasm_;
  bool is_module_;
  int script_id_;
  Local<Value> source_map_url_;
  Local<Data> host_defined_options_;
};

// A compiled script not tied to a context.
class UnboundScript {
 public:
  Local<Script> BindToCurrentContext();
  int GetId() const;
  Local<Value> GetScriptName();
  Local<Value> GetSourceURL();
  Local<Value> GetSourceMappingURL();
  // The 0-based line (line offset included) of a character position.
  int GetLineNumber(int code_pos);
  static constexpr int kNoScriptId = 0;
};

class Script {
 public:
  static MaybeLocal<Script> Compile(Local<Context> context, Local<String> source,
                                    ScriptOrigin* origin = nullptr);
  MaybeLocal<Value> Run(Local<Context> context);
  Local<UnboundScript> GetUnboundScript();
  Local<Value> GetResourceName();
};

class ScriptCompiler {
 public:
  // Bytes of a code cache; owned or borrowed.
  struct CachedData {
    enum BufferPolicy { BufferNotOwned, BufferOwned };
    CachedData() = default;
    CachedData(const uint8_t* data, int length, BufferPolicy policy = BufferNotOwned)
        : data(data), length(length), rejected(false), buffer_policy(policy) {}
    ~CachedData();
    CachedData(const CachedData&) = delete;
    CachedData& operator=(const CachedData&) = delete;

    const uint8_t* data = nullptr;
    int length = 0;
    bool rejected = false;
    BufferPolicy buffer_policy = BufferNotOwned;
    // Set by a host that made this cache, in its own build, from the very
    // text it now compiles (scripts built into the program with their
    // caches): the text is then not hashed again nor the payload checksummed,
    // while the text's length, the parameters, origin, kind and build id are
    // still compared. Never set for a cache that came from outside.
    bool built_with_source = false;
  };

  class Source {
   public:
    Source(Local<String> source_string, const ScriptOrigin& origin,
           CachedData* cached_data = nullptr)
        : source_string(source_string),
          resource_name(origin.ResourceName()),
          line_offset(origin.LineOffset()),
          column_offset(origin.ColumnOffset()),
          is_module(origin.IsModule()),
          host_defined_options(origin.GetHostDefinedOptions()),
          script_id(origin.ScriptId()),
          shared_cross_origin(origin.IsSharedCrossOrigin()),
          opaque(origin.IsOpaque()),
          source_map_url(origin.SourceMapUrl()),
          cached_data(cached_data) {}
    explicit Source(Local<String> source_string, CachedData* cached_data = nullptr)
        : source_string(source_string), cached_data(cached_data) {}
    ~Source() { delete cached_data; }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const CachedData* GetCachedData() const { return cached_data; }

    Local<String> source_string;
    Local<Value> resource_name;
    int line_offset = 0;
    int column_offset = 0;
    bool is_module = false;
    Local<Data> host_defined_options;
    // The rest of the origin, as messages and the unbound script report it.
    int script_id = -1;
    bool shared_cross_origin = false;
    bool opaque = false;
    Local<Value> source_map_url;
    CachedData* cached_data;
  };

  enum CompileOptions {
    kNoCompileOptions = 0,
    kConsumeCodeCache = 1,
    kEagerCompile = 2,
    // The script will run in contexts whose global has a scope object (a
    // sandbox's): compile it for that scope alone, so that those runs
    // need no second compile; a run in another context compiles the plain
    // form then. Ignored when a code cache is consumed.
    kCompileForScopeObject = 4,
  };
  enum NoCacheReason { kNoCacheNoReason = 0, kNoCacheBecauseCachingDisabled };

  static MaybeLocal<UnboundScript> CompileUnboundScript(
      Isolate* isolate, Source* source,
      CompileOptions options = kNoCompileOptions,
      NoCacheReason no_cache_reason = kNoCacheNoReason);
  static MaybeLocal<Script> Compile(Local<Context> context, Source* source,
                                    CompileOptions options = kNoCompileOptions,
                                    NoCacheReason no_cache_reason = kNoCacheNoReason);
  // Compiles `source` as the body of a function of `arguments`; the names in
  // `context_extensions` objects are in scope inside the body.
  static MaybeLocal<Function> CompileFunction(
      Local<Context> context, Source* source, size_t arguments_count = 0,
      Local<String> arguments[] = nullptr, size_t context_extension_count = 0,
      Local<Object> context_extensions[] = nullptr,
      CompileOptions options = kNoCompileOptions,
      NoCacheReason no_cache_reason = kNoCacheNoReason);

  // Code caches (engine layer II, code_cache.cc). The result is owned by the
  // caller; null when the engine cannot encode the script.
  static CachedData* CreateCodeCache(Local<UnboundScript> unbound_script);
  static CachedData* CreateCodeCacheForFunction(Local<Function> function);
  // The version tag every cache made by this build carries.
  static uint32_t CachedDataVersionTag();
};

}  // namespace engine

#endif  // FESK_ENGINE_SCRIPT_H_
