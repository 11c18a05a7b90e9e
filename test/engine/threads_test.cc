// Isolates on several threads at once: child runtimes of one main isolate
// run script, make templates, collect and pass messages while the main one
// does the same, and are disposed before it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace {

using namespace engine;

// The checked conversion leaves callers no empty handle to deal with, so it suits the short
// literals used here.
Local<String> Text(Isolate* iso, const char* text) {
  return String::NewFromUtf8(iso, text).ToLocalChecked();
}

// A compile failure and a throw while running both come back as an empty result, so callers test
// one thing. The origin names the script threads.js, and Exercise looks for that name in an
// error's stack.
MaybeLocal<Value> RunIn(Local<Context> context, const char* source) {
  Isolate* iso = context->GetIsolate();
  ScriptOrigin origin(iso, Text(iso, "threads.js"));
  Local<Script> script;
  if (!Script::Compile(context, Text(iso, source), &origin).ToLocal(&script)) return {};
  return script->Run(context);
}

// FromJust needs both conversions to succeed. The loop in Exercise passes just numbers, so no
// script can throw in between.
void Add(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info[0]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromJust() +
                            info[1]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromJust());
}

// Work that touches the engine layer's per-isolate and per-thread state:
// templates and their per-realm cache, handles across collections, private
// keys, weak handles, microtasks and thrown errors with stacks.
std::string Exercise(Isolate* iso, int round) {
  // Opened before the context is made, so the context and the other handles of this round are
  // released on return. A new context per round also means the template gives its function to a
  // new realm.
  HandleScope scope(iso);
  Local<Context> context = Context::New(iso);
  Context::Scope context_scope(context);
  Local<FunctionTemplate> tmpl = FunctionTemplate::New(iso, Add);
  context->Global()->Set(context, Text(iso, "add"), tmpl->GetFunction(context).ToLocalChecked())
      .Check();
  // Declared outside the TryCatch block because the value is read after the collection and the
  // checkpoint below.
  Local<Value> result;
  {
    TryCatch try_catch(iso);
    // The loop adds i = 0, 100, ..., 1900, which is 100 * (0 + ... + 19) = 19000. The caught
    // null.x error should name the script in its stack, so the result is 19000:true. The promise
    // reaction sets done separately, when microtasks run.
    if (!RunIn(context,
             "let a = []; for (let i = 0; i < 2000; i++) a.push({ i, s: 'x' + i });"
             "let sum = 0; for (let i = 0; i < a.length; i += 100) sum = add(sum, a[i].i);"
             "let done = 0; Promise.resolve().then(() => { done = 1; });"
             "let stack = ''; try { null.x; } catch (e) { stack = e.stack; }"
             "sum + ':' + stack.includes('threads.js')")
             .ToLocal(&result)) {
      // This text differs from the expected one, so a throw shows up in the caller's comparison,
      // on a child thread too.
      return "threw";
    }
  }
  // Round 0 collects the young objects and round 1 the whole heap. The result, the context and its
  // globals must survive both.
  iso->RequestGarbageCollectionForTesting(
      round % 2 == 0 ? Isolate::GarbageCollectionType::kMinor
                     : Isolate::GarbageCollectionType::kFull);
  iso->PerformMicrotaskCheckpoint();
  // A top-level let stays visible to later scripts of the same context, so a second script can
  // read it after the checkpoint.
  Local<Value> done = RunIn(context, "done").ToLocalChecked();
  String::Utf8Value text(iso, result);
  return std::string(*text) + (done->IsTrue() || done->NumberValue(context).FromJust() == 1
                                   ? ":done"
                                   : ":pending");
}

TEST(EngineThreads, ChildRuntimesRunBesideTheirParent) {
  Isolate* main = Isolate::New(Isolate::CreateParams());
  ASSERT_NE(main, nullptr);
  main->Enter();
  constexpr int kThreads = 3;
  constexpr int kRounds = 2;
  const std::string expected = "19000:true:done";
  // Child threads count their matches here and the main thread checks the sum after the join.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([main, &good, &expected] {
      Isolate::CreateParams params;
      params.parent = main;
      params.max_heap_size_bytes = 64 * 1024 * 1024;
      Isolate* iso = Isolate::New(params);
      // A child that could not be made adds nothing, so the final count falls short: two working
      // children give 4 instead of 6.
      if (iso == nullptr) return;
      iso->Enter();
      for (int round = 0; round < kRounds; ++round) {
        if (Exercise(iso, round) == expected) ++good;
      }
      iso->Exit();
      iso->Dispose();
    });
  }
  for (int round = 0; round < kRounds; ++round) EXPECT_EQ(Exercise(main, round), expected);
  // The join comes before the count is read and before the parent is disposed, since the children
  // name it as their parent and hold references to locals of this test.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
  main->Exit();
  main->Dispose();
}

