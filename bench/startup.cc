// Start-up time, in one run:
//  - process start: the fesk executable on an empty script, with the code
//    cache embedded at build time and without it (--no-startup-snapshot),
//    against the engine's own shell on an empty script (js102 -e ""), the
//    floor; runs alternate, and the wall time and peak resident memory of
//    each are printed with fesk's ratio to the shell's;
//  - built-in scripts: a fresh isolate and context, then every built-in
//    compiled and called, from source (ids never compiled before, so no
//    record exists) and from the code cache (the records installed the way
//    start-up installs the embedded list, the copy included).
// The built-ins are those of this build's table plus a generated corpus
// (default 60 scripts of about 16 KB, the size of a runtime's start-up set),
// since the table may still be small. Medians of several rounds; beside the
// wall time, the CPU time (user and system of the child process, or of the
// measuring thread), which a busy machine disturbs less.
//
// Usage: bench_startup [corpus-scripts [rounds]]; a corpus of 0 measures the
// process start only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

#include "engine/engine.h"
#include "startup/builtin_store.h"
#include "startup/snapshot_support.h"

using namespace engine;

namespace {

using fesk_bench::Clock;
using fesk_bench::Median;
using fesk_bench::Millis;

double ThreadCpuMillis() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A built-in of about `bytes` bytes: helpers, classes and closures that the
// body wires into its exports.
std::string GenerateBuiltin(int index, size_t bytes) {
  std::string text = "'use strict';\nconst helpers = {};\n";
  for (int n = 0; text.size() < bytes; ++n) {
    std::string i = std::to_string(index) + "_" + std::to_string(n);
    text += "function helper" + i + "(a, b) {\n  if (a > b) return a - b;\n  const list = [a, b, 'text " +
            i + "'];\n  return list.map((x) => typeof x === 'number' ? x * 2 : String(x)).join(',');\n}\n"
            "class Thing" + i + " {\n  constructor(x) { this.x = x; }\n  get value() { return this.x + " +
            std::to_string(n) + "; }\n  describe(y) { return `${this.x}:${y}`; }\n}\n"
            "helpers.h" + i + " = helper" + i + ";\nhelpers.T" + i + " = Thing" + i + ";\n";
  }
  text += "exports.helpers = helpers;\nreturn Object.keys(helpers).length;\n";
  return text;
}

// One round: a new isolate and context, then each id compiled and called.
// Returns the milliseconds of the compile-and-call part (*cpu_ms its CPU
// time); *setup_ms gets the isolate and context part. Every compile must use
// the cache or not as told.
double Round(const std::vector<std::string>& ids, bool expect_cache, double* setup_ms,
             double* cpu_ms) {
  auto start = Clock::now();
  Isolate* isolate = Isolate::New(Isolate::CreateParams());
  double compile_ms;
  {
    Isolate::Scope isolate_scope(isolate);
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    auto ready = Clock::now();
    double cpu_start = ThreadCpuMillis();
    *setup_ms = Millis(ready - start);
    fesk::BuiltinSourceStore& store = fesk::GetBuiltinStore();
    for (const std::string& id : ids) {
      HandleScope inner(isolate);
      fesk::CacheOutcome outcome;
      Local<Function> function;
      if (!store.CompileWithCallerParameters(context, id, &outcome).ToLocal(&function)) {
        fprintf(stderr, "%s does not compile\n", id.c_str());
        exit(1);
      }
      if ((outcome == fesk::CacheOutcome::kUsedCache) != expect_cache) {
        fprintf(stderr, "%s: the cache was %s\n", id.c_str(), expect_cache ? "not used" : "used");
        exit(1);
      }
      Local<Value> argv[6];
      for (Local<Value>& arg : argv) arg = Object::New(isolate);
      TryCatch try_catch(isolate);
      (void)function->Call(context, Undefined(isolate), 6, argv);  // table scripts may throw
    }
    compile_ms = Millis(Clock::now() - ready);
    *cpu_ms = ThreadCpuMillis() - cpu_start;
  }
  isolate->Dispose();
  return compile_ms;
}

// Wall time of one run of `argv`, its output discarded; *cpu_ms gets the
// child's user and system time, *rss_kb (when given) its peak resident size.
double RunProcess(const std::vector<const char*>& argv, double* cpu_ms, double* rss_kb = nullptr) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execvp(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  if (rss_kb != nullptr) *rss_kb = static_cast<double>(usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", argv[0]);
    exit(1);
  }
  return Millis(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int corpus = argc > 1 ? atoi(argv[1]) : 60;
  int rounds = argc > 2 ? atoi(argv[2]) : 9;

  // ---- Process start -----------------------------------------------------------
  char empty[] = "/tmp/fesk-bench-empty-XXXXXX";
  int fd = mkstemp(empty);
  close(fd);
  const struct {
    const char* label;
    std::vector<const char*> argv;
  } kRuns[] = {
      {"js102 -e \"\"", {"js102", "-e", "", nullptr}},
      {"fesk empty.js", {FESK_EXECUTABLE, empty, nullptr}},
      {"fesk --no-startup-snapshot empty.js",
       {FESK_EXECUTABLE, "--no-startup-snapshot", empty, nullptr}},
  };
  std::vector<double> wall[3], cpu_times[3], rss[3];
  double cpu, rss_kb;
  for (int i = 0; i < 20; ++i) {
    for (int k = 0; k < 3; ++k) {
      wall[k].push_back(RunProcess(kRuns[k].argv, &cpu, &rss_kb));
      cpu_times[k].push_back(cpu);
      rss[k].push_back(rss_kb);
    }
  }
  unlink(empty);
  printf("process start, empty script (median of 20)     wall        CPU    resident\n");
  for (int k = 0; k < 3; ++k) {
    printf("  %-40s %7.2f ms  %7.2f ms  %6.1f MiB\n", kRuns[k].label, Median(wall[k]),
           Median(cpu_times[k]), Median(rss[k]) / 1024);
  }
  printf("  fesk / js102: wall %.2fx, CPU %.2fx, resident %.2fx\n", Median(wall[1]) / Median(wall[0]),
         Median(cpu_times[1]) / Median(cpu_times[0]), Median(rss[1]) / Median(rss[0]));
  if (argc > 1 && atoi(argv[1]) == 0) return 0;  // process start only

  // ---- Built-in scripts ------------------------------------------------------------
  if (!Engine::Initialize()) return 1;
  fesk::BuiltinSourceStore& store = fesk::GetBuiltinStore();
  std::vector<std::string> table_ids = store.GetIds();
  std::vector<std::string> texts;
  size_t corpus_bytes = 0;
  for (int i = 0; i < corpus; ++i) {
    texts.push_back(GenerateBuiltin(i, 16 * 1024));
    corpus_bytes += texts.back().size();
  }
  // Fresh ids for every uncached round and one set for the cached rounds.
  auto add_corpus = [&](const std::string& prefix) {
    std::vector<std::string> ids;
    for (int i = 0; i < corpus; ++i) {
      fesk::TextSpan span;
      span.oneByte = reinterpret_cast<const uint8_t*>(texts[i].data());
      span.length = texts[i].size();
      ids.push_back(prefix + std::to_string(i));
      fesk::AddBuiltinSource(ids.back().c_str(), span);
    }
    return ids;
  };

  // A first isolate pays for the engine's self-hosted code once per process.
  double setup;
  auto first = Clock::now();
  Round({}, false, &setup, &cpu);
  double first_isolate_ms = Millis(Clock::now() - first);

  std::vector<double> setup_ms, source_ms, cached_ms, install_ms, source_cpu, cached_cpu;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::string> ids = add_corpus("bench/uncached/" + std::to_string(r) + "/");
    // The table's built-ins have no record before the first round only.
    if (r == 0) ids.insert(ids.begin(), table_ids.begin(), table_ids.end());
    source_ms.push_back(Round(ids, false, &setup, &cpu));
    source_cpu.push_back(cpu);
    setup_ms.push_back(setup);
  }

  // The cached rounds consume records installed as start-up installs the
  // embedded list: built once (as the generator does), copied in per round.
  std::vector<std::string> cached_ids = add_corpus("bench/cached/");
  cached_ids.insert(cached_ids.begin(), table_ids.begin(), table_ids.end());
  std::vector<fesk::CodeCacheEntry> entries;
  std::string failed;
  {
    Isolate* isolate = Isolate::New(Isolate::CreateParams());
    {
      Isolate::Scope isolate_scope(isolate);
      HandleScope scope(isolate);
      Local<Context> context = Context::New(isolate);
      Context::Scope context_scope(context);
      if (!fesk::BuildBuiltinCodeCache(context, cached_ids, &entries, &failed)) {
        fprintf(stderr, "%s does not compile\n", failed.c_str());
        return 1;
      }
    }
    isolate->Dispose();
  }
  size_t cache_bytes = 0;
  for (const fesk::CodeCacheEntry& entry : entries) cache_bytes += entry.bytes.size();
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    fesk::InstallBuiltinCodeCache(entries);
    install_ms.push_back(Millis(Clock::now() - start));
    cached_ms.push_back(Round(cached_ids, true, &setup, &cpu));
    cached_cpu.push_back(cpu);
  }

  size_t embedded_bytes = 0;
  std::vector<fesk::CodeCacheEntry> embedded = fesk::EmbeddedCodeCache();
  for (const fesk::CodeCacheEntry& entry : embedded) embedded_bytes += entry.bytes.size();

  printf("\nbuilt-in scripts: %zu of the table (%zu embedded records, %zu bytes) + %d generated"
         " (%zu KB)\n",
         table_ids.size(), embedded.size(), embedded_bytes, corpus, corpus_bytes / 1024);
  printf("  first isolate + context of the process  %7.2f ms\n", first_isolate_ms);
  printf("  later isolate + context (median of %d)   %7.2f ms\n", rounds, Median(setup_ms));
  printf("  compile + call, from source             %7.2f ms  %7.2f ms CPU\n", Median(source_ms),
         Median(source_cpu));
  printf("  compile + call, from the code cache     %7.2f ms  %7.2f ms CPU\n", Median(cached_ms),
         Median(cached_cpu));
  printf("  install of the %zu KB of records         %7.2f ms\n", cache_bytes / 1024,
         Median(install_ms));
  Engine::Shutdown();
  return 0;
}
