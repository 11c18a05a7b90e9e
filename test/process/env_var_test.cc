// The environment-variable stores, the script-visible environment object
// and the safe native reads.
#include <stdlib.h>
#include <time.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <optional>
#include <string>
#include <vector>

#include "core/env_var_store.h"
#include "process/env_var_object.h"
#include "process_test.h"
#include "startup/options.h"

namespace {

using fesk::EnvVarStore;

// The tests drive variables from both sides: script works on the global env made by
// MakeEnvVarObject, while native code looks through getenv, an EnvVarStore or GetEnvVarSafe. By
// default env reaches the real process environment, so a script assignment is visible to getenv
// and the reverse. Other tests use a map store, alone or installed with set_env_vars, or a fake
// store with fixed answers. Variables in the process environment outlive a test, so TearDown
// unsets the shared names and the time zone test restores TZ itself.
class EnvVarTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    SetGlobal("env", fesk::MakeEnvVarObject(context()).ToLocalChecked());
  }
  void TearDown() override {
    // A test that sets a new name in the process environment should add it here. A leftover
    // FESK_T_A, for instance, would break the refused-descriptor test, which expects getenv to
    // find nothing.
    for (const char* name : {"FESK_T_A", "FESK_T_B", "FESK_T_LONG", "123", "fesk_t_a"}) {
      unsetenv(name);
    }
    ProcessTest::TearDown();
  }
};

TEST_F(EnvVarTest, AssignmentsStoreStringForms) {
  const struct {
    const char* assignment;
    const char* stored;
  } cases[] = {
      {"env.FESK_T_A = 'text'", "text"},
      {"env.FESK_T_A = 42", "42"},
      {"env.FESK_T_A = true", "true"},
      {"env.FESK_T_A = undefined", "undefined"},
      {"env.FESK_T_A = { toString() { return 'made'; } }", "made"},
      {"env['FESK_T_A'] = ''", ""},
      {"Object.defineProperty(env, 'FESK_T_A', "
       "{ value: 7, writable: true, enumerable: true, configurable: true })",
       "7"},
  };
  // Every case writes the same variable over the previous value. Undefined becomes the text
  // "undefined" rather than removing the variable, and '' leaves it set but empty, which is why
  // the null check comes before the comparison.
  for (const auto& c : cases) {
    RunChecked(c.assignment);
    const char* value = getenv("FESK_T_A");
    ASSERT_NE(value, nullptr) << c.assignment;
    EXPECT_STREQ(value, c.stored) << c.assignment;
    EXPECT_EQ(Text("env.FESK_T_A"), c.stored) << c.assignment;
  }
}

TEST_F(EnvVarTest, ConversionThatThrowsStoresNothing) {
  // The earlier value makes a failed assignment observable: conversion has to finish before the
  // store is touched, or "before" would be lost.
  setenv("FESK_T_A", "before", 1);
  EXPECT_EQ(Thrown("env.FESK_T_A = { toString() { throw new Error('no string'); } }"),
            "Error: no string");
  EXPECT_STREQ(getenv("FESK_T_A"), "before");
  EXPECT_EQ(Thrown("env.FESK_T_A = Symbol('s')"),
            "TypeError: can't convert symbol to string");
  EXPECT_STREQ(getenv("FESK_T_A"), "before");
}

TEST_F(EnvVarTest, ReadsQueriesDeletesAndEnumerates) {
  setenv("FESK_T_A", "a", 1);
  EXPECT_EQ(Text("env.FESK_T_A"), "a");
  EXPECT_TRUE(Bool("env.FESK_T_MISSING === undefined"));
  EXPECT_TRUE(Bool("'FESK_T_A' in env && !('FESK_T_MISSING' in env)"));
  EXPECT_TRUE(Bool("Object.keys(env).includes('FESK_T_A')"));
  // Stringifying uses enumeration and reads together: it lists the object's own keys and then gets
  // each value.
  EXPECT_TRUE(Bool("JSON.parse(JSON.stringify(env)).FESK_T_A === 'a'"));
  EXPECT_TRUE(Bool("env[Symbol.iterator] === undefined && env[Symbol('x')] === undefined"));
  EXPECT_TRUE(Bool("delete env.FESK_T_A"));
  EXPECT_EQ(getenv("FESK_T_A"), nullptr);
  // Deleting what does not exist, or a symbol, succeeds as on any object.
  EXPECT_TRUE(Bool("delete env.FESK_T_MISSING && delete env[Symbol('x')]"));
  // Names that look like indices are variables too.
  RunChecked("env[123] = 'n'");
  // A numeric key reaches the environment as its decimal text, so env[123] and env['123'] are the
  // same variable.
  EXPECT_STREQ(getenv("123"), "n");
  EXPECT_TRUE(Bool("env['123'] === 'n' && delete env[123] && !('123' in env)"));
  // Names are compared as the system does: case matters here.
  setenv("fesk_t_a", "lower", 1);
  // FESK_T_A was deleted above, so reading it as undefined shows that the lower-case name does not
  // answer for it.
  EXPECT_TRUE(Bool("env.fesk_t_a === 'lower' && env.FESK_T_A === undefined"));
}

