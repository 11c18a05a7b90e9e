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
// Usage: fesk_mkcodecache OUTPUT.cc
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "startup/builtin_store.h"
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

int Generate(engine::Isolate* isolate, const char* output) {
  engine::HandleScope scope(isolate);
  engine::Local<engine::Context> context = engine::Context::New(isolate);
  engine::Context::Scope context_scope(context);
  engine::TryCatch try_catch(isolate);
  std::vector<fesk::CodeCacheEntry> entries;
  std::string failed_id;
  if (!fesk::BuildBuiltinCodeCache(context, fesk::GetBuiltinStore().GetIds(), &entries,
                                   &failed_id)) {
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
  if (argc != 2) {
    fprintf(stderr, "Usage: fesk_mkcodecache OUTPUT.cc\n");
    return 1;
  }
  if (!engine::Engine::Initialize()) return 1;
  engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
  int code;
  {
    engine::Isolate::Scope isolate_scope(isolate);
    code = Generate(isolate, argv[1]);
  }
  isolate->Dispose();
  engine::Engine::Shutdown();
  return code;
}
