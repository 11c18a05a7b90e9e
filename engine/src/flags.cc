// The engine flags fesk accepts on its command line, and how each is applied.
//
// A flag is written "--name", "--no-name" or "--name=value" (an underscore in
// the name reads as a hyphen). Engine::SetFlag only records the value; every
// flag takes effect for the isolates created after it was set, so flags are
// meant to be set at start-up, before the first isolate. The JIT switches
// are process-wide in the engine: once a new isolate applies them, they hold
// for every isolate. The sizes set defaults: an isolate whose creation
// parameters give a heap or nursery size keeps it.
//
// The collector runs as a production runtime needs it: incremental, per
// zone, in slices of kGCSliceMs. The engine's own default is one
// uninterrupted collection of the whole heap, which stops script for as long
// as marking and sweeping take (tens of milliseconds on a heap of a few
// hundred MiB). The help text of each switch says the default fesk applies,
// which is not always the engine's.
#include "internal.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace engine {
namespace internal {

namespace {

enum class Kind { kSwitch, kNumber };

struct Flag {
  const char* name;
  Kind kind;
  uint64_t min;  // numbers only
  uint64_t max;
  const char* help;
  void (*apply)(IsolateImpl* iso, const Isolate::CreateParams& params, size_t stack_quota,
                uint64_t value);
  bool set;
  uint64_t value;
};

void ApplyMaxHeap(IsolateImpl* iso, const Isolate::CreateParams& params, size_t,
                  uint64_t mib) {
  if (params.max_heap_size_bytes != 0) return;
  JS_SetGCParameter(iso->cx, JSGC_MAX_BYTES, static_cast<uint32_t>(mib * 1024 * 1024));
}

void ApplyMaxNursery(IsolateImpl* iso, const Isolate::CreateParams& params, size_t,
                     uint64_t mib) {
  if (params.max_young_generation_size_bytes != 0) return;
  JS_SetGCParameter(iso->cx, JSGC_MAX_NURSERY_BYTES, static_cast<uint32_t>(mib * 1024 * 1024));
}

void ApplyStackSize(IsolateImpl* iso, const Isolate::CreateParams&, size_t stack_quota,
                    uint64_t kib) {
  // Only ever lowers the quota: more than the thread's stack would crash.
  if (kib * 1024 < stack_quota) JS_SetNativeStackQuota(iso->cx, kib * 1024);
}

void ApplyJit(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS_SetGlobalJitCompilerOption(iso->cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, on);
  JS_SetGlobalJitCompilerOption(iso->cx, JSJITCOMPILER_BASELINE_ENABLE, on);
  JS_SetGlobalJitCompilerOption(iso->cx, JSJITCOMPILER_ION_ENABLE, on);
}

void ApplyBaselineJit(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS_SetGlobalJitCompilerOption(iso->cx, JSJITCOMPILER_BASELINE_ENABLE, on);
}

void ApplyOptimizingJit(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS_SetGlobalJitCompilerOption(iso->cx, JSJITCOMPILER_ION_ENABLE, on);
}

void ApplyWasm(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS::ContextOptionsRef(iso->cx).setWasm(on != 0);
}

void ApplyWasmBaseline(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS::ContextOptionsRef(iso->cx).setWasmBaseline(on != 0);
}

void ApplyWasmOptimizing(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS::ContextOptionsRef(iso->cx).setWasmIon(on != 0);
}

void ApplyAsmJs(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS::ContextOptionsRef(iso->cx).setAsmJS(on != 0);
}

void ApplyIncrementalGC(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS_SetGCParameter(iso->cx, JSGC_INCREMENTAL_GC_ENABLED, static_cast<uint32_t>(on));
}

void ApplyCompactingGC(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS_SetGCParameter(iso->cx, JSGC_COMPACTING_ENABLED, static_cast<uint32_t>(on));
}

void ApplyAsyncStacks(IsolateImpl* iso, const Isolate::CreateParams&, size_t, uint64_t on) {
  JS::ContextOptionsRef(iso->cx).setAsyncStack(on != 0);
}

Flag g_flags[] = {
    {"max-heap-size", Kind::kNumber, 1, 4095,
     "upper bound of each isolate's heap, in MiB (at most 4095; 2048 by default)",
     ApplyMaxHeap},
    {"max-nursery-size", Kind::kNumber, 1, 1024,
     "upper bound of each isolate's nursery (young objects), in MiB (16 by default)",
     ApplyMaxNursery},
    {"stack-size", Kind::kNumber, 16, 1024 * 1024,
     "stack the engine may use, in KiB; can only lower what the thread allows", ApplyStackSize},
    {"jit", Kind::kSwitch, 0, 0,
     "compile script to machine code (all tiers; process-wide; on by default)", ApplyJit},
    {"baseline-jit", Kind::kSwitch, 0, 0,
     "the baseline tier of the script compiler (process-wide; on by default)", ApplyBaselineJit},
    {"optimizing-jit", Kind::kSwitch, 0, 0,
     "the optimising tier of the script compiler (process-wide; on by default)",
     ApplyOptimizingJit},
    {"wasm", Kind::kSwitch, 0, 0, "WebAssembly (on by default)", ApplyWasm},
    {"wasm-baseline", Kind::kSwitch, 0, 0,
     "WebAssembly's fast-compiling tier (on by default)", ApplyWasmBaseline},
    {"wasm-optimizing", Kind::kSwitch, 0, 0,
     "WebAssembly's optimising tier (on by default)", ApplyWasmOptimizing},
    {"asmjs", Kind::kSwitch, 0, 0, "compile asm.js modules ahead of time (on by default)",
     ApplyAsmJs},
    {"incremental-gc", Kind::kSwitch, 0, 0,
     "collect the heap in slices of about 5 ms, one zone at a time where it can, while script "
     "runs between them (on by default)", ApplyIncrementalGC},
    {"compacting-gc", Kind::kSwitch, 0, 0,
     "move surviving objects together when a collection shrinks the heap (on by default)",
     ApplyCompactingGC},
    {"async-stack-traces", Kind::kSwitch, 0, 0,
     "record where each promise and promise job was made, so that stacks continue across "
     "await (off by default: it costs time on every promise job)",
     ApplyAsyncStacks},
};

std::mutex g_flags_mutex;

// The time budget of one collector slice; the engine's shell uses the same.
constexpr uint32_t kGCSliceMs = 5;

// The smallest the nursery may shrink to. The engine shrinks it to 256 KiB
// when few young objects survive, which is what a server answering request
// after request looks like; but every nursery collection also traces all of
// the host's roots (handle blocks, persistent handles, template caches), a
// fixed cost that such a small nursery pays every few dozen requests. A
// floor of 1 MiB collects a quarter as often (an HTTP hello-world server
// spent about 7% fewer instructions per request).
constexpr uint32_t kMinNurseryBytes = 1024 * 1024;

void ApplyCollectorDefaults(IsolateImpl* iso) {
  JS_SetGCParameter(iso->cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
  JS_SetGCParameter(iso->cx, JSGC_PER_ZONE_GC_ENABLED, 1);
  JS_SetGCParameter(iso->cx, JSGC_SLICE_TIME_BUDGET_MS, kGCSliceMs);
  JS_SetGCParameter(iso->cx, JSGC_COMPACTING_ENABLED, 1);
}

bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 12) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = n;
  return true;
}

}  // namespace

