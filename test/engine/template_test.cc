// Function and object templates: one function per context, prototypes and
// inheritance, receiver checks, internal fields and aligned pointers across
// moving collections, template properties and native accessors, global
// templates and the Data kind tests.
#include <string>
#include <vector>

#include "engine/gc_testing.h"
#include "engine/script_table.h"

using namespace engine;

namespace {

// Builds templates through the embedding API, puts the resulting functions and objects into script
// with Expose, and checks rows of script source against their expected text with ExpectAll. What
// script cannot see, such as internal fields, handle identity and weak handles, is checked by
// direct calls. Many tests force collections between building and checking, so an address that was
// not updated or a reference that was not kept gives a wrong result. The shared callbacks keep
// their state in internal field 0 of the receiver, so a template using them needs at least one
// field. Rows often depend on declarations and writes made by earlier rows, so their order
// matters.
class TemplateTest : public ScriptTableTest {};

// Reads field 0 with no check of its own. It relies on the signature given in MakeClasses to turn
// away a receiver that has no such field before this code runs.
void ReturnThisField(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.This()->GetInternalField(0));
}

// Writes only on a construct call, where This() is the new instance with its field. Any other call
// leaves the receiver alone.
void StoreArgInField(const FunctionCallbackInfo<Value>& info) {
  if (info.IsConstructCall()) info.This()->SetInternalField(0, info[0]);
}

// A class whose instances carry one field, with a method that checks its
// receiver, and a subclass template inheriting both.
struct Classes {
  Local<FunctionTemplate> base;
  Local<FunctionTemplate> derived;
};

// Opens no HandleScope of its own, so the returned handles belong to the caller's scope and stay
// usable for as long as that scope is open.
Classes MakeClasses(Isolate* isolate) {
  Classes c;
  c.base = FunctionTemplate::New(isolate, StoreArgInField);
  c.base->SetClassName(String::NewFromUtf8(isolate, "Base").ToLocalChecked());
  c.base->InstanceTemplate()->SetInternalFieldCount(1);
  // The signature ties `field` to objects made from `base` or from a template that inherits from
  // it. It has to exist before the method's template, which takes it as an argument.
  Local<Signature> sig = Signature::New(isolate, c.base);
  c.base->PrototypeTemplate()->Set(
      isolate, "field", FunctionTemplate::New(isolate, ReturnThisField, Local<Value>(), sig));
  // The derived template names its own callback and its own field count. With both in place `new
  // Derived('d')` fills field 0 itself, and the inherited `field` method then finds 'd' there.
  c.derived = FunctionTemplate::New(isolate, StoreArgInField);
  c.derived->SetClassName(String::NewFromUtf8(isolate, "Derived").ToLocalChecked());
  c.derived->InstanceTemplate()->SetInternalFieldCount(1);
  // Links the two prototypes, so that Derived.prototype inherits from Base.prototype, and also
  // makes derived instances pass the signature check on `base`.
  c.derived->Inherit(c.base);
  return c;
}

TEST_F(TemplateTest, SameFunctionPerContextAndOnePerContext) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate());
  Local<Function> a = t->GetFunction(context()).ToLocalChecked();
  // Collecting between the two GetFunction calls shows that the second finds the function again
  // after it may have moved, and does not make a new one.
  MinorGC();
  FullGC();
  Local<Function> b = t->GetFunction(context()).ToLocalChecked();
  EXPECT_TRUE(a == b);

  // A second context must yield a different function from the same template, since a function
  // belongs to the context it was made in.
  Local<Context> other = Context::New(isolate());
  Local<Function> c = t->GetFunction(other).ToLocalChecked();
  EXPECT_FALSE(a == c);
  // Each function lives in its own context: its prototype inherits from that
  // context's Object.prototype.
  Expose("a", a);
  // The function from the other context is placed in the test's own context, so both rows compare
  // against the same Object.prototype. Only `a` can match it.
  Expose("c", c);
  ExpectAll({{"Object.getPrototypeOf(a.prototype) === Object.prototype", "true"},
             {"Object.getPrototypeOf(c.prototype) === Object.prototype", "false"}});
  // After another full collection the second context must still hand out the function it made
  // first, so the lookup there is as stable as in the test's own context.
  FullGC();
  EXPECT_TRUE(t->GetFunction(other).ToLocalChecked() == c);
}

