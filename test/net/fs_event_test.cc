// The file-change binding: the initialized accessor over a watcher's life,
// a change reaching onchange with its type and name, a start that libuv
// refuses closing the watcher again, a second start refused, and a path
// that is neither a string nor bytes refused with a coded error.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/env_test.h"
#include "core/environment.h"

namespace fesk {
namespace {

class FsEventTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("fsev", LoadBinding("fs_event_wrap"));
    char pattern[] = "/tmp/fesk-fs-event-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    RunChecked(("var dir = '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    unlink((dir_ + "/made").c_str());
    rmdir(dir_.c_str());
    EnvTest::TearDown();
  }

  std::string dir_;
};

TEST_F(FsEventTest, AWatcherReportsChangesWhileInitialized) {
  RunChecked("var got = []; var w = new fsev.FSEvent();"
             "w.onchange = (status, type, name) => got.push(`${status} ${type} ${name}`);"
             "var before = w.initialized; var started = w.start(dir, true, false, 'utf8')");
  EXPECT_EQ(Text("String(before)"), "false");
  EXPECT_EQ(Number("started"), 0);
  EXPECT_EQ(Text("String(w.initialized)"), "true");
  EXPECT_EQ(Number("w.start(dir, true, false, 'utf8')"), UV_EBUSY);
  std::ofstream(dir_ + "/made") << "x";
  for (int i = 0; i < 1000 && Number("got.length") == 0; ++i) uv_run(loop(), UV_RUN_ONCE);
  EXPECT_EQ(Text("got[0]"), "0 rename made");
  RunChecked("w.close()");
  EXPECT_EQ(Text("String(w.initialized)"), "false");
  uv_run(loop(), UV_RUN_NOWAIT);
}

TEST_F(FsEventTest, ARefusedStartLeavesTheWatcherClosed) {
  EXPECT_EQ(Number("var w = new fsev.FSEvent(); w.start(dir + '/missing', true, false)"),
            UV_ENOENT);
  EXPECT_EQ(Text("String(w.initialized)"), "false");
  RunChecked("w.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
  EXPECT_EQ(Text("(() => { try { new fsev.FSEvent().start(7) } catch (e) { return e.code } })()"),
            "ERR_INVALID_ARG_TYPE");
}

TEST_F(FsEventTest, ANonPersistentWatcherKeepsNoLoopAlive) {
  RunChecked("var w = new fsev.FSEvent(); w.start(dir, false, false)");
  EXPECT_EQ(uv_run(loop(), UV_RUN_NOWAIT), 0);
  RunChecked("w.close()");
  uv_run(loop(), UV_RUN_NOWAIT);
}

}  // namespace
}  // namespace fesk
