// Values: every type test against a table of script values, conversions
// (including ones that throw), equality, and BigInt words.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

// Pairs a type test with the name used for it in the expected sets, so one loop can call them all
// through member pointers.
struct Predicate {
  const char* name;
  bool (Value::*test)() const;
};

// PRED(Map) becomes {"Map", &Value::IsMap}: the name in the table has no Is prefix, and the
// expected sets must spell it the same way.
#define PRED(name) {#name, &Value::Is##name}
// ExpectKinds walks this table, so a name in an expected set counts only if it is listed here. A
// test added here is at once expected to be false for each case that does not name it.
const Predicate kPredicates[] = {
    PRED(Undefined), PRED(Null), PRED(NullOrUndefined), PRED(True), PRED(False),
    PRED(Boolean), PRED(Number), PRED(Int32), PRED(Uint32), PRED(BigInt), PRED(String),
    PRED(Symbol), PRED(Name), PRED(Primitive), PRED(Object), PRED(Function),
    PRED(AsyncFunction), PRED(GeneratorFunction), PRED(GeneratorObject), PRED(Array),
    PRED(Date), PRED(RegExp), PRED(NativeError), PRED(ArgumentsObject), PRED(BooleanObject),
    PRED(NumberObject), PRED(StringObject), PRED(SymbolObject), PRED(BigIntObject), PRED(Map),
    PRED(Set), PRED(WeakMap), PRED(WeakSet), PRED(WeakRef), PRED(MapIterator),
    PRED(SetIterator), PRED(Promise), PRED(Proxy), PRED(External), PRED(ModuleNamespaceObject),
    PRED(WasmModuleObject), PRED(WasmMemoryObject), PRED(ArrayBuffer), PRED(SharedArrayBuffer),
    PRED(ArrayBufferView), PRED(TypedArray), PRED(Uint8Array), PRED(Uint8ClampedArray),
    PRED(Int8Array), PRED(Uint16Array), PRED(Int16Array), PRED(Uint32Array), PRED(Int32Array),
    PRED(Float32Array), PRED(Float64Array), PRED(BigInt64Array), PRED(BigUint64Array),
    PRED(DataView),
};
#undef PRED

struct TypeCase {
  const char* source;
  std::set<std::string> expected;  // the tests that hold; all others must not
};

// The names the typed arrays share. It must stay above kTypeCases: that table calls TypedArray
// while it is being initialized, and globals of one file are initialized in order of definition. A
// DataView is a view but no typed array, so its case lists its names itself.
const std::set<std::string> kView = {"Object", "ArrayBufferView", "TypedArray"};
// Works on a copy, so kView is unchanged: TypedArray("Int8Array") gives Object, ArrayBufferView,
// TypedArray and Int8Array.
std::set<std::string> TypedArray(const char* kind) {
  std::set<std::string> s = kView;
  s.insert(kind);
  return s;
}