TEST_F(TemplateTest, PrototypesConstructorsAndInheritance) {
  Classes classes = MakeClasses(isolate());
  // The last argument is the length that script sees as Plain.length, here 3. The null callback
  // leaves a function that can still be called with `new`.
  Local<FunctionTemplate> plain = FunctionTemplate::New(isolate(), nullptr, Local<Value>(),
                                                        Local<Signature>(), 3);
  plain->ReadOnlyPrototype();
  Local<FunctionTemplate> no_proto = FunctionTemplate::New(isolate());
  // Removing the prototype property does not stop construction: the rows below expect `new
  // NoProto()` to give an object. Only kThrow, used for `no_new`, makes `new` fail.
  no_proto->RemovePrototype();
  Local<FunctionTemplate> no_new = FunctionTemplate::New(
      isolate(), nullptr, Local<Value>(), Local<Signature>(), 0, ConstructorBehavior::kThrow);
  // The templates are collected over before any function is made from them, so what was set on
  // them has to survive inside the template itself.
  MinorGC();
  FullGC();
  Expose("Derived", classes.derived->GetFunction(context()).ToLocalChecked());
  Expose("Base", classes.base->GetFunction(context()).ToLocalChecked());
  Expose("Plain", plain->GetFunction(context()).ToLocalChecked());
  Expose("NoProto", no_proto->GetFunction(context()).ToLocalChecked());
  Expose("NoNew", no_new->GetFunction(context()).ToLocalChecked());
  // The descriptor of Base's prototype prints its value as {} although the prototype has a `field`
  // method, because JSON.stringify leaves out properties that hold functions. The assignment
  // `Plain.prototype = {}` is sloppy-mode code, so writing the read-only property is silently
  // ignored and the comparison after it still sees the first prototype.
  ExpectAll({
      {"Base.name + ',' + Derived.name + ',' + Plain.length", "Base,Derived,3"},
      {"Base.prototype.constructor === Base", "true"},
      {"Object.getPrototypeOf(Derived.prototype) === Base.prototype", "true"},
      {"new Derived(1) instanceof Base", "true"},
      {"Object.keys(Base.prototype).join()", "field"},
      {"JSON.stringify(Object.getOwnPropertyDescriptor(Base, 'prototype'))",
       "{\"value\":{},\"writable\":true,\"enumerable\":false,\"configurable\":false}"},
      {"Object.getOwnPropertyDescriptor(Plain, 'prototype').writable", "false"},
      // A read-only prototype is taken without a look-up only when new.target
      // is the function itself.
      {"Object.getPrototypeOf(new Plain()) === Plain.prototype", "true"},
      {"Plain.prototype = {}; Object.getPrototypeOf(new Plain()) === Plain.prototype", "true"},
      {"class SubPlain extends Plain {}; Object.getPrototypeOf(new SubPlain()) === "
       "SubPlain.prototype", "true"},
      {"Object.getPrototypeOf(Reflect.construct(Plain, [], Base)) === Base.prototype", "true"},
      {"Object.getPrototypeOf(Reflect.construct(Plain, [], Plain)) === Plain.prototype", "true"},
      {"'prototype' in NoProto", "false"},
      {"typeof new NoProto()", "object"},
      {"new NoNew()", "throws TypeError: NoNew is not a constructor"},
      {"'prototype' in NoNew", "false"},
  });
  // The kept prototype follows the object when a collection moves it.
  RunOk("globalThis.plainProto = Plain.prototype; globalThis.kept = [new Plain(), new Plain()]");
  MinorGC();
  FullGC();
  // Makes an instance through the API and not with `new` in script. It must get the same prototype
  // object that was stored in plainProto before the collections.
  Expose("made", plain->InstanceTemplate()->NewInstance(context()).ToLocalChecked());
  ExpectAll({{"Object.getPrototypeOf(new Plain()) === plainProto", "true"},
             {"Object.getPrototypeOf(made) === plainProto", "true"},
             {"Object.getPrototypeOf(kept[0]) === Object.getPrototypeOf(new Plain())", "true"}});
}

TEST_F(TemplateTest, ReceiverCheckRejectsForeignAndAcceptsSubclasses) {
  Classes classes = MakeClasses(isolate());
  Local<FunctionTemplate> unrelated = FunctionTemplate::New(isolate());
  // The unrelated class has the same number of fields as Base, so a receiver check that merely
  // counted fields would wrongly accept its instances.
  unrelated->InstanceTemplate()->SetInternalFieldCount(1);
  Expose("Base", classes.base->GetFunction(context()).ToLocalChecked());
  Expose("Derived", classes.derived->GetFunction(context()).ToLocalChecked());
  Expose("Unrelated", unrelated->GetFunction(context()).ToLocalChecked());
  MinorGC();
  FullGC();
  // The check looks at the receiver itself and not along its prototype chain: Object.create(new
  // Base('x')) inherits from a real instance and is still refused. A script subclass passes
  // because its super() call makes the object from Base's template.
  ExpectAll({
      {"new Base('b').field()", "b"},
      {"new Derived('d').field()", "d"},
      {"class Sub extends Base { constructor() { super('s'); } }; new Sub().field()", "s"},
      {"Base.prototype.field.call({})", "throws TypeError: Illegal invocation"},
      {"Base.prototype.field.call(new Unrelated())", "throws TypeError: Illegal invocation"},
      {"Base.prototype.field.call(Object.create(new Base('x')))",
       "throws TypeError: Illegal invocation"},
      {"Base.prototype.field.call(1)", "throws TypeError: Illegal invocation"},
  });
  // `Sub` was declared by a row of the table above, so this line has to come after it.
  Local<Value> sub = Run("new Sub()").ToLocalChecked();
  EXPECT_TRUE(classes.base->HasInstance(sub));
  // `Sub` extends Base directly, so its instances come from `base` and have nothing to do with the
  // `derived` template. Inheritance counts upwards only.
  EXPECT_FALSE(classes.derived->HasInstance(sub));
  EXPECT_TRUE(classes.base->HasInstance(Run("new Derived(1)").ToLocalChecked()));
  EXPECT_FALSE(classes.base->HasInstance(Run("({})").ToLocalChecked()));
  // A primitive is a legal argument to HasInstance and simply gives false.
  EXPECT_FALSE(classes.base->HasInstance(Integer::New(isolate(), 1)));
}

