// The environment's trace-state observer: the trace controller's
// notifications reach the script function that follows the async-hook
// trace category, and what that function throws stays inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async_trace_events.h"
#include "core/environment.h"
#include "core/trace_events.h"
#include "env_test.h"

namespace fesk {
namespace {

class ObservedController : public NullTracingController {
 public:
  const uint8_t* GetCategoryGroupEnabled(const char* category) override {
    return &flags[category];
  }
  void AddTraceStateObserver(TraceStateObserver* observer) override {
    observers.push_back(observer);
  }
  void RemoveTraceStateObserver(TraceStateObserver* observer) override {
    observers.erase(std::find(observers.begin(), observers.end(), observer));
  }

  std::map<std::string, uint8_t> flags;  // node-based: flag addresses stay put
  std::vector<TraceStateObserver*> observers;
};

int messages = 0;

// The controller is installed before the environment is made, as start-up
// does.
class TraceStateTest : public EnvTest {
 protected:
  void SetUp() override {
    controller_ = std::make_unique<ObservedController>();
    previous_ = CurrentTraceController();
    ReplaceTraceController(controller_.get());
    EnvTest::SetUp();
    messages = 0;
    isolate()->AddMessageListener([](engine::Local<engine::Message>, engine::Local<engine::Value>) {
      ++messages;
    });
  }
  void TearDown() override {
    EnvTest::TearDown();
    EXPECT_TRUE(controller_->observers.empty());
    ReplaceTraceController(previous_);
  }

  TraceStateObserver* observer() {
    EXPECT_EQ(controller_->observers.size(), 1u);
    return controller_->observers.at(0);
  }
  void SetCategory(uint8_t value) { controller_->flags[kAsyncHooksTraceCategory] = value; }

  std::unique_ptr<ObservedController> controller_;
  TracingController* previous_ = nullptr;
};

TEST_F(TraceStateTest, NotificationsTellTheScriptFunctionWhetherTheCategoryIsOn) {
  engine::HandleScope scope(isolate());
  RunChecked("globalThis.calls = []");
  env()->set_trace_category_state_function(Fn("(function (on) { calls.push(on); })"));

  SetCategory(1);
  observer()->OnTraceEnabled();
  SetCategory(0);
  observer()->OnTraceDisabled();
  EXPECT_EQ(Text("calls.join()"), "true,false");

  // Nothing reaches script once the environment may not call into it.
  env()->set_can_call_into_script(false);
  observer()->OnTraceEnabled();
  env()->set_can_call_into_script(true);
  EXPECT_EQ(Number("calls.length"), 2);
}

TEST_F(TraceStateTest, AnExceptionOfTheFunctionGoesToTheListenersAndNoFurther) {
  engine::HandleScope scope(isolate());
  env()->set_trace_category_state_function(Fn("(function () { throw new Error('boom'); })"));
  engine::TryCatch outer(isolate());
  SetCategory(1);
  observer()->OnTraceEnabled();
  EXPECT_FALSE(outer.HasCaught());
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(Number("1 + 1"), 2);  // script still runs
}

}  // namespace
}  // namespace fesk
