// The process object: its first stage (version facts, rawDebug), the
// accessors the process-methods binding attaches, and what an environment
// that does not own the process state may not change.
#include <unistd.h>
#include <uv.h>

#include <string>

#include "core/process_utils.h"
#include "process_test.h"

namespace {

// Checks the process object in two stages: what it holds once the environment exists, and what it
// gains when `attachProcessAccessors` is called on it. The fixture exposes the object as `process`
// and the binding as `methods`, but leaves the attaching to each test, so the first stage can be
// seen alone. The last test repeats the attaching in a second environment that does not own the
// process state, where writes must have no effect.
class ProcessObjectTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    SetGlobal("process", env()->process_object());
    Expose("process_methods", "methods");
  }
};

TEST_F(ProcessObjectTest, FirstStageHoldsVersionFactsAndRawDebug) {
  EXPECT_TRUE(Bool("/^v\\d+\\.\\d+\\.\\d+$/.test(process.version)"));
  EXPECT_TRUE(Bool("process.versions.fesk === process.version.slice(1)"));
  EXPECT_TRUE(Bool("process.versions.uv === '" + std::string(uv_version_string()) + "'"));
  // No key holds an empty version; the release record keeps its empty ones.
  EXPECT_TRUE(Bool("Object.values(process.versions).every((v) => v.length > 0)"));
  EXPECT_TRUE(Bool("/^\\d+\\.\\d+\\.\\d+/.test(process.versions.openssl)"));
  EXPECT_EQ(Text("Object.keys(process.release).join()"), "name,sourceUrl,headersUrl,libUrl");
  EXPECT_EQ(Text("process.release.name + ' ' + process.platform"), "fesk linux");
  EXPECT_TRUE(Bool("['x64', 'arm64', 'ia32', 'arm'].includes(process.arch)"));
  // Read-only but enumerable.
  EXPECT_TRUE(Bool("process.version = 'changed'; process.version !== 'changed'"));
  EXPECT_TRUE(Bool("Object.getOwnPropertyDescriptor(process, 'versions').enumerable"));
  EXPECT_EQ(Text("typeof process.rawDebug + ' ' + process.rawDebug.name"),
            "function rawDebug");
  // These two come with the accessors, so they must be absent before attaching.
  EXPECT_TRUE(Bool("process.title === undefined && process.pid === undefined"));
}

TEST_F(ProcessObjectTest, AttachedAccessorsReportTheProcess) {
  RunChecked("methods.attachProcessAccessors(process)");
  EXPECT_EQ(Number("process.pid"), getpid());
  EXPECT_EQ(Number("process.ppid"), getppid());
  EXPECT_EQ(Text("process.argv.join(' ')"), "fesk test.js");
  EXPECT_EQ(Number("process.execArgv.length"), 0);
  EXPECT_EQ(Text("process.execPath"), env()->exec_path());
  // The script is not strict, so a write to a read-only property is dropped silently instead of
  // throwing.
  EXPECT_TRUE(Bool("process.pid = 1; process.pid !== 1"));
  EXPECT_EQ(Number("process.debugPort"), 9229);
  // This test process never handed libuv its arguments, so it has no
  // title: the short name stands in.
  EXPECT_EQ(Text("process.title"), fesk::ReadProcessTitle("fesk"));
}

TEST_F(ProcessObjectTest, TitleWritesReachTheSystem) {
  // libuv writes new titles over the argument memory it was given and keeps pointing to it, so the
  // area is static, writable and longer than the title set below.
  static char area[] = "fesk-test-title-area-that-is-long-enough";
  static char* args[] = {area, nullptr};
  // Has to come before the title is written: without the argument area libuv has nowhere to put
  // it.
  uv_setup_args(1, args);
  RunChecked("methods.attachProcessAccessors(process); process.title = 'renamed'");
  // The fallback differs from the new title, so "renamed" can only have come from the system.
  EXPECT_EQ(fesk::ReadProcessTitle("none"), "renamed");
  EXPECT_EQ(Text("process.title"), "renamed");
}