// A template whose instances carry fields makes native objects: a plain
// call has no instance to fill and throws before the callback runs, however
// the function is reached. One without fields stays callable.
TEST_F(TemplateTest, NativeClassCalledWithoutNewThrows) {
  // The counter is static because the callback is a lambda without captures. Its address also
  // serves as the pointer stored in the field.
  static int calls = 0;
  Local<FunctionTemplate> native = FunctionTemplate::New(
      isolate(), [](const FunctionCallbackInfo<Value>& info) {
        ++calls;
        info.This()->SetAlignedPointerInInternalField(0, &calls);
      });
  native->InstanceTemplate()->SetInternalFieldCount(1);
  Local<FunctionTemplate> plain = FunctionTemplate::New(
      isolate(), [](const FunctionCallbackInfo<Value>& info) { info.GetReturnValue().Set(5); });
  Expose("Native", native->GetFunction(context()).ToLocalChecked());
  Expose("Plain", plain->GetFunction(context()).ToLocalChecked());
  // A receiver that is a real instance does not help: both Reflect.apply with `new Native()` and
  // `new Native().constructor()` are plain calls, and both throw.
  ExpectAll({
      {"Native()", "throws TypeError: Illegal constructor"},
      {"Native.call({})", "throws TypeError: Illegal constructor"},
      {"Reflect.apply(Native, new Native(), [])", "throws TypeError: Illegal constructor"},
      {"new Native().constructor()", "throws TypeError: Illegal constructor"},
      {"class S extends Native {}; new S() instanceof Native", "true"},
      {"Plain()", "5"},
  });
  // The three runs are the constructions: the argument of Reflect.apply, the object in `new
  // Native().constructor()`, and `new S()` through its implicit super call. A throwing call that
  // reached the callback would raise the count.
  EXPECT_EQ(calls, 3);
}

// Only SetAlignedPointerInInternalField makes a field read as a pointer: no
// value stored in a field (doubles whose bits look like a pointer, objects)
// comes back from GetAlignedPointerFromInternalField, and a pointer field
// overwritten by a value reads null.
TEST_F(TemplateTest, StoredValuesNeverReadAsPointers) {
  static int native_object = 0;
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  t->SetInternalFieldCount(2);
  Local<Object> obj = t->NewInstance(context()).ToLocalChecked();
  // The tiny doubles have bit patterns that are small integers. 5e-324 has the bits 1, and 3 *
  // 2^-1060 is 49152 * 2^-1074, so its bits are 0xC000. Such patterns could pass for addresses if
  // the field did not record what kind of content it holds.
  const char* values[] = {"1e-310", "5e-324", "Math.pow(2, -1060) * 3", "0.5", "-0",
                          "({})", "[1e-310]", "'x'"};
  for (const char* text : values) {
    Local<Value> value = Run(text).ToLocalChecked();
    obj->SetInternalField(1, value);
    EXPECT_EQ(obj->GetAlignedPointerFromInternalField(1), nullptr) << text;
    // The second alternative tests the input and not the field, and of the values listed it holds
    // only for -0. For the others the field has to give back a strictly equal value.
    EXPECT_TRUE(obj->GetInternalField(1)->StrictEquals(value) ||
                (value->IsNumber() && value->NumberValue(context()).FromJust() == 0))
        << text;
  }
  obj->SetAlignedPointerInInternalField(0, &native_object);
  obj->SetAlignedPointerInInternalField(1, &native_object);
  // The rule works in the other direction too: a field holding a pointer reads as undefined when
  // asked for a value, so the raw address never reaches script.
  EXPECT_TRUE(obj->GetInternalField(0)->IsUndefined());
  // Field 0 changes from pointer to value while field 1 keeps its pointer. After the collection
  // each must still read according to its own last store.
  obj->SetInternalField(0, Run("1e-310").ToLocalChecked());
  MinorGC();
  EXPECT_EQ(obj->GetAlignedPointerFromInternalField(0), nullptr);
  EXPECT_EQ(obj->GetAlignedPointerFromInternalField(1), &native_object);
  // Storing a null pointer is allowed and reads back as null.
  obj->SetAlignedPointerInInternalField(1, nullptr);
  EXPECT_EQ(obj->GetAlignedPointerFromInternalField(1), nullptr);
}

TEST_F(TemplateTest, AcceptAnyReceiverFalseChecksOwnTemplate) {
  Local<FunctionTemplate> t = FunctionTemplate::New(
      isolate(), [](const FunctionCallbackInfo<Value>& info) { info.GetReturnValue().Set(7); });
  // No signature is given here, so the check falls back to the function's own template: the
  // receiver must be an instance of F.
  t->SetAcceptAnyReceiver(false);
  Local<Function> f = t->GetFunction(context()).ToLocalChecked();
  Expose("F", f);
  // `new F()` also runs the callback, which returns 7. A constructor's primitive result is ignored
  // by the language, so the expression still gives the new object, and that object is then an
  // acceptable receiver.
  ExpectAll({{"F.call(new F())", "7"},
             {"F.call({})", "throws TypeError: Illegal invocation"}});
}