TEST_F(EnvVarTest, OnlyCompleteDataDescriptorsDefineVariables) {
  // A definition needs a value and all three attributes true. The entries break this in different
  // ways: attributes left out, writable false, no value, a getter, a setter.
  const char* refused[] = {
      "{ value: 'x' }",
      "{ value: 'x', writable: true, enumerable: true }",
      "{ value: 'x', writable: false, enumerable: true, configurable: true }",
      "{ enumerable: true }",
      "{ get() { return 'x'; } }",
      "{ set(v) {} }",
  };
  for (const char* descriptor : refused) {
    std::string source = std::string("try { Object.defineProperty(env, 'FESK_T_A', ") +
                         descriptor + "); 'defined' } catch (e) { e.code }";
    // The script yields 'defined' if the definition is accepted and the error's code if it is
    // refused.
    EXPECT_EQ(Text(source.c_str()), "ERR_INVALID_DEFINE_PROPERTY") << descriptor;
    EXPECT_EQ(getenv("FESK_T_A"), nullptr) << descriptor;
  }
  EXPECT_NE(Text("try { Object.defineProperty(env, 'FESK_T_A', { get() {} }) } "
                 "catch (e) { e.message }")
                .find("accessor"),
            std::string::npos);
}

TEST_F(EnvVarTest, NonPrimitiveAssignmentWarnsOnceWhenAsked) {
  RunChecked("var warnings = []; globalThis.warningFunction = (...args) => warnings.push(args)");
  // The recording function has to be on the process object under the isolate data's warning name,
  // since that is where the native code finds it.
  env()->process_object()
      ->Set(context(), env()->isolate_data()->emit_warning_string(),
            RunChecked("warningFunction"))
      .Check();
  env()->options()->pendingDeprecation = true;
  // A number, a string and a boolean are primitives and must stay silent even with the option on.
  RunChecked("env.FESK_T_A = 1; env.FESK_T_A = 'x'; env.FESK_T_A = false");
  EXPECT_EQ(Number("warnings.length"), 0);
  RunChecked("env.FESK_T_A = {}; env.FESK_T_B = []");
  // Two objects were assigned, to two different variables, yet only one warning arrives: the limit
  // is not per variable.
  EXPECT_EQ(Number("warnings.length"), 1);
  EXPECT_EQ(Text("warnings[0][1] + ' ' + warnings[0][2]"),
            "DeprecationWarning DEP_ENV_VALUE_COERCION");
  // The warning does not stop the assignment; the object's string form is stored as usual.
  EXPECT_STREQ(getenv("FESK_T_A"), "[object Object]");
}

// Reads the Unicode library's current default zone. createDefault hands over a new object that the
// caller must delete, hence the unique_ptr.
std::string IcuDefaultZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string text;
  id.toUTF8String(text);
  return text;
}

// Gives the local offset in seconds east of UTC. The moment is fixed in January, so New York is on
// standard time whenever the test runs. localtime_r is not required to reread TZ, so a changed
// result depends on the assignment having refreshed the C library.
long CLibraryOffset() {
  time_t moment = 1577880000;  // 2020-01-01 12:00 UTC
  struct tm local;
  localtime_r(&moment, &local);
  return local.tm_gmtoff;
}

