// Promises settled from native code, reactions through the built-in `then`,
// and the promise-reject callback with each kind of event.
#include <string>
#include <vector>

#include "engine/engine_test.h"

using namespace engine;

namespace {

// Promises are settled from native code or script, and the outcome is read back two ways: script
// arrays record the order in which reactions ran, and a list of these structs records what the
// reject callback reported. The callback appends during the settling call itself, while reactions
// wait for a microtask checkpoint, so the tests check both before and after one. The value is kept
// as text, so an entry needs no live handle.
struct Event {
  PromiseRejectEvent kind;
  std::string value;
};
// The reject callback is a lambda with no captures, so it reaches the running test's list through
// this pointer. It is set before the callback is installed, and nothing may be rejected once
// TearDown has cleared it.
std::vector<Event>* g_events = nullptr;

class PromiseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_events = &events_;
    isolate()->SetPromiseRejectCallback([](PromiseRejectMessage message) {
      Isolate* iso = Isolate::GetCurrent();
      g_events->push_back({message.GetEvent(), *String::Utf8Value(iso, message.GetValue())});
    });
  }
  void TearDown() override {
    g_events = nullptr;
    EngineTest::TearDown();
  }

  Local<Function> Fn(const char* source) {
    return Run(source).ToLocalChecked().As<Function>();
  }

  // gtest builds a new fixture for each test, so indexes and sizes start from zero every time.
  std::vector<Event> events_;
};

TEST_F(PromiseTest, ResolverSettlesAndReactionsRunAtTheCheckpoint) {
  Local<Promise::Resolver> ok = Promise::Resolver::New(context()).ToLocalChecked();
  Local<Promise::Resolver> bad = Promise::Resolver::New(context()).ToLocalChecked();
  Local<Promise> p = ok->GetPromise();
  Local<Promise> q = bad->GetPromise();
  EXPECT_EQ(p->State(), Promise::kPending);
  EXPECT_TRUE(p->Result()->IsUndefined());

  RunOk("var seen = []");
  Local<Promise> doubled = p->Then(context(), Fn("(v) => v * 2")).ToLocalChecked();
  doubled->Then(context(), Fn("(v) => seen.push('then:' + v)")).ToLocalChecked();
  q->Then(context(), Fn("() => seen.push('wrong')"), Fn("(e) => seen.push('two:' + e)"))
      .ToLocalChecked();
  q->Catch(context(), Fn("(e) => seen.push('catch:' + e)")).ToLocalChecked();
  EXPECT_TRUE(p->HasHandler());

  ASSERT_TRUE(ok->Resolve(context(), Integer::New(isolate(), 21)).FromJust());
  ASSERT_TRUE(bad->Reject(context(), Str("no")).FromJust());
  EXPECT_EQ(p->State(), Promise::kFulfilled);
  EXPECT_EQ(q->State(), Promise::kRejected);
  EXPECT_EQ(Utf8(q->Result()), "no");
  // Both promises are settled by now, but their reactions are only queued.
  EXPECT_EQ(Utf8(Run("seen.join()").ToLocalChecked()), "");
  isolate()->PerformMicrotaskCheckpoint();
  // Resolve queued the doubling first, then Reject queued the two handlers on q. Doubling 21
  // settles the derived promise, whose own reaction joins the back of the queue, so 42 comes last.
  EXPECT_EQ(Utf8(Run("seen.join()").ToLocalChecked()), "two:no,catch:no,then:42");
  EXPECT_TRUE(events_.empty());  // every rejection had a handler
}

// Unhandled at rejection time, handled later, and settling twice.
TEST_F(PromiseTest, RejectCallbackSeesEveryKindOfEvent) {
  Local<Promise> p = Run("var p = Promise.reject(new Error('x')); p")
                         .ToLocalChecked().As<Promise>();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, kPromiseRejectWithNoHandler);
  EXPECT_EQ(events_[0].value, "Error: x");
  EXPECT_FALSE(p->HasHandler());

  RunOk("p.catch(() => {})");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].kind, kPromiseHandlerAddedAfterReject);
  // This event does not repeat the rejection reason.
  EXPECT_EQ(events_[1].value, "undefined");
  EXPECT_TRUE(p->HasHandler());

  Local<Promise::Resolver> r = Promise::Resolver::New(context()).ToLocalChecked();
  ASSERT_TRUE(r->Resolve(context(), Str("first")).FromJust());
  // A late settle still returns true and leaves the result alone; its only trace is an event.
  ASSERT_TRUE(r->Resolve(context(), Str("second")).FromJust());
  ASSERT_TRUE(r->Reject(context(), Str("third")).FromJust());
  EXPECT_EQ(Utf8(r->GetPromise()->Result()), "first");
  ASSERT_EQ(events_.size(), 4u);
  EXPECT_EQ(events_[2].kind, kPromiseResolveAfterResolved);
  EXPECT_EQ(events_[2].value, "second");
  EXPECT_EQ(events_[3].kind, kPromiseRejectAfterResolved);
  EXPECT_EQ(events_[3].value, "third");

  // A promise marked handled is never reported.
  Local<Promise::Resolver> quiet = Promise::Resolver::New(context()).ToLocalChecked();
  // This has to come before Reject, because the callback fires during that call.
  quiet->GetPromise()->MarkAsHandled();
  EXPECT_TRUE(quiet->GetPromise()->HasHandler());
  ASSERT_TRUE(quiet->Reject(context(), Str("hush")).FromJust());
  EXPECT_EQ(events_.size(), 4u);
}

// An async function's await goes through the same queue; a rejection that
// escapes it is reported once, when the rejection happens.
TEST_F(PromiseTest, AsyncFunctionsRunThroughTheQueue) {
  RunOk("var steps = [];"
      "(async () => { steps.push(1); await null; steps.push(3);"
      "  throw new Error('late'); })();"
      "steps.push(2);");
  // The body runs synchronously up to the await, so 1 precedes 2 and the throw is still to come.
  EXPECT_EQ(Utf8(Run("steps.join()").ToLocalChecked()), "1,2");
  EXPECT_TRUE(events_.empty());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(Utf8(Run("steps.join()").ToLocalChecked()), "1,2,3");
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, kPromiseRejectWithNoHandler);
  EXPECT_EQ(events_[0].value, "Error: late");
}

}  // namespace