// A script subclass of a native constructor: B's instances get B.prototype
// and the native class's internal fields, which survive moving collections.
TEST_F(TemplateTest, ScriptSubclassGetsPrototypeAndFields) {
  static int native_object = 0;
  Local<FunctionTemplate> t =
      FunctionTemplate::New(isolate(), [](const FunctionCallbackInfo<Value>& info) {
        info.This()->SetAlignedPointerInInternalField(0, &native_object);
        // Keeps the object passed to super() in a value field, next to the raw pointer in field 0,
        // so that one instance carries both kinds through the collections.
        info.This()->SetInternalField(1, info[0]);
      });
  t->InstanceTemplate()->SetInternalFieldCount(2);
  Expose("Native", t->GetFunction(context()).ToLocalChecked());
  Local<Value> b =
      Run("class B extends Native { constructor() { super({ tag: 'b' }); this.own = 1; }"
          "  hello() { return 'hi'; } }"
          "var b = new B(); b")
          .ToLocalChecked();
  MinorGC();
  FullGC();
  Local<Object> obj = b.As<Object>();
  EXPECT_EQ(obj->InternalFieldCount(), 2);
  EXPECT_EQ(obj->GetAlignedPointerFromInternalField(0), &native_object);
  Expose("field1", obj->GetInternalField(1));
  // The second row joins 'hi', 1, true and 'b', which covers the prototype method, the own
  // property, instanceof and the object held in field 1.
  ExpectAll({{"Object.getPrototypeOf(b) === B.prototype", "true"},
             {"b.hello() + b.own + (b instanceof Native) + field1.tag", "hi1trueb"}});
}

TEST_F(TemplateTest, FieldsAndPointersSurviveCompaction) {
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  t->SetInternalFieldCount(3);
  constexpr int kCount = 2000;
  // Sized once and never grown, so the addresses of its elements that are stored in the objects
  // stay valid for the whole test.
  std::vector<int> natives(kCount);
  std::vector<Global<Object>> kept;
  {
    // Closing this scope drops the local handles, which leaves the Globals in `kept` to hold the
    // objects during the collections below.
    HandleScope scope(isolate());
    for (int i = 0; i < kCount; ++i) {
      Local<Object> obj = t->NewInstance(context()).ToLocalChecked();
      // Each object points to a different element, so a pointer that ended up in the wrong object
      // would fail the comparison further down.
      obj->SetAlignedPointerInInternalField(0, &natives[i]);
      // Young values in the fields: the collector must see and move them.
      Local<Value> arg = Integer::New(isolate(), i);
      obj->SetInternalField(1, Run("(function (i) { return { i: i, s: 'v' + i }; })")
                                   .ToLocalChecked()
                                   .As<Function>()
                                   ->Call(context(), Undefined(isolate()), 1, &arg)
                                   .ToLocalChecked());
      obj->SetInternalField(2, Str(("s" + std::to_string(i)).c_str()));
      kept.emplace_back(isolate(), obj);
    }
  }
  // Plain integers are not references, so the collector does not update them. That is what allows
  // the old address to be compared with the new one.
  std::vector<uintptr_t> before(kCount);
  for (int i = 0; i < kCount; ++i) {
    HandleScope scope(isolate());
    before[i] = gc_testing::AddressOf(kept[i].Get(isolate())->GetInternalField(1));
  }
  MinorGC();
  FullGC();
  MinorGC();
  // Field values still young here leave the nursery in these collections,
  // so reading them back shows the fields followed. (Minor collections while
  // they were made tenured some already; under a stress mode, all.)
  int moved = 0;
  for (int i = 0; i < kCount; ++i) {
    HandleScope scope(isolate());
    moved += gc_testing::AddressOf(kept[i].Get(isolate())->GetInternalField(1)) != before[i];
  }
  // Without a stress mode at least one value must have moved, or the checks that follow would
  // prove nothing about updated references. Under stress the values may all have moved before
  // `before` was filled.
  if (gc_testing::GetGCStress() == gc_testing::GCStress::kOff) {
    ASSERT_GT(moved, 0);
  }
  for (int i = 0; i < kCount; ++i) {
    // The static forms take the Global directly, so these two checks need no local handle and can
    // stand before the HandleScope.
    ASSERT_EQ(Object::GetAlignedPointerFromInternalField(kept[i], 0), &natives[i]);
    ASSERT_EQ(Object::InternalFieldCount(kept[i]), 3);
    HandleScope scope(isolate());
    Local<Object> obj = kept[i].Get(isolate());
    Local<Value> field = obj->GetInternalField(1);
    ASSERT_EQ(Utf8(field.As<Object>()->Get(context(), Str("s")).ToLocalChecked()),
              "v" + std::to_string(i));
    ASSERT_EQ(Utf8(obj->GetInternalField(2)), "s" + std::to_string(i));
  }
  // Clearing through a handle empties that field alone; an empty handle is
  // left alone.
  Object::ClearAlignedPointerInInternalField(kept[0], 0);
  EXPECT_EQ(Object::GetAlignedPointerFromInternalField(kept[0], 0), nullptr);
  // The neighbouring object and the other field of kept[0] are read back to show that clearing
  // touched one field of one object.
  EXPECT_EQ(Object::GetAlignedPointerFromInternalField(kept[1], 0), &natives[1]);
  EXPECT_EQ(Utf8(kept[0].Get(isolate())->GetInternalField(2)), "s0");
  Object::ClearAlignedPointerInInternalField(Global<Object>(), 0);
  // Unset fields read as undefined / null; plain objects have no fields.
  Local<Object> fresh = t->NewInstance(context()).ToLocalChecked();
  EXPECT_TRUE(fresh->GetInternalField(1)->IsUndefined());
  EXPECT_EQ(fresh->GetAlignedPointerFromInternalField(0), nullptr);
  EXPECT_EQ(Object::New(isolate())->InternalFieldCount(), 0);
}

