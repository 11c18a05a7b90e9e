// Native functions: what a callback receives and returns, construct calls,
// collections during a callback, exceptions and termination through the
// trampoline, what a function tells about itself, and the isolate's
// unshared bind.
#include <string>
#include <vector>

#include "engine/gc_testing.h"
#include "engine/script_table.h"

using namespace engine;

namespace {

class FunctionTest : public ScriptTableTest {};

// Object arguments the collection in Describe moved.
int g_moved_arguments = 0;

// Describes its call: data, argument count, receiver kind, new.target, and
// the arguments joined after a forced collection (they must have moved
// along with everything else: g_moved_arguments counts the objects that did).
void Describe(const FunctionCallbackInfo<Value>& info) {
  Isolate* iso = info.GetIsolate();
  Local<Context> ctx = iso->GetCurrentContext();
  std::vector<uintptr_t> before;
  for (int i = 0; i < info.Length(); ++i) before.push_back(gc_testing::AddressOf(info[i]));
  iso->RequestGarbageCollectionForTesting(Isolate::GarbageCollectionType::kFull);
  for (int i = 0; i < info.Length(); ++i) {
    if (info[i]->IsObject() && gc_testing::AddressOf(info[i]) != before[i]) ++g_moved_arguments;
  }
  std::string text = *String::Utf8Value(iso, info.Data());
  text += "|" + std::to_string(info.Length());
  text += info.IsConstructCall() ? "|new" : "|call";
  text += info.This()->IsObject() ? "|object" : "|other";
  for (int i = 0; i < info.Length(); ++i) {
    text += std::string("|") + *String::Utf8Value(iso, info[i]);
  }
  text += std::string("|") + *String::Utf8Value(iso, info[info.Length()]);  // past the end
  if (info.IsConstructCall()) {
    info.This()->Set(ctx, String::NewFromUtf8(iso, "text").ToLocalChecked(),
                     String::NewFromUtf8(iso, text.c_str()).ToLocalChecked()).Check();
    return;
  }
  info.GetReturnValue().Set(String::NewFromUtf8(iso, text.c_str()).ToLocalChecked());
}

TEST_F(FunctionTest, CallbackSeesArgumentsReceiverAndData) {
  Local<Function> f = Function::New(context(), Describe, Str("data"), 2).ToLocalChecked();
  MinorGC();
  FullGC();
  Expose("f", f);
  Expose("self", Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
                   info.GetReturnValue().Set(info.This());
                 }).ToLocalChecked());
  g_moved_arguments = 0;
  ExpectAll({
      {"self() === globalThis && self.call(null) === globalThis", "true"},
      {"var o = {}; self.call(o) === o && typeof self.call('s')", "object"},
      {"f.length", "2"},
      {"f({ toString() { return 'young' } }, 'b')", "data|2|call|object|young|b|undefined"},
      {"f.call(5)", "data|0|call|object|undefined"},
      {"'use strict'; f.call(undefined) ", "data|0|call|object|undefined"},
      {"new f('x').text", "data|1|new|object|x|undefined"},
      {"class Sub extends f {}; Object.getPrototypeOf(new Sub()) === Sub.prototype", "true"},
  });
  // The young object argument left the nursery in the callback's collection
  // (under a stress mode, in the one at the callback's entry already).
  if (gc_testing::GetGCStress() == gc_testing::GCStress::kOff) {
    EXPECT_GT(g_moved_arguments, 0);
  }
}

// What the trampoline hands a callback stays valid for the whole call: the
// receiver of a call without one, first asked for inside a handle scope of
// the callback's own that has closed since; the data of a function from
// Function::New and the arguments after a full (compacting) collection; and
// the same in a call nested inside another's callback.
void Reenter(const FunctionCallbackInfo<Value>& info) {
  Isolate* iso = info.GetIsolate();
  Local<Context> ctx = iso->GetCurrentContext();
  {
    HandleScope inner(iso);
    EXPECT_TRUE(info.This()->IsObject());
  }
  // These take the slots the inner scope gave back.
  Local<Value> filler[4];
  for (Local<Value>& f : filler) f = String::NewFromUtf8(iso, "filler").ToLocalChecked();
  iso->RequestGarbageCollectionForTesting(Isolate::GarbageCollectionType::kFull);
  std::string text = *String::Utf8Value(iso, info.Data());
  text += info.This() == ctx->Global() ? "|global" : "|other";
  text += info.Holder() == info.This() ? "|holder" : "|no holder";
  if (info[0]->IsFunction()) {
    Local<Value> inner;
    if (!info[0].As<Function>()->Call(ctx, Undefined(iso), 0, nullptr).ToLocal(&inner)) return;
    text += "(" + std::string(*String::Utf8Value(iso, inner)) + ")";
  }
  for (int i = 0; i < 2; ++i) {
    text += "|" + (info[i]->IsFunction() ? std::string("fn") : *String::Utf8Value(iso, info[i]));
  }
  info.GetReturnValue().Set(String::NewFromUtf8(iso, text.c_str()).ToLocalChecked());
}

