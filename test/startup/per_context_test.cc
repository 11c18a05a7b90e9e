// Contexts as start-up prepares them: the per-context exports with the
// intrinsics, made once per context.
#include <gtest/gtest.h>

#include <string>

#include "startup/per_context.h"

namespace fesk {
namespace {

std::string RunText(engine::Local<engine::Context> context, const char* source) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::Local<engine::Value> result =
      engine::Script::Compile(context, engine::String::NewFromUtf8(isolate, source).ToLocalChecked())
          .ToLocalChecked()
          ->Run(context)
          .ToLocalChecked();
  engine::String::Utf8Value text(isolate, result);
  return std::string(*text, text.length());
}

// Runs `body` in a new context of a new isolate, with the context's
// per-context exports as the global `exports`.
template <typename Body>
void InNewContext(Body body) {
  engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
  {
    engine::Isolate::Scope isolate_scope(isolate);
    engine::HandleScope scope(isolate);
    engine::Local<engine::Context> context = CreateScriptContext(isolate).ToLocalChecked();
    engine::Context::Scope context_scope(context);
    engine::Local<engine::Object> exports = GetPerContextExports(context).ToLocalChecked();
    context->Global()
        ->Set(context, engine::String::NewFromUtf8(isolate, "exports").ToLocalChecked(), exports)
        .Check();
    body(context, exports);
  }
  isolate->Dispose();
}

TEST(PerContext, IntrinsicsAreFixedBeforeUserCodeRuns) {
  InNewContext([](engine::Local<engine::Context> context, engine::Local<engine::Object> exports) {
    EXPECT_TRUE(GetPerContextExports(context).ToLocalChecked()->StrictEquals(exports));
    EXPECT_EQ(RunText(context, R"JS(
      const { intrinsics } = exports;
      Array.prototype.push = () => 'changed';
      const list = [];
      intrinsics.ArrayPrototypePush(list, 1);
      const map = new intrinsics.GuardedMap([[1, 'one']]);
      Map.prototype.get = () => 'changed';
      [Object.isFrozen(intrinsics), Object.getPrototypeOf(intrinsics), list.length, map.get(1),
       typeof intrinsics.ObjectKeys].join()
    )JS"),
              "true,,1,one,function");
  });
}

// The intrinsics' names, one of each kind: a static, a static getter, a
// prototype method, a prototype getter, a symbol-keyed member of each, a
// well-known symbol, a member of an engine iterator and of TypedArray.
TEST(PerContext, IntrinsicsAreNamedByKind) {
  InNewContext([](engine::Local<engine::Context> context, engine::Local<engine::Object>) {
    EXPECT_EQ(RunText(context, R"JS(
      const { intrinsics } = exports;
      // [name, original, and for a method or getter taken uncurried: a maker
      // of the receiver and the arguments of a call both must answer alike]
      [
        ['ObjectKeys', Object.keys],
        ['ArrayPrototypePush', [].push, () => [1], [2, 3]],
        ['ArrayGetSymbolSpecies', Object.getOwnPropertyDescriptor(Array, Symbol.species).get,
         () => Array, []],
        ['MapPrototypeGetSize', Object.getOwnPropertyDescriptor(Map.prototype, 'size').get,
         () => new Map([[1, 2]]), []],
        ['ArrayPrototypeSymbolIterator', [][Symbol.iterator], () => [4], []],
        ['SymbolIterator', Symbol.iterator],
        ['SetIteratorPrototypeNext', new Set().values().next, () => new Set([7]).values(), []],
        ['TypedArrayPrototypeGetSymbolToStringTag',
         Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Int8Array.prototype),
                                         Symbol.toStringTag).get, () => new Int8Array(1), []],
      ].map(([name, original, receiver, args]) => {
        const value = intrinsics[name];
        if (receiver === undefined) return value === original;
        const expected = JSON.stringify(Reflect.apply(original, receiver(), args));
        return typeof value === 'function' && value !== original &&
          JSON.stringify(value(receiver(), ...args)) === expected;
      }).join()
    )JS"),
              "true,true,true,true,true,true,true,true");
  });
}

// A fresh context already ran every per-context script once; running them
// once more must neither fail nor touch the global, and gives the exports
// a new, complete intrinsics object.
TEST(PerContext, ScriptsCanRunAgainOnTheSameContext) {
  InNewContext([](engine::Local<engine::Context> context, engine::Local<engine::Object>) {
    RunText(context, R"JS(
      globalThis.before = {};
      before.intrinsics = exports.intrinsics;
      before.names = Object.getOwnPropertyNames(exports.intrinsics).sort().join();
      before.globals = Object.getOwnPropertyNames(globalThis).sort().join();
    )JS");
    ASSERT_TRUE(RunPerContextScripts(context).FromMaybe(false));
    EXPECT_EQ(RunText(context, R"JS(
      const now = exports.intrinsics;
      [now !== before.intrinsics, Object.isFrozen(now),
       Object.getOwnPropertyNames(now).sort().join() === before.names,
       Object.getOwnPropertyNames(globalThis).sort().join() === before.globals,
       now.ArrayPrototypeJoin([1, 2], '-')].join()
    )JS"),
              "true,true,true,true,1-2");
  });
}

}  // namespace
}  // namespace fesk