// Serves several properties, all reading field 0 of the receiver. Two properties that use it on
// one object therefore show the same value, and a write through SetX changes both.
void GetX(Local<Name>, const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.This()->GetInternalField(0));
}
void SetX(Local<Name>, Local<Value> value, const PropertyCallbackInfo<void>& info) {
  info.This()->SetInternalField(0, value);
}
// Shared between tests, so each test that counts calls sets it to zero before it starts reading.
int g_lazy_calls = 0;
// Gives back the data registered with the property, and counts its runs so a test can tell a lazy
// property from one computed on each read.
void LazyValue(Local<Name> name, const PropertyCallbackInfo<Value>& info) {
  ++g_lazy_calls;
  info.GetReturnValue().Set(info.Data());
}

TEST_F(TemplateTest, TemplatePropertiesAndAccessors) {
  Isolate* iso = isolate();
  Local<FunctionTemplate> getter = FunctionTemplate::New(
      iso, [](const FunctionCallbackInfo<Value>& info) { info.GetReturnValue().Set(42); });
  Local<ObjectTemplate> nested = ObjectTemplate::New(iso);
  nested->Set(iso, "inner", Str("yes"));
  Local<FunctionTemplate> method = FunctionTemplate::New(
      iso, [](const FunctionCallbackInfo<Value>& info) { info.GetReturnValue().Set(info.Data()); },
      Str("method data"));

  Local<ObjectTemplate> t = ObjectTemplate::New(iso);
  t->SetInternalFieldCount(1);
  t->Set(iso, "num", Integer::New(iso, 5), ReadOnly);
  t->Set(iso, "hidden", Str("h"), DontEnum);
  t->Set(Run("Symbol('k')").ToLocalChecked().As<Symbol>(), Str("symbol-keyed"));
  // A nested object template makes a new object for each instance, whereas the function template
  // below gives one function per context. Hence a.nested differs from b.nested while a.method
  // equals b.method.
  t->Set(iso, "nested", nested);
  t->Set(iso, "method", method);
  t->SetAccessorProperty(Str("answer"), getter);
  t->SetAccessor(Str("x"), GetX, SetX);
  // Registered with a getter and no setter, so the sloppy-mode assignment to `ro` has no effect.
  // Its value still follows `x`, because both read field 0.
  t->SetNativeDataProperty(Str("ro"), GetX);
  t->SetLazyDataProperty(Str("lazy"), LazyValue, Str("computed"));
  MinorGC();
  FullGC();

  Local<Object> a = t->NewInstance(context()).ToLocalChecked();
  Local<Object> b = t->NewInstance(context()).ToLocalChecked();
  // GetX reads this field, so it is filled before any row reads `x` or `ro`.
  a->SetInternalField(0, Str("initial"));
  Expose("a", a);
  Expose("b", b);
  g_lazy_calls = 0;
  // The keys come in the order they were set, without the DontEnum `hidden` and the symbol. `lazy`
  // shows a getter until its first read and a plain data value afterwards, so the row looking for
  // the getter has to come before the one that reads it.
  ExpectAll({
      {"a.num", "5"},
      {"a.num = 6; a.num", "5"},
      {"Object.keys(a).join()", "num,nested,method,answer,x,ro,lazy"},
      {"a.hidden + a.nested.inner + (a.nested !== b.nested) + (a.method === b.method)",
       "hyestruetrue"},
      {"a.method()", "method data"},
      {"a.answer", "42"},
      {"a.x", "initial"},
      {"a.x = 'changed'; a.x", "changed"},
      {"a.ro", "changed"},
      {"a.ro = 'ignored'; a.ro", "changed"},
      {"'x' in a && a.hasOwnProperty('ro')", "true"},
      {"JSON.stringify({x: a.x, ro: a.ro})", "{\"x\":\"changed\",\"ro\":\"changed\"}"},
      {"typeof Object.getOwnPropertyDescriptor(a, 'lazy').get", "function"},
      {"a.lazy + a.lazy", "computedcomputed"},
      {"JSON.stringify(Object.getOwnPropertyDescriptor(a, 'lazy'))",
       "{\"value\":\"computed\",\"writable\":true,\"enumerable\":true,\"configurable\":true}"},
      {"b.lazy = 'set first'; b.lazy", "set first"},
  });
  // Only the first read of a.lazy runs the callback, as the second finds the stored value.
  // Assigning b.lazy before reading it replaces the property without a run.
  EXPECT_EQ(g_lazy_calls, 1);
  EXPECT_EQ(Utf8(a->GetInternalField(0)), "changed");
}