// Refuses host objects in both directions. It has no state, so the parent's write and the child's
// read can share one instance.
class NoHostObjects : public CloneDelegate {
 public:
  Maybe<uint32_t> WriteHostObject(Isolate*, Local<Object>) override { return Nothing<uint32_t>(); }
  MaybeLocal<Object> ReadHostObject(Isolate*, uint32_t) override { return {}; }
  void ThrowDataCloneError(Isolate* iso, Local<String> message) override {
    iso->ThrowException(Exception::Error(message));
  }
};

// A record written by the parent is read by a child runtime on its own
// thread: a moved buffer arrives there, shared memory is the same memory
// (the child's store is seen by the parent) and a wasm module runs there.
TEST(EngineThreads, MessagesCrossToAChildRuntime) {
  Isolate* main = Isolate::New(Isolate::CreateParams());
  ASSERT_NE(main, nullptr);
  main->Enter();
  NoHostObjects delegate;
  std::unique_ptr<ClonedValue> record;
  {
    HandleScope scope(main);
    Local<Context> context = Context::New(main);
    Context::Scope context_scope(context);
    Local<Value> value =
        RunIn(context,
            "globalThis.shared = new Int32Array(new SharedArrayBuffer(8));"
            "globalThis.moved = new Uint8Array([1, 2, 3]).buffer;"
            "const wasm = new WebAssembly.Module(new Uint8Array([0,97,115,109,1,0,0,0,1,7,1,96,"
            "2,127,127,1,127,3,2,1,0,7,7,1,3,97,100,100,0,0,10,9,1,7,0,32,0,32,1,106,11]));"
            "({ shared, moved, wasm, when: new Date(5), list: new Map([[1, [2n]]]) })")
            .ToLocalChecked();
    Local<ArrayBuffer> moved =
        RunIn(context, "moved").ToLocalChecked().As<ArrayBuffer>();
    // Listing the buffer as transferred detaches it here, so its length drops from 3 to 0 once the
    // record is written.
    record = ClonedValue::Write(context, value, {moved}, &delegate);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(moved->ByteLength(), 0u);

    std::string seen;
    // Joined at once: the parent waits while the child runs, and the locals captured by reference
    // outlive the thread.
    std::thread([&] {
      Isolate::CreateParams params;
      params.parent = main;
      Isolate* iso = Isolate::New(params);
      // A failed assertion leaves just this lambda; seen then stays empty and the comparison after
      // the join fails as well.
      ASSERT_NE(iso, nullptr);
      iso->Enter();
      {
        HandleScope child_scope(iso);
        Local<Context> child = Context::New(iso);
        Context::Scope child_context_scope(child);
        Local<Value> got = record->Read(child, &delegate).ToLocalChecked();
        child->Global()->Set(child, Text(iso, "got"), got).Check();
        // Stores 42 in the shared memory, then joins the moved bytes (1,2,3), the wasm sum 2 + 3,
        // the date's time 5 and the map's 2n, which prints as 2.
        Local<Value> text =
            RunIn(child,
                "Atomics.store(got.shared, 1, 42);"
                "const m = new WebAssembly.Instance(got.wasm).exports;"
                "[...new Uint8Array(got.moved)].join() + ' ' + m.add(2, 3) + ' ' +"
                "got.when.getTime() + ' ' + got.list.get(1)[0]")
                .ToLocalChecked();
        String::Utf8Value utf8(iso, text);
        seen = *utf8;
      }
      iso->Exit();
      iso->Dispose();
    }).join();
    EXPECT_EQ(seen, "1,2,3 5 5 2");
    // Read after the child isolate is gone, so the shared memory must outlast the isolate that
    // stored into it.
    EXPECT_EQ(RunIn(context, "shared[1]").ToLocalChecked()->Int32Value(context).FromJust(), 42);
  }
  // The record is dropped while the main isolate still exists.
  record.reset();
  main->Exit();
  main->Dispose();
}

}  // namespace
