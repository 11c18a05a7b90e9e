// What start-up keeps of an engine snapshot. The engine has no heap
// snapshot, so nothing is restored: the one thing the executable carries is
// the code cache of its built-in scripts, made at build time by the
// generator (mkcodecache.cc), which compiles every built-in and writes the
// caches as a source file that only the fesk executable links, together with
// the engine's self-hosted code as the generator's isolate encoded it (the
// engine refuses that one, and sets the code up from source, when the
// installed engine library is not the one the build saw). The
// generated file registers its list from a static initialiser; a binary
// without it (the generator itself, the tests, the benchmarks) has an empty
// list, and its built-ins compile from source the first time.
//
// The records lie in one array, in the generator's order: the self-hosted
// code, then the built-ins that the start-up of an empty program compiles,
// then the rest; start-up's records in the order a start compiles them.
// Reading one page of the executable maps its resident neighbours too, so
// records read at every start that were spread among the others would make
// most of the array resident; and as each record's pages are released once
// the engine has decoded it (BuiltinSourceStore::InstallStaticCodeCache),
// records out of order would map released neighbours back.
//
// The snapshot binding gives scripts one method that compiles a text into a
// function of (require, __filename, __dirname), and an empty "cleanups"
// array.
#ifndef FESK_STARTUP_SNAPSHOT_SUPPORT_H_
#define FESK_STARTUP_SNAPSHOT_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "startup/builtin_store.h"

namespace fesk {

// One cache as the generated file holds it.
struct EmbeddedCodeCacheEntry {
  const char* id;
  const uint8_t* data;
  size_t length;
};

// Called once, by the generated file's static initialiser.
void RegisterEmbeddedCodeCache(const EmbeddedCodeCacheEntry* entries, size_t count);
// The engine's self-hosted code as the generator's isolate encoded it
// (engine::Engine::GetSelfHostedCache); registered the same way.
void RegisterEmbeddedSelfHostedCache(const uint8_t* data, size_t length);
// The registered list, copied; empty in a binary built without it.
std::vector<CodeCacheEntry> EmbeddedCodeCache();
// What the main runner calls once before the first isolate, unless the
// options turn the cache off: installs the embedded list into the store and
// hands the self-hosted cache to the engine, both used in place.
void InstallEmbeddedCodeCache();

// The text of the generated source file for `entries` and the self-hosted
// cache.
std::string EmbeddedCodeCacheSource(const std::vector<CodeCacheEntry>& entries,
                                    const std::vector<uint8_t>& self_hosted = {});

}  // namespace fesk

#endif  // FESK_STARTUP_SNAPSHOT_SUPPORT_H_