TEST_F(TemplateTest, FunctionTemplateStaticsAndInstanceTemplateProperties) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate());
  // Properties go to three different places: Set on the function template puts them on the
  // function, the instance template puts them on each object, and the prototype template puts them
  // on the shared prototype. The row result '3instanceproto' reads one from each.
  t->Set(isolate(), "VERSION", Integer::New(isolate(), 3));
  t->InstanceTemplate()->Set(isolate(), "kind", Str("instance"));
  t->PrototypeTemplate()->Set(isolate(), "shared", Str("proto"));
  Expose("T", t->GetFunction(context()).ToLocalChecked());
  ExpectAll({{"T.VERSION + new T().kind + new T().shared", "3instanceproto"},
             {"new T().hasOwnProperty('shared')", "false"}});
  // An instance made straight from the instance template is still tied to its function template,
  // so instanceof holds without script ever calling `new`.
  Local<Object> obj = t->InstanceTemplate()->NewInstance(context()).ToLocalChecked();
  Expose("obj", obj);
  ExpectAll({{"obj instanceof T && obj.kind === 'instance'", "true"}});
}

TEST_F(TemplateTest, ObjectAccessorsOnPlainObjects) {
  Local<Object> obj = Object::New(isolate());
  Expose("o", obj);
  g_lazy_calls = 0;
  // The callback returns the property name it is given, so reading o.acc yields 'acc' and shows
  // which name was passed.
  EXPECT_TRUE(obj->SetAccessor(context(), Str("acc"),
                               [](Local<Name> name, const PropertyCallbackInfo<Value>& info) {
                                 info.GetReturnValue().Set(name);
                               })
                  .FromJust());
  EXPECT_TRUE(obj->SetNativeDataProperty(context(), Str("data"), LazyValue, nullptr,
                                         Str("d"), ReadOnly)
                  .FromJust());
  EXPECT_TRUE(obj->SetLazyDataProperty(context(), Str("lazy"), LazyValue, Str("L"), DontEnum)
                  .FromJust());
  Local<Function> getter = Run("(function () { return 'via function'; })")
                               .ToLocalChecked()
                               .As<Function>();
  // An empty setter handle leaves the pair with a getter only. DontDelete makes the property
  // non-configurable, which is why `delete o.pair` gives false.
  obj->SetAccessorProperty(Str("pair"), getter, Local<Function>(), DontDelete);
  MinorGC();
  FullGC();
  // The layer's own getters are known as native data getters (a printer
  // shows such a property by its value); a script function is not.
  for (const char* key : {"acc", "data", "lazy"}) {
    std::string source = std::string("Object.getOwnPropertyDescriptor(o, '") + key + "').get";
    EXPECT_TRUE(Run(source.c_str()).ToLocalChecked()->IsNativeDataGetter()) << key;
  }
  EXPECT_FALSE(
      Run("Object.getOwnPropertyDescriptor(o, 'pair').get").ToLocalChecked()->IsNativeDataGetter());
  EXPECT_FALSE(Run("Math.max").ToLocalChecked()->IsNativeDataGetter());
  EXPECT_FALSE(Run("1").ToLocalChecked()->IsNativeDataGetter());
  ExpectAll({
      {"o.acc + o.data + o.lazy + o.pair", "accdLvia function"},
      {"'use strict'; try { o.data = 1; 'no' } catch (e) { e.constructor.name }", "TypeError"},
      {"Object.keys(o).join()", "acc,data,pair"},
      {"delete o.pair", "false"},
      {"o.lazy; Object.getOwnPropertyDescriptor(o, 'lazy').enumerable", "false"},
  });
  EXPECT_EQ(g_lazy_calls, 2);  // `data` is read each time, `lazy` once
  // A non-configurable property refuses a native accessor.
  RunOk("Object.defineProperty(o, 'fixed', { value: 1 })");
  // The refusal is reported as a plain false and not as an exception, so FromJust still has a
  // result to unwrap.
  EXPECT_FALSE(obj->SetAccessor(context(), Str("fixed"), GetX).FromJust());
}

TEST_F(TemplateTest, CallAsFunctionAndImmutableProto) {
  Local<ObjectTemplate> t = ObjectTemplate::New(isolate());
  t->SetCallAsFunctionHandler(
      [](const FunctionCallbackInfo<Value>& info) {
        // Returns the first argument when there is one and the registered data otherwise, so
        // callable() + callable('x') gives 'data' followed by 'x'.
        info.GetReturnValue().Set(info.Length() > 0 ? info[0] : info.Data());
      },
      Str("data"));
  t->SetImmutableProto();
  Expose("callable", t->NewInstance(context()).ToLocalChecked());
  MinorGC();
  FullGC();
  ExpectAll({{"typeof callable", "function"},
             {"callable() + callable('x')", "datax"},
             {"Object.setPrototypeOf(callable, {})",
              "throws TypeError: can't set prototype of this object"}});
}

