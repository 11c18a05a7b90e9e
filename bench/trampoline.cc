// What the layer's native-call trampoline adds to a call from script.
//
// One script loop makes 10 million calls into each of: a plain engine native
// (JS_DefineFunction), a function from Function::New, and a function from a
// FunctionTemplate; then the same as methods of a template instance, a plain
// native against a method with a receiver check. Every callee does the
// same work, returning its first argument. Reports ns per call and what the
// layer adds over the plain native.
//
// This benchmark alone sees the engine's headers (bench/CMakeLists.txt), to
// make the plain native it compares against.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "internal.h"

using namespace engine;

namespace {

constexpr int kCalls = 10 * 1000 * 1000;
constexpr int kRuns = 15;

bool PlainNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().set(args.get(0));
  return true;
}

void LayerCallback(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info[0]);
}

// A script loop making kCalls calls of `name(i)`.
Local<Function> MakeLoop(Isolate* isolate, Local<Context> context, const char* name) {
  std::string source = std::string("(function () { const f = ") + name +
                       "; let r; for (let i = 0; i < " + std::to_string(kCalls) +
                       "; i++) r = f(i); return r; })";
  Local<String> text = String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked();
  return Script::Compile(context, text)
      .ToLocalChecked()
      ->Run(context)
      .ToLocalChecked()
      .As<Function>();
}

// ns per call of one run of `loop`.
double Time(Isolate* isolate, Local<Context> context, Local<Function> loop) {
  HandleScope scope(isolate);
  auto start = std::chrono::steady_clock::now();
  Local<Value> last = loop->Call(context, Undefined(isolate), 0, nullptr).ToLocalChecked();
  auto end = std::chrono::steady_clock::now();
  if (last.As<Number>()->Value() != kCalls - 1) {
    fprintf(stderr, "a loop returned the wrong value\n");
    exit(1);
  }
  return std::chrono::duration<double, std::nano>(end - start).count() / kCalls;
}

}  // namespace

int main() {
  if (!Engine::Initialize()) return 1;
  Isolate* isolate = Isolate::New(Isolate::CreateParams());
  {
    Isolate::Scope isolate_scope(isolate);
    HandleScope scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    Local<Object> global = context->Global();

    JSContext* cx = internal::IsolateImpl::From(isolate)->cx;
    JS::RootedObject js_global(cx, internal::ContextGlobal(*context));
    if (!JS_DefineFunction(cx, js_global, "plain", PlainNative, 1, 0)) return 1;

    auto expose = [&](const char* name, Local<Value> value) {
      global->Set(context, String::NewFromUtf8(isolate, name).ToLocalChecked(), value).Check();
    };
    expose("layer", Function::New(context, LayerCallback).ToLocalChecked());
    Local<FunctionTemplate> templ = FunctionTemplate::New(isolate, LayerCallback);
    expose("templated", templ->GetFunction(context).ToLocalChecked());
    Local<FunctionTemplate> checked_class = FunctionTemplate::New(isolate);
    Local<FunctionTemplate> checked = FunctionTemplate::New(
        isolate, LayerCallback, Local<Value>(), Signature::New(isolate, checked_class));
    checked_class->PrototypeTemplate()->Set(isolate, "method", checked);
    expose("Checked", checked_class->GetFunction(context).ToLocalChecked());
    Local<String> setup =
        String::NewFromUtf8(isolate,
                            "Checked.prototype.plainMethod = plain;"
                            "const instance = new Checked();"
                            "var checkedMethod = (i) => instance.method(i);"
                            "var plainMethod = (i) => instance.plainMethod(i);")
            .ToLocalChecked();
    Script::Compile(context, setup).ToLocalChecked()->Run(context).ToLocalChecked();

    // Rounds over every variant in turn, so that a busy moment of the
    // machine falls on all of them alike. Reported: the best time of each,
    // and the median over rounds of each variant's difference from its
    // plain counterpart timed in the same round.
    struct Variant {
      const char* label;
      const char* function;
      int baseline;  // index of the plain native it is compared with, or -1
    };
    const Variant variants[] = {
        {"plain engine native", "plain", -1},
        {"Function::New", "layer", 0},
        {"FunctionTemplate", "templated", 0},
        {"method, plain engine native", "plainMethod", -1},
        {"method with a receiver check", "checkedMethod", 3},
    };
    constexpr int kVariants = sizeof(variants) / sizeof(variants[0]);
    Local<Function> loops[kVariants];
    std::vector<double> times[kVariants];
    for (int v = 0; v < kVariants; ++v) loops[v] = MakeLoop(isolate, context, variants[v].function);
    for (int run = 0; run < kRuns; ++run) {
      for (int v = 0; v < kVariants; ++v) times[v].push_back(Time(isolate, context, loops[v]));
    }
    printf("%d calls from script per run, %d runs\n", kCalls, kRuns);
    for (int v = 0; v < kVariants; ++v) {
      double best = *std::min_element(times[v].begin(), times[v].end());
      printf("  %-30s %6.2f ns/call", variants[v].label, best);
      int b = variants[v].baseline;
      if (b >= 0) {
        std::vector<double> added;
        for (int run = 0; run < kRuns; ++run) added.push_back(times[v][run] - times[b][run]);
        std::sort(added.begin(), added.end());
        double best_base = *std::min_element(times[b].begin(), times[b].end());
        printf("  added: %+.2f ns (best), %+.2f ns (median per run)", best - best_base,
               added[added.size() / 2]);
      }
      printf("\n");
    }
  }
  isolate->Dispose();
  Engine::Shutdown();
  return 0;
}
