// The options binding as the built-in scripts see it.
#include <gtest/gtest.h>

#include <string>

#include "core/env_test.h"
#include "startup/options.h"

namespace fesk {
namespace {

class OptionsBindingTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    SetGlobal("binding", LoadBinding("options"));
  }
};

TEST_F(OptionsBindingTest, DescribesEveryOptionWithTheEnvironmentsValues) {
  // The environment's own copy differs from the process-wide record.
  env()->options()->moduleType = "module";
  RunChecked("var { options, aliases } = binding.describeOptions();");
  const struct {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"options.get('--input-type').value", "module"},
      {"options.get('--input-type').kind === binding.types.kString", "true"},
      {"options.get('--eval').env_var_settings === binding.envSettings.kDisallowedInEnvironment",
       "true"},
      {"options.get('--title').help_text", "Set the process title."},
      {"typeof options.get('--engine-threads').value", "number"},
      {"Array.isArray(options.get('--preload').value)", "true"},
      {"options.get('--jit').value", "undefined"},
      {"options.get('--abort-on-uncaught-exception').value", "false"},
      // Starts true but is reported as not true by default.
      {"[options.get('--startup-snapshot').value, options.get('--startup-snapshot').default_is_true]",
       "true,false"},
      {"aliases.get('-h').join()", "--help"},
      {"Object.getPrototypeOf(options) !== Map.prototype && options instanceof Map", "true"},
      {"JSON.stringify(binding.describeEnvironmentFlags())",
       "{\"skipModuleLoader\":false,\"noGlobalSearchPaths\":false}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.expression), c.expected) << c.expression;
  EXPECT_EQ(ProcessOptions()->isolateOptions->environmentOptions->moduleType, "");

  // One value read on its own is the value the description gives, for every
  // option; a name no option has gives undefined.
  EXPECT_EQ(Text(R"JS(
    [...options].filter(([name, { value }]) =>
      JSON.stringify(binding.optionValue(name)) !== JSON.stringify(value)).join()
  )JS"),
            "");
  EXPECT_EQ(Text("binding.optionValue('--input-type')"), "module");
  EXPECT_EQ(Text("[binding.optionValue('--no-such-option'), binding.optionValue('-h')].join()"),
            ",");
}

TEST_F(OptionsBindingTest, RefusesBeforeTheBootstrapEnds) {
  env()->set_bootstrapped(false);
  for (const char* method : {"describeOptions", "describeEnvironmentFlags", "optionValue"}) {
    std::string call = std::string("binding.") + method + "('--title')";
    EXPECT_EQ(Text(("try { " + call + "; 'no error' } catch (e) { e.message }").c_str()),
              "The options cannot be read before the environment has finished its start-up");
  }
}

}  // namespace
}  // namespace fesk