// Number cases go by value: -0 is no Int32 because an integer cannot hold its sign, 2**31 is one
// above the largest int32 but fits a uint32, and 2**32 fits neither. A proxy is not judged as its
// target, except that one around a callable is also a Function. An object that merely inherits
// from Error.prototype is no NativeError.
const TypeCase kTypeCases[] = {
    {"undefined", {"Undefined", "NullOrUndefined", "Primitive"}},
    {"null", {"Null", "NullOrUndefined", "Primitive"}},
    {"true", {"True", "Boolean", "Primitive"}},
    {"false", {"False", "Boolean", "Primitive"}},
    {"7", {"Number", "Int32", "Uint32", "Primitive"}},
    {"-7", {"Number", "Int32", "Primitive"}},
    {"-0", {"Number", "Primitive"}},
    {"1.5", {"Number", "Primitive"}},
    {"2**31", {"Number", "Uint32", "Primitive"}},
    {"2**32", {"Number", "Primitive"}},
    {"NaN", {"Number", "Primitive"}},
    {"1n", {"BigInt", "Primitive"}},
    {"'s'", {"String", "Name", "Primitive"}},
    {"Symbol('s')", {"Symbol", "Name", "Primitive"}},
    {"({})", {"Object"}},
    {"Object.create(null)", {"Object"}},
    {"(function () {})", {"Object", "Function"}},
    {"(class {})", {"Object", "Function"}},
    {"(async () => {})", {"Object", "Function", "AsyncFunction"}},
    {"(function* () {})", {"Object", "Function", "GeneratorFunction"}},
    {"(async function* () {})",
     {"Object", "Function", "AsyncFunction", "GeneratorFunction"}},
    {"(async () => {}).bind(null)", {"Object", "Function"}},
    {"(function* () {})()", {"Object", "GeneratorObject"}},
    {"(async function* () {})()", {"Object", "GeneratorObject"}},
    {"[1]", {"Object", "Array"}},
    {"new Date(0)", {"Object", "Date"}},
    {"/a/g", {"Object", "RegExp"}},
    {"new TypeError('x')", {"Object", "NativeError"}},
    {"new AggregateError([])", {"Object", "NativeError"}},
    {"({ __proto__: Error.prototype })", {"Object"}},
    {"(function () { return arguments; })()", {"Object", "ArgumentsObject"}},
    {"new Boolean(false)", {"Object", "BooleanObject"}},
    {"new Number(1)", {"Object", "NumberObject"}},
    {"new String('')", {"Object", "StringObject"}},
    {"Object(Symbol())", {"Object", "SymbolObject"}},
    {"Object(1n)", {"Object", "BigIntObject"}},
    {"new Map", {"Object", "Map"}},
    {"new Set", {"Object", "Set"}},
    {"new WeakMap", {"Object", "WeakMap"}},
    {"new WeakSet", {"Object", "WeakSet"}},
    {"new WeakRef({})", {"Object", "WeakRef"}},
    {"new Map().entries()", {"Object", "MapIterator"}},
    {"new Set().values()", {"Object", "SetIterator"}},
    {"[].values()", {"Object"}},
    {"Promise.resolve()", {"Object", "Promise"}},
    {"new Proxy({}, {})", {"Object", "Proxy"}},
    {"new Proxy(() => {}, {})", {"Object", "Proxy", "Function"}},
    {"new Proxy(new Map, {})", {"Object", "Proxy"}},
    {"new Proxy([], {})", {"Object", "Proxy"}},
    {"new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]))",
     {"Object", "WasmModuleObject"}},
    {"new WebAssembly.Memory({ initial: 1 })", {"Object", "WasmMemoryObject"}},
    {"new ArrayBuffer(8)", {"Object", "ArrayBuffer"}},
    {"new DataView(new ArrayBuffer(8))", {"Object", "ArrayBufferView", "DataView"}},
    {"new Uint8Array(1)", TypedArray("Uint8Array")},
    {"new Uint8ClampedArray(1)", TypedArray("Uint8ClampedArray")},
    {"new Int8Array(1)", TypedArray("Int8Array")},
    {"new Uint16Array(1)", TypedArray("Uint16Array")},
    {"new Int16Array(1)", TypedArray("Int16Array")},
    {"new Uint32Array(1)", TypedArray("Uint32Array")},
    {"new Int32Array(1)", TypedArray("Int32Array")},
    {"new Float32Array(1)", TypedArray("Float32Array")},
    {"new Float64Array(1)", TypedArray("Float64Array")},
    {"new BigInt64Array(1)", TypedArray("BigInt64Array")},
    {"new BigUint64Array(1)", TypedArray("BigUint64Array")},
};

// Checks both directions: a listed test must hold and an unlisted one must not. The failure text
// names the source and the test, since one value goes through the whole table.
void ExpectKinds(Local<Value> value, const std::set<std::string>& expected,
                 const std::string& what) {
  for (const Predicate& p : kPredicates) {
    EXPECT_EQ(((*value)->*p.test)(), expected.count(p.name) > 0)
        << what << ": Is" << p.name;
  }
}

TEST_F(EngineTest, TypeTestsOfScriptValues) {
  for (const TypeCase& c : kTypeCases) {
    Local<Value> value;
    // An assertion, not an expectation, because the handle is empty after a failed run and the
    // type tests below would use it.
    ASSERT_TRUE(Run(c.source).ToLocal(&value)) << c.source;
    ExpectKinds(value, c.expected, c.source);
  }
  // A script that replaces a function's prototype changes what it is judged.
  Local<Value> disguised =
      Run("Object.setPrototypeOf(function () {}, Object.getPrototypeOf(async () => {}))")
          .ToLocalChecked();
  // A plain function with the prototype of async functions answers true, while the bound async
  // function in the table, which inherits that same prototype, does not. The prototype alone
  // therefore does not decide.
  EXPECT_TRUE(disguised->IsAsyncFunction());

  // Lends the External an address to hold; its value is not read.
  int marker = 0;
  ExpectKinds(External::New(isolate(), &marker), {"Object", "External"}, "External");
  ExpectKinds(Object::New(isolate()), {"Object"}, "Object::New");
}

