// Buffer copy, fill, and hex and base64 encoding and decoding, from 4 KiB to
// 64 MiB, three ways in one run:
//  - plain C: memcpy, memset or a pattern loop, and a straightforward table
//    codec (one lookup per 6 or 4 bits, no tolerance of foreign characters);
//  - fesk native: the runtime's own byte-level code (the copy and fill of
//    the buffer binding, base64.h and hex.h) on the same memory;
//  - fesk binding: the buffer binding called from script on fesk-made
//    buffers, so including the engine strings it makes or reads (encoding
//    returns a string; decoding writes a string into a buffer).
// Reported: the best of five runs, as GB/s of input. Build with
// CMAKE_BUILD_TYPE=Release for meaningful figures.
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/binding_registry.h"
#include "core/buffer_allocator.h"
#include "core/environment.h"
#include "core/per_isolate_data.h"
#include "encoding/base64.h"
#include "encoding/buffer_helpers.h"
#include "encoding/hex.h"
#include "engine/engine.h"
#include "startup/binding_list.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times each buffer operation at a range of sizes through three callables: a plain C loop, the
// runtime's native code and a script loop over the binding. main builds an engine, environment and
// global `binding` object by hand, then walks a table of operations for each size and passes every
// variant to Measure. The C and native variants share the `source`, `target` and `text` vectors,
// while the script works on its own buffers in the globals `src` and `dst`. InitPlainTables must
// run before any plain decoding, and the environment must be torn down before the isolate it lives
// in.
constexpr int kRuns = 5;
constexpr size_t kBytesPerRun = 256u << 20;  // input bytes each run works through

// ---- The plain C side ---------------------------------------------------------

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. 'abc' is 0x616263, giving
// 24, 22, 9 and 35, or "YWJj". The output needs four characters for each started group of three
// bytes, and no terminator is written.
size_t PlainBase64Encode(const unsigned char* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes are left. Missing bytes count as zero bits and '=' fills the unused places: a
  // lone 'a' gives indexes 24 and 16, so "YQ==".
  if (i < n) {
    unsigned v = in[i] << 16 | (i + 1 < n ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return static_cast<size_t>(o - out);
}

unsigned char plain_unbase64[256];
unsigned char plain_unhex[256];

// Inverts the alphabets so that a character indexes straight to its value. Entries outside them
// hold 0xFF, which the decoders do not test for, so their input must be well formed.
void InitPlainTables() {
  memset(plain_unbase64, 0xFF, sizeof(plain_unbase64));
  for (int i = 0; i < 64; ++i) plain_unbase64[static_cast<unsigned char>(kAlphabet[i])] = i;
  memset(plain_unhex, 0xFF, sizeof(plain_unhex));
  for (int i = 0; i < 10; ++i) plain_unhex['0' + i] = i;
  for (int i = 0; i < 6; ++i) plain_unhex['a' + i] = plain_unhex['A' + i] = 10 + i;
}

size_t PlainBase64Decode(const char* in, size_t n, unsigned char* out) {
  while (n > 0 && in[n - 1] == '=') --n;
  unsigned char* o = out;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    unsigned v = plain_unbase64[static_cast<unsigned char>(in[i])] << 18 |
                 plain_unbase64[static_cast<unsigned char>(in[i + 1])] << 12 |
                 plain_unbase64[static_cast<unsigned char>(in[i + 2])] << 6 |
                 plain_unbase64[static_cast<unsigned char>(in[i + 3])];
    *o++ = v >> 16;
    *o++ = v >> 8;
    *o++ = v;
  }
  // After the padding is stripped, two leftover characters carry one byte and three carry two.
  // They are placed at shifts 18, 12 and 6, as in a full group: "YQ" gives 0x610000, whose top
  // byte is 'a'.
  unsigned v = 0;
  size_t rest = n - i;
  for (size_t k = 0; k < rest; ++k) v |= plain_unbase64[static_cast<unsigned char>(in[i + k])] << (18 - 6 * k);
  if (rest >= 2) *o++ = v >> 16;
  if (rest >= 3) *o++ = v >> 8;
  return static_cast<size_t>(o - out);
}

size_t PlainHexEncode(const unsigned char* in, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 15];
  }
  return 2 * n;
}

// Joins two digits per byte, high half first, so "6a" becomes 0x6A. With an odd `n` the last digit
// is ignored, because the loop runs n / 2 times.
size_t PlainHexDecode(const char* in, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n / 2; ++i) {
    out[i] = plain_unhex[static_cast<unsigned char>(in[2 * i])] << 4 |
             plain_unhex[static_cast<unsigned char>(in[2 * i + 1])];
  }
  return n / 2;
}

// The modulo on every byte keeps this the simple baseline for the doubling copy used on the native
// side. `k` must not be zero.
void PlainPatternFill(unsigned char* out, size_t n, const unsigned char* pattern, size_t k) {
  for (size_t i = 0; i < n; ++i) out[i] = pattern[i % k];
}

// ---- Timing -------------------------------------------------------------------