TEST_F(FunctionTest, WhatTheCallbackGetsOutlivesScopesCollectionsAndNestedCalls) {
  Expose("plain", Function::New(context(), Reenter, Str("plain data")).ToLocalChecked());
  Expose("templated", FunctionTemplate::New(isolate(), Reenter, Str("template data"))
                          ->GetFunction(context())
                          .ToLocalChecked());
  ExpectAll({
      {"plain()", "plain data|global|holder|undefined|undefined"},
      {"templated('a', 'b')", "template data|global|holder|a|b"},
      {"plain.call({}, 'x')", "plain data|other|holder|x|undefined"},
      {"plain(() => templated(() => plain()), 1)",
       "plain data|global|holder(template data|global|holder(plain data|global|holder|"
       "undefined|undefined)|fn|undefined)|fn|1"},
      {"templated(() => { throw new Error('inner') })", "throws Error: inner"},
  });
}

TEST_F(FunctionTest, ReturnValues) {
  struct Case {
    FunctionCallback callback;
    const char* expected;
  };
  const Case cases[] = {
      {[](const FunctionCallbackInfo<Value>&) {}, "undefined"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().Set(true); }, "true"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().Set(int32_t{-3}); }, "-3"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().Set(uint32_t{4000000000u}); },
       "4000000000"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().Set(2.5); }, "2.5"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().SetNull(); }, "null"},
      {[](const FunctionCallbackInfo<Value>& i) { i.GetReturnValue().SetEmptyString(); }, ""},
      {[](const FunctionCallbackInfo<Value>& i) {
         i.GetReturnValue().Set(1);
         i.GetReturnValue().SetUndefined();
       },
       "undefined"},
      {[](const FunctionCallbackInfo<Value>& i) {
         // An unset return value reads as undefined.
         i.GetReturnValue().Set(i.GetReturnValue().Get()->IsUndefined());
       },
       "true"},
  };
  for (const Case& c : cases) {
    Local<Function> f = Function::New(context(), c.callback).ToLocalChecked();
    Local<Value> result = f->Call(context(), Undefined(isolate()), 0, nullptr).ToLocalChecked();
    EXPECT_EQ(Utf8(result), c.expected);
  }
}

TEST_F(FunctionTest, ConstructCallsAndConstructorBehavior) {
  Local<Function> returns_object =
      Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
        info.GetReturnValue().Set(info[0]);
      }).ToLocalChecked();
  Local<Function> no_new = Function::New(context(), Describe, Local<Value>(), 0,
                                         ConstructorBehavior::kThrow)
                               .ToLocalChecked();
  Expose("ret", returns_object);
  Expose("noNew", no_new);
  ExpectAll({
      {"var o = {}; new ret(o) === o", "true"},
      {"new ret(1) instanceof ret", "true"},
      {"typeof new ret(1)", "object"},
      {"new noNew()", "throws TypeError: noNew is not a constructor"},
  });
  Local<Value> arg = Str("made");
  Local<Object> made = returns_object->NewInstance(context(), 1, &arg).ToLocalChecked();
  EXPECT_TRUE(made->IsObject());
  TryCatch try_catch(isolate());
  EXPECT_TRUE(no_new->NewInstance(context()).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

// A call or construction from host code hands script every argument in
// order, below, at and past the dozen it keeps inline, while a full
// collection inside the called script moves them.
TEST_F(FunctionTest, HostCallsPassEveryArgument) {
  Expose("collect", Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
                      info.GetIsolate()->RequestGarbageCollectionForTesting(
                          Isolate::GarbageCollectionType::kFull);
                    }).ToLocalChecked());
  Local<Value> joined;
  ASSERT_TRUE(Run("(function (...args) { collect(); if (new.target) this.text = args.map((a) => "
                  "a.n).join(); else return args.map((a) => a.n).join(); })")
                  .ToLocal(&joined));
  Local<Function> join = joined.As<Function>();
  for (int count : {0, 1, 11, 12, 13, 40}) {
    std::vector<Local<Value>> args;
    std::string expected;
    for (int i = 0; i < count; ++i) {
      Local<Object> arg = Object::New(isolate());
      ASSERT_TRUE(arg->Set(context(), Str("n"), Integer::New(isolate(), i)).FromJust());
      args.push_back(arg);
      expected += (i == 0 ? "" : ",") + std::to_string(i);
    }
    Local<Value> called =
        join->Call(context(), Undefined(isolate()), count, args.data()).ToLocalChecked();
    EXPECT_EQ(*String::Utf8Value(isolate(), called), expected) << count << " arguments";
    Local<Object> made = join->NewInstance(context(), count, args.data()).ToLocalChecked();
    Local<Value> text = made->Get(context(), Str("text")).ToLocalChecked();
    EXPECT_EQ(*String::Utf8Value(isolate(), text), expected) << count << " arguments, new";
  }
}

