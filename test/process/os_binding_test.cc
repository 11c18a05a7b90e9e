// The operating-system information binding, checked against the system's
// own answers.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uv.h>

#include <string>

#include "process_test.h"

namespace {

// Runs the operating-system binding's methods from script and holds each answer against what the C
// library or libuv reports to the test directly. The fixture puts the binding in the global `os`
// and an empty object in `ctx`, which the tests pass as the last argument of many calls. A failing
// call describes its error on that object instead of throwing, so `ctx` is state shared by the
// calls of one test.
class OsBindingTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    Expose("os", "os");
    RunChecked("var ctx = {};");
  }
};

TEST_F(OsBindingTest, MachineFacts) {
  char host[256];
  ASSERT_EQ(gethostname(host, sizeof(host)), 0);
  EXPECT_EQ(Text("os.hostName(ctx)"), host);
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(Text("os.systemRelease(ctx).join('|')"),
            std::string(names.sysname) + "|" + names.version + "|" + names.release);
  EXPECT_TRUE(Bool("os.systemUptime() > 0 && os.totalMemory() >= os.freeMemory() &&"
                   " os.freeMemory() > 0"));
  EXPECT_TRUE(Bool("var loads = new Float64Array(3); os.loadAverages(loads);"
                   " loads.every((load) => load >= 0)"));
  EXPECT_TRUE(Bool("os.isBigEndian === false"));
  EXPECT_EQ(Text("os.homeDirectory(ctx)"), getenv("HOME") != nullptr ? getenv("HOME") : "");
}

TEST_F(OsBindingTest, ProcessorsComeSevenValuesEach) {
  // Only the count matters here, so the records are freed before the script runs. The list is
  // flat: 4 processors give 28 entries, the second one starting at index 7.
  uv_cpu_info_t* cpus;
  int count;
  ASSERT_EQ(uv_cpu_info(&cpus, &count), 0);
  uv_free_cpu_info(cpus, count);
  RunChecked("var cpus = os.cpuList();");
  EXPECT_EQ(Number("cpus.length"), 7 * count);
  EXPECT_TRUE(Bool("typeof cpus[0] === 'string' && cpus.slice(1, 7).every((n) =>"
                   " typeof n === 'number') && cpus[5] > 0"));
}

TEST_F(OsBindingTest, InterfacesIncludeTheLoopback) {
  RunChecked("var list = os.networkInterfaces(ctx); var entries = [];"
             "for (let i = 0; i < list.length; i += 7) entries.push(list.slice(i, i + 7));");
  EXPECT_TRUE(Bool("list.length % 7 === 0"));
  EXPECT_TRUE(Bool("entries.some(([name, address, netmask, family, mac, internal, scope]) =>"
                   " address === '127.0.0.1' && netmask === '255.0.0.0' && family === 'ipv4' &&"
                   " internal === true && scope === -1 && mac === '00:00:00:00:00:00')"));
  EXPECT_TRUE(Bool("entries.every(([, , , family, mac, , scope]) =>"
                   " /^([0-9a-f]{2}:){5}[0-9a-f]{2}$/.test(mac) &&"
                   " (family === 'ipv6' ? scope >= 0 : scope === -1))"));
}

TEST_F(OsBindingTest, CurrentUserMatchesThePasswordRecord) {
  struct passwd* record = getpwuid(getuid());
  ASSERT_NE(record, nullptr);
  RunChecked("var user = os.currentUser({ encoding: 'utf8' }, ctx);");
  EXPECT_EQ(Number("user.uid"), getuid());
  EXPECT_EQ(Number("user.gid"), getgid());
  EXPECT_EQ(Text("user.username"), record->pw_name);
  EXPECT_EQ(Text("user.homedir"), record->pw_dir);
  EXPECT_EQ(Text("Object.keys(os.currentUser(undefined, ctx)).join()"),
            "uid,gid,username,homedir,shell");
  // The expected text is built from the character codes: "root" becomes "726f6f74".
  EXPECT_EQ(Text("os.currentUser({ encoding: 'hex' }, ctx).username"),
            Text("Array.from(user.username, (c) => c.charCodeAt(0).toString(16)).join('')"));
  // A getter that throws on the options stops the call.
  EXPECT_EQ(Thrown("os.currentUser({ get encoding() { throw new Error('options') } }, ctx)"),
            "Error: options");
}

TEST_F(OsBindingTest, PrioritiesAndTheirErrors) {
  errno = 0;
  int current = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(Number("os.readPriority(0, ctx)"), current);
  // Linux nice values end at 19, so 20 is refused. The code comes back as the result and the
  // details land in `ctx`.
  EXPECT_EQ(Number("os.changePriority(0, 20, ctx)"), UV_EINVAL);
  EXPECT_EQ(Text("ctx.code + ' ' + ctx.syscall + ' ' + (ctx.errno < 0)"),
            "EINVAL uv_os_setpriority true");
  // Writing the current value back succeeds without extra rights and leaves the test process as it
  // was.
  EXPECT_EQ(Number("os.changePriority(0, " + std::to_string(current) + ", {})"), 0);
  // A fresh object, so that the EINVAL recorded above cannot be taken for the next call's error.
  RunChecked("ctx = {}");
  EXPECT_TRUE(Bool("os.readPriority(2147483647, ctx) === undefined && ctx.code === 'ESRCH'"));
}

}  // namespace
