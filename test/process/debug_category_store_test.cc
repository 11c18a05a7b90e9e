// An environment's debug categories come from its own variable store, not
// from the process environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/debug_categories.h"
#include "core/env_test.h"
#include "core/env_var_store.h"

namespace fesk {
namespace {

class DebugCategoryStoreTest : public EnvTest {};

TEST_F(DebugCategoryStoreTest, ParseReadsTheEnvironmentsStore) {
  unsetenv(kDebugCategoryVariable);
  std::shared_ptr<EnvVarStore> store = MakeMapEnvVarStore();
  store->Set(kDebugCategoryVariable, "tcpserver,snapshot");
  env()->set_env_vars(store);
  DebugCategorySwitches switches;
  ParseDebugCategories(&switches, env());
  EXPECT_TRUE(switches.enabled(DebugCategoryId::TCPSERVER));
  EXPECT_TRUE(switches.enabled(DebugCategoryId::SNAPSHOT));
  EXPECT_FALSE(switches.enabled(DebugCategoryId::WASI));

  DebugCategorySwitches process;
  ParseDebugCategories(&process);
  EXPECT_FALSE(process.enabled(DebugCategoryId::TCPSERVER));
}

}  // namespace
}  // namespace fesk