TEST_F(EngineTest, ExternalKeepsAnyPointer) {
  // Zero, an odd value, a large address and all bits set. None is dereferenced; the point is that
  // the bits come back unchanged after a collection, whatever they look like.
  for (uintptr_t bits : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0x7fff12345677},
                         ~uintptr_t{0}}) {
    Local<External> ext = External::New(isolate(), reinterpret_cast<void*>(bits));
    MinorGC();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ext->Value()), bits);
  }
}

// ---- Conversions -------------------------------------------------------------

struct ConversionCase {
  const char* source;
  const char* string;  // nullptr: ToString throws
  double number;       // NaN allowed; ignored when number_throws
  // When set, the Int32, Uint32 and integer conversions must fail too, and their expected fields
  // are ignored. The boolean field is still checked.
  bool number_throws;
  int32_t int32;
  uint32_t uint32;
  // The value truncated toward zero and clamped to the int64 range; NaN gives 0.
  int64_t integer;
  bool boolean;
};

// NaN is unequal to itself, so the test below detects it with isnan instead of comparing.
const double kNaN = std::nan("");

// The 32-bit columns wrap modulo 2**32 after truncation: -1.9 becomes -1, or 4294967295 unsigned,
// and 2**32 + 5 becomes 5. 1e300 is a multiple of 2**32 and gives 0 there, while the integer
// column clamps to INT64_MAX. The string ' 12 ' keeps its spaces as a string but loses them as a
// number. A BigInt converts to a string but throws when converted to a number.
const ConversionCase kConversions[] = {
    {"undefined", "undefined", kNaN, false, 0, 0, 0, false},
    {"null", "null", 0, false, 0, 0, 0, false},
    {"true", "true", 1, false, 1, 1, 1, true},
    {"-1.9", "-1.9", -1.9, false, -1, 4294967295u, -1, true},
    {"2**32 + 5", "4294967301", 4294967301.0, false, 5, 5, 4294967301LL, true},
    {"1e300", "1e+300", 1e300, false, 0, 0, INT64_MAX, true},
    {"-Infinity", "-Infinity", -INFINITY, false, 0, 0, INT64_MIN, true},
    {"' 12 '", " 12 ", 12, false, 12, 12, 12, true},
    {"''", "", 0, false, 0, 0, 0, false},
    {"({ valueOf() { return 3; }, toString() { return 'obj'; } })", "obj", 3, false, 3, 3, 3,
     true},
    {"({ valueOf() { throw new Error('no'); }, toString() { throw new Error('no'); } })",
     nullptr, 0, true, 0, 0, 0, true},
    {"Symbol('s')", nullptr, 0, true, 0, 0, 0, true},
    {"10n", "10", 0, true, 0, 0, 0, true},
};

