// Objects: property operations, private keys, identity hashes, key
// collection with filters, previews, and the built-in kinds (arrays, maps,
// sets, dates, regular expressions, proxies, boxed primitives, JSON).
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

// Exercises the native object API on values that short script snippets build. Obj runs a snippet
// and returns its object, a test calls native methods on it, and Json or Keys turns the outcome
// into one string, which pins values and their order together. Where no script may run, tests
// install throwing functions or traps and check that nothing was caught. Forced collections
// between a write and a read show that values, keys and hashes outlast moves of the objects that
// hold them.
class ObjectTest : public EngineTest {
 protected:
  // Shows only what JSON shows: non-enumerable and symbol properties are left out, so tests check
  // those separately. A value without a JSON form gives the text "undefined". The value must not
  // throw or contain itself, as ToLocalChecked would abort.
  std::string Json(Local<Value> value) {
    return Utf8(JSON::Stringify(context(), value).ToLocalChecked());
  }
  // Returns the value of the snippet's last statement, so setup may come before it, as in "const c
  // = {}; c.self = c; c". An object literal on its own needs parentheses, or it parses as a block.
  // The snippet must yield an object, because the result is cast to one.
  Local<Object> Obj(const char* source) { return Run(source).ToLocalChecked().As<Object>(); }
  // Keys as text; numbers are marked with '#'.
  std::string Keys(Local<Array> keys) {
    std::string out;
    for (uint32_t i = 0; i < keys->Length(); ++i) {
      Local<Value> key = keys->Get(context(), i).ToLocalChecked();
      if (!out.empty()) out += ",";
      // The mark tells index 0 kept as a number ("#0") from the same key converted to a string
      // ("0"). Symbols get '@' and their description, as in "@ownSym".
      if (key->IsNumber()) out += "#";
      out += key->IsSymbol() ? "@" + Utf8(key.As<Symbol>()->Description(isolate()))
                             : Utf8(key);
    }
    return out;
  }
};

