// The errors binding and the native process events and warnings.
#include <gtest/gtest.h>

#include "core/death_test.h"
#include "error_test.h"
#include "process/warnings.h"
#include "startup/options.h"

namespace fesk {
namespace {

// The tests check both directions between script and native code for errors and warnings.
// ErrorsBindingTest exposes the errors binding as a global, calls it from script and inspects the
// environment's state, the fatal handler's arguments or the way the process ends. WarningsTest
// goes the other way: native functions are called, and script functions placed on the process
// object record what reaches them in the global array seen. Both rely on ErrorTest, whose exit
// handler records exit codes instead of ending the process.
class ErrorsBindingTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    SetGlobal("errors", LoadBinding("errors"));
  }
};

TEST_F(ErrorsBindingTest, SettersStoreIntoTheEnvironment) {
  RunChecked(R"JS(
    globalThis.preparer = () => 'prepared';
    errors.setStackTracePreparer(preparer);
    errors.setStackEnhancers(() => 'a', () => 'b');
    errors.setStackEnhancers(() => 'c', () => 'd');
    errors.setSourceMapsEnabled(true);
  )JS");
  // Strict equality shows that the environment holds the very function script passed in; it is
  // kept in a global so that it can be fetched again here.
  EXPECT_TRUE(env()->prepare_stack_trace_callback()->StrictEquals(RunChecked("preparer")));
  engine::Local<engine::Value> none[] = {engine::Undefined(isolate())};
  auto call = [&](engine::Local<engine::Function> fn) {
    engine::String::Utf8Value text(
        isolate(), fn->Call(context(), engine::Undefined(isolate()), 1, none).ToLocalChecked());
    return std::string(*text);
  };
  // The second pair replaced the first.
  EXPECT_EQ(call(env()->prepare_fatal_stack_function()), "c");
  EXPECT_EQ(call(env()->finish_fatal_stack_function()), "d");
  EXPECT_TRUE(env()->diagnostics().source_maps_enabled);
  RunChecked("errors.setSourceMapsEnabled(false)");
  EXPECT_FALSE(env()->diagnostics().source_maps_enabled);
}

TEST_F(ErrorsBindingTest, DetailStringRunsNoScript) {
  // Array elements are evaluated left to right, so typeof ran is taken after the calls and would
  // no longer be undefined if the object's toString had run. A call without an argument is
  // described like undefined.
  EXPECT_EQ(Text(R"JS(
    const tricky = { toString() { globalThis.ran = true; return 'ran'; } };
    [errors.detailString(tricky), errors.detailString(new TypeError('t')),
     errors.detailString(), errors.detailString(Symbol('s')), typeof ran].join(' | ')
  )JS"),
            "#<Object> | TypeError: t | undefined | Symbol(s) | undefined");
  EXPECT_EQ(Text("try { new errors.detailString(1); 'made' } catch (e) { e.name }"), "TypeError");
}

TEST_F(ErrorsBindingTest, RaiseUncaughtGoesToTheHandlerWithFromPromise) {
  RunChecked("globalThis.seen = []");
  // The handler returns true, meaning the error was handled, which is why no exit code is recorded
  // afterwards.
  SetProcess("fatal_exception", Fn("(function (e, p) { seen.push(e.message, p); return true; })"));
  RunChecked(R"JS(
    errors.raiseUncaught(new Error('one'), true);
    errors.raiseUncaught(new Error('two'), 1);  // truthy is not true
    errors.raiseUncaught(new Error('three'));
  )JS");
  EXPECT_EQ(Text("String(seen)"), "one,true,two,false,three,false");
  EXPECT_TRUE(exits().empty());
}

using ErrorsBindingDeathTest = ErrorsBindingTest;

TEST_F(ErrorsBindingDeathTest, RaiseUncaughtAbortsWhenAskedToAbortOnUncaught) {
  // The threadsafe style runs the test again from its start in a child process, so the handler and
  // the option set below are in place there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetProcess("fatal_exception", Fn("(function () { globalThis.called = true; return true; })"));
  env()->options()->engineFlagMirror = true;
  // The abort happens even though the handler would answer true. Column 22 is where new Error
  // starts, after the 21 characters of "errors.raiseUncaught(".
  EXPECT_EXIT(RunChecked("errors.raiseUncaught(new Error('abort now'))"), ExitedWithAbortStatus(),
              "Error: abort now\n    at test.js:1:22\n");
}

class WarningsTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    RunChecked("globalThis.seen = []");
    // Joining with a slash also shows how many arguments came: a trailing undefined would leave a
    // trailing slash, so "plain" alone proves that omitted ones are not passed.
    SetProcess("emit_warning", Fn("(function (...args) { seen.push(args.join('/')); })"));
  }
  std::string Seen() { return Text("seen.join(' | ')"); }
};

TEST_F(WarningsTest, WarningArgumentsAndAnswers) {
  EXPECT_TRUE(RaiseProcessWarning(env(), "plain").FromJust());
  EXPECT_TRUE(RaiseProcessWarning(env(), "typed ✓", "SomeWarning").FromJust());
  EXPECT_TRUE(RaiseProcessWarning(env(), "coded", "SomeWarning", "W_CODE").FromJust());
  // Without a type the code is dropped too, and the warning function gets the message alone.
  EXPECT_TRUE(RaiseProcessWarning(env(), "code without type", nullptr, "W_CODE").FromJust());
  EXPECT_TRUE(RaiseDeprecationWarning(env(), "old", "DEP_OLD").FromJust());
  EXPECT_EQ(Seen(),
            "plain | typed ✓/SomeWarning | coded/SomeWarning/W_CODE | code without type | "
            "old/DeprecationWarning/DEP_OLD");

  // Nothing is emitted while stopping, or without a warning function.
  RunChecked("seen.length = 0");
  env()->set_stopping(true);
  // Just(false) means that nothing was emitted and no exception is pending, unlike the Nothing
  // checked at the end of this test.
  EXPECT_FALSE(RaiseProcessWarning(env(), "late").FromJust());
  // Stopping is switched off again so that the next refusal can only come from the missing
  // function.
  env()->set_stopping(false);
  EXPECT_EQ(Seen(), "");
  SetProcess("emit_warning", Str("not a function"));
  EXPECT_FALSE(RaiseProcessWarning(env(), "nowhere").FromJust());

  // A throwing warning function: nothing, and the exception is the caller's.
  SetProcess("emit_warning", Fn("(function () { throw new Error('no warnings'); })"));
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(RaiseProcessWarning(env(), "thrown").IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(WarningsTest, ProcessEventsGoThroughEmit) {
  SetProcess("emit",
             Fn("(function (name, value) { seen.push(name + ':' + value); return 'ok'; })"));
  engine::HandleScope scope(isolate());
  engine::Local<engine::Value> result;
  // The event name is passed ahead of the value, and whatever emit returns is handed back to the
  // native caller, here the text ok.
  ASSERT_TRUE(DispatchProcessEvent(env(), "beforeExit", engine::Integer::New(isolate(), 3))
                  .ToLocal(&result));
  EXPECT_EQ(*engine::String::Utf8Value(isolate(), result), std::string("ok"));
  EXPECT_EQ(Seen(), "beforeExit:3");
}

}  // namespace
}  // namespace fesk