TEST_F(EngineTest, ConversionsFollowTheLanguage) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.source);
    Local<Value> v = Run(c.source).ToLocalChecked();
    // Made after the script has run, so it sees just what the conversions throw.
    TryCatch try_catch(isolate());
    Local<String> str;
    // An empty result and a caught exception must go together: this line checks the first and the
    // HasCaught line below checks the second.
    EXPECT_EQ(v->ToString(context()).ToLocal(&str), c.string != nullptr);
    if (c.string != nullptr) {
      EXPECT_EQ(Utf8(str), c.string);
    }
    EXPECT_EQ(try_catch.HasCaught(), c.string == nullptr);
    // Without the reset, an exception from ToString would still count as caught when NumberValue
    // is checked.
    try_catch.Reset();

    // Holds a value only if NumberValue succeeds, so it is read just in the branch where the case
    // does not throw.
    double d;
    EXPECT_EQ(v->NumberValue(context()).To(&d), !c.number_throws);
    EXPECT_EQ(try_catch.HasCaught(), c.number_throws);
    try_catch.Reset();
    if (c.number_throws) {
      EXPECT_TRUE(v->Int32Value(context()).IsNothing());
      EXPECT_TRUE(v->Uint32Value(context()).IsNothing());
      EXPECT_TRUE(v->IntegerValue(context()).IsNothing());
      EXPECT_TRUE(v->ToInteger(context()).IsEmpty());
      try_catch.Reset();
    } else {
      if (std::isnan(c.number)) {
        EXPECT_TRUE(std::isnan(d));
      } else {
        EXPECT_EQ(d, c.number);
      }
      EXPECT_EQ(v->Int32Value(context()).FromJust(), c.int32);
      EXPECT_EQ(v->Uint32Value(context()).FromJust(), c.uint32);
      EXPECT_EQ(v->IntegerValue(context()).FromJust(), c.integer);
      EXPECT_EQ(v->ToInt32(context()).ToLocalChecked()->Value(), c.int32);
      EXPECT_EQ(v->ToUint32(context()).ToLocalChecked()->Value(), c.uint32);
      Local<Integer> integer = v->ToInteger(context()).ToLocalChecked();
      // ToInteger gives a Number that is truncated but not clamped: for 1e300 the double stays
      // 1e300, while Value() below gives INT64_MAX. -1.9 becomes -1 and NaN becomes 0.
      double expected = std::isnan(c.number) ? 0 : std::trunc(c.number);
      EXPECT_EQ(integer.As<Number>()->Value(), expected);
      EXPECT_EQ(integer->Value(), c.integer);
    }
    // Boolean conversion runs no script, so it needs just the isolate and succeeds even for the
    // object whose valueOf and toString throw. That object, like a symbol and 10n, is true.
    EXPECT_EQ(v->BooleanValue(isolate()), c.boolean);
    EXPECT_EQ(v->ToBoolean(isolate())->Value(), c.boolean);
  }
}