TEST_F(TemplateTest, GlobalTemplate) {
  Local<FunctionTemplate> ctor = FunctionTemplate::New(isolate());
  ctor->PrototypeTemplate()->Set(isolate(), "fromProto", Str("p"));
  // Using the instance template of `ctor` for the global makes the global object an instance of
  // `ctor`. That gives it `fromProto` through its prototype and lets it pass the signature on
  // `checked`.
  Local<ObjectTemplate> global = ctor->InstanceTemplate();
  global->SetInternalFieldCount(1);
  global->Set(isolate(), "answer", Integer::New(isolate(), 42));
  global->SetAccessor(Str("acc"), GetX, SetX);
  Local<FunctionTemplate> method = FunctionTemplate::New(
      isolate(), [](const FunctionCallbackInfo<Value>& info) { info.GetReturnValue().Set(1); },
      Local<Value>(), Signature::New(isolate(), ctor));
  global->Set(isolate(), "checked", method);
  Local<Context> ctx = Context::New(isolate(), global);
  Context::Scope scope(ctx);
  Local<Object> g = ctx->Global();
  EXPECT_EQ(g->InternalFieldCount(), 1);
  // The `acc` accessor reads field 0, so the script below expects this value to be there already.
  g->SetInternalField(0, Str("field"));
  MinorGC();
  FullGC();
  EXPECT_TRUE(ctor->HasInstance(g));
  Local<Value> result;
  // The sum joins 42, 'field', 'p', 1 and true. `checked()` is called without a receiver and still
  // passes its signature, so the global stands in as the receiver.
  ASSERT_TRUE(Script::Compile(ctx, Str("answer + acc + fromProto + checked() + "
                                       "(Object.prototype.isPrototypeOf(globalThis))"))
                  .ToLocalChecked()
                  ->Run(ctx)
                  .ToLocal(&result));
  EXPECT_EQ(Utf8(result), "42fieldp1true");
}

// Each context keeps what templates made in it for as long as it lives: a
// template used first in a later context, then in the test's own, gives each
// its own function, prototype and accessor functions; a collected context
// takes its cache with it, and one made in its place starts afresh (a cache
// reached from a dead context would hand out that context's functions, and
// one that held its context would keep it alive).
TEST_F(TemplateTest, EachContextKeepsItsOwnTemplateObjects) {
  Local<FunctionTemplate> ft = FunctionTemplate::New(isolate());
  ft->InstanceTemplate()->SetInternalFieldCount(1);
  ft->PrototypeTemplate()->SetAccessor(Str("x"), GetX, SetX);
  Local<ObjectTemplate> global_template = ObjectTemplate::New(isolate());
  global_template->SetInternalFieldCount(1);
  global_template->Set(isolate(), "F", ft);
  Local<FunctionTemplate> unused = FunctionTemplate::New(isolate());

  // What one context made: its function, the instance's prototype and the
  // accessor's getter, each checked to belong to that context.
  auto check_context = [&](Local<Context> ctx, int round) {
    Context::Scope scope(ctx);
    Local<Function> fn = ft->GetFunction(ctx).ToLocalChecked();
    EXPECT_TRUE(fn->GetCreationContextChecked() == ctx) << round;
    Local<Object> instance = ft->InstanceTemplate()->NewInstance(ctx).ToLocalChecked();
    instance->SetInternalField(0, Integer::New(isolate(), round));
    ASSERT_TRUE(ctx->Global()->Set(ctx, Str("made"), instance).FromJust());
    // A context from the global template has F already; the test's own
    // context is given it.
    Local<Value> own = ctx->Global()->Get(ctx, Str("F")).ToLocalChecked();
    if (own->IsUndefined()) {
      ASSERT_TRUE(ctx->Global()->Set(ctx, Str("F"), fn).FromJust());
    } else {
      // The function placed on the global by its template must be the one GetFunction returns, so
      // both ways share one function per context.
      EXPECT_TRUE(own == fn) << round;
    }
    MinorGC();
    // Array elements are evaluated from left to right, so made.x is read before it is overwritten.
    // For round 0 the joined text is 'true,true,0,set,true'. The instanceof and Object.prototype
    // checks use this context's own built-ins.
    Local<Value> result = Script::Compile(
        ctx, Str("const d = Object.getOwnPropertyDescriptor(F.prototype, 'x');"
                 "[Object.getPrototypeOf(made) === F.prototype,"
                 " d.get instanceof Function, made.x, (made.x = 'set', made.x),"
                 " Object.getPrototypeOf(F.prototype) === Object.prototype].join()"))
                              .ToLocalChecked()
                              ->Run(ctx)
                              .ToLocalChecked();
    EXPECT_EQ(Utf8(result), "true,true," + std::to_string(round) + ",set,true") << round;
    EXPECT_TRUE(ft->GetFunction(ctx).ToLocalChecked() == fn) << round;
  };

  constexpr int kRounds = 4;
  std::vector<Global<Object>> dead(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    // Ends the context's local handles with each round. One kept in an outer scope would hold the
    // context alive and fail the check on `dead`.
    HandleScope scope(isolate());
    Local<Context> ctx = Context::New(isolate(), global_template);
    // Adding 100 keeps the global's field value apart from the instance's, which is the bare round
    // number, so a mix-up of the two would show.
    ctx->Global()->SetInternalField(0, Integer::New(isolate(), 100 + round));
    check_context(ctx, round);
    // The cache alone keeps a function nothing else refers to.
    Global<Function> only_cached;
    {
      // The inner scope drops the local handle before the collection, and SetWeak stops the Global
      // from holding the function. Only the context's cache is left to keep it.
      HandleScope inner(isolate());
      only_cached.Reset(isolate(), unused->GetFunction(ctx).ToLocalChecked());
      only_cached.SetWeak();
    }
    FullGC();
    EXPECT_EQ(ctx->Global()->GetInternalField(0).As<Integer>()->Value(), 100 + round);
    ASSERT_FALSE(only_cached.IsEmpty()) << round;
    EXPECT_TRUE(unused->GetFunction(ctx).ToLocalChecked() == only_cached.Get(isolate()));
    // A weak handle to the global object stands for the whole context: it becomes empty once the
    // global is collected.
    dead[round].Reset(isolate(), ctx->Global());
    dead[round].SetWeak();
  }
  FullGC();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(dead[round].IsEmpty()) << "context " << round << " outlived its last handle";
  }
  // The test's own context uses the template for the first time here, after the earlier contexts
  // are gone. It must get objects of its own and none left over from them.
  check_context(context(), kRounds);
  Local<Context> later = Context::New(isolate());
  EXPECT_FALSE(ft->GetFunction(later).ToLocalChecked() ==
               ft->GetFunction(context()).ToLocalChecked());
}

