// The external reference list: registrars run in order, one terminator,
// the process-wide list is one array for every caller, and it names every
// callback that the bindings and the bootstrap install.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/binding_registry.h"
#include "core/env_test.h"
#include "core/external_refs.h"
#include "core/task_platform.h"
#include "engine/host_callbacks.h"
#include "startup/binding_list.h"
#include "startup/environment_setup.h"
#include "startup/isolate_setup.h"
#include "startup/options.h"
#include "startup/run_loop.h"

namespace fesk {
namespace {

void First() {}
void Second() {}
void Third() {}

void RegisterFirst(ExternalRefRegistry* registry) { registry->Push(&First); }
void RegisterTwo(ExternalRefRegistry* registry) {
  registry->Push(&Second);
  registry->Push(&Third);
}

TEST(ExternalRefs, RegistrarsRunInOrderAndTheListEndsOnce) {
  ExternalRefRegistry registry({RegisterFirst, RegisterTwo});
  EXPECT_FALSE(registry.finalized());
  std::vector<intptr_t> expected{reinterpret_cast<intptr_t>(&First),
                                 reinterpret_cast<intptr_t>(&Second),
                                 reinterpret_cast<intptr_t>(&Third), 0};
  EXPECT_EQ(registry.Finalize(), expected);
  EXPECT_EQ(registry.Finalize(), expected);
  EXPECT_TRUE(registry.finalized());
}

struct Entry {
  const char* name;
  void (*callback)();
};
const Entry kTable[] = {{"second", Second}, {"third", Third}};
void (*const kPlainTable[])() = {Third, First};

TEST(ExternalRefs, PushAllTakesCallbacksTablesAndRegistrarsInOrder) {
  ExternalRefRegistry registry({});
  registry.PushAll(First, kTable, RegisterFirst, kPlainTable);
  auto ref = [](void (*f)()) { return reinterpret_cast<intptr_t>(f); };
  std::vector<intptr_t> expected{ref(First), ref(Second), ref(Third), ref(First),
                                 ref(Third), ref(First),  0};
  EXPECT_EQ(registry.Finalize(), expected);
}

TEST(ExternalRefs, TheProcessListIsOneArray) {
  const intptr_t* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = GetExternalReferenceList(); });
  for (std::thread& thread : threads) thread.join();
  for (const intptr_t* list : seen) EXPECT_EQ(list, seen[0]);
  const intptr_t* list = GetExternalReferenceList();
  EXPECT_EQ(list, seen[0]);
  size_t length = 0;
  while (list[length] != 0) ++length;
  EXPECT_EQ(list[length], 0);
}

// Every host callback handed to the engine while the observer is set.
std::mutex installed_mutex;
std::set<intptr_t> installed;

void NoteInstalled(intptr_t address) {
  std::lock_guard<std::mutex> lock(installed_mutex);
  installed.insert(address);
}

// Sets the observer for its life.
struct ObserveInstalledCallbacks {
  ObserveInstalledCallbacks() {
    installed.clear();
    engine::SetHostCallbackObserver(NoteInstalled);
  }
  ~ObserveInstalledCallbacks() { engine::SetHostCallbackObserver(nullptr); }
};

// Fails naming each callback seen since the observer was set that the
// list does not hold. A callback missing from the list could not be
// referred to by index; a binding that lists its callbacks in the tables it
// installs from cannot miss one, and this catches those installed another
// way.
void ExpectEveryInstalledCallbackListed() {
  std::set<intptr_t> listed;
  for (const intptr_t* entry = GetExternalReferenceList(); *entry != 0; ++entry) {
    listed.insert(*entry);
  }
  std::lock_guard<std::mutex> lock(installed_mutex);
  // The observer saw callbacks at all.
  EXPECT_GT(installed.size(), 20u);
  for (intptr_t address : installed) {
    if (listed.count(address) != 0) continue;
    // A static function has no dynamic symbol: the offset in its file is
    // what addr2line -f takes.
    Dl_info where{};
    const void* pointer = reinterpret_cast<const void*>(address);
    std::ostringstream name;
    if (dladdr(pointer, &where) != 0 && where.dli_fname != nullptr) {
      name << (where.dli_sname != nullptr ? where.dli_sname : "a static function") << " at offset 0x"
           << std::hex << (address - reinterpret_cast<intptr_t>(where.dli_fbase)) << " in "
           << where.dli_fname;
    } else {
      name << pointer;
    }
    ADD_FAILURE() << "installed but not in the external reference list: " << name.str();
  }
}

class ExternalRefsOfBindings : public EnvTest {};

TEST_F(ExternalRefsOfBindings, EveryBuiltinBindingsCallbacksAreListed) {
  ObserveInstalledCallbacks observe;
  for (const char* name : BuiltinBindingNames()) {
    SCOPED_TRACE(name);
    engine::TryCatch try_catch(isolate());
    LoadBinding(name);
    EXPECT_FALSE(try_catch.HasCaught());
  }
  ExpectEveryInstalledCallbackListed();
}

// The bootstrap installs functions of its own (the process object, the
// binding loader, the globals that options add), and some are made while a
// program runs (the import.meta of a built-in imported as a module).
TEST(ExternalRefs, EveryCallbackTheBootstrapAndAProgramInstallIsListed) {
  RegisterAllBindings();
  // This process's options: a global gc() and a throwing __proto__.
  ProcessHostEngineSwitches().exposeGc = true;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    ProcessOptions()->contextGlobalMode = "throw";
  }
  // One file per process: the suite runs this test in several at once.
  const std::string main =
      testing::TempDir() + "external_refs_main_" + std::to_string(getpid()) + ".mjs";
  {
    std::FILE* file = std::fopen(main.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("import { readFileSync } from 'fs';\n"
               "if (typeof readFileSync !== 'function' || !import.meta.url) process.exitCode = 3;\n"
               "if (typeof gc !== 'function') process.exitCode = 4;\n",
               file);
    std::fclose(file);
  }
  TaskPlatform platform(2);
  ObserveInstalledCallbacks observe;
  std::vector<std::string> errors;
  EnvironmentSetup setup(&platform, &errors, [&main](EnvironmentSetup* s) {
    return CreateEnvironment(s->SetupIsolateData(), s->SetupContext(), {"fesk", main}, {});
  });
  ASSERT_TRUE(errors.empty());
  {
    engine::Isolate::Scope isolate_scope(setup.SetupIsolate());
    engine::HandleScope scope(setup.SetupIsolate());
    engine::Context::Scope context_scope(setup.SetupContext());
    Environment* env = setup.SetupEnvironment();
    ASSERT_FALSE(StartEnvironmentMain(env, StartCallback()).IsEmpty());
    int32_t code = -1;
    EXPECT_TRUE(RunEventLoopUntilDone(env).To(&code));
    EXPECT_EQ(code, 0);
  }
  std::remove(main.c_str());
  ProcessHostEngineSwitches().exposeGc = false;
  {
    std::lock_guard<std::mutex> lock(OptionsMutex());
    ProcessOptions()->contextGlobalMode.clear();
  }
  ExpectEveryInstalledCallbackListed();
}

}  // namespace
}  // namespace fesk
