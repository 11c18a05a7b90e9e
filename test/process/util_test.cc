// The utility binding: engine introspection, the helpers and WeakReference.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/death_test.h"
#include "process_test.h"

namespace {

// Calls the utility binding's functions from script and compares their answers, mostly as JSON or
// joined text, since that shows nested results in one string. Some inputs have to be made natively
// and handed over as globals, such as file descriptors and an external pointer. Private values are
// also read back through the engine's own interface, to show that both sides use the same key.
// Misuse that must abort is kept in a separate death-test fixture.
class UtilTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    Expose("util", "util");
  }
};

TEST_F(UtilTest, PromiseAndProxyParts) {
  // The rows depend on their order, because t and h are declared in the first proxy row and used
  // by the later ones. For proxyParts only an omitted or true second argument gives the pair; 1
  // and false both give the target alone. String() is needed where undefined is expected, since
  // JSON has no text for it.
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"util.promiseState(new Promise(() => {}))", "[0]"},
      {"util.promiseState(Promise.resolve())", "[1,null]"},
      {"util.promiseState(Promise.resolve(5))", "[1,5]"},
      {"var p = Promise.reject(6); p.catch(() => {}); util.promiseState(p)", "[2,6]"},
      {"String(util.promiseState({ then() {} }))", "\"undefined\""},
      {"var t = { t: 1 }, h = { h: 2 }; util.proxyParts(new Proxy(t, h))", "[{\"t\":1},{\"h\":2}]"},
      {"util.proxyParts(new Proxy(t, h), true)", "[{\"t\":1},{\"h\":2}]"},
      {"util.proxyParts(new Proxy(t, h), 1)", "{\"t\":1}"},
      {"util.proxyParts(new Proxy(t, h), false)", "{\"t\":1}"},
      {"String(util.proxyParts(t))", "\"undefined\""},
  };
  for (const auto& c : cases) {
    // eval gives the value of the last statement, so a row may declare variables first. The source
    // sits inside a template literal and therefore cannot contain a backtick.
    RunChecked((std::string("var result = eval(`") + c.source + "`)").c_str());
    EXPECT_EQ(Text("JSON.stringify(result)"), c.expected) << c.source;
  }
  // JSON writes undefined as null, so the [1,null] row cannot tell the two apart; this looks at
  // the value itself.
  EXPECT_TRUE(Bool("util.promiseState(Promise.resolve()).length === 2 &&"
                   " util.promiseState(Promise.resolve())[1] === undefined"));
  EXPECT_TRUE(Bool("util.kPending === 0 && util.kFulfilled === 1 && util.kRejected === 2"));
}

