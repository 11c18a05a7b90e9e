// The task-queue and symbols bindings, and promise-rejection tracking.
#include <gtest/gtest.h>

#include "core/core_bindings.h"
#include "env_test.h"

namespace fesk {
namespace {

class TaskQueueTest : public EnvTest {
 protected:
  // The base SetUp comes first because it provides the isolate and context used below. A rejection
  // then travels in two steps: the engine calls PromiseRejectionHandler, and that calls the script
  // callback, which pushes a line such as "0 no in 0". currentId() reads the id field anew for
  // each event, so the last number is the execution id in force while the callback runs.
  void SetUp() override {
    EnvTest::SetUp();
    isolate()->SetPromiseRejectCallback(PromiseRejectionHandler);
    SetGlobal("queue", LoadBinding("task_queue"));
    SetGlobal("symbols", LoadBinding("symbols"));
    SetGlobal("hooks", LoadBinding("async_hooks"));
    RunChecked(R"JS(
      globalThis.events = [];
      globalThis.currentId = () => hooks.idFields[hooks.constants.kExecutionId];
      queue.setPromiseRejectCallback((kind, promise, value) => {
        events.push(`${kind} ${value} in ${currentId()}`);
      });
    )JS");
  }
  std::string Events() { return Text("events.join(', ')"); }
};

TEST_F(TaskQueueTest, TheBindingsHaveTheirParts) {
  EXPECT_EQ(Number("queue.tickInfo.length"), 2);
  EXPECT_EQ(Number("queue.promiseRejectEvents.kPromiseHandlerAddedAfterReject"), 1);
  // Symbols are the very values native code uses as keys.
  env()->process_object()
      ->Set(context(), env()->isolate_data()->owner_symbol(), engine::Integer::New(isolate(), 7))
      .Check();
  SetGlobal("process", env()->process_object());
  EXPECT_EQ(Number("process[symbols.owner_symbol]"), 7);
  // Counts symbol keys and string keys together, so adding an entry of either sort to the binding
  // changes this number.
  EXPECT_EQ(Number("Object.getOwnPropertySymbols(symbols).length + Object.keys(symbols).length"),
            12);
}

TEST_F(TaskQueueTest, RejectionsReachTheCallbackWithTheirKind) {
  RunChecked("globalThis.p = Promise.reject('no')");
  // Adding a handler after the rejection is a second event, of kind 1, and it carries no value.
  RunChecked("p.catch(() => {})");
  EXPECT_EQ(Events(), "0 no in 0, 1 undefined in 0");
}

TEST_F(TaskQueueTest, SettlingASettledPromiseIsReportedWhereTheEngineShowsIt) {
  engine::Local<engine::Promise::Resolver> resolver =
      engine::Promise::Resolver::New(context()).ToLocalChecked();
  resolver->Resolve(context(), Str("first")).Check();
  resolver->Resolve(context(), Str("again")).Check();
  resolver->Reject(context(), Str("late")).Check();
  // Both events concern a promise already resolved with 'first': kind 3 is a further resolve, kind
  // 2 a further reject, each with the value that came too late.
  EXPECT_EQ(Events(), "3 again in 0, 2 late in 0");
  // An event of a kind the binding does not know is dropped.
  PromiseRejectionHandler(engine::PromiseRejectMessage(
      resolver->GetPromise(), static_cast<engine::PromiseRejectEvent>(4), Str("x")));
  EXPECT_EQ(Events(), "3 again in 0, 2 late in 0");
}

TEST_F(TaskQueueTest, APromiseWithIdsIsReportedInItsOwnContext) {
  // The ids go onto the promise before reject() is called, because the event fires during that
  // call.
  RunChecked(R"JS(
    function rejectTagged(value, id, trigger) {
      let reject;
      const promise = new Promise((_, r) => { reject = r; });
      if (id !== undefined) promise[symbols.async_id_symbol] = id;
      if (trigger !== undefined) promise[symbols.trigger_async_id_symbol] = trigger;
      reject(value);
    }
    rejectTagged('tagged', 10, 5);
    rejectTagged('half', 11);  // one id alone enters no context
  )JS");
  EXPECT_EQ(Events(), "0 tagged in 10, 0 half in 0");
  // The context entered for 'tagged' has been left again, so nothing stays on the stack for later
  // code.
  EXPECT_EQ(env()->async_hooks()->depth(), 0u);
}

TEST_F(TaskQueueTest, AThrowingCallbackDoesNotStopLaterEvents) {
  RunChecked(R"JS(
    queue.setPromiseRejectCallback((kind, promise, value) => {
      events.push(value);
      if (value === 'first') throw new Error('callback threw');
    });
    Promise.reject('first');
    Promise.reject('second');
  )JS");
  // The callback pushes 'first' before it throws; 'second' shows that it is still installed and
  // called afterwards.
  EXPECT_EQ(Events(), "first, second");
}

}  // namespace
}  // namespace fesk
