// Interceptors: named and indexed handlers over a native store, and what
// scripts see through every operation (get, set, has, delete, keys, for-in,
// JSON, define, descriptors), with fall-through to the object itself.
#include <map>
#include <string>
#include <vector>

#include "engine/script_table.h"

using namespace engine;

namespace {

// The native side: named entries and an array of indexed ones. Names
// starting with "_" are left to the object; "hidden*" entries are not
// enumerable; "fixed" refuses deletion; "def*" definitions are taken by the
// definer; "desc*" names get their descriptor from the descriptor callback.
struct Store {
  // Iterating the map goes in key order, so NamedList reports a, b, descX, fixed, hiddenH whatever
  // the order of insertion. The key lists expected below depend on that.
  std::map<std::string, std::string> named;
  // The position is the index, so there are no holes: slots skipped by a write are filled with
  // empty strings and count as present.
  std::vector<std::string> indexed;
  // Counts each entry to NamedDefine, including the definitions it then leaves to the object.
  int definer_calls = 0;
  int getter_calls = 0;
};
// The handlers are plain functions without captures, so they reach the fixture's store through
// this pointer. They dereference it unchecked, so it has to be set before script touches an
// intercepted object.
Store* g_store = nullptr;

std::string NameText(Isolate* isolate, Local<Name> name) {
  return *String::Utf8Value(isolate, name);
}
// Used by the setter alone. The getter, query and deleter need no such test, because names kept
// out of the map here are not found there and fall through anyway.
bool Passes(const std::string& name) { return name.empty() || name[0] == '_'; }
Local<String> Text(Isolate* isolate, const std::string& s) {
  return String::NewFromUtf8(isolate, s.c_str()).ToLocalChecked();
}

// Leaving the return value unset is how a handler declines: the lookup then goes on to the object
// and its prototype, which is how o.inherited gives 'inh'.
void NamedGet(Local<Name> name, const PropertyCallbackInfo<Value>& info) {
  ++g_store->getter_calls;
  auto it = g_store->named.find(NameText(info.GetIsolate(), name));
  if (it != g_store->named.end()) info.GetReturnValue().Set(Text(info.GetIsolate(), it->second));
}
// The value is kept as text, so it reads back as a string whatever was assigned. Setting the
// return value marks the assignment as done; the early return for "_own" leaves the object to
// store it.
void NamedSet(Local<Name> name, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
  std::string key = NameText(info.GetIsolate(), name);
  if (Passes(key)) return;
  g_store->named[key] = *String::Utf8Value(info.GetIsolate(), value);
  info.GetReturnValue().Set(value);
}
// Any answer means the property exists, even None, which only says it has no special attributes;
// no answer means the store lacks it. Calling rfind with position 0 is a prefix test: "hiddenH"
// matches at 0 and gets DontEnum, "a" gets None.
void NamedQuery(Local<Name> name, const PropertyCallbackInfo<Integer>& info) {
  std::string key = NameText(info.GetIsolate(), name);
  if (g_store->named.count(key) == 0) return;
  info.GetReturnValue().Set(key.rfind("hidden", 0) == 0 ? int32_t{DontEnum} : int32_t{None});
}
// There are three outcomes: a name not in the store is left to the object, "fixed" answers false,
// and others are erased and answer true. The false makes a sloppy delete evaluate to false and a
// strict one throw a TypeError.
void NamedDelete(Local<Name> name, const PropertyCallbackInfo<Boolean>& info) {
  std::string key = NameText(info.GetIsolate(), name);
  if (g_store->named.count(key) == 0) return;
  if (key == "fixed") {
    info.GetReturnValue().Set(false);
    return;
  }
  g_store->named.erase(key);
  info.GetReturnValue().Set(true);
}
// An array of `values`, made by the script function `toArray`.
Local<Value> ArrayOf(Isolate* iso, std::vector<Local<Value>> values) {
  // The function is looked up in the current context's global at each call, so toArray must be
  // defined there before anything lists keys; SetUp does that. Its rest parameter turns the
  // arguments into the elements, in order.
  Local<Context> ctx = iso->GetCurrentContext();
  Local<Value> to_array = ctx->Global()->Get(ctx, Text(iso, "toArray")).ToLocalChecked();
  return to_array.As<Function>()
      ->Call(ctx, Undefined(iso), static_cast<int>(values.size()), values.data())
      .ToLocalChecked();
}

// Reports non-enumerable names as well. Reflect.ownKeys shows them, while Object.keys and for-in
// leave them out by their attributes.
void NamedList(const PropertyCallbackInfo<Array>& info) {
  std::vector<Local<Value>> names;
  for (const auto& entry : g_store->named) names.push_back(Text(info.GetIsolate(), entry.first));
  info.GetReturnValue().Set(ArrayOf(info.GetIsolate(), names));
}
// The count goes up before the name is looked at, so it shows that the definer was asked, not that
// it accepted. A descriptor without a value, such as an accessor, goes to the object. Only the
// value is stored: the attributes in the descriptor are dropped.
void NamedDefine(Local<Name> name, const PropertyDescriptor& desc,
                 const PropertyCallbackInfo<Value>& info) {
  ++g_store->definer_calls;
  std::string key = NameText(info.GetIsolate(), name);
  if (key.rfind("def", 0) != 0 || !desc.has_value()) return;
  g_store->named[key] = *String::Utf8Value(info.GetIsolate(), desc.value());
  info.GetReturnValue().Set(desc.value());
}
void NamedDescribe(Local<Name> name, const PropertyCallbackInfo<Value>& info) {
  std::string key = NameText(info.GetIsolate(), name);
  if (key.rfind("desc", 0) != 0) return;
  info.GetReturnValue().Set(info.GetIsolate()
                                ->GetCurrentContext()
                                ->Global()
                                ->Get(info.GetIsolate()->GetCurrentContext(),
                                      Text(info.GetIsolate(), "frozenDescriptor"))
                                .ToLocalChecked());
}

void IndexGet(uint32_t index, const PropertyCallbackInfo<Value>& info) {
  if (index < g_store->indexed.size()) {
    info.GetReturnValue().Set(Text(info.GetIsolate(), g_store->indexed[index]));
  }
}
void IndexSet(uint32_t index, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
  if (index >= 100) return;  // left to the object
  // Grows just enough to hold the index. Writing o[2] to a store of two makes three entries;
  // writing o[5] instead would make six, with 2 to 4 empty yet present to IndexQuery. The bound of
  // 100 above limits this growth.
  if (index >= g_store->indexed.size()) g_store->indexed.resize(index + 1);
  g_store->indexed[index] = *String::Utf8Value(info.GetIsolate(), value);
  info.GetReturnValue().Set(value);
}
void IndexQuery(uint32_t index, const PropertyCallbackInfo<Integer>& info) {
  if (index < g_store->indexed.size()) info.GetReturnValue().Set(int32_t{None});
}
// Only the last entry can be removed, which keeps the array dense. With three entries, deleting
// index 2 passes (2 + 1 == 3) and leaves two; deleting index 0 is left to the object.
void IndexDelete(uint32_t index, const PropertyCallbackInfo<Boolean>& info) {
  if (index + 1 != g_store->indexed.size()) return;
  g_store->indexed.pop_back();
  info.GetReturnValue().Set(true);
}
// Lists the store's indices only. The engine merges in the object's own, so o[100], which IndexSet
// declined, comes after 0, 1, 2.
void IndexList(const PropertyCallbackInfo<Array>& info) {
  std::vector<Local<Value>> indices;
  for (uint32_t i = 0; i < g_store->indexed.size(); ++i) {
    indices.push_back(Integer::NewFromUnsigned(info.GetIsolate(), i));
  }
  info.GetReturnValue().Set(ArrayOf(info.GetIsolate(), indices));
}

class InterceptorTest : public ScriptTableTest {
 protected:
  void SetUp() override {
    ScriptTableTest::SetUp();
    // The store belongs to the fixture, so each test starts with an empty one and zero counters.
    // TearDown clears the pointer before the store goes away.
    g_store = &store_;
    RunOk("function toArray(...values) { return values; }");
  }
  void TearDown() override {
    g_store = nullptr;
    ScriptTableTest::TearDown();
  }
  // A constructor whose instances route everything through the store; the
  // prototype has a method that checks its receiver and reads field 0.
  Local<FunctionTemplate> StoreClass() {
    Local<FunctionTemplate> t = FunctionTemplate::New(isolate());
    t->SetClassName(Str("Store"));
    Local<ObjectTemplate> inst = t->InstanceTemplate();
    // Reserves the slot that SetInternalField(0) and the field method use; it must be set before
    // instances are made.
    inst->SetInternalFieldCount(1);
    inst->SetHandler(NamedPropertyHandlerConfiguration(NamedGet, NamedSet, NamedQuery,
                                                       NamedDelete, NamedList, NamedDefine,
                                                       NamedDescribe));
    inst->SetHandler(IndexedPropertyHandlerConfiguration(IndexGet, IndexSet, IndexQuery,
                                                         IndexDelete, IndexList));
    t->PrototypeTemplate()->Set(
        isolate(), "field",
        FunctionTemplate::New(
            isolate(),
            [](const FunctionCallbackInfo<Value>& info) {
              // The signature ties the call to instances of this template, so field 0 exists on
              // the receiver. The method itself is reached because NamedGet finds no "field" in
              // the store and falls through to the prototype.
              info.GetReturnValue().Set(info.This()->GetInternalField(0));
            },
            Local<Value>(), Signature::New(isolate(), t)));
    return t;
  }

