// What the end of an environment's loop reports about binding objects still
// alive: the leak check behind --check-native-objects and the live-object
// listing of the SNAPSHOT debug category.
#include <gtest/gtest.h>

#include <string>

#include "core/environment.h"
#include "death_test.h"
#include "env_test.h"
#include "startup/options.h"
#include "test_wraps.h"

namespace fesk {
namespace {

// The setup keeps the environment fixture and only changes how death tests start their child
// process.
class LeakCheckTest : public EnvTest {
 protected:
  void SetUp() override {
    // In the threadsafe style the child is a fresh run of the test binary that goes through this
    // setup again, not a plain fork that would carry on without the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EnvTest::SetUp();
  }
};

TEST_F(LeakCheckTest, AnObjectThatMustNotOutliveTheEnvironmentAbortsNamingIt) {
  engine::HandleScope scope(isolate());
  new TestResource(env());
  env()->options()->verifyBindingObjects = true;
  // The abort takes place in the child; the parent only checks the exit status and matches the
  // message against what the child wrote to stderr.
  EXPECT_EXIT(env()->VerifyNoLeakedBindingObjects(), ExitedWithAbortStatus(),
              "native object of type TestResource is still alive");
}

TEST_F(LeakCheckTest, NothingIsReportedWithTheSwitchOffOrForObjectsThatMayOutlive) {
  engine::HandleScope scope(isolate());
  struct Case {
    bool verify;
    bool weak;
  };
  // Each case changes one condition of the aborting test above: a strong object with the switch
  // off, then a weak one with it on.
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    auto* resource = new TestResource(env());
    if (c.weak) resource->MakeWeak();
    // Keeps the wrapper reachable from script, so a collection cannot take the weak object before
    // the check and make its silence meaningless.
    SetGlobal("keep", resource->object());
    env()->options()->verifyBindingObjects = c.verify;
    testing::internal::CaptureStderr();
    env()->VerifyNoLeakedBindingObjects();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
        << "verify " << c.verify << ", weak " << c.weak;
    // Without this the strong object of the first case would still be alive when the second turns
    // the switch on.
    delete resource;
  }
}

TEST_F(LeakCheckTest, LiveObjectsAreListedOnlyWithTheirDebugCategory) {
  engine::HandleScope scope(isolate());
  new TestResource(env());
  new TestResource(env());
  env()->bindings().builtins_with_cache().insert("internal/cached");
  env()->bindings().builtins_without_cache().insert("internal/fresh");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  env()->PrintLiveBindingObjects();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  env()->debug_categories().Enable(DebugCategoryId::SNAPSHOT);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  env()->PrintLiveBindingObjects();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  // One numbered line per live binding object, from #0.
  size_t lines = 0;
  // Each search resumes one past the last hit, or it would find the same line for ever.
  for (size_t at = out.find("\n#"); at != std::string::npos; at = out.find("\n#", at + 1)) ++lines;
  // Compared with the environment's own count, not with 2, so binding objects other than the two
  // made here may be listed as well.
  EXPECT_EQ(lines, env()->resources().live_binding_objects());
  EXPECT_NE(out.find("\n#0 0x"), std::string::npos);
  EXPECT_NE(out.find(" TestResource\n"), std::string::npos);

  // Each name must stand directly below its heading. The two searches cannot match each other's
  // heading, because "with" is followed by "out" in one and by a space in the other.
  size_t without = err.find("without a code cache:\n  internal/fresh\n");
  size_t with = err.find("with a code cache:\n  internal/cached\n");
  EXPECT_NE(without, std::string::npos) << err;
  EXPECT_NE(with, std::string::npos) << err;
  EXPECT_LT(without, with);
}

}  // namespace
}  // namespace fesk
