// Registration and initialisation of C add-on modules; see addon_init.h.
#include "api/addon_init.h"

#include <cstdlib>
#include <string>

#include "api/addon_env.h"
#include "core/assert.h"
#include "core/environment.h"
#include "core/value_bytes.h"
#include "encoding/url_binding.h"

namespace fesk {

namespace {

// Runs a C init function against a context and publishes what it returns. The descriptor travels
// as the private data of its binding record and is cast back here, so nothing of the add-on's init
// code runs until a context asks for the module. RunAddonModuleInit then builds a new environment
// for the call and settles module.exports. Its answer is dropped here because a false one has
// already left an error pending.
void ForwardAddonRegister(engine::Local<engine::Object> exports,
                          engine::Local<engine::Value> module,
                          engine::Local<engine::Context> context, void* private_data) {
  auto* descriptor = static_cast<AddonModuleDescriptor*>(private_data);
  static_cast<void>(RunAddonModuleInit(exports, module, context, descriptor->init));
}

// The file URL of the module object's file name, or "" when it has none.
std::string ModuleFileUrl(engine::Isolate* isolate, engine::Local<engine::Context> context,
                          engine::Local<engine::Value> module) {
  // Swallows whatever the conversion or a getter on the module throws, so that a missing file name
  // costs only the URL and leaves no exception pending.
  engine::TryCatch try_catch(isolate);
  engine::Local<engine::Object> object;
  engine::Local<engine::Value> filename;
  Environment* env = Environment::FromContext(context);
  if (!module->ToObject(context).ToLocal(&object) ||
      !object->Get(context, env->isolate_data()->filename_string()).ToLocal(&filename) ||
      !filename->IsString()) {
    return std::string();
  }
  Utf8Text path(isolate, filename);
  return SerializeUrl(UrlFromFilePath(path.ToString()), false);
}

}  // namespace

bool RunAddonModuleInit(engine::Local<engine::Object> exports,
                        engine::Local<engine::Value> module,
                        engine::Local<engine::Context> context, ::AddonInitFunction init) {
  engine::Isolate* isolate = context->GetIsolate();
  if (init == nullptr) {
    CHECK_NOT_NULL(Environment::FromContext(context));
    engine::HandleScope scope(isolate);
    isolate->ThrowException(engine::Exception::Error(
        engine::String::NewFromOneByte(
            isolate, reinterpret_cast<const uint8_t*>("The add-on module has no init function"))
            .ToLocalChecked()));
    return false;
  }
  // The record is not deleted here, even when the init function throws, because finalizers set up
  // during the call may still need it.
  AddonEnv env = new AddonEnvRecord(context, ModuleFileUrl(isolate, context, module));
  AddonValue result = nullptr;
  bool finished = env->CallIntoModule(
      [&] { result = init(env, ToAddonValue(exports)); }, AddonExceptionHandler::kRethrow);
  // An unfinished call, a null result and the exports object itself all leave module.exports
  // alone. Another value, say a function, replaces it, provided that module is an object to put it
  // on.
  if (finished && result != nullptr && FromAddonValue(result) != exports && module->IsObject()) {
    static_cast<void>(AddonPutNamed(env, ToAddonValue(module), "exports", result));
  }
  return true;
}

// The descriptor doubles as the record's private data, which ForwardAddonRegister reads later, so
// it must live as long as the record is in use.
void BuildAddonModuleRecord(BindingModule* record, AddonModuleDescriptor* descriptor) {
  *record = BindingModule{kStableAddonInterfaceVersion,
                          descriptor->flags | BindingFreeOnUnloadFlag,
                          nullptr,
                          descriptor->filename,
                          nullptr,
                          ForwardAddonRegister,
                          descriptor->modname,
                          descriptor,
                          nullptr};
}

}  // namespace fesk

void AddonRegisterModule(AddonModuleDescriptor* descriptor) {
  // From malloc: the loader frees a record with the free-on-unload flag when
  // the last opening of its file is closed (only workers close theirs).
  auto* record = static_cast<fesk::BindingModule*>(calloc(1, sizeof(fesk::BindingModule)));
  CHECK_NOT_NULL(record);
  fesk::BuildAddonModuleRecord(record, descriptor);
  fesk::RegisterBindingModule(record);
}