  Store store_;
};

TEST_F(InterceptorTest, NamedAndIndexedOperations) {
  // Each seed exercises one rule of the handlers: plain entries, a non-enumerable one, one that
  // refuses deletion and one with a descriptor of its own.
  store_.named = {{"a", "A"}, {"b", "B"}, {"hiddenH", "H"}, {"fixed", "F"}, {"descX", "D"}};
  store_.indexed = {"zero", "one"};
  Local<FunctionTemplate> t = StoreClass();
  // Collects while there is only a template, so its handlers and signature must survive before a
  // function is made from it. The second pair of collections, below, does the same with a live
  // instance and its internal field.
  MinorGC();
  FullGC();
  Expose("Store", t->GetFunction(context()).ToLocalChecked());
  Local<Object> obj = Run("var o = new Store(); o").ToLocalChecked().As<Object>();
  obj->SetInternalField(0, Str("native field"));
  // Declared with var so that it becomes a property of the global object, where NamedDescribe
  // looks it up; a let or const would not be found there.
  RunOk("var frozenDescriptor = { value: 'from descriptor', writable: false, enumerable: false,"
      "                         configurable: true };"
      "Store.prototype.inherited = 'inh';");
  MinorGC();
  FullGC();
  // The rows build on each other and must stay in this order: o[2], o[100] and _own, set early on,
  // appear in the key lists and the JSON, and the deletions come after those.
  ExpectAll({
      // get
      {"o.a + o.b + o[0] + o[1]", "ABzeroone"},
      {"String(o.missing) + String(o[7])", "undefinedundefined"},
      {"o.inherited + typeof o.toString", "inhfunction"},
      {"o.field()", "native field"},
      // set: intercepted, or left to the object
      {"o.a = 'A2'; o[2] = 'two'; o.a + o[2]", "A2two"},
      {"o._own = 1; o[100] = 'big'; o._own + o[100]", "1big"},
      {"o.hasOwnProperty('_own') && Object.getOwnPropertyNames(o).includes('_own')", "true"},
      // has
      {"['a' in o, 'hiddenH' in o, 'nope' in o, 0 in o, 5 in o, 'inherited' in o].join()",
       "true,true,false,true,false,true"},
      {"o.hasOwnProperty('a') + ',' + o.hasOwnProperty('inherited')", "true,false"},
      // keys, for-in and JSON: indices first, then the object's own keys, then
      // the store's; non-enumerable entries left out
      {"Object.keys(o).join()", "0,1,2,100,_own,a,b,fixed"},
      {"Reflect.ownKeys(o).join()", "0,1,2,100,_own,a,b,descX,fixed,hiddenH"},
      {"var seen = []; for (var k in o) seen.push(k); seen.join()",
       "0,1,2,100,_own,a,b,fixed,field,inherited"},
      {"JSON.stringify(o)",
       "{\"0\":\"zero\",\"1\":\"one\",\"2\":\"two\",\"100\":\"big\",\"_own\":1,\"a\":\"A2\","
       "\"b\":\"B\",\"fixed\":\"F\"}"},
      // descriptors: query and getter, or the descriptor callback
      {"JSON.stringify(Object.getOwnPropertyDescriptor(o, 'a'))",
       "{\"value\":\"A2\",\"writable\":true,\"enumerable\":true,\"configurable\":true}"},
      {"Object.getOwnPropertyDescriptor(o, 'hiddenH').enumerable", "false"},
      {"JSON.stringify(Object.getOwnPropertyDescriptor(o, 'descX'))",
       "{\"value\":\"from descriptor\",\"writable\":false,\"enumerable\":false,"
       "\"configurable\":true}"},
      {"Object.getOwnPropertyDescriptor(o, 'nope')", "undefined"},
      {"Object.getOwnPropertyDescriptor(o, 1).value", "one"},
      // delete
      {"delete o.b", "true"},
      {"'b' in o", "false"},
      {"delete o.fixed", "false"},
      {"'use strict'; delete o.fixed", "throws TypeError: property \"fixed\" is non-configurable "
                                       "and can't be deleted"},
      {"delete o[2]; o.length = 0; 2 in o", "false"},
      {"delete o._own; '_own' in o", "false"},
      // define: the definer takes "def*" names; others land on the object
      {"Object.defineProperty(o, 'defined', { value: 'dv' }); o.defined", "dv"},
      {"Object.getOwnPropertyNames(o).includes('defined')", "true"},
      {"Object.defineProperty(o, '_plain', { value: 'pv', enumerable: false }); o._plain",
       "pv"},
      {"Object.getOwnPropertyDescriptor(o, '_plain').enumerable", "false"},
  });
  // Checks the native side, since script could also read such values from the object itself.
  // Indexing the map would insert a missing name as an empty string, so the deleted "b" is checked
  // with count instead.
  EXPECT_EQ(store_.named["a"], "A2");
  EXPECT_EQ(store_.named["defined"], "dv");
  EXPECT_EQ(store_.named.count("b"), 0u);
  // Two seeds, plus o[2], minus its deletion. The o.length = 0 in that row truncates nothing: it
  // is stored as a named entry "length".
  EXPECT_EQ(store_.indexed.size(), 2u);
  EXPECT_EQ(Utf8(obj->GetInternalField(0)), "native field");
}

// A plain assignment that falls through never reaches the definer, and
// setters on the prototype see the proxy as `this`.
TEST_F(InterceptorTest, FallThroughAssignment) {
  Local<FunctionTemplate> t = StoreClass();
  Expose("Store", t->GetFunction(context()).ToLocalChecked());
  RunOk("var o = new Store();"
      "Object.defineProperty(Store.prototype, '_viaProto', {"
      "  set(v) { this._seen = (this === o) + ':' + v; } });");
  store_.definer_calls = 0;
  // The two assignments to _new cover creating a property and then updating it. For _viaProto the
  // setter runs with o as its receiver, and its own write to _seen falls through in turn.
  ExpectAll({
      {"o._new = 5; o._new", "5"},
      {"o._new = 6; o._new", "6"},
      {"o._viaProto = 'v'; o._seen", "true:v"},
      {"Object.prototype.hasOwnProperty.call(o, '_viaProto')", "false"},
  });
  EXPECT_EQ(store_.definer_calls, 0);
  // NamedDefine declines "_other", but being asked is enough to raise the count to 1. This shows
  // that the zero above was not due to a definer that is never called.
  RunOk("Object.defineProperty(o, '_other', { value: 1 })");
  EXPECT_EQ(store_.definer_calls, 1);
}

void Everything(Local<Name> name, const PropertyCallbackInfo<Value>& info) {
  ++g_store->getter_calls;
  info.GetReturnValue().Set(String::NewFromUtf8(info.GetIsolate(), "intercepted").ToLocalChecked());
}

TEST_F(InterceptorTest, OnlyStringsLetsSymbolsThrough) {
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  // The six nulls stand for the setter, query, deleter, enumerator, definer and descriptor
  // callbacks, followed by empty callback data and the flags.
  t->SetHandler(NamedPropertyHandlerConfiguration(
      Everything, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Local<Value>(),
      PropertyHandlerFlags::kOnlyInterceptStrings));
  Local<ObjectTemplate> all = ObjectTemplate::New(isolate());
  all->SetHandler(NamedPropertyHandlerConfiguration(Everything));
  Expose("o", t->NewInstance(context()).ToLocalChecked());
  Expose("all", all->NewInstance(context()).ToLocalChecked());
  MinorGC();
  FullGC();
  // Reset after the set-up so that only the reads in the table count.
  store_.getter_calls = 0;
  ExpectAll({
      {"o.anything", "intercepted"},
      {"const s = Symbol('s'); o[s] = 'sym'; o[s]", "sym"},
      {"String(o[Symbol.iterator])", "undefined"},
      {"Object.getOwnPropertySymbols(o).length", "1"},
      {"String(all[Symbol.toPrimitive])", "intercepted"},
      {"class C { #p = 1; static read(x) { return #p in x; } }; C.read(o)", "false"},
  });
  // One call comes from o.anything and one from the symbol read on `all`, whose handler has no
  // string-only flag. The symbol reads on o and the private name check must add none.
  EXPECT_EQ(store_.getter_calls, 2);
}

TEST_F(InterceptorTest, NonMaskingSeesOnlyMissingNames) {
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  // With this flag the handler is asked only after the object and its prototypes lack the name.
  // Otherwise o.own would give "intercepted" and typeof o.hasOwnProperty "string". There is no
  // query callback, so for `in` the getter's answer stands for existence.
  t->SetHandler(NamedPropertyHandlerConfiguration(
      Everything, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Local<Value>(),
      PropertyHandlerFlags::kNonMasking));
  Expose("o", t->NewInstance(context()).ToLocalChecked());
  ExpectAll({
      {"o.own = 1; o.own", "1"},
      {"o.missing", "intercepted"},
      {"typeof o.hasOwnProperty", "function"},
      {"'missing' in o", "true"},
  });
}

// Exceptions thrown by interceptors reach script; a TryCatch in the callback
// keeps them.
TEST_F(InterceptorTest, ThrowingInterceptors) {
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  t->SetHandler(NamedPropertyHandlerConfiguration(
      [](Local<Name> name, const PropertyCallbackInfo<Value>& info) {
        Isolate* iso = info.GetIsolate();
        if (*String::Utf8Value(iso, name) == std::string("boom")) {
          // The exception reaches script once the callback returns, so the callback must return at
          // once, without a value and without calling into script again.
          iso->ThrowException(Exception::RangeError(
              String::NewFromUtf8(iso, "no boom").ToLocalChecked()));
          return;
        }
        // Catches what thrower throws, so that nothing propagates to the reader of the property;
        // the exception becomes the property's value instead.
        TryCatch inner(iso);
        Local<Value> fn = iso->GetCurrentContext()
                              ->Global()
                              ->Get(iso->GetCurrentContext(),
                                    String::NewFromUtf8(iso, "thrower").ToLocalChecked())
                              .ToLocalChecked();
        EXPECT_TRUE(fn.As<Function>()->Call(iso->GetCurrentContext(), Undefined(iso), 0, nullptr)
                        .IsEmpty());
        EXPECT_TRUE(inner.HasCaught());
        info.GetReturnValue().Set(inner.Exception());
      }));
  Expose("o", t->NewInstance(context()).ToLocalChecked());
  // The getter looks thrower up when it runs, so defining it after the object is fine as long as
  // it precedes the read of o.other.
  RunOk("function thrower() { throw 'caught inside'; }");
  ExpectAll({
      {"try { o.boom } catch (e) { e instanceof RangeError && e.message }", "no boom"},
      {"o.other", "caught inside"},
  });
}

}  // namespace
