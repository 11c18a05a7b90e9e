// The built-in script store; see builtin_store.h.
//
// Locks: sources_lock_ (a reader-writer lock) guards the id map, the
// categories are computed under a once-guard, and code_cache_lock_ guards the
// code cache alone and is never held while the engine compiles. Texts are
// never freed, so a span copied out under the lock stays valid after it.
#include "startup/builtin_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/assert.h"
#include "core/coded_errors.h"
#include "core/debug_categories.h"
#include "core/environment.h"
#include "core/formatter.h"
#include "core/std_stream.h"
#include "startup/builtin_table.h"

namespace fesk {

namespace {

using engine::ScriptCompiler;

// The trailing slash is part of each match: "internal/util" falls under the first prefix, while an
// id such as "internals" falls under none of them and ends up loadable.
const char* const kInternalPrefixes[] = {"internal/", "bootstrap/", "per_context/", "vendor/"};
const char* const kFixedInternalIds[] = {"wasi"};
constexpr char kLoadableException[] = "internal/testing";
// The name built from this prefix is among the things the engine checks a code-cache record
// against, so records made under another prefix are rejected and their scripts compile from
// source.
constexpr char kResourcePrefix[] = "fesk:";

// Both resources only point at text that lives until the process ends.
class OneByteResource : public engine::String::ExternalOneByteStringResource {
 public:
  OneByteResource(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  const char* data() const override { return reinterpret_cast<const char*>(data_); }
  size_t length() const override { return length_; }

 private:
  const uint8_t* const data_;
  const size_t length_;
};

class TwoByteResource : public engine::String::ExternalStringResource {
 public:
  TwoByteResource(const uint16_t* data, size_t length) : data_(data), length_(length) {}
  const uint16_t* data() const override { return data_; }
  size_t length() const override { return length_; }

