// The built-in script store: the one process-wide store of the built-in
// scripts' texts and of their compiled code, shared by every thread that runs
// an environment.
//
// Every built-in is compiled as a function whose parameter names its caller
// gives; the text is the function's body. Compilation goes through a
// process-wide code cache: a record made by an earlier compilation in this
// process, or installed at start from the caches made at build time, is
// given to the engine; a record the engine accepted stays for the next
// compilation, and after any other successful compilation a fresh record
// for the id replaces it, so nothing is encoded twice. The engine checks
// a record against the text, the parameter list, the file name and the
// build; a record made for anything else is rejected and the compilation
// falls back to the source.
//
// Easy to get wrong:
//  - the table's texts are static data and never copied; a text added at run
//    time is copied into the store, which keeps it for the life of the
//    process (the adder may free its own memory at once);
//  - ids added after the categories were computed belong to neither
//    category; the categories are computed once, by the first reader;
//  - a compilation that fails records nothing: no cache outcome, no fresh
//    record, and the record it took is gone.
//
// Categories: ids under one of the internal prefixes ("internal/",
// "bootstrap/", "per_context/", "vendor/") and the fixed internal id "wasi"
// stay internal; "internal/testing" (the helpers of fesk's own script tests)
// is loadable although a prefix covers it; every other id is loadable.
// Resource names are "fesk:" followed by the id. The configuration text is
// UTF-8 and becomes a string as such.
#ifndef FESK_STARTUP_BUILTIN_STORE_H_
#define FESK_STARTUP_BUILTIN_STORE_H_

#include <uv.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/engine.h"

namespace fesk {

class Environment;

// Text held elsewhere: Latin-1 bytes or UTF-16 code units, exactly one of
// the two pointers set.
struct TextSpan {
  const uint8_t* oneByte = nullptr;
  const uint16_t* twoByte = nullptr;
  size_t length = 0;  // characters (code units)
};

// One code-cache record made at build time.
struct CodeCacheEntry {
  std::string id;
  std::vector<uint8_t> bytes;
};

enum class CacheOutcome : int32_t {
  kUsedCache = 0,  // a record was given to the engine and accepted
  kNoCache = 1,    // no record, or the engine rejected it
};

// The standard parameter names, in order: what a built-in loaded on a
// script's request is compiled with.
extern const char* const kStandardBuiltinParameters[6];

// The parameter names the start-up code compiles `id` with: the per-context
// scripts, the loader, the bootstrap scripts and the main scripts have lists
// of their own (per_context.cc, bootstrap.cc), every other built-in the
// standard list. The build-time caches are made for these lists, so they
// must follow those callers; the script test startup/embedded_code_cache
// fails when they part.
std::vector<std::string> BuiltinParameterNames(const std::string& id);

// How a list of ids falls into the two categories (see the heading).
void ComputeBuiltinCategories(const std::vector<std::string>& ids,
                              std::set<std::string>* loadable, std::set<std::string>* internal);

class BuiltinSourceStore {
 public:
  BuiltinSourceStore();
  BuiltinSourceStore(const BuiltinSourceStore&) = delete;
  BuiltinSourceStore& operator=(const BuiltinSourceStore&) = delete;

  // ---- Texts; any thread ---------------------------------------------------
  bool Exists(const std::string& id) const;
  // Copies the text. False (and nothing changes) when the id exists.
  bool AddSource(const std::string& id, const TextSpan& span);
  // Every id, in byte-wise order.
  std::vector<std::string> GetIds() const;
  const std::set<std::string>& GetLoadableIds();
  const std::set<std::string>& GetInternalIds();

  // ---- Engine strings; on an isolate's thread -----------------------------
  // The id's text; an unknown id ends the process (exit status 134).
  engine::Local<engine::String> LoadSource(engine::Isolate* isolate, const std::string& id);
  engine::Local<engine::String> GetConfigString(engine::Isolate* isolate);
  // One property per id (byte-wise order), the text as its value.
  engine::Local<engine::Object> GetSourceObject(engine::Local<engine::Context> context);

  // ---- Compilation ----------------------------------------------------------
  // Empty when the text does not compile (the exception stays pending); the
  // outcome is set only on success.
  engine::MaybeLocal<engine::Function> CompileWithCodeCache(
      engine::Local<engine::Context> context, const std::string& id,
      const std::vector<engine::Local<engine::String>>& parameters, CacheOutcome* outcome);
  engine::MaybeLocal<engine::Function> CompileWithStandardParameters(
      engine::Local<engine::Context> context, const std::string& id, CacheOutcome* outcome);
  // With BuiltinParameterNames(id).
  engine::MaybeLocal<engine::Function> CompileWithCallerParameters(
      engine::Local<engine::Context> context, const std::string& id, CacheOutcome* outcome);