// Interceptors of a global template answer for names the global itself does
// not have: unqualified reads, `in`, and assignments to names they report
// (the engine gives an assignment to an undeclared name to the global itself
// unless its prototype chain has the name).
TEST_F(TemplateTest, GlobalTemplateInterceptors) {
  // Static, because the two handler lambdas capture nothing and have no other common place for the
  // value.
  static std::string stored;
  Local<ObjectTemplate> global = ObjectTemplate::New(isolate());
  global->SetHandler(NamedPropertyHandlerConfiguration(
      [](Local<Name> name, const PropertyCallbackInfo<Value>& info) {
        std::string key = *String::Utf8Value(info.GetIsolate(), name);
        // Setting the return value is what reports a name as present. For a name that matches
        // neither test it stays unset, and the lookup goes on, so `typeof missing` gives
        // 'undefined'.
        if (key == "magic") info.GetReturnValue().Set(info.Data());
        if (key == "stored") {
          info.GetReturnValue().Set(
              String::NewFromUtf8(info.GetIsolate(), stored.c_str()).ToLocalChecked());
        }
      },
      [](Local<Name> name, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
        // Returning without a result declines the assignment, so `plain = 1` makes an ordinary
        // property on the global. Setting the result below claims `stored`, which therefore never
        // appears among the global's own names.
        if (std::string(*String::Utf8Value(info.GetIsolate(), name)) != "stored") return;
        stored = *String::Utf8Value(info.GetIsolate(), value);
        info.GetReturnValue().Set(value);
      },
      nullptr, nullptr, nullptr, nullptr, nullptr, Str("from data")));
  Local<Context> ctx = Context::New(isolate(), global);
  MinorGC();
  FullGC();
  Context::Scope scope(ctx);
  Local<Value> result;
  // There is no query callback, and `'magic' in globalThis` is still true, so the getter's answer
  // is enough for `in`. `typeof Array` shows that the built-ins remain reachable behind the
  // handlers.
  ASSERT_TRUE(Script::Compile(ctx, Str("stored = 'kept'; plain = 1;"
                                       "[magic, stored, typeof missing, 'magic' in globalThis,"
                                       " Object.getOwnPropertyNames(globalThis).includes('plain'),"
                                       " Object.getOwnPropertyNames(globalThis).includes('stored'),"
                                       " typeof Array].join()"))
                  .ToLocalChecked()
                  ->Run(ctx)
                  .ToLocal(&result));
  EXPECT_EQ(Utf8(result), "from data,kept,undefined,true,true,false,function");
  EXPECT_EQ(stored, "kept");
}

TEST_F(TemplateTest, DataKinds) {
  Local<FunctionTemplate> ft = FunctionTemplate::New(isolate());
  Local<ObjectTemplate> ot = ObjectTemplate::New(isolate());
  Local<Data> ft_data = ft;
  Local<Data> ot_data = ot;
  Local<Data> value = Str("v");
  Local<Data> object = Object::New(isolate());
  // Templates, strings and objects convert to Data implicitly, while the context goes through an
  // explicit Cast.
  Local<Data> ctx = Local<Data>::Cast(context());
  EXPECT_TRUE(ft_data->IsFunctionTemplate());
  EXPECT_FALSE(ft_data->IsObjectTemplate());
  EXPECT_FALSE(ft_data->IsValue());
  EXPECT_TRUE(ot_data->IsObjectTemplate());
  EXPECT_FALSE(ot_data->IsFunctionTemplate());
  EXPECT_FALSE(ot_data->IsValue());
  EXPECT_TRUE(value->IsValue());
  EXPECT_TRUE(object->IsValue());
  EXPECT_FALSE(object->IsContext());
  EXPECT_FALSE(object->IsObjectTemplate());
  EXPECT_TRUE(ctx->IsContext());
  EXPECT_FALSE(value->IsPrivate());
  EXPECT_FALSE(value->IsModule());
  // The private key is named by a string but is a kind of its own: it reports neither as a value
  // nor as a template.
  Local<Data> key = Private::New(isolate(), Str("key"));
  EXPECT_TRUE(key->IsPrivate());
  EXPECT_FALSE(key->IsValue());
  EXPECT_FALSE(key->IsObjectTemplate());
}

}  // namespace