 private:
  const uint16_t* const data_;
  const size_t length_;
};

// Wraps the text without copying it. Once the engine has made the string, it owns the small
// resource object and disposes of it with the string; when the call fails nobody else holds the
// resource, so it is deleted here before ToLocalChecked ends the process on the empty result.
engine::Local<engine::String> TextSpanToString(const TextSpan& span, engine::Isolate* isolate) {
  engine::MaybeLocal<engine::String> result;
  if (span.oneByte != nullptr) {
    auto* resource = new OneByteResource(span.oneByte, span.length);
    result = engine::String::NewExternalOneByte(isolate, resource);
    if (result.IsEmpty()) delete resource;
  } else {
    CHECK_NOT_NULL(span.twoByte);
    auto* resource = new TwoByteResource(span.twoByte, span.length);
    result = engine::String::NewExternalTwoByte(isolate, resource);
    if (result.IsEmpty()) delete resource;
  }
  return result.ToLocalChecked();
}

// Drops this process's mapping of the whole pages under a record embedded in
// the executable once the engine has decoded it into memory of its own: the
// pages are the file's (constant data, no relocations), so a later read
// brings them back from the system's cache, while start-up no longer keeps
// every record it read resident. The page the record ends in may hold the
// next record and stays; the one it begins in holds the end of the record
// read before it, as records lie in the order a start reads them.
void ReleaseEmbeddedRecordPages(const uint8_t* data, size_t length) {
  // Asked of the system once and kept. The masks below rely on the page size being a power of two.
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Both ends round down. With 4096-byte pages, a record at 0x1800 of length 0x2000 ends at
  // 0x3800, so 0x1000 up to 0x3000 is dropped and the page at 0x3000 stays. A record that begins
  // and ends inside one page gives start equal to end, and nothing is dropped.
  uintptr_t start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(page - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

bool DebugBuiltins() { return ProcessDebugCategories().enabled(DebugCategoryId::BUILTINS); }

bool StartsWith(const std::string& text, const char* prefix) {
  size_t length = strlen(prefix);
  return text.size() >= length && text.compare(0, length, prefix) == 0;
}

}  // namespace

const char* const kStandardBuiltinParameters[6] = {
    "exports", "require", "module", "process", "internalBinding", "intrinsics",
};

// The first match decides, so the loader must be tested before the general "bootstrap/" prefix,
// which would otherwise give it the wrong four names. For example, "bootstrap/setup" gets four
// names, "internal/main/repl" five, and "internal/util" falls through to the standard six.
std::vector<std::string> BuiltinParameterNames(const std::string& id) {
  if (StartsWith(id, "per_context/")) {
    return {"global", "exports", "intrinsics"};
  }
  if (id == "bootstrap/loader") {
    return {"process", "getLinkedBinding", "getInternalBinding", "intrinsics"};
  }
  if (StartsWith(id, "bootstrap/")) return {"process", "require", "internalBinding", "intrinsics"};
  if (StartsWith(id, "internal/main/")) {
    return {"process", "require", "internalBinding", "intrinsics", "markBootstrapComplete"};
  }
  return std::vector<std::string>(std::begin(kStandardBuiltinParameters),
                                  std::end(kStandardBuiltinParameters));
}

// Works by exclusion: the prefixes pick out the internal ids, then whatever is left becomes
// loadable. From empty sets, the ids "fs", "internal/testing" and "internal/util" give loadable
// {"fs", "internal/testing"} and internal {"internal/util", "wasi"}. Only the internal set is
// cleared first; ids already in the loadable set stay there and are exempt from the prefix rule.
void ComputeBuiltinCategories(const std::vector<std::string>& ids,
                              std::set<std::string>* loadable, std::set<std::string>* internal) {
  // Goes in before the prefix pass, whose count test then keeps it out of the internal set. It is
  // inserted even when the list of ids lacks it, as is the fixed id below.
  loadable->insert(kLoadableException);
  internal->clear();
  for (const char* id : kFixedInternalIds) internal->insert(id);
  for (const std::string& id : ids) {
    for (const char* prefix : kInternalPrefixes) {
      if (StartsWith(id, prefix) && loadable->count(id) == 0) internal->insert(id);
    }
  }
  // Needs the finished internal set, so it cannot be merged into the loop above.
  for (const std::string& id : ids) {
    if (internal->count(id) == 0) loadable->insert(id);
  }
}

// ---- Texts -----------------------------------------------------------------------

BuiltinSourceStore::BuiltinSourceStore() {
  // No lock is taken in the constructor: the shared store is built inside a function-local static,
  // and other threads wait there until it is complete.
  CHECK_EQ(uv_rwlock_init(&sources_lock_), 0);
  CHECK_EQ(uv_mutex_init(&code_cache_lock_), 0);
  size_t config_length;
  config_.oneByte = reinterpret_cast<const uint8_t*>(BuiltinConfigText(&config_length));
  config_.length = config_length;
  size_t count;
  const BuiltinSourceEntry* table = BuiltinSourceTable(&count);
  for (size_t i = 0; i < count; ++i) {
    // The span points straight at the table's data and the source's owned pointer stays null,
    // which is what tells a static text from one copied in at run time. The length counts
    // characters, not bytes, for both widths.
    TextSpan span;
    span.length = table[i].length;
    if (table[i].one_byte) {
      span.oneByte = static_cast<const uint8_t*>(table[i].data);
    } else {
      span.twoByte = static_cast<const uint16_t*>(table[i].data);
    }
    // An id already present keeps its first text.
    sources_.emplace(table[i].id, Source{span, nullptr});
  }
}

// The language guarantees that the static is initialized once even when several threads arrive
// together, so the first caller on any thread fills the store from the table.
BuiltinSourceStore& GetBuiltinStore() {
  // Never destroyed: engine strings may point into its texts until the end.
  static BuiltinSourceStore* const store = new BuiltinSourceStore();
  return *store;
}

// The read lock covers the walk through the map, which AddSource may be changing on another
// thread. The span is complete before its node is inserted and is not written afterwards, so
// callers may read it through the pointer without the lock.
const TextSpan* BuiltinSourceStore::FindSpan(const std::string& id) const {
  uv_rwlock_rdlock(&sources_lock_);
  auto it = sources_.find(id);
  const TextSpan* span = it == sources_.end() ? nullptr : &it->second.span;
  uv_rwlock_rdunlock(&sources_lock_);
  return span;  // map nodes never move and are never erased
}

bool BuiltinSourceStore::Exists(const std::string& id) const { return FindSpan(id) != nullptr; }

// Builds the complete entry first and holds the write lock for the insertion alone. Sizes differ
// by width: 10 Latin-1 characters copy 10 bytes, 10 UTF-16 units copy 20, while the stored length
// is 10 in both cases.
bool BuiltinSourceStore::AddSource(const std::string& id, const TextSpan& span) {
  // Copied before the lock is taken: the copy may be large.
  size_t bytes = span.oneByte != nullptr ? span.length : span.length * sizeof(uint16_t);
  CHECK(span.oneByte != nullptr || span.twoByte != nullptr);
  Source source;
  source.owned.reset(new uint8_t[bytes > 0 ? bytes : 1]);
  source.span.length = span.length;
  if (span.oneByte != nullptr) {
    memcpy(source.owned.get(), span.oneByte, bytes);
    // Points into the heap array, not into the local Source; moving the owner into the map leaves
    // the array where it is, so the pointer remains valid.
    source.span.oneByte = source.owned.get();
  } else {
    memcpy(source.owned.get(), span.twoByte, bytes);
    source.span.twoByte = reinterpret_cast<const uint16_t*>(source.owned.get());
  }
  uv_rwlock_wrlock(&sources_lock_);
  // For a duplicate id, emplace leaves the present entry alone and reports false; the copy made
  // above is then freed. The same rule keeps an added text from replacing one of the table's.
  bool added = sources_.emplace(id, std::move(source)).second;
  uv_rwlock_wrunlock(&sources_lock_);
  return added;
}

// Hands out a snapshot, so callers can loop over the ids and call the engine or this store again
// without holding the lock.
std::vector<std::string> BuiltinSourceStore::GetIds() const {
  std::vector<std::string> ids;
  uv_rwlock_rdlock(&sources_lock_);
  ids.reserve(sources_.size());
  for (const auto& entry : sources_) ids.push_back(entry.first);
  uv_rwlock_rdunlock(&sources_lock_);
  return ids;
}

// Late readers wait until the first one has finished filling both sets. The ids are those present
// at that moment, so sources have to be added before anyone asks for a category.
void BuiltinSourceStore::EnsureCategories() {
  std::call_once(categories_once_,
                 [this] { ComputeBuiltinCategories(GetIds(), &loadable_ids_, &internal_ids_); });
}

// The reference can be read without a lock because nothing writes the set once the once-guard has
// completed.
const std::set<std::string>& BuiltinSourceStore::GetLoadableIds() {
  EnsureCategories();
  return loadable_ids_;
}

const std::set<std::string>& BuiltinSourceStore::GetInternalIds() {
  EnsureCategories();
  return internal_ids_;
}

// ---- Engine strings ------------------------------------------------------------

engine::Local<engine::String> BuiltinSourceStore::LoadSource(engine::Isolate* isolate,
                                                             const std::string& id) {
  // An unknown id is not reported as a script exception: the process ends here. A caller whose id
  // comes from a script must check it beforehand, for instance with Exists.
  const TextSpan* span = FindSpan(id);
  if (span == nullptr) {
    fprintf(stderr, "No such built-in script: %s\n", id.c_str());
    fflush(stderr);
    AbortWithBacktrace();
  }
  return TextSpanToString(*span, isolate);
}

// Unlike the script texts, this one is decoded from UTF-8 into a string of the engine's own. The
// length is passed explicitly, so the text needs no terminating zero.
engine::Local<engine::String> BuiltinSourceStore::GetConfigString(engine::Isolate* isolate) {
  return engine::String::NewFromUtf8(isolate, reinterpret_cast<const char*>(config_.oneByte),
                                     engine::NewStringType::kNormal,
                                     static_cast<int>(config_.length))
      .ToLocalChecked();
}

engine::Local<engine::Object> BuiltinSourceStore::GetSourceObject(
    engine::Local<engine::Context> context) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Object> object = engine::Object::New(isolate);
  for (const std::string& id : GetIds()) {
    engine::Local<engine::String> key =
        engine::String::NewFromUtf8(isolate, id.data(), engine::NewStringType::kNormal,
                                    static_cast<int>(id.size()))
            .ToLocalChecked();
    // FindSpan cannot return null here, since the id came from the map and entries are never
    // erased. The values are external strings, so building the object does not duplicate the
    // texts.
    object->Set(context, key, TextSpanToString(*FindSpan(id), isolate)).Check();
  }
  return scope.Escape(object);
}

// ---- Compilation ------------------------------------------------------------------

engine::MaybeLocal<engine::Function> BuiltinSourceStore::CompileWithCodeCache(
    engine::Local<engine::Context> context, const std::string& id,
    const std::vector<engine::Local<engine::String>>& parameters, CacheOutcome* outcome) {
  // Takes the id's record out of the store, compiles with it, then puts back either that record or
  // a fresh one. The record is out of the map meanwhile, so a second thread compiling the same id
  // finds none and compiles from source; both then store a record, and the later one stays.
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::String> text = LoadSource(isolate, id);
  std::string name = kResourcePrefix + id;
  engine::Local<engine::String> resource_name =
      engine::String::NewFromUtf8(isolate, name.data(), engine::NewStringType::kNormal,
                                  static_cast<int>(name.size()))
          .ToLocalChecked();
  engine::ScriptOrigin origin(isolate, resource_name);

  // From this point the record belongs to this call alone, which is why the compilation can read
  // it with no lock held.
  std::unique_ptr<ScriptCompiler::CachedData> cached = TakeCodeCache(id);
  bool has_cache = cached != nullptr;
  if (DebugBuiltins()) {
    WriteToStdStream(stderr, FormatString("Compiling %s %s\n", id,
                                          has_cache ? "with its code cache" : "from source"));
  }
  // The source owns the record from here on and deletes it with itself.
  ScriptCompiler::Source source(text, origin, cached.release());
  // The engine takes a pointer to non-const handles, hence a copy of the caller's const vector.
  std::vector<engine::Local<engine::String>> names(parameters);
  engine::Local<engine::Function> function;
  // Without a record the script is compiled eagerly, inner functions included, so the record
  // encoded from it below covers them too. With a record the engine decodes it, or falls back to
  // the text if it rejects it.
  if (!ScriptCompiler::CompileFunction(
           context, &source, names.size(), names.data(), 0, nullptr,
           has_cache ? ScriptCompiler::kConsumeCodeCache : ScriptCompiler::kEagerCompile)
           .ToLocal(&function)) {
    // The outcome has not been written on this path, so a caller must test the result for
    // emptiness before reading it. Any record that was taken is deleted with the source.
    return engine::MaybeLocal<engine::Function>();
  }
  // Null when no record was supplied; otherwise the very object passed in, with its rejected flag
  // now set by the engine. Both null and rejected count as kNoCache.
  const ScriptCompiler::CachedData* given = source.GetCachedData();
  *outcome = given != nullptr && !given->rejected ? CacheOutcome::kUsedCache
                                                  : CacheOutcome::kNoCache;
  if (has_cache && DebugBuiltins()) {
    WriteToStdStream(
        stderr, FormatString("The code cache of %s was %s (%s buffer)\n", id,
                             given->rejected ? "rejected" : "accepted",
                             given->buffer_policy == ScriptCompiler::CachedData::BufferNotOwned
                                 ? "borrowed"
                                 : "owned"));
  }
  // A record the engine accepted serves the next compile as well, so the
  // store takes it back from the source; any other is replaced by a fresh
  // encoding. The engine cannot encode some code (asm.js); the id then simply
  // has no record and compiles from source next time.
  if (given != nullptr && !given->rejected) {
    // Ownership moves back from the source: its field must be cleared, or the source's destructor
    // would delete the record that the store is about to keep.
    std::unique_ptr<ScriptCompiler::CachedData> accepted(source.cached_data);
    source.cached_data = nullptr;
    uintptr_t record = reinterpret_cast<uintptr_t>(accepted->data);
    uv_mutex_lock(&code_cache_lock_);
    // The end is compared inclusively because static_high_ is one past the last byte: with a range
    // of 1000 to 5000, a record at 4000 of length 1000 still counts. Until a static record is
    // installed the range is UINTPTR_MAX to 0, and no record passes.
    bool in_place = record >= static_low_ && record + accepted->length <= static_high_;
    uv_mutex_unlock(&code_cache_lock_);
    // Has to come after the compilation, when the engine is done reading the bytes, and before the
    // store call, which moves the record away. Records on the heap must not get here, as their
    // pages would come back zeroed.
    if (in_place) ReleaseEmbeddedRecordPages(accepted->data, accepted->length);
    StoreCodeCache(id, std::move(accepted));
  } else {
    // Reached with no record or a rejected one. A rejected record still belongs to the source and
    // goes with it, while the new encoding takes its place in the store.
    std::unique_ptr<ScriptCompiler::CachedData> fresh(
        ScriptCompiler::CreateCodeCacheForFunction(function));
    if (fresh != nullptr) StoreCodeCache(id, std::move(fresh));
  }
  return scope.Escape(function);
}

engine::MaybeLocal<engine::Function> BuiltinSourceStore::CompileWithNames(
    engine::Local<engine::Context> context, const std::string& id,
    const std::vector<std::string>& names, CacheOutcome* outcome) {
  engine::Isolate* isolate = context->GetIsolate();
  // The parameter strings live only in this scope; the function alone is escaped to the caller,
  // and an empty result passes through as empty.
  engine::EscapableHandleScope scope(isolate);
  std::vector<engine::Local<engine::String>> parameters;
  for (const std::string& name : names) {
    parameters.push_back(engine::String::NewFromUtf8(isolate, name.c_str()).ToLocalChecked());
  }
  return scope.EscapeMaybe(CompileWithCodeCache(context, id, parameters, outcome));
}

engine::MaybeLocal<engine::Function> BuiltinSourceStore::CompileWithStandardParameters(
    engine::Local<engine::Context> context, const std::string& id, CacheOutcome* outcome) {
  // The cache is keyed by id alone, although a record fits only the parameter list it was made
  // for. Compiling "bootstrap/setup" this way would therefore have its four-name record rejected
  // and replaced by one for these six names.
  return CompileWithNames(context, id,
                          std::vector<std::string>(std::begin(kStandardBuiltinParameters),
                                                   std::end(kStandardBuiltinParameters)),
                          outcome);
}

engine::MaybeLocal<engine::Function> BuiltinSourceStore::CompileWithCallerParameters(
    engine::Local<engine::Context> context, const std::string& id, CacheOutcome* outcome) {
  return CompileWithNames(context, id, BuiltinParameterNames(id), outcome);
}

// ---- The code cache -------------------------------------------------------------

std::unique_ptr<ScriptCompiler::CachedData> BuiltinSourceStore::TakeCodeCache(
    const std::string& id) {
  // Removes the map entry as well as the record, so HasCodeCache answers false for the id until
  // something is stored again.
  std::unique_ptr<ScriptCompiler::CachedData> record;
  uv_mutex_lock(&code_cache_lock_);
  auto it = code_cache_.find(id);
  if (it != code_cache_.end()) {
    record = std::move(it->second);
    code_cache_.erase(it);
  }
  uv_mutex_unlock(&code_cache_lock_);
  return record;
}

void BuiltinSourceStore::StoreCodeCache(const std::string& id,
                                        std::unique_ptr<ScriptCompiler::CachedData> record) {
  // Declared before the lock is taken so that a displaced record is freed on return, after the
  // unlock, rather than while other threads wait.
  std::unique_ptr<ScriptCompiler::CachedData> old;
  uv_mutex_lock(&code_cache_lock_);
  // Another thread may have stored one meanwhile; the newest wins.
  std::unique_ptr<ScriptCompiler::CachedData>& slot = code_cache_[id];
  // Only an id's first store gives it a place. Storing a, b and then a again leaves the order a,
  // b, although a's record was taken out and put back in between.
  if (stored_ids_.insert(id).second) stored_order_.push_back(id);
  old = std::move(slot);
  slot = std::move(record);
  uv_mutex_unlock(&code_cache_lock_);
}

// Installs the whole batch under one lock, so other threads see either none or all of it. The ids
// are not entered in stored_order_; they get a place there once a compilation stores a record for
// them.
void BuiltinSourceStore::InstallCodeCache(const std::vector<CodeCacheEntry>& entries) {
  uv_mutex_lock(&code_cache_lock_);
  for (const CodeCacheEntry& entry : entries) {
    auto* bytes = new uint8_t[entry.bytes.size() > 0 ? entry.bytes.size() : 1];
    memcpy(bytes, entry.bytes.data(), entry.bytes.size());
    // BufferOwned makes the record free the array itself, so the bytes must come from new[] as
    // above. The caller's entries can be discarded afterwards.
    code_cache_[entry.id] = std::make_unique<ScriptCompiler::CachedData>(
        bytes, static_cast<int>(entry.bytes.size()), ScriptCompiler::CachedData::BufferOwned);
  }
  code_cache_installed_ = true;
  uv_mutex_unlock(&code_cache_lock_);
}

void BuiltinSourceStore::InstallStaticCodeCache(const std::string& id, const uint8_t* data,
                                                size_t length) {
  // With no policy given, the record borrows the buffer: deleting it later leaves the data alone.
  // Hence `data` has to outlive every use of the record.
  auto record = std::make_unique<ScriptCompiler::CachedData>(data, static_cast<int>(length));
  // Made at build time from the very sources this program carries: the
  // engine need not hash the text again to know the record fits it.
  record->built_with_source = true;
  uv_mutex_lock(&code_cache_lock_);
  code_cache_[id] = std::move(record);
  // Widens one range to span all static records; CompileWithCodeCache uses it to recognize a
  // record that lies in place. Records at 1000 to 2000 and 4000 to 5000 give 1000 to 5000, the gap
  // included.
  static_low_ = std::min(static_low_, reinterpret_cast<uintptr_t>(data));
  static_high_ = std::max(static_high_, reinterpret_cast<uintptr_t>(data) + length);
  uv_mutex_unlock(&code_cache_lock_);
}

// Only a momentary answer: another thread may take or store the record as soon as the lock is
// released.
bool BuiltinSourceStore::HasCodeCache(const std::string& id) {
  uv_mutex_lock(&code_cache_lock_);
  bool found = code_cache_.count(id) != 0;
  uv_mutex_unlock(&code_cache_lock_);
  return found;
}

std::vector<std::string> BuiltinSourceStore::CodeCacheIdsInOrder() {
  std::vector<std::string> ids;
  uv_mutex_lock(&code_cache_lock_);
  for (const std::string& id : stored_order_) {
    // An id keeps its place in the order while its record is out for a compilation, or after a
    // failed one has lost it, so the map is asked again here.
    if (code_cache_.count(id) != 0) ids.push_back(id);
  }
  uv_mutex_unlock(&code_cache_lock_);
  return ids;
}

std::vector<uint8_t> BuiltinSourceStore::CodeCacheBytes(const std::string& id) {
  std::vector<uint8_t> bytes;
  uv_mutex_lock(&code_cache_lock_);
  auto it = code_cache_.find(id);
  // Copied while the lock is held, since another thread could otherwise take the record and delete
  // it during the copy.
  if (it != code_cache_.end()) bytes.assign(it->second->data, it->second->data + it->second->length);
  uv_mutex_unlock(&code_cache_lock_);
  return bytes;
}

// ---- Entry points ---------------------------------------------------------------

bool AddBuiltinSource(const char* id, const TextSpan& span) {
  // Getting the store first fills it from the built-in table, so the table's ids are always
  // present before an added one is tried.
  return GetBuiltinStore().AddSource(id, span);
}

engine::MaybeLocal<engine::Function> CompileBuiltin(
    engine::Local<engine::Context> context, const std::string& id,
    const std::vector<engine::Local<engine::String>>& parameters, Environment* env) {
  CacheOutcome outcome;
  engine::MaybeLocal<engine::Function> function =
      GetBuiltinStore().CompileWithCodeCache(context, id, parameters, &outcome);
  // A failed compilation leaves the outcome unset, so the emptiness test must guard this call as
  // well as the environment test.
  if (env != nullptr && !function.IsEmpty()) RecordCacheOutcome(id, outcome, env);
  return function;
}

// Adds to one set without removing the id from the other, so an id compiled twice in an
// environment, first from source and then from its record, is listed in both.
void RecordCacheOutcome(const std::string& id, CacheOutcome outcome, Environment* env) {
  if (outcome == CacheOutcome::kUsedCache) {
    env->bindings().builtins_with_cache().insert(id);
  } else {
    env->bindings().builtins_without_cache().insert(id);
  }
}

void InstallBuiltinCodeCache(const std::vector<CodeCacheEntry>& entries) {
  GetBuiltinStore().InstallCodeCache(entries);
}

engine::MaybeLocal<engine::Set> StringSetToScriptSet(engine::Local<engine::Context> context,
                                                     const std::set<std::string>& texts) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Set> set = engine::Set::New(isolate);
  for (const std::string& text : texts) {
    // Tested before the size is narrowed to int below. The error is thrown explicitly so that the
    // empty result comes with a pending exception.
    if (text.size() > static_cast<size_t>(engine::String::kMaxLength)) {
      ThrowStringTooLongError(isolate);
      return engine::MaybeLocal<engine::Set>();
    }
    engine::Local<engine::String> string;
    // The std::set yields its texts in byte-wise order and a script Set keeps insertion order, so
    // scripts iterate them sorted. A failure in either call abandons the partly filled set.
    if (!engine::String::NewFromUtf8(isolate, text.data(), engine::NewStringType::kNormal,
                                     static_cast<int>(text.size()))
             .ToLocal(&string) ||
        set->Add(context, string).IsEmpty()) {
      return engine::MaybeLocal<engine::Set>();
    }
  }
  return scope.Escape(set);
}

bool BuildBuiltinCodeCache(engine::Local<engine::Context> context,
                           const std::vector<std::string>& ids,
                           std::vector<CodeCacheEntry>* entries, std::string* failed_id) {
  BuiltinSourceStore& store = GetBuiltinStore();
  for (const std::string& id : ids) {
    // One scope per script, so handles do not pile up over a long list of ids.
    engine::HandleScope scope(context->GetIsolate());
    CacheOutcome outcome;
    // Compiling leaves the script's record in the store as a side effect, and that is where it is
    // read back from below. On failure, entries collected for earlier ids stay in *entries.
    if (store.CompileWithCallerParameters(context, id, &outcome).IsEmpty()) {
      *failed_id = id;
      return false;
    }
    std::vector<uint8_t> bytes = store.CodeCacheBytes(id);
    // Code the engine cannot encode leaves no record; such an id is skipped without counting as a
    // failure, so there may be fewer entries than ids.
    if (!bytes.empty()) entries->push_back(CodeCacheEntry{id, std::move(bytes)});
  }
  return true;
}

}  // namespace fesk