TEST_F(ProcessObjectTest, DebugPortAcceptsZeroAndUnprivilegedPorts) {
  RunChecked("methods.attachProcessAccessors(process)");
  // `value` is script source, pasted into an assignment. Numbers are converted first: 'abc'
  // becomes NaN and is stored as 0, '2000' becomes 2000. After that 0 and 1024 to 65535 pass.
  const struct {
    const char* value;
    double stored;  // -1: refused, the port stays at 4444
  } cases[] = {
      {"0", 0},       {"1024", 1024},  {"65535", 65535}, {"'abc'", 0}, {"'2000'", 2000},
      {"1", -1},      {"1023", -1},    {"65536", -1},    {"-1", -1},
  };
  for (const auto& c : cases) {
    // Each case starts from 4444, so a refused write shows as 4444 and not as what the case before
    // stored.
    RunChecked("process.debugPort = 4444");
    std::string source = std::string("try { process.debugPort = ") + c.value +
                         "; 'stored' } catch (e) { e.code }";
    EXPECT_EQ(Text(source.c_str()), c.stored < 0 ? "ERR_OUT_OF_RANGE" : "stored") << c.value;
    EXPECT_EQ(Number("process.debugPort"), c.stored < 0 ? 4444 : c.stored) << c.value;
  }
}

TEST_F(ProcessObjectTest, DebugPortKeepsItsValueWhenTheConversionThrows) {
  RunChecked("methods.attachProcessAccessors(process); process.debugPort = 4444");
  // The conversion runs the script's own valueOf; its error reaches the caller unchanged, and the
  // port is not touched.
  EXPECT_EQ(Thrown("process.debugPort = { valueOf() { throw new Error('no number'); } }"),
            "Error: no number");
  EXPECT_EQ(Number("process.debugPort"), 4444);
}

TEST_F(ProcessObjectTest, NonOwnerEnvironmentCannotChangeProcessState) {
  engine::Local<engine::Context> context = engine::Context::New(isolate());
  engine::Context::Scope scope(context);
  // The last argument, the flags, is 0, so this environment owns no process state, though it
  // shares the isolate and its data with the fixture's.
  auto* other = new fesk::Environment(env()->isolate_data(), context, {"fesk"}, {}, 0);
  other->set_bootstrapped(true);
  context->Global()->Set(context, Str("process"), other->process_object()).Check();
  engine::Local<engine::Object> exports = engine::Object::New(isolate());
  // The binding is registered by hand with the second context, so that its methods act for `other`
  // and not for the fixture's environment.
  fesk::ProcessBindingRegistry()
      .FindInternal("process_methods")
      ->contextRegisterFunction(exports, engine::Undefined(isolate()), context, nullptr);
  context->Global()->Set(context, Str("methods"), exports).Check();

  auto run = [&](const char* source) {
    engine::Local<engine::Script> script =
        engine::Script::Compile(context, Str(source)).ToLocalChecked();
    // ToLocalChecked ends the process on an empty result, so a script run here must not throw; the
    // refused writes below therefore have to be silent.
    return script->Run(context).ToLocalChecked();
  };
  run("methods.attachProcessAccessors(process)");
  std::string before = fesk::ReadProcessTitle("fesk");
  run("process.title = 'other'; process.debugPort = 3000");
  EXPECT_EQ(fesk::ReadProcessTitle("fesk"), before);
  // The port still reads 9229, the value it had before 3000 was written.
  EXPECT_EQ(run("process.debugPort")->NumberValue(context).FromJust(), 9229);
  // The owner-only methods are not there at all.
  EXPECT_TRUE(run("['startRemoteDebugger', 'stopDebugger', 'abortNow', 'crashNow',"
                  " 'changeDirectory'].every((name) => !(name in methods)) &&"
                  " typeof methods.currentDirectory === 'function'")
                  ->BooleanValue(isolate()));

  // Script is shut off before the cleanup and the at-exit callbacks run, and the environment is
  // deleted last, while its context is still entered.
  other->set_can_call_into_script(false);
  other->set_stopping(true);
  other->RunCleanup();
  other->RunAtExitCallbacks();
  delete other;
}

}  // namespace