TEST_F(UtilTest, EntriesPreviewsAndKeys) {
  // A map is flattened to key, value, key, value. With true as second argument the list is wrapped
  // with a flag, true for the map and false for the set.
  EXPECT_EQ(Text("JSON.stringify(util.entriesPreview(new Map([[1, 'a'], [2, 'b']])))"),
            "[1,\"a\",2,\"b\"]");
  EXPECT_EQ(Text("JSON.stringify(util.entriesPreview(new Map([[1, 'a']]), true))"),
            "[[1,\"a\"],true]");
  EXPECT_EQ(Text("JSON.stringify(util.entriesPreview(new Set(['x', 'y']), true))"),
            "[[\"x\",\"y\"],false]");
  // This engine cannot show what an iterator has left without advancing it.
  EXPECT_EQ(Text("var it = new Map([[1, 2]]).entries();"
                 "JSON.stringify([util.entriesPreview(it), [...it]])"),
            "[[],[[1,2]]]");

  // The index key 2 must be missing from every list below. Both defined properties are read-only:
  // fixed says so, and hidden gets it by default.
  RunChecked("var o = { b: 1, 2: 'index', [Symbol('s')]: 3 };"
             "Object.defineProperty(o, 'hidden', { value: 4, enumerable: false });"
             "Object.defineProperty(o, 'fixed', { value: 5, enumerable: true, writable: false });");
  EXPECT_EQ(Text("util.ownNonIndexKeys(o, util.propertyFilter.ALL_PROPERTIES).map(String).join()"),
            "b,hidden,fixed,Symbol(s)");
  // Filters combine with a bitwise or, and a key must pass all of them. Here hidden fails as not
  // enumerable and the symbol is skipped.
  EXPECT_EQ(Text("util.ownNonIndexKeys(o, util.propertyFilter.ONLY_ENUMERABLE |"
                 " util.propertyFilter.SKIP_SYMBOLS).join()"),
            "b,fixed");
  EXPECT_EQ(Text("util.ownNonIndexKeys(o, util.propertyFilter.ONLY_WRITABLE |"
                 " util.propertyFilter.SKIP_SYMBOLS).join()"),
            "b");
  // The assignment fails silently in sloppy mode, so the constant still reads 16.
  EXPECT_TRUE(Bool("util.propertyFilter.SKIP_SYMBOLS = 0; util.propertyFilter.SKIP_SYMBOLS === 16"));

  EXPECT_EQ(Text("class Foo {}; util.constructorNameOf(new Foo())"), "Foo");
  // An object without a prototype has no constructor to look up, yet a name still comes back.
  EXPECT_EQ(Text("util.constructorNameOf(Object.create(null))"), "Object");
}

TEST_F(UtilTest, PrivateValuesAreInvisibleToScript) {
  // Freezing forbids new ordinary properties, so the successful write below shows that private
  // values are not bound by it.
  RunChecked("var target = Object.freeze({});");
  EXPECT_TRUE(Bool("util.readPrivate(target, util.arrow_message_private_symbol) === undefined"));
  EXPECT_TRUE(Bool("util.writePrivate(target, util.arrow_message_private_symbol, 'hidden')"));
  EXPECT_EQ(Text("util.readPrivate(target, util.arrow_message_private_symbol)"), "hidden");
  EXPECT_TRUE(Bool("Reflect.ownKeys(target).length === 0"));
  // Another key on the same object stays unset, so the keys do not share a slot.
  EXPECT_TRUE(Bool("util.readPrivate(target, util.decorated_private_symbol) === undefined"));
  // The index constants name the eight keys in order.
  EXPECT_EQ(Text("Object.keys(util).filter((k) => k.endsWith('_private_symbol'))"
                 ".map((k) => util[k]).join()"),
            "0,1,2,3,4,5,6,7");
  // The private value is the one native code reads.
  engine::Local<engine::Object> target = RunChecked("target").As<engine::Object>();
  EXPECT_EQ(Text("'hidden'"),
            *engine::String::Utf8Value(
                isolate(), target->GetPrivate(context(),
                                              env()->isolate_data()->arrow_message_private_symbol())
                               .ToLocalChecked()));
}