  // ---- The code cache ----------------------------------------------------------
  // Copies every entry in, replacing records of the same ids.
  void InstallCodeCache(const std::vector<CodeCacheEntry>& entries);
  // A record that stays where it is (static data of the executable): the
  // engine reads it in place, and after the engine accepted it the id keeps
  // it instead of a fresh encoding. Once decoded, the whole pages under it
  // are given back to the system (a later read maps them from the file
  // again), so `data` must be read-only memory mapped from a file, never
  // heap or other anonymous memory, whose pages would come back zeroed.
  void InstallStaticCodeCache(const std::string& id, const uint8_t* data, size_t length);
  void MarkCodeCacheInstalled() { code_cache_installed_ = true; }
  bool code_cache_installed() const { return code_cache_installed_.load(); }
  bool HasCodeCache(const std::string& id);
  // The ids that have a record, in the order their records were first
  // stored: the order in which this process compiled them from source.
  std::vector<std::string> CodeCacheIdsInOrder();
  // A copy of the id's record; empty when there is none.
  std::vector<uint8_t> CodeCacheBytes(const std::string& id);

 private:
  struct Source {
    TextSpan span;
    std::unique_ptr<uint8_t[]> owned;  // the copy of a text added at run time
  };

  const TextSpan* FindSpan(const std::string& id) const;
  engine::MaybeLocal<engine::Function> CompileWithNames(engine::Local<engine::Context> context,
                                                        const std::string& id,
                                                        const std::vector<std::string>& names,
                                                        CacheOutcome* outcome);
  void EnsureCategories();
  std::unique_ptr<engine::ScriptCompiler::CachedData> TakeCodeCache(const std::string& id);
  void StoreCodeCache(const std::string& id,
                      std::unique_ptr<engine::ScriptCompiler::CachedData> record);

  // Sources only grow; a reader copies the span it found, and the text it
  // points at stays until the process ends.
  mutable uv_rwlock_t sources_lock_;
  std::map<std::string, Source> sources_;
  TextSpan config_;

  std::once_flag categories_once_;
  std::set<std::string> loadable_ids_;
  std::set<std::string> internal_ids_;

  uv_mutex_t code_cache_lock_;  // never held while the engine compiles
  std::unordered_map<std::string, std::unique_ptr<engine::ScriptCompiler::CachedData>> code_cache_;
  // Ids in the order their first records were stored, under the lock.
  std::vector<std::string> stored_order_;
  std::unordered_set<std::string> stored_ids_;
  std::atomic<bool> code_cache_installed_{false};  // written under the lock
  // Where the records installed in place lie (the executable's own pages),
  // under code_cache_lock_.
  uintptr_t static_low_ = UINTPTR_MAX;
  uintptr_t static_high_ = 0;
};

// The store; made on first use and kept until the process ends.
BuiltinSourceStore& GetBuiltinStore();

// The embedding interface's entry: adds a text under a new id (copied).
bool AddBuiltinSource(const char* id, const TextSpan& span);
// Compiles and, with an environment, records how the cache served it.
engine::MaybeLocal<engine::Function> CompileBuiltin(
    engine::Local<engine::Context> context, const std::string& id,
    const std::vector<engine::Local<engine::String>>& parameters, Environment* env);
void RecordCacheOutcome(const std::string& id, CacheOutcome outcome, Environment* env);
// What the main runner calls once, before the first isolate, with the caches
// made at build time.
void InstallBuiltinCodeCache(const std::vector<CodeCacheEntry>& entries);
// A script Set of the texts, in order; empty with an exception pending when
// one is too long for the engine or the engine fails.
engine::MaybeLocal<engine::Set> StringSetToScriptSet(engine::Local<engine::Context> context,
                                                     const std::set<std::string>& texts);

// Compiles each of `ids` with its callers' parameters and collects their
// fresh code caches in order: what the build-time generator embeds for every
// id of the table. False when an id does not compile; *failed_id names it
// and its exception is pending.
[[nodiscard]] bool BuildBuiltinCodeCache(engine::Local<engine::Context> context,
                           const std::vector<std::string>& ids,
                           std::vector<CodeCacheEntry>* entries, std::string* failed_id);

}  // namespace fesk

#endif  // FESK_STARTUP_BUILTIN_STORE_H_
