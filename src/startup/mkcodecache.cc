// The build-time generator of the built-in scripts' code caches: compiles
// every built-in script of this build with the standard parameters and
// writes their caches as a C++ source file, which the fesk executable links
// (see snapshot_support.h), with the engine's self-hosted code encoded.
//
// It is fesk_core without any embedded cache, so the build is not circular.
// The caches carry the engine layer's build id, which this generator and
// fesk share because they link the same engine library. The output file is
// rewritten only when its text changes, so an unchanged cache recompiles
// nothing.
//
// The records that every start reads go first. Which ones those are, a real
// start-up tells: run with --startup-ids, the generator starts up as fesk
// would on an empty program, and since it has no embedded records, every
// built-in that start-up compiled is one that left a fresh record behind.
// That run is best effort: whatever stops it only costs the order.
//
// Usage: fesk_mkcodecache --startup-ids IDS.txt
//        fesk_mkcodecache OUTPUT.cc [IDS.txt]
#include <uv.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "startup/builtin_store.h"
#include "startup/run_main.h"
#include "startup/snapshot_support.h"

namespace {

bool WriteIfChanged(const char* path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  // Written beside and renamed over, so that a failed run leaves no half
  // file that the build would take as up to date.
  std::string temporary = std::string(path) + ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail() && std::rename(temporary.c_str(), path) == 0;
}

int ListStartupIds(char* program, const char* output) {
  char empty_program[] = "/dev/null";
  char* args[] = {program, empty_program, nullptr};
  (void)fesk::RunMain(2, args);
  fesk::BuiltinSourceStore& store = fesk::GetBuiltinStore();
  std::string text;
  // In the order start-up compiled them, which is the order a start reads
  // their records in (ReleaseEmbeddedRecordPages relies on it).
  for (const std::string& id : store.CodeCacheIdsInOrder()) text += id + "\n";
  if (!WriteIfChanged(output, text)) {
    fprintf(stderr, "fesk_mkcodecache: cannot write %s\n", output);
    return 1;
  }
  return 0;
}

// The store's ids, those listed in `ids_file` (one a line) first.
std::vector<std::string> OrderedIds(const char* ids_file) {
  std::vector<std::string> all = fesk::GetBuiltinStore().GetIds();
  std::set<std::string> known(all.begin(), all.end());
  std::vector<std::string> ordered;
  std::set<std::string> taken;
  if (ids_file != nullptr) {
    std::ifstream in(ids_file);
    std::string id;
    while (std::getline(in, id)) {
      if (known.count(id) != 0 && taken.insert(id).second) ordered.push_back(id);
    }
  }
  for (const std::string& id : all) {
    if (taken.count(id) == 0) ordered.push_back(id);
  }
  return ordered;
}

int Generate(engine::Isolate* isolate, const char* output, const char* ids_file) {
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = engine::Context::New(isolate);
  engine::Context::Scope context_scope(context);
  engine::TryCatch try_catch(isolate);
  std::vector<fesk::CodeCacheEntry> entries;
  std::string failed_id;
  if (!fesk::BuildBuiltinCodeCache(context, OrderedIds(ids_file), &entries, &failed_id)) {
    engine::String::Utf8Value error(isolate, try_catch.Exception());
    fprintf(stderr, "fesk_mkcodecache: the built-in script %s does not compile: %s\n",
            failed_id.c_str(), *error != nullptr ? *error : "(no message)");
    return 1;
  }
  // This process's isolate set the engine's self-hosted code up from source
  // and kept its encoding.
  const uint8_t* self_hosted;
  size_t self_hosted_length;
  engine::Engine::GetSelfHostedCache(&self_hosted, &self_hosted_length);
  std::vector<uint8_t> self_hosted_bytes(self_hosted, self_hosted + self_hosted_length);
  if (!WriteIfChanged(output, fesk::EmbeddedCodeCacheSource(entries, self_hosted_bytes))) {
    fprintf(stderr, "fesk_mkcodecache: cannot write %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  argv = uv_setup_args(argc, argv);
  if (argc == 3 && strcmp(argv[1], "--startup-ids") == 0) return ListStartupIds(argv[0], argv[2]);
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "Usage: fesk_mkcodecache --startup-ids IDS.txt\n"
                    "       fesk_mkcodecache OUTPUT.cc [IDS.txt]\n");
    return 1;
  }
  if (!engine::Engine::Initialize()) return 1;
  engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
  int code;
  {
    engine::Isolate::Scope isolate_scope(isolate);
    code = Generate(isolate, argv[1], argc == 3 ? argv[2] : nullptr);
  }
  isolate->Dispose();
  engine::Engine::Shutdown();
  return code;
}
