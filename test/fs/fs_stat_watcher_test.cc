// The binding's stat watcher: a change reports the new status in the first
// record and the previous one in the second of the shared array; only the
// value true asks for BigInts; a second start is refused instead of
// replacing the watched path.
#include <gtest/gtest.h>
#include <uv.h>

#include "fs_test.h"

namespace fesk {
namespace {

class FsStatWatcherTest : public FsTest {};

TEST_F(FsStatWatcherTest, ChangesArriveAsNewThenPreviousRecord) {
  RunChecked(
      "var seen = [];"
      "var w = new fs.StatWatcher(1);"  // not `true`: Float64 records
      "w.onchange = (status, records) => {"
      "  seen.push([status, records instanceof Float64Array, records[8], records[18 + 8]]"
      "    .join(' '));"
      "  if (seen.length === 2) w.close(); };");
  EXPECT_EQ(Eval("w.start(tmp + '/p', 5)"), "undefined");
  EXPECT_EQ(Eval("w.start(tmp + '/q', 5)"), std::to_string(UV_EBUSY));
  // The first poll finds nothing there; then the file appears.
  uv_run(loop(), UV_RUN_ONCE);
  while (Eval("seen.length") == "0") uv_run(loop(), UV_RUN_ONCE);
  WriteFile("p", "12345");
  RunLoop();
  EXPECT_EQ(Eval("seen.join('|')"),
            std::to_string(UV_ENOENT) + " true 0 0|0 true 5 0");
}

}  // namespace
}  // namespace fesk