TEST_F(EngineTest, ToObjectToBigIntAndArrayIndex) {
  TryCatch try_catch(isolate());
  // null and undefined have no object form, so this conversion throws.
  EXPECT_TRUE(Run("null").ToLocalChecked()->ToObject(context()).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();
  Local<Object> boxed = Str("abc")->ToObject(context()).ToLocalChecked();
  EXPECT_TRUE(boxed->IsStringObject());
  EXPECT_EQ(Utf8(boxed.As<StringObject>()->ValueOf()), "abc");

  // The language refuses to turn a Number into a BigInt implicitly, even a whole one such as 1,
  // while a string is parsed.
  EXPECT_TRUE(Number::New(isolate(), 1)->ToBigInt(context()).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();
  EXPECT_EQ(Str("123")->ToBigInt(context()).ToLocalChecked()->Int64Value(), 123);

  // The largest array index is 2**32 - 2, that is 4294967294, because a length cannot exceed 2**32
  // - 1. A string counts only in its canonical form, so '7' is an index and '01' is not.
  struct {
    const char* source;
    int64_t index;  // -1: not an index
  } cases[] = {{"0", 0}, {"'7'", 7}, {"4294967294", 4294967294LL}, {"'4294967295'", -1},
               {"-1", -1}, {"'01'", -1}, {"1.5", -1}, {"'x'", -1}};
  for (auto& c : cases) {
    Local<Uint32> index;
    bool ok = Run(c.source).ToLocalChecked()->ToArrayIndex(context()).ToLocal(&index);
    EXPECT_EQ(ok, c.index >= 0) << c.source;
    if (ok) {
      EXPECT_EQ(index->Value(), c.index) << c.source;
    }
  }
  // A value that is no index gives an empty result without an exception. The last reset was before
  // the string to BigInt conversion, so this covers that one too.
  EXPECT_FALSE(try_catch.HasCaught());
}

TEST_F(EngineTest, DetailStringNeverThrows) {
  // Plain objects print as their constructor's name, and a toString or proxy trap that would throw
  // must not get in the way. In the function case the script's last expression, f, is what gets
  // printed.
  struct {
    const char* source;
    const char* text;
  } cases[] = {
      {"({ toString() { throw 1; } })", "#<Object>"},
      {"Object.create(null)", "#<Object>"},
      {"new (class Widget {})", "#<Widget>"},
      {"new Proxy({}, { get() { throw 1; }, getPrototypeOf() { throw 1; } })", "#<Object>"},
      {"new RangeError('too far')", "RangeError: too far"},
      {"Symbol('tag')", "Symbol(tag)"},
      {"function f(a) { return a; }; f", "function f(a) { return a; }"},
      {"-0", "0"},
      {"12n", "12"},
  };
  // One catcher spans the whole table, so an exception leaked by an earlier case still shows at
  // the end.
  TryCatch try_catch(isolate());
  for (auto& c : cases) {
    Local<Value> v = Run(c.source).ToLocalChecked();
    EXPECT_EQ(Utf8(v->ToDetailString(context()).ToLocalChecked()), c.text) << c.source;
  }
  EXPECT_FALSE(try_catch.HasCaught());
}

TEST_F(EngineTest, EqualityTypeOfAndInstanceOf) {
  Local<Value> nan = Number::New(isolate(), kNaN);
  Local<Value> zero = Number::New(isolate(), 0);
  Local<Value> minus_zero = Number::New(isolate(), -0.0);
  // StrictEquals follows ===, where NaN differs from itself and 0 equals -0. SameValue follows
  // Object.is, which gives the opposite answer for both pairs.
  EXPECT_FALSE(nan->StrictEquals(nan));
  EXPECT_TRUE(nan->SameValue(nan));
  EXPECT_TRUE(zero->StrictEquals(minus_zero));
  EXPECT_FALSE(zero->SameValue(minus_zero));
  // Strings compare by content, so one built by concatenation equals one made from C++.
  EXPECT_TRUE(Str("ab")->StrictEquals(Run("'a' + 'b'").ToLocalChecked()));
  EXPECT_TRUE(Str("1")->Equals(context(), Integer::New(isolate(), 1)).FromJust());

  TryCatch try_catch(isolate());
  Local<Value> throwing = Run("({ valueOf() { throw 'no'; } })").ToLocalChecked();
  // Loose equality may call valueOf, which is why it takes a context. Nothing means the comparison
  // threw, which is different from a false answer.
  EXPECT_TRUE(throwing->Equals(context(), zero).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();

  // typeof null is "object" by the language's rules, though IsObject is false for null in the type
  // table above.
  struct {
    const char* source;
    const char* type;
  } types[] = {{"undefined", "undefined"}, {"null", "object"}, {"() => 1", "function"},
               {"1n", "bigint"},           {"Symbol()", "symbol"}, {"'x'", "string"}};
  for (auto& t : types) {
    EXPECT_EQ(Utf8(Run(t.source).ToLocalChecked()->TypeOf(isolate())), t.type);
  }

  Local<Object> array_ctor = Run("Array").ToLocalChecked().As<Object>();
  EXPECT_TRUE(Run("[]").ToLocalChecked()->InstanceOf(context(), array_ctor).FromJust());
  EXPECT_FALSE(Run("({})").ToLocalChecked()->InstanceOf(context(), array_ctor).FromJust());
  // An object with Symbol.hasInstance decides the answer itself, so even a primitive can be an
  // instance: 4 % 2 is 0 and passes, 3 % 2 is 1 and fails.
  Local<Object> even = Run("({ [Symbol.hasInstance](v) { return v % 2 === 0; } })")
                           .ToLocalChecked()
                           .As<Object>();
  EXPECT_TRUE(Integer::New(isolate(), 4)->InstanceOf(context(), even).FromJust());
  EXPECT_FALSE(Integer::New(isolate(), 3)->InstanceOf(context(), even).FromJust());
  // A plain object is neither callable nor has a Symbol.hasInstance method, so the check throws
  // instead of answering false.
  EXPECT_TRUE(zero->InstanceOf(context(), Object::New(isolate())).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

// ---- BigInt ------------------------------------------------------------------

TEST_F(EngineTest, BigIntWordsRoundTrip) {
  // Words hold the magnitude, lowest 64 bits first, and sign is 1 for negative values. So -(2n **
  // 64n) is {0, 1} with sign 1, and zero has no words. For 2n ** 200n, 200 = 3 * 64 + 8 puts bit 8
  // in the fourth word.
  struct {
    const char* source;
    int sign;
    std::vector<uint64_t> words;
  } cases[] = {
      {"0n", 0, {}},
      {"1n", 0, {1}},
      {"-1n", 1, {1}},
      {"2n ** 64n - 1n", 0, {~uint64_t{0}}},
      {"-(2n ** 63n)", 1, {uint64_t{1} << 63}},
      {"-(2n ** 64n)", 1, {0, 1}},
      {"0x123456789abcdef0fedcba9876543210n", 0, {0xfedcba9876543210, 0x123456789abcdef0}},
      {"-(2n ** 200n) - 5n", 1, {5, 0, 0, uint64_t{1} << 8}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.source);
    Local<BigInt> bi = Run(c.source).ToLocalChecked().As<BigInt>();
    // Must stop the case on a mismatch, because the loop below indexes the expected words by
    // count.
    ASSERT_EQ(bi->WordCount(), static_cast<int>(c.words.size()));
    // Starts at a value that is neither valid sign, so a call that failed to write it would be
    // noticed.
    int sign = -1;
    // Goes in as the buffer's capacity and comes out as the number of words used; the call that
    // rebuilds the value relies on the new count.
    int count = 8;
    uint64_t words[8] = {};
    bi->ToWordsArray(&sign, &count, words);
    EXPECT_EQ(sign, c.sign);
    ASSERT_EQ(count, static_cast<int>(c.words.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(words[i], c.words[i]) << i;

    Local<BigInt> back =
        BigInt::NewFromWords(context(), sign, count, words).ToLocalChecked();
    EXPECT_TRUE(back->StrictEquals(bi));
    // Extra zero words on top change nothing.
    uint64_t padded[10] = {};
    // The cases have at most four words, so at least six zero words remain on top when all ten are
    // passed.
    std::copy(words, words + count, padded);
    EXPECT_TRUE(BigInt::NewFromWords(context(), sign, 10, padded).ToLocalChecked()
                    ->StrictEquals(bi));
  }
  // A short buffer gets the low words.
  Local<BigInt> big = Run("2n ** 128n + 7n").ToLocalChecked().As<BigInt>();
  // The value has three words, {7, 0, 1}, but the buffer holds one. Just the lowest may be
  // written, and count stays 1.
  int sign, count = 1;
  uint64_t low;
  big->ToWordsArray(&sign, &count, &low);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(low, 7u);

  TryCatch try_catch(isolate());
  // A negative count must throw before any word is read.
  EXPECT_TRUE(BigInt::NewFromWords(context(), 0, -1, &low).IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  try_catch.Reset();
  // 2**20 words of 64 bits make about 67 million bits. The words are nonzero, so none can be
  // dropped from the top, and the size itself must be refused with an exception.
  std::vector<uint64_t> huge(1 << 20, 1);
  EXPECT_TRUE(BigInt::NewFromWords(context(), 0, static_cast<int>(huge.size()), huge.data())
                  .IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(EngineTest, BigInt64BitValuesAndLossless) {
  // Both reads keep the low 64 bits, and the flag tells whether the value fitted. -1n reads as all
  // ones unsigned, which loses the sign, but is exact when signed. 2n ** 63n is the reverse: exact
  // unsigned, INT64_MIN when signed. 2n ** 64n + 3n leaves 3 either way and is lossy in both.
  struct {
    const char* source;
    uint64_t u64;
    bool u64_lossless;
    int64_t i64;
    bool i64_lossless;
  } cases[] = {
      {"5n", 5, true, 5, true},
      {"-1n", ~uint64_t{0}, false, -1, true},
      {"2n ** 63n", uint64_t{1} << 63, true, INT64_MIN, false},
      {"2n ** 64n + 3n", 3, false, 3, false},
  };
  for (auto& c : cases) {
    Local<BigInt> bi = Run(c.source).ToLocalChecked().As<BigInt>();
    // Each read overwrites the flag, so it is checked before the next call.
    bool lossless;
    EXPECT_EQ(bi->Uint64Value(&lossless), c.u64) << c.source;
    EXPECT_EQ(lossless, c.u64_lossless) << c.source;
    EXPECT_EQ(bi->Int64Value(&lossless), c.i64) << c.source;
    EXPECT_EQ(lossless, c.i64_lossless) << c.source;
  }
  // The extremes of both ranges must survive creation from C++ too; the flag is left out here.
  EXPECT_EQ(BigInt::New(isolate(), INT64_MIN)->Int64Value(), INT64_MIN);
  EXPECT_EQ(BigInt::NewFromUnsigned(isolate(), ~uint64_t{0})->Uint64Value(), ~uint64_t{0});
}

}  // namespace