// GB/s of `size` input bytes for the best of kRuns runs of `body`, which
// does `reps` operations per call.
double Measure(size_t size, const std::function<void(int reps)>& body) {
  // Keeps the bytes per run constant across sizes: 65536 repetitions at 4 KiB, 4 at 64 MiB. The
  // lower bound of 1 covers a size above kBytesPerRun.
  const int reps = static_cast<int>(std::max<size_t>(1, kBytesPerRun / size));
  body(1);  // warm up
  double best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    body(reps);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Keeps the shortest time per operation, since interference from other load can only lengthen
    // a run.
    best = std::min(best, seconds / reps);
  }
  return static_cast<double>(size) / best / 1e9;
}

// Shifts drop any remainder, which is harmless for the power-of-two sizes used here: 262144 prints
// as 256 KiB.
std::string SizeLabel(size_t size) {
  return size >= (1u << 20) ? std::to_string(size >> 20) + " MiB"
                            : std::to_string(size >> 10) + " KiB";
}

}  // namespace

int main() {
  using namespace engine;
  InitPlainTables();
  if (!Engine::Initialize()) return 1;
  static fesk::BufferAllocator allocator;
  Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  params.max_heap_size_bytes = size_t{3} << 30;
  Isolate* isolate = Isolate::New(params);
  uv_loop_t loop;
  uv_loop_init(&loop);
  int status = 0;
  {
    // These scopes and the isolate data end with the enclosing block, before the isolate is
    // disposed of.
    Isolate::Scope isolate_scope(isolate);
    HandleScope scope(isolate);
    fesk::PerIsolateData isolate_data(isolate, &loop, nullptr, &allocator);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    fesk::RegisterAllBindings();
    auto* env = new fesk::Environment(&isolate_data, context, {"fesk"}, {});
    env->StartLoopHandles();
    env->set_bootstrapped(true);

    Local<Object> binding = Object::New(isolate);
    // Fills a plain object with the buffer binding's functions directly, without a module loader.
    // The bindings must already be registered for the lookup to find it.
    fesk::ProcessBindingRegistry().FindInternal("buffer")->contextRegisterFunction(
        binding, Undefined(isolate), context, nullptr);
    auto global_set = [&](const char* name, Local<Value> value) {
      context->Global()
          ->Set(context, String::NewFromUtf8(isolate, name).ToLocalChecked(), value)
          .Check();
    };
    // Has no error path: both the compiled script and its result are unwrapped with
    // ToLocalChecked, so a source passed here must compile and must not throw.
    auto run = [&](const std::string& source) {
      return Script::Compile(context, String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked())
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked();
    };
    global_set("binding", binding);
    // The scripts below do not rely on methods of this prototype; they reach the codecs as
    // `binding.hexSlice.call(src, ...)` and the like.
    run("binding.setBufferPrototype(Object.create(Uint8Array.prototype));");

    const size_t kMax = 64u << 20;
    std::vector<unsigned char> source(kMax), target(kMax);
    std::vector<char> text(2 * kMax);  // room for hex, the longer encoding
    // Takes bits 13 to 20 of a multiplied index, giving varied bytes that are the same on every
    // run; index 1 gives 187.
    for (size_t i = 0; i < kMax; ++i) source[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    const unsigned char pattern[] = {'a', 'b', 'c'};

    printf("GB/s of input, best of %d runs of %zu MiB each\n", kRuns, kBytesPerRun >> 20);
    printf("%-14s %8s %10s %12s %13s\n", "operation", "size", "plain C", "fesk native",
           "fesk binding");
    // `plain` and `native` take the size and the repetition count and loop themselves. `script` is
    // a single call, which main wraps in a loop.
    struct Op {
      const char* name;
      std::function<void(size_t, int)> plain, native;
      std::string script;  // calls over `src`, `dst` and the prepared text `t`
    };
    // The two fills leave `native` empty here and get it below by position, so reordering the
    // table means changing those indexes too. The decoders encode `source` into `text` afresh on
    // each call, because other operations overwrite that shared buffer.
    std::vector<Op> ops = {
        {"copy",
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) memcpy(target.data(), source.data(), n); },
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) memmove(target.data(), source.data(), n); },
         "binding.copy(src, dst, 0, 0, n)"},
        {"fill byte",
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) memset(target.data(), 'x', n); },
         nullptr, "binding.fill(dst, 0x78, 0, n)"},
        {"fill 'abc'",
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) PlainPatternFill(target.data(), n, pattern, 3); },
         nullptr, "binding.fill(dst, 'abc', 0, n)"},
        {"hex encode",
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) PlainHexEncode(source.data(), n, text.data()); },
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) fesk::HexEncode(reinterpret_cast<char*>(source.data()), n, text.data(), text.size()); },
         "binding.hexSlice.call(src, 0, n)"},
        {"hex decode",
         [&](size_t n, int reps) { PlainHexEncode(source.data(), n, text.data()); for (int r = 0; r < reps; ++r) PlainHexDecode(text.data(), 2 * n, target.data()); },
         [&](size_t n, int reps) { PlainHexEncode(source.data(), n, text.data()); for (int r = 0; r < reps; ++r) fesk::HexDecode(reinterpret_cast<char*>(target.data()), n, text.data(), 2 * n); },
         "binding.hexWrite.call(dst, t, 0, n)"},
        {"base64 encode",
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) PlainBase64Encode(source.data(), n, text.data()); },
         [&](size_t n, int reps) { for (int r = 0; r < reps; ++r) fesk::Base64Encode(reinterpret_cast<char*>(source.data()), n, text.data(), text.size(), fesk::Base64Mode::kStandard); },
         "binding.base64Slice.call(src, 0, n)"},
        {"base64 decode",
         [&](size_t n, int reps) { size_t k = PlainBase64Encode(source.data(), n, text.data()); for (int r = 0; r < reps; ++r) PlainBase64Decode(text.data(), k, target.data()); },
         [&](size_t n, int reps) { size_t k = PlainBase64Encode(source.data(), n, text.data()); size_t e = fesk::Base64DecodedSize(text.data(), k); for (int r = 0; r < reps; ++r) fesk::Base64Decode(reinterpret_cast<char*>(target.data()), n, text.data(), k, e); },
         "binding.base64Write.call(dst, t, 0, n)"},
    };
    // The fill in the binding is the doubling copy; natively the same.
    ops[1].native = [&](size_t n, int reps) {
      for (int r = 0; r < reps; ++r) memset(target.data(), 'x', n);
    };
    // Seeds three bytes and then doubles the filled prefix. For n = 4096 it grows from 3 to 3072,
    // and the final copy adds the remaining 1024. The prefix length stays a multiple of three, so
    // the pattern continues in step, and the loop condition keeps source and destination from
    // overlapping. `n` must be at least 3, or the unsigned subtraction wraps.
    ops[2].native = [&](size_t n, int reps) {
      for (int r = 0; r < reps; ++r) {
        memcpy(target.data(), pattern, 3);
        size_t filled = 3;
        while (filled < n - filled) { memcpy(target.data() + filled, target.data(), filled); filled *= 2; }
        memcpy(target.data() + filled, target.data(), n - filled);
      }
    };

    // Multiplying by four gives eight sizes and lands exactly on kMax, which the vectors are sized
    // for.
    for (size_t size = 4u << 10; size <= kMax; size *= 4) {
      HandleScope size_scope(isolate);
      global_set("src", fesk::BufferCopyOf(env, reinterpret_cast<char*>(source.data()), size).ToLocalChecked());
      global_set("dst", fesk::BufferAllocate(env, size).ToLocalChecked());
      global_set("n", Number::New(isolate, static_cast<double>(size)));
      for (const Op& op : ops) {
        HandleScope op_scope(isolate);
        // Prepares the text outside the timed function. Being a top-level `var`, `t` is a global
        // that the loop function can see. The match is on the operation's name, so renaming a
        // decode row means changing it here as well.
        if (strstr(op.name, "hex decode")) run("var t = binding.hexSlice.call(src, 0, n);");
        if (strstr(op.name, "base64 decode")) run("var t = binding.base64Slice.call(src, 0, n);");
        // The repetitions loop inside the script, so a timed run enters the script once and the
        // figure reflects calls from script to the binding. The outer parentheses make the source
        // an expression whose value is the function.
        Local<Function> loop_fn = run("(function (reps) { for (let i = 0; i < reps; i++) " +
                                      op.script + "; })").As<Function>();
        double plain = Measure(size, [&](int reps) { op.plain(size, reps); });
        double native = Measure(size, [&](int reps) { op.native(size, reps); });
        double script = Measure(size, [&](int reps) {
          // Releases the handles made for this call when it returns, so they do not pile up over
          // the runs.
          HandleScope call_scope(isolate);
          Local<Value> argv[] = {Number::New(isolate, reps)};
          loop_fn->Call(context, Undefined(isolate), 1, argv).ToLocalChecked();
        });
        printf("%-14s %8s %10.2f %12.2f %13.2f\n", op.name, SizeLabel(size).c_str(), plain,
               native, script);
        fflush(stdout);
      }
      // Clears the globals before asking for a collection, since a name still holding a buffer or
      // a long string would keep it alive into the next, four times larger size.
      run("var t = undefined; src = dst = undefined;");
      isolate->LowMemoryNotification();
    }
    // Script calls are barred and the environment marked as stopping before any cleanup runs. The
    // deletion comes last, while the context is still entered and the isolate data still exists.
    env->set_can_call_into_script(false);
    env->set_stopping(true);
    env->RunCleanup();
    env->RunAtExitCallbacks();
    delete env;
  }
  isolate->Dispose();
  Engine::Shutdown();
  // uv_loop_close refuses with UV_EBUSY while a handle is still open, so a handle left behind by
  // the teardown turns into exit status 1.
  status = uv_loop_close(&loop) == 0 ? 0 : 1;
  return status;
}
