// The binding loader: internal and linked lookups as the built-in scripts
// call them, and native add-on files opened on a script's request (the
// files are built from fixtures/addon.cc, one kind each).
#include <gtest/gtest.h>

#include <string>

#include "core/env_test.h"
#include "startup/binding_list.h"
#include "startup/binding_loader.h"
#include "startup/options.h"

namespace fesk {
namespace {

class BindingLoaderTest : public EnvTest {
 protected:
  void SetUp() override {
    EnvTest::SetUp();
    RegisterAllBindings();
    // From here on an add-on file's registration goes to the pending slot.
    SetOptionsInitialized();
    for (const auto& [name, callback] : {std::make_pair("internalBinding", LoadInternalBinding),
                                         std::make_pair("linkedBinding", LoadLinkedBinding),
                                         std::make_pair("dlopen", LoadAddonMethod)}) {
      SetGlobal(name, engine::Function::New(context(), callback).ToLocalChecked());
    }
    SetGlobal("addons", Str(FESK_TEST_ADDON_DIR));
  }

  // What `source` evaluates to, or "throws <code>: <message>".
  std::string Outcome(const std::string& source) {
    return Text(("(() => { try { return String(" + source +
                 "); } catch (e) { return 'throws ' + e.code + ': ' + e.message; } })()")
                    .c_str());
  }

  // Loads the add-on file of `kind` into a fresh module; its exports.kind,
  // or what was thrown.
  std::string LoadAddon(const std::string& kind) {
    return Outcome("(() => { const m = { exports: {} }; dlopen(m, addons + '/" + kind +
                   ".so'); return m.exports.kind; })()");
  }
};

TEST_F(BindingLoaderTest, InternalLookupsRunTheInitialiserEveryTime) {
  EXPECT_EQ(Outcome("internalBinding('config') !== internalBinding('config')"), "true");
  EXPECT_EQ(Outcome("internalBinding('config').hasOpenSsl"), "true");
  EXPECT_EQ(Outcome("Object.getPrototypeOf(internalBinding('constants')) === null"), "true");
  EXPECT_EQ(Outcome("typeof internalBinding('natives')['bootstrap/loader']"), "string");
  EXPECT_EQ(Outcome("internalBinding('no_such_binding')"),
            "throws ERR_BINDING_NOT_FOUND: No such binding: no_such_binding");
  // Linked bindings are a list of their own.
  EXPECT_EQ(Outcome("linkedBinding('config')"),
            "throws ERR_BINDING_NOT_FOUND: No such linked binding: config");
}

void LinkedInit(engine::Local<engine::Object> exports, engine::Local<engine::Value> module,
                engine::Local<engine::Context> context, void* data) {
  engine::Isolate* isolate = context->GetIsolate();
  // The initialiser may replace module.exports; the lookup returns what is
  // there afterwards.
  engine::Local<engine::Object> replacement = engine::Object::New(isolate);
  replacement
      ->Set(context, engine::String::NewFromUtf8(isolate, "data").ToLocalChecked(),
            engine::String::NewFromUtf8(isolate, static_cast<const char*>(data)).ToLocalChecked())
      .Check();
  module.As<engine::Object>()
      ->Set(context, engine::String::NewFromUtf8(isolate, "exports").ToLocalChecked(), replacement)
      .Check();
}

TEST_F(BindingLoaderTest, LinkedBindingsOfTheEnvironmentComeInInsertionOrder) {
  LinkBindingToEnvironment(env(), "embedder", LinkedInit, const_cast<char*>("first"));
  LinkBindingToEnvironment(env(), "embedder", LinkedInit, const_cast<char*>("second"));
  LinkBindingToEnvironment(env(), "other", LinkedInit, const_cast<char*>("other"));
  EXPECT_EQ(Outcome("linkedBinding('embedder').data"), "first");
  EXPECT_EQ(Outcome("linkedBinding('other').data"), "other");
  const std::list<BindingModule>& list = env()->bindings().linked();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front().link, &*std::next(list.begin()));
  EXPECT_EQ(list.front().version, kAddonInterfaceVersion);
  EXPECT_EQ(list.front().flags, BindingLinkedFlag);
}

TEST_F(BindingLoaderTest, AddonsInitialiseThroughTheirRecordOrTheirSymbol) {
  EXPECT_EQ(LoadAddon("context_aware"), "record");
  EXPECT_EQ(LoadAddon("plain_init"), "plain initialiser");
  EXPECT_EQ(LoadAddon("not_context_aware"), "record without context");
  // A record of another interface version: the plain initialiser is the
  // only way in.
  EXPECT_EQ(LoadAddon("old_version_with_init"), "plain initialiser");
  EXPECT_EQ(LoadAddon("old_version"),
            "throws ERR_ADDON_OPEN_FAILED: The add-on " FESK_TEST_ADDON_DIR
            "/old_version.so was built for add-on interface version 107; this fesk needs "
            "version 108");
  EXPECT_EQ(LoadAddon("nothing"), "throws ERR_ADDON_NO_MODULE: The add-on " FESK_TEST_ADDON_DIR
                                  "/nothing.so registered no module");
  // A second opening finds the record the first one registered, when it is
  // context-aware.
  EXPECT_EQ(LoadAddon("context_aware"), "record");
  EXPECT_EQ(LoadAddon("not_context_aware"), "throws ERR_ADDON_NO_MODULE: The add-on "
                                            FESK_TEST_ADDON_DIR "/not_context_aware.so "
                                            "registered no module");
  EXPECT_EQ(TakePendingAddonRecord(), nullptr);
  // Failed loads leave the environment's list.
  EXPECT_EQ(env()->bindings().addons().size(), 5u);
}

TEST_F(BindingLoaderTest, AddonLoadsRefused) {
  EXPECT_EQ(LoadAddon("no_such_file").rfind("throws ERR_ADDON_OPEN_FAILED: ", 0), 0u);
  // The loader's text names the file once.
  const std::string missing = LoadAddon("no_such_file");
  const size_t named = missing.find("/no_such_file.so");
  ASSERT_NE(named, std::string::npos);
  EXPECT_EQ(missing.find("/no_such_file.so", named + 1), std::string::npos) << missing;
  EXPECT_EQ(Outcome("dlopen({ exports: {} })"),
            "throws ERR_MISSING_ARGS: The \"module\" and \"filename\" arguments must be given");
  EXPECT_EQ(Outcome("dlopen({ exports: {} }, 'x', Symbol())"),
            "throws ERR_INVALID_ARG_TYPE: The \"flags\" argument must be a number");
  env()->options()->contextAwareAddons = true;  // --context-aware-addons
  EXPECT_EQ(LoadAddon("refused_not_context_aware"),
            "throws ERR_ADDON_NOT_CONTEXT_AWARE: Loading an add-on that is not context-aware is "
            "refused (--context-aware-addons)");
  env()->options()->addonsAllowed = false;  // --no-addons
  EXPECT_EQ(LoadAddon("context_aware"),
            "throws ERR_ADDONS_NOT_ALLOWED: Loading native add-ons is not allowed");
  EXPECT_TRUE(env()->bindings().addons().empty());
}

}  // namespace
}  // namespace fesk