TEST_F(UtilTest, HelpersAnswerForTheirArguments) {
  // start is the code unit where repair begins. A proper pair such as d83d de00 is kept, while the
  // same halves in reverse order are each replaced by fffd. With start 1 the first d800 is left
  // alone, and a start past the end changes nothing.
  const struct {
    const char* input;
    int start;
    const char* expected;  // code units in hex
  } repairs[] = {
      {"'a\\uD800b'", 0, "61 fffd 62"},
      {"'\\uD83D\\uDE00'", 0, "d83d de00"},
      {"'\\uDE00\\uD83D'", 0, "fffd fffd"},
      {"'x\\uD83D'", 0, "78 fffd"},
      {"'\\uD800\\uD800'", 1, "d800 fffd"},
      {"'\\uD800'", 5, "d800"},
  };
  for (const auto& r : repairs) {
    // Built as one script expression that prints the code units in hex, so lone surrogates never
    // have to pass through a UTF-8 conversion.
    std::string source = std::string("util.toWellFormedText(") + r.input + ", " +
                         std::to_string(r.start) +
                         ").split('').map((c) => c.charCodeAt(0).toString(16)).join(' ')";
    EXPECT_EQ(Text(source.c_str()), r.expected) << r.input;
  }

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The running program's own image is a regular file that is certain to exist on Linux.
  int file = open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(file, 0);
  SetGlobal("pipeFd", engine::Integer::New(isolate(), pipe_fds[0]));
  SetGlobal("fileFd", engine::Integer::New(isolate(), file));
  close(pipe_fds[1]);
  EXPECT_EQ(Text("util.handleTypeOf(pipeFd) + ' ' + util.handleTypeOf(fileFd)"), "PIPE FILE");
  // The script global keeps the number after the close, so the later query asks about a descriptor
  // that is no longer open and gets UNKNOWN. A negative number aborts instead.
  close(pipe_fds[0]);
  close(file);
  EXPECT_EQ(Text("util.handleTypeOf(pipeFd)"), "UNKNOWN");

  // A small array starts without a buffer object and gets one when script reads buffer. The array
  // of 1000 bytes has one from the start.
  EXPECT_TRUE(Bool("var v = new Uint8Array(4); var before = util.viewHasBuffer(v); v.buffer;"
                   "!before && util.viewHasBuffer(v) && util.viewHasBuffer(new Uint8Array(1000))"));
  // Only the address is reported, as a BigInt, so the pointer need not lead to real memory.
  SetGlobal("external", engine::External::New(isolate(), reinterpret_cast<void*>(0x1234)));
  EXPECT_TRUE(Bool("util.externalAddress(external) === 0x1234n"));
  // Leaves one millisecond of slack between the sleep and the clock that script reads.
  EXPECT_TRUE(Bool("var t0 = Date.now(); util.sleepMs(20); Date.now() - t0 >= 19"));
  EXPECT_TRUE(Bool("util.shouldAbortOnUncaughtToggle instanceof Uint32Array"));
}

TEST_F(UtilTest, WeakReferenceHoldsItsTargetOnlyWhileCounted) {
  // The target is created inside a function and never stored in a variable, so no global keeps it
  // alive.
  RunChecked("var ref = (() => new util.WeakReference({ name: 'target' }))();");
  EXPECT_EQ(Text("ref.getTarget().name"), "target");
  // The count goes 1, 2, 1 and so still holds the target through the collection. The release
  // further down brings it to 0, after which the target may be collected.
  RunChecked("ref.addRef(); ref.addRef(); ref.releaseRef();");
  FullGC();
  EXPECT_EQ(Text("ref.getTarget().name"), "target");
  RunChecked("ref.releaseRef();");
  FullGC();
  FullGC();
  EXPECT_TRUE(Bool("ref.getTarget() === undefined"));
  // The count still moves after the target is gone.
  EXPECT_TRUE(Bool("ref.addRef(); ref.releaseRef(); ref.getTarget() === undefined"));
}

class UtilDeathTest : public UtilTest {
 protected:
  void SetUp() override {
    // This style runs the test program anew for the child. A plain fork would copy only the
    // calling thread, not any threads the engine has started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    UtilTest::SetUp();
  }
};

TEST_F(UtilDeathTest, MisuseIsAnAssertion) {
  // A new reference has a count of 0, so a release with no earlier addRef has nothing to take
  // away.
  EXPECT_EXIT((void)Run("new util.WeakReference({}).releaseRef()"), ExitedWithAbortStatus(), "");
  EXPECT_EXIT((void)Run("util.handleTypeOf(-1)"), ExitedWithAbortStatus(), "");
  // The valid key indexes are 0 to 7, which makes 8 the first one out of range.
  EXPECT_EXIT((void)Run("util.readPrivate({}, 8)"), ExitedWithAbortStatus(), "");
}

}  // namespace