TEST_F(ObjectTest, PropertyOperations) {
  Local<Object> obj = Object::New(isolate());
  EXPECT_TRUE(obj->Set(context(), Str("a"), Integer::New(isolate(), 1)).FromJust());
  EXPECT_TRUE(obj->Set(context(), 3, Str("three")).FromJust());
  EXPECT_TRUE(obj->CreateDataProperty(context(), Str("b"), Str("bee")).FromJust());
  EXPECT_TRUE(obj->CreateDataProperty(context(), 0, Str("zero")).FromJust());
  // DontDelete is not given, so the property stays configurable, which the descriptor below
  // confirms.
  EXPECT_TRUE(obj->DefineOwnProperty(context(), Str("c"), Str("sea"),
                                     static_cast<PropertyAttribute>(ReadOnly | DontEnum))
                  .FromJust());
  MinorGC();
  // Index keys come first in ascending order, so 0 precedes 3 although 3 was set earlier; string
  // keys follow in order of creation. c is missing because it is not enumerable.
  EXPECT_EQ(Json(obj), R"({"0":"zero","3":"three","a":1,"b":"bee"})");
  EXPECT_EQ(Utf8(obj->Get(context(), Str("c")).ToLocalChecked()), "sea");
  EXPECT_EQ(Utf8(obj->Get(context(), 3).ToLocalChecked()), "three");
  EXPECT_EQ(obj->GetPropertyAttributes(context(), Str("c")).FromJust(), ReadOnly | DontEnum);
  EXPECT_EQ(obj->GetPropertyAttributes(context(), Str("a")).FromJust(), None);
  // The attribute query follows the prototype chain: toString is inherited, and its DontEnum comes
  // from Object.prototype.
  EXPECT_EQ(obj->GetPropertyAttributes(context(), Str("toString")).FromJust(), DontEnum);
  EXPECT_EQ(Json(obj->GetOwnPropertyDescriptor(context(), Str("c")).ToLocalChecked()),
            R"({"value":"sea","writable":false,"enumerable":false,"configurable":true})");
  // An absent property gives undefined, not an empty handle; an empty handle would mean an
  // exception.
  EXPECT_TRUE(obj->GetOwnPropertyDescriptor(context(), Str("zz")).ToLocalChecked()
                  ->IsUndefined());

  EXPECT_TRUE(obj->Has(context(), Str("toString")).FromJust());
  EXPECT_FALSE(obj->HasOwnProperty(context(), Str("toString")).FromJust());
  EXPECT_TRUE(obj->HasOwnProperty(context(), 3).FromJust());
  EXPECT_TRUE(obj->Has(context(), 0).FromJust());
  EXPECT_TRUE(obj->Delete(context(), Str("a")).FromJust());
  EXPECT_TRUE(obj->Delete(context(), 3).FromJust());
  EXPECT_FALSE(obj->Has(context(), 3).FromJust());

  // Refusals are answers, not exceptions.
  TryCatch try_catch(isolate());
  Local<Object> frozen = Obj("Object.freeze({ x: 1 })");
  EXPECT_FALSE(frozen->CreateDataProperty(context(), Str("y"), Str("v")).FromJust());
  EXPECT_FALSE(frozen->Delete(context(), Str("x")).FromJust());
  EXPECT_FALSE(frozen->DefineOwnProperty(context(), Str("x"), Str("v")).FromJust());
  // Set behaves like a sloppy-mode assignment: it answers true although the frozen object ignores
  // the write. Only the next check shows that x is still 1, so a true from Set does not prove that
  // a value was stored.
  EXPECT_TRUE(frozen->Set(context(), Str("x"), Str("v")).FromJust());
  EXPECT_EQ(Json(frozen), R"({"x":1})");
  EXPECT_FALSE(try_catch.HasCaught());

  // Throwing accessors and proxies give Nothing with the exception caught.
  Local<Object> hostile = Obj(
      "new Proxy({}, { get() { throw 1; }, set() { throw 2; }, has() { throw 3; },"
      "  deleteProperty() { throw 4; }, defineProperty() { throw 5; } })");
  EXPECT_TRUE(hostile->Get(context(), Str("k")).IsEmpty());
  EXPECT_TRUE(hostile->Set(context(), Str("k"), Str("v")).IsNothing());
  EXPECT_TRUE(hostile->Has(context(), Str("k")).IsNothing());
  EXPECT_TRUE(hostile->Delete(context(), Str("k")).IsNothing());
  EXPECT_TRUE(hostile->CreateDataProperty(context(), Str("k"), Str("v")).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
  // One TryCatch sees all five throws and keeps the latest. CreateDataProperty goes through the
  // defineProperty trap, hence 5.
  EXPECT_EQ(Utf8(try_catch.Exception()), "5");
}

TEST_F(ObjectTest, DefinePropertyWithDescriptors) {
  Local<Object> obj = Object::New(isolate());
  Local<Function> getter = Run("(function () { return this.base * 2; })")
                               .ToLocalChecked()
                               .As<Function>();
  obj->Set(context(), Str("base"), Integer::New(isolate(), 21)).Check();
  {
    // A getter with undefined as setter makes a read-only accessor. Reading it runs the getter
    // with obj as this, so base 21 gives 42.
    PropertyDescriptor desc(getter, Undefined(isolate()));
    desc.set_enumerable(false);
    desc.set_configurable(true);
    EXPECT_TRUE(obj->DefineProperty(context(), Str("twice"), desc).FromJust());
  }
  Local<Value> twice = obj->Get(context(), Str("twice")).ToLocalChecked();
  EXPECT_EQ(twice.As<Number>()->Value(), 42);
  {
    // Only value and writable are given. For a new property the missing enumerable and
    // configurable count as false, so all three restricting attributes are expected below.
    PropertyDescriptor desc(Str("fixed"), false);
    EXPECT_TRUE(obj->DefineProperty(context(), Str("f"), desc).FromJust());
  }
  EXPECT_EQ(obj->GetPropertyAttributes(context(), Str("f")).FromJust(),
            ReadOnly | DontEnum | DontDelete);
  {
    // Changing a non-configurable property is refused.
    PropertyDescriptor desc(Str("other"));
    // Refusing a valid descriptor gives false; the invalid one further down throws and gives
    // Nothing.
    EXPECT_FALSE(obj->DefineProperty(context(), Str("f"), desc).FromJust());
  }
  TryCatch try_catch(isolate());
  // A getter has to be callable or undefined, so the number 1 makes this descriptor invalid. The
  // empty handle leaves the setter out.
  PropertyDescriptor bad(Integer::New(isolate(), 1), Local<Value>());
  EXPECT_TRUE(obj->DefineProperty(context(), Str("bad"), bad).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ObjectTest, NewWithPrototypeAndProperties) {
  Local<Object> proto = Obj("({ greet() { return 'hi ' + this.name; } })");
  // Names and values are parallel arrays, and the last argument of New is their common length. The
  // name "1" becomes an index property, which is why script finds it as made[1].
  Local<Name> names[] = {Str("name"), Str("1")};
  Local<Value> values[] = {Str("ann"), Str("one")};
  Local<Object> obj = Object::New(isolate(), proto, names, values, 2);
  ASSERT_TRUE(context()->Global()->Set(context(), Str("made"), obj).FromJust());
  EXPECT_EQ(Utf8(Run("made.greet() + ' ' + made[1]").ToLocalChecked()), "hi ann one");
  // With a count of 0 both arrays may be null. The null prototype is kept as given and not
  // replaced by Object.prototype.
  Local<Object> bare = Object::New(isolate(), Null(isolate()), nullptr, nullptr, 0);
  EXPECT_TRUE(bare->GetPrototype()->IsNull());
}

// ---- Private keys --------------------------------------------------------------

TEST_F(ObjectTest, PrivateKeysAreInvisibleAndWorkOnFrozenObjects) {
  Local<Private> key = Private::New(isolate(), Str("secret"));
  Local<Object> obj = Obj("globalThis.target = Object.freeze({ visible: 1 })");
  // Freezing forbids new ordinary properties, but a private key can still be added.
  EXPECT_TRUE(obj->SetPrivate(context(), key, Str("hidden")).FromJust());
  MinorGC();
  FullGC();
  EXPECT_EQ(Utf8(obj->GetPrivate(context(), key).ToLocalChecked()), "hidden");
  EXPECT_EQ(Utf8(key->Name()), "secret");
  // Four views of the same object, key listings and JSON, each of which has to show visible and
  // nothing of the private key.
  EXPECT_EQ(Json(Run("[Reflect.ownKeys(target), Object.getOwnPropertySymbols(target),"
                     " Object.getOwnPropertyNames(target), JSON.stringify(target)]")
                     .ToLocalChecked()),
            R"([["visible"],[],["visible"],"{\"visible\":1}"])");

  // A proxy's traps never hear of private keys, whether the key is set on the
  // proxy or on its target.
  Local<Object> proxy = Obj(
      "globalThis.trapped = [];"
      "new Proxy(target, new Proxy({}, { get(_, name) {"
      "  return (...args) => { trapped.push(name); return Reflect[name](...args); }; } }))");
  // The target already holds this key, yet the proxy answers false: private lookups are not
  // forwarded to the target. The value set next belongs to the proxy itself.
  EXPECT_FALSE(proxy->HasPrivate(context(), key).FromJust());
  EXPECT_TRUE(proxy->SetPrivate(context(), key, Str("on proxy")).FromJust());
  EXPECT_EQ(Utf8(proxy->GetPrivate(context(), key).ToLocalChecked()), "on proxy");
  EXPECT_TRUE(proxy->DeletePrivate(context(), key).FromJust());
  // The handler is a proxy too, and its get trap returns a logging function for whatever trap is
  // looked up, so an operation that did reach a trap would leave its name in trapped.
  EXPECT_EQ(Json(Run("trapped").ToLocalChecked()), "[]");

  // undefined is a value like any other; deleting makes the key absent.
  Local<Private> other = Private::New(isolate());
  EXPECT_TRUE(other->Name()->IsUndefined());
  EXPECT_FALSE(obj->HasPrivate(context(), other).FromJust());
  // HasPrivate tells a stored undefined from an absent key, which the value alone could not.
  EXPECT_TRUE(obj->SetPrivate(context(), other, Undefined(isolate())).FromJust());
  EXPECT_TRUE(obj->HasPrivate(context(), other).FromJust());
  EXPECT_TRUE(obj->GetPrivate(context(), other).ToLocalChecked()->IsUndefined());
  EXPECT_TRUE(obj->DeletePrivate(context(), other).FromJust());
  EXPECT_FALSE(obj->HasPrivate(context(), other).FromJust());
  // Deleting one private key leaves the others on the object alone.
  EXPECT_TRUE(obj->HasPrivate(context(), key).FromJust());
}

TEST_F(ObjectTest, ApiPrivateKeysAreSharedByName) {
  Local<Object> obj = Object::New(isolate());
  {
    // The scope drops the key's handle before the collections, so the later lookup by name has to
    // arrive at the same key without help from this test.
    HandleScope scope(isolate());
    Local<Private> key = Private::ForApi(isolate(), Str("shared.key"));
    obj->SetPrivate(context(), key, Integer::New(isolate(), 7)).Check();
  }
  MinorGC();
  FullGC();
  Local<Private> again = Private::ForApi(isolate(), Str("shared.key"));
  EXPECT_EQ(obj->GetPrivate(context(), again).ToLocalChecked().As<Number>()->Value(), 7);
  // Private::New makes a fresh key on each call, even for a name that ForApi already knows. Only
  // ForApi shares by name.
  EXPECT_FALSE(obj->HasPrivate(context(), Private::New(isolate(), Str("shared.key"))).FromJust());
  EXPECT_FALSE(obj->HasPrivate(context(), Private::ForApi(isolate(), Str("other"))).FromJust());
}

TEST_F(ObjectTest, IdentityHashSurvivesCompaction) {
  std::vector<Global<Object>> objects;
  std::vector<int> hashes;
  std::unordered_set<int> distinct;
  {
    // The scope releases the local handles, leaving the globals to keep the 500 objects alive
    // while they are moved.
    HandleScope scope(isolate());
    for (int i = 0; i < 500; ++i) {
      Local<Object> obj = Obj("({ filler: [1, 2, 3] })");
      hashes.push_back(obj->GetIdentityHash());
      EXPECT_NE(hashes.back(), 0);
      distinct.insert(hashes.back());
      objects.emplace_back(isolate(), obj);
    }
  }
  // No two of these 500 objects may share a hash, which guards against a hash drawn from a tiny
  // range.
  EXPECT_EQ(distinct.size(), objects.size());
  // Makes 100,000 short-lived objects and lets go of them, so that the collections have dead space
  // to reclaim around the objects under test.
  RunOk("globalThis.garbage = []; for (let i = 0; i < 1e5; i++) garbage.push({ i }); garbage = 0;");
  MinorGC();
  FullGC();
  for (size_t i = 0; i < objects.size(); ++i) {
    // The hash must be the one read before the collections, so it cannot simply follow from the
    // object's address.
    EXPECT_EQ(objects[i].Get(isolate())->GetIdentityHash(), hashes[i]) << i;
  }
  // Proxies get one too, without their traps running.
  Local<Object> proxy = Obj("new Proxy({}, { get() { throw 1; }, has() { throw 1; } })");
  EXPECT_EQ(proxy->GetIdentityHash(), proxy->GetIdentityHash());
}

// ---- Keys ---------------------------------------------------------------------

TEST_F(ObjectTest, PropertyNamesWithFilters) {
  // The own shadowed is non-enumerable and hides the enumerable one on proto. With prototypes
  // included and ONLY_ENUMERABLE set, neither is listed: an own key shadows even when the filter
  // drops it.
  Local<Object> obj = Obj(R"(
    const proto = { inherited: 1, shadowed: 1, 7: 'p', [Symbol('protoSym')]: 1 };
    const o = Object.create(proto);
    o[2] = 'a'; o.own = 1; o[0] = 'b';
    Object.defineProperty(o, 'hidden', { value: 1, enumerable: false, writable: true, configurable: true });
    Object.defineProperty(o, 'ro', { value: 1, enumerable: true, writable: false, configurable: true });
    Object.defineProperty(o, 'shadowed', { value: 1, enumerable: false });
    Object.defineProperty(o, 'getter', { get() {}, enumerable: true, configurable: true });
    o[Symbol('ownSym')] = 1;
    o)");
  // In each expected list an object's index keys come first in ascending order, then strings in
  // order of creation, then symbols, and the prototype's keys follow as a group of their own. That
  // is why "#7" stands after "getter" and not beside "#2".
  struct {
    KeyCollectionMode mode;
    // A combination of PropertyFilter flags. ONLY_WRITABLE leaves own and hidden: ro and shadowed
    // are read-only, and an accessor such as getter has no writable flag. SKIP_STRINGS drops the
    // index keys too, even with kIncludeIndices.
    int filter;
    // Works apart from the filter: kSkipIndices removes 0, 2 and 7 whatever their attributes are.
    IndexFilter index;
    // Decides only how index keys are returned. The kNoNumbers row skips indices, so it has no
    // number left to convert.
    KeyConversionMode conversion;
    const char* keys;
  } cases[] = {
      {KeyCollectionMode::kOwnOnly, ALL_PROPERTIES, IndexFilter::kIncludeIndices,
       KeyConversionMode::kKeepNumbers, "#0,#2,own,hidden,ro,shadowed,getter,@ownSym"},
      {KeyCollectionMode::kOwnOnly, ONLY_ENUMERABLE | SKIP_SYMBOLS,
       IndexFilter::kIncludeIndices, KeyConversionMode::kConvertToString,
       "0,2,own,ro,getter"},
      {KeyCollectionMode::kOwnOnly, ONLY_WRITABLE | SKIP_SYMBOLS,
       IndexFilter::kSkipIndices, KeyConversionMode::kKeepNumbers, "own,hidden"},
      {KeyCollectionMode::kOwnOnly, ONLY_CONFIGURABLE | SKIP_STRINGS,
       IndexFilter::kIncludeIndices, KeyConversionMode::kKeepNumbers, "@ownSym"},
      {KeyCollectionMode::kIncludePrototypes, ONLY_ENUMERABLE | SKIP_SYMBOLS,
       IndexFilter::kIncludeIndices, KeyConversionMode::kKeepNumbers,
       "#0,#2,own,ro,getter,#7,inherited"},
      {KeyCollectionMode::kIncludePrototypes, ONLY_ENUMERABLE,
       IndexFilter::kSkipIndices, KeyConversionMode::kNoNumbers,
       "own,ro,getter,@ownSym,inherited,@protoSym"},
  };
  for (auto& c : cases) {
    Local<Array> keys = obj->GetPropertyNames(context(), c.mode,
                                              static_cast<PropertyFilter>(c.filter), c.index,
                                              c.conversion)
                            .ToLocalChecked();
    EXPECT_EQ(Keys(keys), c.keys) << c.keys;
  }
  // With no options the call includes prototypes, keeps enumerable string keys and returns indices
  // as numbers, like the fifth row. The own-names call below differs only in leaving the
  // prototypes out.
  EXPECT_EQ(Keys(obj->GetPropertyNames(context()).ToLocalChecked()),
            "#0,#2,own,ro,getter,#7,inherited");
  EXPECT_EQ(Keys(obj->GetOwnPropertyNames(context()).ToLocalChecked()), "#0,#2,own,ro,getter");

  TryCatch try_catch(isolate());
  // A throwing ownKeys trap gives an empty handle, not an empty array.
  EXPECT_TRUE(Obj("new Proxy({}, { ownKeys() { throw 1; } })")
                  ->GetOwnPropertyNames(context())
                  .IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

// ---- Object-level operations ---------------------------------------------------

TEST_F(ObjectTest, PrototypesNamesAndIntegrity) {
  Local<Object> a = Object::New(isolate());
  Local<Object> b = Object::New(isolate());
  EXPECT_TRUE(a->SetPrototype(context(), b).FromJust());
  EXPECT_TRUE(a->GetPrototype()->StrictEquals(b));
  TryCatch try_catch(isolate());
  EXPECT_TRUE(b->SetPrototype(context(), a).IsNothing());  // a cycle
  EXPECT_TRUE(try_catch.HasCaught());
  // Clears the cycle's exception, so that the check after the name table covers just the calls in
  // between.
  try_catch.Reset();
  // A value that is neither object nor null is refused with false and no exception, unlike the
  // cycle above.
  EXPECT_FALSE(a->SetPrototype(context(), Integer::New(isolate(), 1)).FromJust());
  // GetPrototype has no way to report failure: a throwing trap reads as null, and its exception
  // does not stay behind.
  EXPECT_TRUE(Obj("new Proxy({}, { getPrototypeOf() { throw 1; } })")->GetPrototype()->IsNull());

  // The Derived row uses the comma operator, so new applies to the second class. Without a usable
  // constructor the name falls back to "Object": for a null prototype, for a constructor that is a
  // string, and for a getter that throws, whose exception is swallowed.
  struct {
    const char* source;
    const char* name;
  } names[] = {{"({})", "Object"},
               {"new (class Widget {})", "Widget"},
               {"new (class Base {}, class Derived extends Object {})", "Derived"},
               {"Object.create(null)", "Object"},
               {"[]", "Array"},
               {"new Map", "Map"},
               {"(function f() {})", "Function"},
               {"Object.create({ constructor: 'not a function' })", "Object"},
               {"Object.create(Object.defineProperty({}, 'constructor', { get() { throw 1; } }))",
                "Object"}};
  for (auto& n : names) {
    EXPECT_EQ(Utf8(Obj(n.source)->GetConstructorName()), n.name) << n.source;
  }
  EXPECT_FALSE(try_catch.HasCaught());

  Local<Object> sealed = Obj("({ x: 1 })");
  EXPECT_TRUE(sealed->SetIntegrityLevel(context(), IntegrityLevel::kSealed).FromJust());
  Local<Object> frozen = Obj("({ x: 1, get y() { return 2; } })");
  EXPECT_TRUE(frozen->SetIntegrityLevel(context(), IntegrityLevel::kFrozen).FromJust());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("sealed"), sealed).FromJust());
  ASSERT_TRUE(context()->Global()->Set(context(), Str("frozen"), frozen).FromJust());
  // Sealing leaves x writable, so the sealed object is not frozen. Freezing an accessor only fixes
  // its definition: y still runs its getter and gives 2.
  EXPECT_EQ(Json(Run("[Object.isSealed(sealed), Object.isFrozen(sealed),"
                     " Object.isFrozen(frozen), frozen.y]")
                     .ToLocalChecked()),
            "[true,false,true,2]");
  // When the trap returns false, preventExtensions fails with an exception, so the answer is
  // Nothing and not false.
  EXPECT_TRUE(Obj("new Proxy({}, { preventExtensions() { return false; } })")
                  ->SetIntegrityLevel(context(), IntegrityLevel::kFrozen)
                  .IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ObjectTest, ObjectProtoToStringIgnoresReplacedMethods) {
  // From here on a call that went through the script-visible method would answer "replaced" in
  // every row.
  RunOk("Object.prototype.toString = () => 'replaced';");
  struct {
    const char* source;
    const char* text;
  } cases[] = {{"({})", "[object Object]"},
               {"[]", "[object Array]"},
               {"new Proxy([], {})", "[object Array]"},
               {"(function () { return arguments; })()", "[object Arguments]"},
               {"() => 1", "[object Function]"},
               {"new Error", "[object Error]"},
               {"new Date(0)", "[object Date]"},
               {"/x/", "[object RegExp]"},
               {"new Number(1)", "[object Number]"},
               {"new Map", "[object Map]"},
               {"({ [Symbol.toStringTag]: 'Custom' })", "[object Custom]"}};
  // The built-in kind decides for arrays, functions, errors and the like, and a proxy of an array
  // counts as an array. Map and the custom object get their text from Symbol.toStringTag.
  for (auto& c : cases) {
    EXPECT_EQ(Utf8(Obj(c.source)->ObjectProtoToString(context()).ToLocalChecked()), c.text)
        << c.source;
  }
  TryCatch try_catch(isolate());
  // Only the method lookup is bypassed. The tag is still read as a property, so a getter there
  // runs and its exception reaches the caller.
  EXPECT_TRUE(Obj("({ get [Symbol.toStringTag]() { throw 1; } })")
                  ->ObjectProtoToString(context())
                  .IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ObjectTest, CreationContextCallsAndClone) {
  Local<Context> other = Context::New(isolate());
  // Declared outside the block because the object is used after the other context has been left.
  Local<Object> foreign;
  {
    Context::Scope scope(other);
    foreign = Object::New(isolate());
  }
  // The creation context is the one entered when the object was made, not the one entered now.
  EXPECT_TRUE(foreign->GetCreationContextChecked() == other);
  EXPECT_TRUE(Object::New(isolate())->GetCreationContextChecked() == context());

  Local<Object> add = Obj("(function (a, b) { return this.base + a + b; })");
  EXPECT_TRUE(add->IsCallable());
  EXPECT_TRUE(add->IsConstructor());
  EXPECT_FALSE(Obj("() => 1")->IsConstructor());
  EXPECT_FALSE(Object::New(isolate())->IsCallable());
  Local<Value> args[] = {Integer::New(isolate(), 2), Integer::New(isolate(), 3)};
  Local<Object> recv = Obj("({ base: 10 })");
  // The receiver supplies base: 10 + 2 + 3 = 15.
  EXPECT_EQ(add->CallAsFunction(context(), recv, 2, args).ToLocalChecked().As<Number>()->Value(),
            15);
  Local<Object> point = Obj("(class Point { constructor(x) { this.x = x; } })");
  // A count of 1 passes just the first of the two arguments, so x is 2.
  Local<Value> made = point->CallAsConstructor(context(), 1, args).ToLocalChecked();
  EXPECT_EQ(Json(made), R"({"x":2})");
  TryCatch try_catch(isolate());
  // Calling an object that is not callable, and constructing with an arrow function, both end in
  // an exception and an empty handle.
  EXPECT_TRUE(Object::New(isolate())->CallAsFunction(context(), recv, 0, nullptr).IsEmpty());
  EXPECT_TRUE(Obj("() => 1")->CallAsConstructor(context(), 0, nullptr).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());

  // hidden is defined with a value alone, so it is read-only, non-enumerable and non-deletable.
  // That lets the test see whether Clone keeps attributes and not just values.
  Local<Object> original = Obj(
      "const p = { kind: 'p' };"
      "Object.defineProperty(Object.create(p, { a: { value: 1, enumerable: true } }),"
      "  'hidden', { value: 2 })");
  Local<Object> copy = original->Clone();
  ASSERT_FALSE(copy.IsEmpty());
  EXPECT_FALSE(copy->StrictEquals(original));
  // The copy is shallow with respect to the prototype: both objects share the same one.
  EXPECT_TRUE(copy->GetPrototype()->StrictEquals(original->GetPrototype()));
  EXPECT_EQ(copy->GetPropertyAttributes(context(), Str("hidden")).FromJust(),
            ReadOnly | DontEnum | DontDelete);
  EXPECT_EQ(Json(copy), R"({"a":1})");
  // Cloning an array must give a real array, with its length behaviour, and not a plain object
  // with index keys.
  Local<Object> array_copy = Obj("[1, 2, 3]")->Clone();
  EXPECT_TRUE(array_copy->IsArray());
  EXPECT_EQ(Json(array_copy), "[1,2,3]");
}

TEST_F(ObjectTest, RealPropertiesSkipScriptProxies) {
  Local<Object> obj = Obj("Object.create({ inherited: 'i', get computed() { return this.own + '!'; } },"
                          "  { own: { value: 'o', enumerable: true } })");
  EXPECT_TRUE(obj->HasRealNamedProperty(context(), Str("own")).FromJust());
  // The Has form looks at own properties only, while the Get form walks the prototype chain, so
  // inherited is absent for the one and readable for the other.
  EXPECT_FALSE(obj->HasRealNamedProperty(context(), Str("inherited")).FromJust());
  EXPECT_EQ(Utf8(obj->GetRealNamedProperty(context(), Str("inherited")).ToLocalChecked()), "i");
  // The inherited getter runs with obj as this, so it finds the own value 'o' and gives "o!".
  EXPECT_EQ(Utf8(obj->GetRealNamedProperty(context(), Str("computed")).ToLocalChecked()), "o!");
  // Absence is an empty handle here, where an ordinary Get would give undefined.
  EXPECT_TRUE(obj->GetRealNamedProperty(context(), Str("absent")).IsEmpty());
  EXPECT_TRUE(Obj("[5]")->HasRealIndexedProperty(context(), 0).FromJust());
  EXPECT_FALSE(Obj("[5]")->HasRealIndexedProperty(context(), 1).FromJust());

  TryCatch try_catch(isolate());
  Local<Object> proxy = Obj("new Proxy({ own: 1 }, { getOwnPropertyDescriptor() { throw 1; } })");
  // The proxy counts as having no real properties, although its target has own. The trap would
  // throw if it were asked, and the last check shows that nothing was caught.
  EXPECT_FALSE(proxy->HasRealNamedProperty(context(), Str("own")).FromJust());
  EXPECT_TRUE(proxy->GetRealNamedProperty(context(), Str("own")).IsEmpty());
  EXPECT_FALSE(try_catch.HasCaught());
}

// ---- Previews -----------------------------------------------------------------

TEST_F(ObjectTest, PreviewEntriesRunsNoScript) {
  // The two iterators are taken before the loop, because entries and values are replaced in it.
  // Map.set and Set.add are left alone so that the snippets can still fill their collections. k is
  // global, which keeps it alive as a key of the weak ones.
  RunOk("globalThis.k = {};"
      "globalThis.mapIt = new Map([[1, 2]]).entries();"
      "globalThis.setIt = new Set([1]).values();"
      "for (const C of [Map, Set, WeakMap, WeakSet]) {"
      "  for (const m of ['forEach', 'entries', 'keys', 'values', 'get', 'has'])"
      "    C.prototype[m] = () => { throw new Error('script ran'); };"
      "  C.prototype[Symbol.iterator] = C.prototype.entries;"
      "}");
  struct {
    const char* source;
    // True when the preview is a flat list of alternating keys and values, as in ["a",1,{},[2]];
    // false when each item stands for itself.
    bool key_value;
    const char* json;
  } cases[] = {
      {"const m = new Map(); Map.prototype.set.call(m, 'a', 1);"
       "Map.prototype.set.call(m, k, [2]); m", true, R"(["a",1,{},[2]])"},
      {"const s = new Set(); Set.prototype.add.call(s, 'x'); Set.prototype.add.call(s, 3); s",
       false, R"(["x",3])"},
      {"const w = new WeakMap(); WeakMap.prototype.set.call(w, k, 'v'); w", true,
       R"([{},"v"])"},
      {"const ws = new WeakSet(); WeakSet.prototype.add.call(ws, k); ws", false, "[{}]"},
      {"mapIt", false, "[]"},
      {"setIt", false, "[]"},
  };
  TryCatch try_catch(isolate());
  for (auto& c : cases) {
    Local<Value> v;
    ASSERT_TRUE(Run(c.source).ToLocal(&v)) << c.source;
    // Starts as the opposite of the expected answer, so the check fails if PreviewEntries leaves
    // the flag untouched.
    bool key_value = !c.key_value;
    Local<Array> entries = v.As<Object>()->PreviewEntries(&key_value).ToLocalChecked();
    EXPECT_EQ(key_value, c.key_value) << c.source;
    EXPECT_EQ(Json(entries), c.json) << c.source;
  }
  EXPECT_FALSE(try_catch.HasCaught());
  bool key_value;
  // An object with no entries to preview gives an empty handle without an exception. An empty
  // array, by contrast, is a successful answer.
  EXPECT_TRUE(Object::New(isolate())->PreviewEntries(&key_value).IsEmpty());
  EXPECT_FALSE(try_catch.HasCaught());
}

// ---- Built-in kinds -------------------------------------------------------------

TEST_F(ObjectTest, ArraysMapsAndSets) {
  Local<Value> elements[] = {Str("a"), Integer::New(isolate(), 1)};
  Local<Array> array = Array::New(isolate(), elements, 2);
  EXPECT_EQ(array->Length(), 2u);
  EXPECT_EQ(Array::New(isolate(), 5)->Length(), 5u);
  // A negative length counts as 0.
  EXPECT_EQ(Array::New(isolate(), -1)->Length(), 0u);
  EXPECT_EQ(Json(array), R"(["a",1])");

  Local<Map> map = Map::New(isolate());
  ASSERT_FALSE(map->Set(context(), Str("k"), Str("v")).IsEmpty());
  // Map keys treat -0 and +0 as the same, so the lookup with the integer 0 below finds this entry.
  ASSERT_FALSE(map->Set(context(), Number::New(isolate(), -0.0), Str("zero")).IsEmpty());
  MinorGC();
  EXPECT_EQ(map->Size(), 2u);
  EXPECT_EQ(Utf8(map->Get(context(), Integer::New(isolate(), 0)).ToLocalChecked()), "zero");
  EXPECT_TRUE(map->Get(context(), Str("none")).ToLocalChecked()->IsUndefined());
  EXPECT_TRUE(map->Has(context(), Str("k")).FromJust());
  // Keys and values alternate in insertion order, so two entries make four elements.
  EXPECT_EQ(Json(map->AsArray()), R"(["k","v",0,"zero"])");
  EXPECT_TRUE(map->Delete(context(), Str("k")).FromJust());
  // Delete reports whether the key was there; the second call finds nothing and answers false
  // without an exception.
  EXPECT_FALSE(map->Delete(context(), Str("k")).FromJust());
  map->Clear();
  EXPECT_EQ(map->Size(), 0u);

  Local<Set> set = Set::New(isolate());
  ASSERT_FALSE(set->Add(context(), Str("x")).IsEmpty());
  // Adding a value again succeeds but does not grow the set, which is why the size is 2 after
  // three calls.
  ASSERT_FALSE(set->Add(context(), Str("x")).IsEmpty());
  ASSERT_FALSE(set->Add(context(), Str("y")).IsEmpty());
  EXPECT_EQ(set->Size(), 2u);
  EXPECT_TRUE(set->Has(context(), Str("y")).FromJust());
  EXPECT_TRUE(set->Delete(context(), Str("y")).FromJust());
  EXPECT_EQ(Json(set->AsArray()), R"(["x"])");
  set->Clear();
  EXPECT_EQ(set->Size(), 0u);
}

// An array of strings from UTF-8 texts made in one call: each text decoded
// as String::NewFromUtf8 decodes it, in order, and the strings made before a
// collection (which moves the young ones) still right after it.
TEST_F(ObjectTest, ArrayOfStringsFromUtf8Texts) {
  // All that the callback can reach. It gets one untyped pointer, so the isolate needed to force
  // collections travels with the texts.
  struct Texts {
    std::vector<std::string> texts;
    Isolate* isolate;
  };
  // Has no captures, so it converts to a plain function pointer. Whatever it needs has to come
  // through data.
  const Array::Utf8TextAt text_at = [](const void* data, size_t index) {
    const auto* texts = static_cast<const Texts*>(data);
    // Collects while the array is half built: a minor collection with strings 0 to 2 already asked
    // for, a full one with 0 to 4. Strings the engine failed to track would come out wrong in the
    // comparison below.
    if (index == 3 || index == 5) {
      texts->isolate->RequestGarbageCollectionForTesting(
          index == 3 ? Isolate::GarbageCollectionType::kMinor
                     : Isolate::GarbageCollectionType::kFull);
    }
    const std::string& text = texts->texts[index];
    // Returns a view, not a copy. The bytes belong to texts, which outlives the NewFromUtf8 call
    // and is not changed during it.
    return Array::Utf8Text{text.data(), text.size()};
  };
  // Covers an empty text, plain ASCII, characters of two, three and four bytes, an invalid byte,
  // and a text of 300 characters.
  Texts texts{{"a", "", "plain ascii name", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
               "bad \xff byte", std::string(300, 'x')},
              isolate()};
  Local<Array> array =
      Array::NewFromUtf8(isolate(), texts.texts.size(), text_at, &texts).ToLocalChecked();
  ASSERT_EQ(array->Length(), texts.texts.size());
  for (size_t i = 0; i < texts.texts.size(); ++i) {
    Local<Value> element = array->Get(context(), static_cast<uint32_t>(i)).ToLocalChecked();
    const std::string& text = texts.texts[i];
    // The one-by-one call serves as the reference, so the treatment of the invalid byte is not
    // spelled out but must be the same in both. The explicit size avoids relying on a terminator.
    Local<String> expected =
        String::NewFromUtf8(isolate(), text.data(), NewStringType::kNormal,
                            static_cast<int>(text.size()))
            .ToLocalChecked();
    ASSERT_TRUE(element->IsString()) << i;
    EXPECT_TRUE(element->StrictEquals(expected)) << i;
  }
  // A count of 0 gives an empty array, not an empty handle.
  EXPECT_EQ(Array::NewFromUtf8(isolate(), 0, text_at, &texts).ToLocalChecked()->Length(), 0u);
}

// The stored-elements read gives what Get gives, or declines: every case
// where a stored slot is not the property's value (holes, accessors, a
// proxy, a prefix past the stored part) must decline, never guess.
TEST_F(ObjectTest, StoredElementsReadOnlyWhatTheArrayHolds) {
  // Some rows look readable but are not. After a.length = 1 a read of 2 must decline even if old
  // storage remains. The row with Array.prototype[0] has a hole at 0, for which Get would find
  // 'inherited' though no such value is stored. The shifted array checks that reading starts at
  // its present first element.
  struct Case {
    const char* source;
    // Length of the prefix to read. Only that prefix matters: [1, , 3] reads with a count of 1 but
    // declines with 3, which reaches the hole.
    uint32_t count;
    const char* expected;  // JSON of the elements read; null when declined
  } cases[] = {
      {"[1, 'a', {b: 2}]", 3, R"([1,"a",{"b":2}])"},
      {"[1, 2, 3]", 2, "[1,2]"},
      {"[]", 0, "[]"},
      {"[1, 2]", 3, nullptr},
      {"[1, , 3]", 3, nullptr},
      {"[1, , 3]", 1, "[1]"},
      {"(() => { const a = [0, 1, 2, 3]; a.shift(); return a; })()", 3, "[1,2,3]"},
      {"(() => { const a = [1, 2, 3]; a.length = 1; return a; })()", 2, nullptr},
      {"Object.freeze([4, 5])", 2, "[4,5]"},
      {"(() => { class A extends Array {} return A.from([6, 7]); })()", 2, "[6,7]"},
      {"(() => { const a = [1, 2, 3];"
       " Object.defineProperty(a, 1, {get() { throw new Error('ran'); }}); return a; })()",
       3, nullptr},
      {"(() => { const a = []; a[100000] = 1; return a; })()", 1, nullptr},
      {"(() => { Array.prototype[0] = 'inherited'; const a = [, 2];"
       " return a; })()", 2, nullptr},
      {"new Proxy([1, 2], {})", 2, nullptr},
      {"({0: 1, 1: 2, length: 2})", 2, nullptr},
  };
  for (const Case& c : cases) {
    Local<Object> array = Obj(c.source);
    FullGC();  // the elements' storage moves with its array
    // Sized before the call, because GetStoredElements writes through a bare pointer. With a count
    // of 0 that pointer may be null.
    std::vector<Local<Value>> out(c.count);
    // The proxy and the plain object are cast to Array as well, so the method itself has to notice
    // that they are not arrays.
    bool stored = array.As<Array>()->GetStoredElements(c.count, out.data());
    EXPECT_EQ(stored, c.expected != nullptr) << c.source;
    // The query without output must agree with the read in every row.
    EXPECT_EQ(array.As<Array>()->HoldsStoredElements(c.count), stored) << c.source;
    // Tests both sides, so a wrong answer is reported above and does not lead to comparing against
    // a null string.
    if (!stored || c.expected == nullptr) continue;
    Local<Array> copy = Array::New(isolate(), out.data(), out.size());
    EXPECT_EQ(Json(copy), c.expected) << c.source;
  }
  // One row put this on the shared Array.prototype, where it would go on showing through holes in
  // later arrays.
  RunOk("delete Array.prototype[0]");
}

// The handle-free byte read of stored Uint8Arrays: it stops at the first
// item that is not one (a hole included), never reads past the stored part,
// and gives each item's current bytes, also after the collector moved them.
TEST_F(ObjectTest, StoredUint8ArrayBytesStopAtTheFirstOtherItem) {
  // Item i of long stores the low and the high byte of i, so each item is recognizable: 650 is
  // 0x28a and reads as "8a02".
  RunOk("globalThis.u = (...bytes) => new Uint8Array(bytes);"
        "globalThis.long = Array.from({length: 700}, (_, i) => u(i & 0xff, i >> 8));");
  // A subclass of Uint8Array counts as an item; Uint16Array, Uint8ClampedArray and DataView do
  // not. The row that starts at 2 shows that a foreign item before the start does no harm.
  struct Case {
    const char* source;
    uint32_t start;
    // The range has to lie within the array: start 1 with count 2 on two items reads nothing, not
    // the one item that exists.
    uint32_t count;
    uint32_t read;
    const char* bytes;  // the items read, each as its bytes in hex, '|' between
  } cases[] = {
      {"[u(1, 2), u(), new (class extends Uint8Array {})([3])]", 0, 3, 3, "0102||03"},
      {"[u(1), new Uint16Array(1), u(2)]", 0, 3, 1, "01"},
      {"[u(1), new Uint8ClampedArray(1), u(2)]", 0, 3, 1, "01"},
      {"[u(1), new DataView(new ArrayBuffer(1))]", 0, 2, 1, "01"},
      {"[u(1), 'x', u(2)]", 2, 1, 1, "02"},
      {"[u(1), , u(2)]", 0, 3, 1, "01"},
      {"[u(1), u(2)]", 1, 2, 0, ""},
      {"[u(1), u(2)]", 0, 0, 0, ""},
      {"new Proxy([u(1)], {})", 0, 1, 0, ""},
      {"long", 650, 3, 3, "8a02|8b02|8c02"},
  };
  for (const Case& c : cases) {
    Local<Object> array = Obj(c.source);
    FullGC();
    // Bytes holds bare pointers that no handle keeps up to date. They are good only until the next
    // collection, so the loop below makes no engine calls while it formats them.
    std::vector<Array::Bytes> out(c.count);
    const uint32_t read = array.As<Array>()->GetStoredUint8ArrayBytes(c.start, c.count, out.data());
    ASSERT_EQ(read, c.read) << c.source;
    std::string bytes;
    for (uint32_t i = 0; i < read; ++i) {
      // The separator is written even around an empty item, so u() stays visible as the gap in
      // "0102||03".
      if (i > 0) bytes += '|';
      for (size_t k = 0; k < out[i].length; ++k) {
        // Two hex digits and the terminator.
        char hex[3];
        snprintf(hex, sizeof(hex), "%02x", out[i].data[k]);
        bytes += hex;
      }
    }
    EXPECT_EQ(bytes, c.bytes) << c.source;
  }
  // A detached item reads as empty.
  Local<Object> with_detached = Obj("globalThis.gone = u(1, 2); [u(7), gone]");
  // Detached after it was placed in the array, so the array still holds the item. It counts as
  // read, with length 0, and does not stop the read.
  Obj("gone.buffer").As<ArrayBuffer>()->Detach().Check();
  std::vector<Array::Bytes> two(2);
  ASSERT_EQ(with_detached.As<Array>()->GetStoredUint8ArrayBytes(0, 2, two.data()), 2u);
  EXPECT_EQ(two[0].length, 1u);
  EXPECT_EQ(two[1].length, 0u);
  // Every item of a list longer than the read-ahead, nursery items included.
  Local<Object> fresh = Obj("Array.from({length: 700}, (_, i) => u(i & 0xff))");
  // Only a minor collection this time, so the items are read soon after they were made.
  MinorGC();
  std::vector<Array::Bytes> out(700);
  ASSERT_EQ(fresh.As<Array>()->GetStoredUint8ArrayBytes(0, 700, out.data()), 700u);
  for (uint32_t i = 0; i < 700; ++i) {
    // Must hold before the next line looks at the first byte, so a failure ends the test here.
    ASSERT_EQ(out[i].length, 1u);
    EXPECT_EQ(out[i].data[0], i & 0xff);
  }
}

TEST_F(ObjectTest, DatesAndRegExps) {
  // Time values are whole milliseconds, so the half is cut off.
  Local<Value> date = Date::New(context(), 86400000.5).ToLocalChecked();
  EXPECT_TRUE(date->IsDate());
  EXPECT_EQ(date.As<Date>()->ValueOf(), 86400000);
  // A time beyond the range of dates still gives a Date object, one whose value is NaN.
  EXPECT_TRUE(std::isnan(Date::New(context(), 1e300).ToLocalChecked().As<Date>()->ValueOf()));
  Date::DateTimeConfigurationChangeNotification(isolate());

  Local<RegExp> re =
      RegExp::New(context(), Str("(\\w)(\\d)"),
                  static_cast<RegExp::Flags>(RegExp::kGlobal | RegExp::kIgnoreCase))
          .ToLocalChecked();
  EXPECT_EQ(Utf8(re->GetSource()), "(\\w)(\\d)");
  EXPECT_EQ(re->GetFlags(), RegExp::kGlobal | RegExp::kIgnoreCase);
  Local<String> subject = Str("a1 b2");
  // With kGlobal each Exec goes on from the expression's lastIndex: "a1" ends at 2, "b2" at 5, the
  // third call fails and resets it to 0, and the fourth finds "a1" again. The order of these calls
  // matters.
  EXPECT_EQ(Json(re->Exec(context(), subject).ToLocalChecked()), R"(["a1","a","1"])");
  EXPECT_EQ(Json(re->Exec(context(), subject).ToLocalChecked()), R"(["b2","b","2"])");
  EXPECT_TRUE(re->Exec(context(), subject).ToLocalChecked()->IsNull());
  EXPECT_EQ(Json(re->Exec(context(), subject).ToLocalChecked()), R"(["a1","a","1"])");
  Local<RegExp> plain = RegExp::New(context(), Str("b"), RegExp::kNone).ToLocalChecked();
  Local<Object> match = plain->Exec(context(), Str("abc")).ToLocalChecked();
  // The match is an array that also carries index, here the position of 'b' in "abc".
  EXPECT_EQ(match->Get(context(), Str("index")).ToLocalChecked().As<Number>()->Value(), 1);
  EXPECT_EQ(plain->GetFlags(), RegExp::kNone);
  // Sets the remaining flags together; along with the first expression, each named flag is shown
  // to come back from GetFlags.
  Local<RegExp> all =
      RegExp::New(context(), Str("."),
                  static_cast<RegExp::Flags>(RegExp::kMultiline | RegExp::kSticky |
                                             RegExp::kUnicode | RegExp::kDotAll |
                                             RegExp::kHasIndices))
          .ToLocalChecked();
  EXPECT_EQ(all->GetFlags(), RegExp::kMultiline | RegExp::kSticky | RegExp::kUnicode |
                                 RegExp::kDotAll | RegExp::kHasIndices);

  TryCatch try_catch(isolate());
  // A bad pattern is reported at construction, through an empty handle and an exception.
  EXPECT_TRUE(RegExp::New(context(), Str("("), RegExp::kNone).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ObjectTest, ProxiesAndBoxedPrimitives) {
  Local<Object> target = Obj("({ v: 1 })");
  Local<Object> handler = Obj("({ get(t, k) { return k === 'v' ? 2 : undefined; } })");
  Local<Proxy> proxy = Proxy::New(context(), target, handler).ToLocalChecked();
  EXPECT_TRUE(proxy->IsProxy());
  EXPECT_TRUE(proxy->GetTarget()->StrictEquals(target));
  EXPECT_TRUE(proxy->GetHandler()->StrictEquals(handler));
  // The trap answers 2 where the target holds 1, which proves that the native Get goes through the
  // handler.
  EXPECT_EQ(proxy->Get(context(), Str("v")).ToLocalChecked().As<Number>()->Value(), 2);
  EXPECT_FALSE(proxy->IsRevoked());
  proxy->Revoke();
  EXPECT_TRUE(proxy->IsRevoked());
  // After Revoke both parts read as null, while using the proxy for a property access throws.
  EXPECT_TRUE(proxy->GetTarget()->IsNull());
  EXPECT_TRUE(proxy->GetHandler()->IsNull());
  TryCatch try_catch(isolate());
  EXPECT_TRUE(proxy->Get(context(), Str("v")).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();
  // Revoking from script leaves the same state as the native Revoke.
  Local<Proxy> revoked = Obj("const r = Proxy.revocable({}, {}); r.revoke(); r.proxy").As<Proxy>();
  EXPECT_TRUE(revoked->IsRevoked());

  // ValueOf on the native side must read the boxed value directly; going through the script method
  // would throw and be seen by the final check.
  RunOk("for (const C of [Boolean, Number, String, Symbol, BigInt])"
      "  C.prototype.valueOf = () => { throw new Error('script ran'); };");
  EXPECT_TRUE(BooleanObject::New(isolate(), true).As<BooleanObject>()->ValueOf());
  EXPECT_EQ(NumberObject::New(isolate(), 2.5).As<NumberObject>()->ValueOf(), 2.5);
  EXPECT_EQ(Utf8(StringObject::New(isolate(), Str("s")).As<StringObject>()->ValueOf()), "s");
  Local<Symbol> sym = Symbol::New(isolate(), Str("d"));
  // Boxing keeps the symbol itself: a new symbol with the same description would not be strictly
  // equal.
  EXPECT_TRUE(SymbolObject::New(isolate(), sym).As<SymbolObject>()->ValueOf()->StrictEquals(sym));
  Local<Value> big = BigIntObject::New(isolate(), -5);
  EXPECT_TRUE(big->IsBigIntObject());
  EXPECT_EQ(big.As<BigIntObject>()->ValueOf()->Int64Value(), -5);
  EXPECT_FALSE(try_catch.HasCaught());
}

TEST_F(ObjectTest, JsonParseAndStringify) {
  Local<Value> parsed =
      JSON::Parse(context(), Str(R"({"a":[1,"two",null],"b":{"c":true}})")).ToLocalChecked();
  EXPECT_EQ(Json(parsed), R"({"a":[1,"two",null],"b":{"c":true}})");
  EXPECT_EQ(Utf8(JSON::Stringify(context(), parsed, Str("  ")).ToLocalChecked()),
            "{\n  \"a\": [\n    1,\n    \"two\",\n    null\n  ],\n  \"b\": {\n    \"c\": true\n  }\n}");
  // A root without a JSON form answers "undefined", also when toJSON says so.
  struct {
    const char* source;
    const char* json;
  } roots[] = {{"undefined", "undefined"}, {"() => 1", "undefined"},
               {"Symbol()", "undefined"},  {"({ toJSON() {} })", "undefined"},
               {"null", "null"},           {"({ toJSON() { return null; } })", "null"},
               {"NaN", "null"},            {"''", "\"\""},
               {"BigInt.prototype.toJSON = function () { return String(this); }; 5n",
                "\"5\""}};
  for (auto& r : roots) EXPECT_EQ(Json(Run(r.source).ToLocalChecked()), r.json) << r.source;
  // JSON's own methods stay out of it when a script replaces them.
  RunOk("JSON.parse = JSON.stringify = () => { throw new Error('script ran'); };");
  // Both steps run after the replacement: Parse directly, and Stringify through Json.
  EXPECT_EQ(Json(JSON::Parse(context(), Str("[1]")).ToLocalChecked()), "[1]");

  TryCatch try_catch(isolate());
  EXPECT_TRUE(JSON::Parse(context(), Str("{bad")).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  // Reset after each failure, so the next HasCaught cannot be satisfied by an old exception.
  try_catch.Reset();
  EXPECT_TRUE(JSON::Stringify(context(), Obj("({ toJSON() { throw 1; } })")).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();
  // An object that contains itself cannot be written as JSON, so Stringify throws instead of
  // recursing without end.
  EXPECT_TRUE(JSON::Stringify(context(), Obj("const c = {}; c.self = c; c")).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

}  // namespace