void ApplyEngineFlags(IsolateImpl* iso, const Isolate::CreateParams& params,
                      size_t stack_quota) {
  ApplyCollectorDefaults(iso);
  {
    std::lock_guard<std::mutex> lock(g_flags_mutex);
    for (const Flag& flag : g_flags) {
      if (flag.set) flag.apply(iso, params, stack_quota, flag.value);
    }
  }
  // After the flags, so that the floor never passes a smaller maximum.
  const uint32_t max_nursery = JS_GetGCParameter(iso->cx, JSGC_MAX_NURSERY_BYTES);
  JS_SetGCParameter(iso->cx, JSGC_MIN_NURSERY_BYTES, std::min(kMinNurseryBytes, max_nursery));
  // The engine made the nursery at its own smallest size before the floor
  // was set; switched off and on again (while it is still empty) it starts
  // at the floor, so start-up fills it once instead of collecting it.
  { JS::AutoDisableGenerationalGC restart(iso->cx); }
}

}  // namespace internal

bool Engine::SetFlag(const char* text) {
  using internal::Flag;
  using internal::Kind;
  std::string arg = text == nullptr ? "" : text;
  if (arg.compare(0, 2, "--") != 0) return false;
  arg.erase(0, 2);
  std::string value;
  bool has_value = false;
  size_t eq = arg.find('=');
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
    arg.resize(eq);
    has_value = true;
  }
  for (char& c : arg) {
    if (c == '_') c = '-';
  }
  bool negated = arg.compare(0, 3, "no-") == 0;
  std::string name = negated ? arg.substr(3) : arg;

  for (Flag& flag : internal::g_flags) {
    if (name != flag.name) continue;
    uint64_t parsed;
    if (flag.kind == Kind::kSwitch) {
      if (has_value && value != "true" && value != "false") return false;
      parsed = (has_value ? value == "true" : true) != negated ? 1 : 0;
    } else if (negated || !has_value || !internal::ParseNumber(value, &parsed) ||
               parsed < flag.min || parsed > flag.max) {
      return false;
    }
    std::lock_guard<std::mutex> lock(internal::g_flags_mutex);
    flag.set = true;
    flag.value = parsed;
    return true;
  }
  return false;
}

bool Engine::SetFlagsFromString(const char* text, size_t length) {
  bool all = true;
  size_t i = 0;
  while (i < length) {
    while (i < length && isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < length && !isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start && !SetFlag(std::string(text + start, i - start).c_str())) all = false;
  }
  return all;
}

const char* Engine::FlagHelp() {
  static const std::string help = [] {
    std::string text = "Engine flags (--flag, --no-flag, --flag=value):\n";
    for (const internal::Flag& flag : internal::g_flags) {
      std::string left = std::string("  --") + flag.name +
                         (flag.kind == internal::Kind::kNumber ? "=n" : "");
      if (left.size() < 26) left.resize(26, ' ');
      text += left + flag.help + "\n";
    }
    return text;
  }();
  return help.c_str();
}

}  // namespace engine
