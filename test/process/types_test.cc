// The value type-check binding: a table of values against every predicate.
#include <string>
#include <vector>

#include "process_test.h"

namespace {

// Crosses a table of script expressions with the predicates the binding itself lists, so a
// predicate is tried on values of other kinds as well as on its own. SetUp publishes the binding
// and an external value as globals. The test then puts each value in the global value and asks
// every predicate about it from script.
class TypesTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    Expose("types", "types");
    // Script has no expression that makes an external, so the fixture supplies one for the table
    // row named external.
    SetGlobal("external", engine::External::New(isolate(), this));
  }
};

// Each value and the predicates that answer true for it; every other
// predicate must answer false. viewSize, the one method that is not a
// predicate, answers a byte length for the two views and -1 for the rest.
TEST_F(TypesTest, EachValueMatchesExactlyItsOwnKinds) {
  // The completion value of each source is what gets tested: "async function f() {}; f" ends in f
  // because the declaration alone yields nothing. The outer parentheses keep a leading brace or
  // function keyword from starting a statement.
  const struct {
    const char* value;
    std::vector<std::string> kinds;
  } cases[] = {
      {"undefined", {}},
      {"42", {}},
      {"'text'", {}},
      {"Symbol('s')", {}},
      {"10n", {}},
      {"({})", {}},
      {"[]", {}},
      {"() => {}", {}},
      {"external", {"isExternal"}},
      {"new Date()", {"isDate"}},
      {"(function () { return arguments; })()", {"isArgumentsObject"}},
      {"Object(10n)", {"isBigIntObject", "isBoxedPrimitive"}},
      {"new Boolean(false)", {"isBooleanObject", "isBoxedPrimitive"}},
      {"new Number(1)", {"isNumberObject", "isBoxedPrimitive"}},
      {"new String('s')", {"isStringObject", "isBoxedPrimitive"}},
      {"Object(Symbol('s'))", {"isSymbolObject", "isBoxedPrimitive"}},
      {"new TypeError('e')", {"isNativeError"}},
      {"({ __proto__: Error.prototype, message: 'fake' })", {}},
      {"/re/", {"isRegExp"}},
      {"async function f() {}; f", {"isAsyncFunction"}},
      {"(function* g() {})", {"isGeneratorFunction"}},
      {"(async function* g() {})", {"isAsyncFunction", "isGeneratorFunction"}},
      {"(function* g() {})()", {"isGeneratorObject"}},
      {"Promise.resolve(1)", {"isPromise"}},
      {"new Map()", {"isMap"}},
      {"new Set()", {"isSet"}},
      {"new Map().entries()", {"isMapIterator"}},
      {"new Set().values()", {"isSetIterator"}},
      {"new WeakMap()", {"isWeakMap"}},
      {"new WeakSet()", {"isWeakSet"}},
      {"new ArrayBuffer(4)", {"isArrayBuffer", "isAnyArrayBuffer"}},
      {"new DataView(new ArrayBuffer(4))", {"isDataView"}},
      {"new Uint8Array(4)", {}},
      {"new SharedArrayBuffer(4)", {"isSharedArrayBuffer", "isAnyArrayBuffer"}},
      {"new Proxy(new Map(), {})", {"isProxy"}},
      {"Object.getOwnPropertyDescriptor({ get g() { return 1; } }, 'g').get", {}},
  };
  std::vector<std::string> predicates;
  engine::Local<engine::Array> names =
      RunChecked("Object.keys(types)").As<engine::Array>();
  for (uint32_t i = 0; i < names->Length(); ++i) {
    engine::String::Utf8Value name(isolate(), names->Get(context(), i).ToLocalChecked());
    if (std::string(*name) != "viewSize") predicates.emplace_back(*name);
  }
  // Catches a predicate that was added or lost, which the loop below would not notice by itself.
  // The rows name 26 of the 28; the other two must answer false for every value.
  ASSERT_EQ(predicates.size(), 28u);
  for (const auto& c : cases) {
    // Evaluated once per row, so all predicates see the same object.
    SetGlobal("value", RunChecked(c.value));
    const std::string value = c.value;
    // The views are recognised by their source text, so a change to either row must be repeated
    // here. Both cover 4 bytes, hence the one expected size.
    const bool view = value == "new Uint8Array(4)" || value == "new DataView(new ArrayBuffer(4))";
    EXPECT_TRUE(Bool(view ? "types.viewSize(value) === 4" : "types.viewSize(value) === -1"))
        << c.value;
    for (const std::string& predicate : predicates) {
      bool expected = std::find(c.kinds.begin(), c.kinds.end(), predicate) != c.kinds.end();
      EXPECT_EQ(Bool("types." + predicate + "(value)"), expected) << predicate << "(" << c.value
                                                                   << ")";
    }
  }
  // Without an argument every predicate answers false.
  EXPECT_TRUE(Bool("Object.entries(types).every(([name, check]) =>"
                   "  check() === (name === 'viewSize' ? -1 : false))"));
}

}  // namespace
