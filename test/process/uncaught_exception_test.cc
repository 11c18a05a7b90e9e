// The uncaught-exception road: the fatal-exception function decides, and its
// answer, its absence or its own throw give the exit code.
#include "process/uncaught_exception.h"

#include <gtest/gtest.h>

#include "core/death_test.h"
#include "error_test.h"

namespace fesk {
namespace {

// Drives the road from a raised exception to an exit code with handlers written in script. A test
// installs a handler on the process object, throws in script, and passes the caught exception and
// message on while stderr is captured. Exits are recorded by the fixture and do not end the
// process, so one test can raise several times and then compare codes and printed text. The death
// test stands apart, because it needs a context that has no environment.
class UncaughtTest : public ErrorTest {
 protected:
  void SetHandler(const char* source) {
    SetProcess("fatal_exception", Fn(source));
  }
  // Throws `source` and hands what it threw to the road.
  std::string RaiseFrom(const char* source, bool from_promise = false) {
    // The message is taken from the real throw, so the script position it carries can reach the
    // printed text.
    Caught caught = Throw(source);
    return Stderr(
        [&] { RaiseUncaughtException(isolate(), caught.exception, caught.message, from_promise); });
  }
};

TEST_F(UncaughtTest, HandlerAnswerChoosesTheExit) {
  // An answer of undefined counts as handled, just as true does; false leads to an exit. The
  // handlers write exitCode through this, which is the process object. The values 2.5 and '3' are
  // not int32, so those rows end with 1.
  struct Case {
    const char* handler;
    std::vector<int32_t> exits;
    bool printed;
  } cases[] = {
      // Handled: the program goes on.
      {"(function (e, fromPromise) { seen.push(e.message, fromPromise); return true; })", {},
       false},
      {"(function () { return undefined; })", {}, false},
      // Not handled: the process object's exit code when it is an int32.
      {"(function () { this.exitCode = 5; return false; })", {5}, true},
      {"(function () { this.exitCode = 2.5; return false; })", {1}, true},
      {"(function () { this.exitCode = '3'; return false; })", {1}, true},
  };
  RunChecked("globalThis.seen = []");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // The process object outlives each round, so a code left by an earlier handler has to go
    // before the next one runs.
    env()->process_object()->Delete(context(), Str("exitCode")).Check();
    // The record of exits grows over the whole test, so only its tail belongs to this row. In the
    // fourth row before is 1, the record becomes 5, 1 and the tail is 1.
    size_t before = exits().size();
    SetHandler(c.handler);
    std::string text = RaiseFrom("throw new Error('first')");
    EXPECT_EQ(std::vector<int32_t>(exits().begin() + before, exits().end()), c.exits);
    EXPECT_EQ(!text.empty(), c.printed) << text;
  }
  // Only the first handler pushes to seen, so one pair is expected; the false is the default of
  // from_promise.
  EXPECT_EQ(Text("String(seen)"), "first,false");
}

TEST_F(UncaughtTest, ThrowInHandlerPrintsTheHandlersException) {
  SetHandler("(function () { throw new Error('from the handler'); })");
  std::string text = RaiseFrom("throw new Error('first')");
  // The handler's exception replaces the first one in the output, and the exit code is 7 whatever
  // was thrown originally.
  EXPECT_NE(text.find("Error: from the handler"), std::string::npos) << text;
  EXPECT_EQ(text.find("first"), std::string::npos) << text;
  EXPECT_EQ(exits(), std::vector<int32_t>{7});
}

TEST_F(UncaughtTest, MissingHandlerExitsWithSixEvenWhileStopping) {
  std::string text = RaiseFrom("throw new Error('no handler')");
  // No handler has been set yet. The column is 7 because "throw " takes six characters before the
  // new expression.
  EXPECT_NE(text.find("Error: no handler\n    at test.js:1:7"), std::string::npos) << text;
  SetProcess("fatal_exception", Str("not a function"));
  // Stopping does not silence a missing handler: a value that is not callable still gives a second
  // 6. With a callable handler the same flag drops the exception, as the next test shows.
  env()->set_stopping(true);
  RaiseFrom("throw 1");
  EXPECT_EQ(exits(), (std::vector<int32_t>{6, 6}));
  env()->set_stopping(false);
}

TEST_F(UncaughtTest, StoppingEnvironmentDropsTheException) {
  SetHandler("(function () { globalThis.called = true; return false; })");
  env()->set_stopping(true);
  EXPECT_EQ(RaiseFrom("throw new Error('late')"), "");
  env()->set_stopping(false);
  EXPECT_TRUE(exits().empty());
  // The handler would have created this global, so its absence shows the handler was not called.
  // typeof can ask about an undeclared name without throwing.
  EXPECT_EQ(Text("typeof called"), "undefined");
}

TEST_F(UncaughtTest, AtExitCallbacksRunBeforeTheExitCodeIsRead) {
  // This handler sets no exit code, so the 9 can come only from the callback. Were the code read
  // before the callbacks ran, the result would be 1.
  SetHandler("(function () { return false; })");
  env()->AtExit(
      [](void* arg) {
        auto* env = static_cast<Environment*>(arg);
        env->process_object()
            ->Set(env->context(), env->isolate_data()->exit_code_string(),
                  engine::Integer::New(env->isolate(), 9))
            .Check();
      },
      env());
  RaiseFrom("throw new Error('x')");
  EXPECT_EQ(exits(), std::vector<int32_t>{9});
}

// What escapes a call into script with no TryCatch reaches the road through
// the engine's message listener; a message is made when none is given.
TEST_F(UncaughtTest, MessageListenerAndCaughtExceptionsReachTheHandler) {
  SetHandler("(function (e, fromPromise) { seen.push(String(e), fromPromise); return true; })");
  RunChecked("globalThis.seen = []");
  isolate()->AddMessageListener(IsolateMessageListener);
  EXPECT_TRUE(Run("throw new TypeError('escaped')").IsEmpty());
  isolate()->RemoveMessageListeners(IsolateMessageListener);

  // An empty message handle is allowed here, and true must arrive as the handler's second
  // argument.
  RaiseUncaughtException(isolate(), Str("no message"), engine::Local<engine::Message>(), true);

  // Declared only after the escaping throw above, which it would otherwise have caught before the
  // listener saw it.
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(Run("throw 'caught natively'").IsEmpty());
  RaiseCaughtAsUncaught(isolate(), try_catch);
  try_catch.SetVerbose(true);  // the engine reported those already
  RaiseCaughtAsUncaught(isolate(), try_catch);

  // Three pairs for four reports: the call with the verbose TryCatch adds nothing.
  EXPECT_EQ(Text("String(seen)"),
            "TypeError: escaped,false,no message,true,caught natively,false");
}

class UncaughtDeathTest : public DeathTest {};

TEST_F(UncaughtDeathTest, ContextWithoutEnvironmentAborts) {
  // The block runs in a child process, which is expected to abort. Its new isolate and context
  // were never given an environment, so there is no handler to ask, yet the exception text must
  // still reach stderr.
  EXPECT_EXIT(
      {
        engine::Isolate* isolate = engine::Isolate::New(engine::Isolate::CreateParams());
        engine::Isolate::Scope isolate_scope(isolate);
        engine::HandleScope scope(isolate);
        engine::Local<engine::Context> context = engine::Context::New(isolate);
        engine::Context::Scope context_scope(context);
        RaiseUncaughtException(isolate,
                               engine::String::NewFromUtf8(isolate, "lonely").ToLocalChecked(),
                               engine::Local<engine::Message>(), false);
      },
      ExitedWithAbortStatus(), "lonely\n");
}

}  // namespace
}  // namespace fesk
