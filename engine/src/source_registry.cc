// The registry of compiled sources: each compiled script's text and origin,
// by serial. It keeps each source until its code is gone, so that messages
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
// Easy to get wrong: an entry goes away when its script's info object is
// finalised, which any collection may do; a lookup that copies text (and so
// may collect) finds its entry again by serial afterwards.
#include "script_internal.h"

#include <algorithm>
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

namespace {

SourceRegistry* Sources(IsolateImpl* iso) {
  if (iso->sources == nullptr) iso->sources = new SourceRegistry();
  return iso->sources;
}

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

}  // namespace

// Before a script named `name` is compiled: draws a boundary when an entry of
// that name was compiled since the last one (see the file heading).
void PrepareSourceName(IsolateImpl* iso, const std::string& name) {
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

// Enters a source in the registry; returns its serial. The script id is
// `requested_id` when positive, else the serial.
int RegisterSourceEntry(IsolateImpl* iso, std::unique_ptr<SourceEntry> entry, int requested_id) {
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

void RemoveSourceEntry(IsolateImpl* iso, int serial) {
  if (iso->sources != nullptr) RemoveEntry(iso->sources, serial);
}

SourceEntry* SourceEntryOfSerial(IsolateImpl* iso, int serial) {
  if (iso->sources == nullptr) return nullptr;
  auto it = iso->sources->entries.find(serial);
  return it == iso->sources->entries.end() ? nullptr : it->second.get();
}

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

}  // namespace internal
}  // namespace engine