// A thrown exception leaves the callback through the trampoline into the
// calling script; a TryCatch inside the callback keeps what it catches.
TEST_F(FunctionTest, ExceptionsCrossTheTrampoline) {
  Expose("throws", Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
                     info.GetIsolate()->ThrowException(info[0]);
                     info.GetReturnValue().Set(1);  // ignored: the call failed
                   }).ToLocalChecked());
  Expose("catches", Function::New(context(), [](const FunctionCallbackInfo<Value>& info) {
                      Isolate* iso = info.GetIsolate();
                      TryCatch inner(iso);
                      EXPECT_TRUE(info[0].As<Function>()
                                      ->Call(iso->GetCurrentContext(), Undefined(iso), 0, nullptr)
                                      .IsEmpty());
                      info.GetReturnValue().Set(inner.Exception());
                    }).ToLocalChecked());
  ExpectAll({
      {"try { throws('x'); 'no' } catch (e) { 'caught ' + e }", "caught x"},
      {"throws(new TypeError('t'))", "throws TypeError: t"},
      {"catches(() => { throw 'inner' })", "inner"},
      {"catches(() => throws('deeper'))", "deeper"},
  });
}

TEST_F(FunctionTest, WhatAFunctionTellsAboutItself) {
  Local<Function> named =
      Run("\n\nfunction named(a, b) { return a; }; named", "lib.js").ToLocalChecked().As<Function>();
  Local<Function> inferred = Run("var inferredName = () => 1; inferredName")
                                 .ToLocalChecked()
                                 .As<Function>();
  Local<Function> bound = Run("named.bind(null)").ToLocalChecked().As<Function>();
  Local<Function> native = Function::New(context(), Describe).ToLocalChecked();

  EXPECT_EQ(Utf8(named->GetName()), "named");
  EXPECT_EQ(Utf8(named->GetDebugName()), "named");
  EXPECT_EQ(Utf8(named->GetInferredName()), "");
  EXPECT_EQ(named->GetScriptLineNumber(), 2);
  EXPECT_EQ(Utf8(named->GetScriptResourceName()), "lib.js");
  EXPECT_EQ(Utf8(named->FunctionProtoToString(context()).ToLocalChecked()),
            "function named(a, b) { return a; }");
  EXPECT_TRUE(named->GetBoundFunction()->IsUndefined());

  EXPECT_EQ(Utf8(inferred->GetName()), "inferredName");
  EXPECT_EQ(Utf8(inferred->GetDebugName()), "inferredName");

  EXPECT_TRUE(bound->GetBoundFunction() == named);
  EXPECT_EQ(bound->GetScriptLineNumber(), Function::kLineOffsetNotFound);

  EXPECT_EQ(Utf8(native->GetName()), "");
  EXPECT_EQ(native->GetScriptLineNumber(), Function::kLineOffsetNotFound);
  EXPECT_TRUE(native->GetScriptResourceName()->IsUndefined());
  native->SetName(Str("renamed"));
  EXPECT_EQ(Utf8(native->GetName()), "renamed");
  Expose("native", native);
  ExpectAll({{"native.name", "renamed"}});
}

}  // namespace