TEST_F(EnvVarTest, TimeZoneChangesReachTheClockLibraries) {
  const char* original = getenv("TZ");
  std::optional<std::string> saved;
  // The value is copied because the pointer from getenv may not survive the changes to TZ below.
  if (original != nullptr) saved = original;

  RunChecked("env.TZ = 'America/New_York'");
  // Script counts minutes west of UTC and the C library seconds east, so the signs differ: New
  // York gives 300 and -18000, Tokyo -540 and 32400.
  EXPECT_EQ(Number("new Date(2020, 0, 1).getTimezoneOffset()"), 300);
  EXPECT_EQ(CLibraryOffset(), -5 * 3600);
  EXPECT_EQ(IcuDefaultZone(), "America/New_York");

  RunChecked("env.TZ = 'Asia/Tokyo'");
  EXPECT_EQ(Number("new Date(2020, 0, 1).getTimezoneOffset()"), -540);
  EXPECT_EQ(CLibraryOffset(), 9 * 3600);
  EXPECT_EQ(IcuDefaultZone(), "Asia/Tokyo");

  // Removing the variable resets the C library and the engine; the Unicode
  // library keeps the zone it was given last.
  RunChecked("env.TZ = 'UTC'; env.TZ = 'Asia/Tokyo'; delete env.TZ");
  EXPECT_EQ(IcuDefaultZone(), "Asia/Tokyo");
  setenv("TZ", "UTC", 1);
  RunChecked("delete env.TZ; env.TZ = 'UTC'");
  EXPECT_EQ(Number("new Date(2020, 0, 1).getTimezoneOffset()"), 0);
  EXPECT_EQ(CLibraryOffset(), 0);

  // TearDown does not cover TZ, so it is put back here, or removed if it was not set at the start;
  // later tests in this process would otherwise run in UTC.
  if (saved.has_value()) {
    fesk::ProcessEnvVarStore()->Set("TZ", *saved);
  } else {
    fesk::ProcessEnvVarStore()->Delete("TZ");
  }
}

TEST_F(EnvVarTest, ProcessStoreHidesEqualsNamesAndReadsLongValues) {
  const std::shared_ptr<EnvVarStore>& store = fesk::ProcessEnvVarStore();
  store->Set("=FESK_T_HIDDEN", "x");
  EXPECT_EQ(store->Query("=FESK_T_HIDDEN"), fesk::kEnvVarMissing);

  // The value is 5000 + 3 = 5003 characters long, and its distinct ending would expose a read that
  // was cut short.
  std::string long_value(5000, 'v');
  long_value += "end";
  store->Set("FESK_T_LONG", long_value);
  EXPECT_EQ(store->Get("FESK_T_LONG"), long_value);
  EXPECT_EQ(Number("env.FESK_T_LONG.length"), 5003);
  EXPECT_EQ(store->Query("FESK_T_LONG"), fesk::kEnvVarPlain);
  EXPECT_EQ(store->Query("FESK_T_MISSING"), fesk::kEnvVarMissing);
  std::vector<std::string> names = store->Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "FESK_T_LONG"), names.end());
}

TEST_F(EnvVarTest, MapStoreKeepsItsOwnVariables) {
  std::shared_ptr<EnvVarStore> store = fesk::MakeMapEnvVarStore();
  store->Set("", "empty name");
  store->Set("Name", "upper");
  store->Set("name", "lower");
  // Three names were set but two remain: the empty one is ignored, and Name and name count
  // separately.
  EXPECT_EQ(store->Names().size(), 2u);
  EXPECT_EQ(store->Get("Name"), "upper");
  EXPECT_EQ(store->Get("name"), "lower");
  EXPECT_EQ(store->Query("name"), fesk::kEnvVarPlain);
  store->Delete("name");
  EXPECT_EQ(store->Query("name"), fesk::kEnvVarMissing);

  std::shared_ptr<EnvVarStore> copy = store->Clone();
  store->Set("Name", "changed");
  // The clone was taken before the change, so it keeps "upper"; the two stores share no values.
  EXPECT_EQ(copy->Get("Name"), "upper");

  // The environment object works over whichever store its environment has.
  setenv("FESK_T_A", "from the system", 1);
  // The env object was made in SetUp, before this switch, so it must look up the environment's
  // store at each access instead of keeping the first one.
  env()->set_env_vars(store);
  RunChecked("env.FESK_T_B = 'private'");
  EXPECT_EQ(getenv("FESK_T_B"), nullptr);
  EXPECT_EQ(store->Get("FESK_T_B"), "private");
  EXPECT_TRUE(Bool("env.FESK_T_A === undefined && Object.keys(env).sort().join() == "
                   "'FESK_T_B,Name'"));

  std::string value = "unchanged";
  EXPECT_TRUE(fesk::GetEnvVarSafe("FESK_T_B", &value, env()));
  EXPECT_EQ(value, "private");
  // A failed read also clears the output, so the caller's earlier value does not remain as a
  // fallback.
  EXPECT_FALSE(fesk::GetEnvVarSafe("FESK_T_A", &value, env()));
  EXPECT_EQ(value, "");
  // Without an environment argument the read goes to the process environment, where FESK_T_A was
  // set above.
  EXPECT_TRUE(fesk::GetEnvVarSafe("FESK_T_A", &value));
  EXPECT_EQ(value, "from the system");
  env()->set_env_vars(fesk::ProcessEnvVarStore());
}

// A store whose listing names a variable that is gone when it is read, as
// when another thread removes it between the two locked calls.
class VanishingStore final : public EnvVarStore {
 public:
  std::optional<std::string> Get(const char* name) const override {
    if (std::string(name) == "KEPT") return std::string("value");
    return std::nullopt;
  }
  void Set(const std::string&, const std::string&) override {}
  int32_t Query(const char*) const override { return fesk::kEnvVarPlain; }
  void Delete(const std::string&) override {}
  // GONE is listed, but Get answers nullopt for it, which reproduces the removal without needing a
  // second thread.
  std::vector<std::string> Names() const override { return {"GONE", "KEPT"}; }
};

TEST_F(EnvVarTest, CloneSkipsAVariableThatVanishedMeanwhile) {
  VanishingStore store;
  std::shared_ptr<EnvVarStore> copy = store.Clone();
  // Clone is inherited from EnvVarStore here. It must leave GONE out altogether; storing it as an
  // empty string would add a second name.
  EXPECT_EQ(copy->Names(), std::vector<std::string>{"KEPT"});
  EXPECT_EQ(copy->Get("KEPT"), "value");
}

TEST_F(EnvVarTest, AssignFromObjectCopiesOwnEnumerableStringKeys) {
  std::shared_ptr<EnvVarStore> store = fesk::MakeMapEnvVarStore();
  engine::Local<engine::Object> source =
      RunChecked("var s = Object.create({ inherited: 'no' }); s.A = 1; s[Symbol('x')] = 2;"
                 "Object.defineProperty(s, 'HIDDEN', { value: 3 }); s.B = 'b'; s")
          .As<engine::Object>();
  EXPECT_TRUE(store->AssignFromObject(context(), source).FromJust());
  // Of the five properties only A and B qualify: one is inherited, one has a symbol key, and
  // HIDDEN is not enumerable because defineProperty leaves that attribute false by default.
  EXPECT_EQ(store->Names().size(), 2u);
  EXPECT_EQ(store->Get("A"), "1");
  EXPECT_EQ(store->Get("B"), "b");

  engine::Local<engine::Object> throwing =
      RunChecked("({ get A() { throw new Error('read') } })").As<engine::Object>();
  // The failure comes back as Nothing with the exception still pending, so the TryCatch has to be
  // in place before the call.
  engine::TryCatch try_catch(isolate());
  EXPECT_TRUE(store->AssignFromObject(context(), throwing).IsNothing());
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(EnvVarTest, SafeReadsReportMissingAndEmptyValues) {
  std::string value = "stale";
  EXPECT_FALSE(fesk::GetEnvVarSafe("FESK_T_MISSING", &value));
  EXPECT_EQ(value, "");
  setenv("FESK_T_A", "", 1);
  // An empty variable gives true and a missing one false, both with an empty output, so only the
  // return value tells them apart. Script sees the same difference below as '' against undefined.
  EXPECT_TRUE(fesk::GetEnvVarSafe("FESK_T_A", &value));
  EXPECT_EQ(value, "");
  std::string long_value(300, 'x');
  setenv("FESK_T_LONG", long_value.c_str(), 1);
  EXPECT_TRUE(fesk::GetEnvVarSafe("FESK_T_LONG", &value, env()));
  EXPECT_EQ(value, long_value);

  Expose("credentials", "credentials");
  EXPECT_TRUE(Bool("credentials.safeEnvRead('FESK_T_LONG').length === 300"));
  EXPECT_TRUE(Bool("credentials.safeEnvRead('FESK_T_MISSING') === undefined"));
  EXPECT_TRUE(Bool("credentials.safeEnvRead('FESK_T_A') === ''"));
}

}  // namespace
