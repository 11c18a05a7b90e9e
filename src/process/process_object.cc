// The process object; see process_object.h.
//
// Architecture names follow the conventional short forms (x64, arm64, ...)
// rather than the kernel's machine names, which scripts compare against.
#include "process/process_object.h"

#include <sys/utsname.h>
#include <uv.h>

#include <string>

#include "core/environment.h"

namespace fesk {

namespace {

std::string ArchitectureName() {
  struct utsname names;
  if (uname(&names) != 0) return "unknown";
  std::string machine = names.machine;
  if (machine == "x86_64") return "x64";
  if (machine == "aarch64") return "arm64";
  if (machine == "i386" || machine == "i686") return "ia32";
  if (machine.compare(0, 3, "arm") == 0) return "arm";
  return machine;
}

bool SetValue(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
              const char* key, engine::Local<engine::Value> value) {
  engine::Local<engine::String> name;
  return engine::String::NewFromUtf8(context->GetIsolate(), key,
                                     engine::NewStringType::kInternalized)
             .ToLocal(&name) &&
         object->Set(context, name, value).FromMaybe(false);
}

bool SetText(engine::Local<engine::Context> context, engine::Local<engine::Object> object,
             const char* key, const std::string& value) {
  engine::Local<engine::String> text;
  return engine::String::NewFromUtf8(context->GetIsolate(), value.c_str()).ToLocal(&text) &&
         SetValue(context, object, key, text);
}

}  // namespace

engine::MaybeLocal<engine::Object> BuildProcessObject(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  engine::EscapableHandleScope scope(isolate);
  engine::Local<engine::Context> context = env->context();
  engine::Context::Scope context_scope(context);

  engine::Local<engine::FunctionTemplate> process_template = engine::FunctionTemplate::New(isolate);
  process_template->SetClassName(env->isolate_data()->process_string());
  engine::Local<engine::Function> constructor;
  engine::Local<engine::Object> process;
  if (!process_template->GetFunction(context).ToLocal(&constructor) ||
      !constructor->NewInstance(context).ToLocal(&process)) {
    return {};
  }

  engine::Local<engine::Object> versions = engine::Object::New(isolate);
  engine::Local<engine::Object> release = engine::Object::New(isolate);
  if (!SetText(context, process, "version", std::string("v") + FESK_VERSION) ||
      !SetText(context, versions, "fesk", FESK_VERSION) ||
      !SetText(context, versions, "engine", engine::Engine::GetVersion()) ||
      !SetText(context, versions, "uv", uv_version_string()) ||
      !SetText(context, process, "arch", ArchitectureName()) ||
      !SetText(context, process, "platform", "linux") || !SetText(context, release, "name", "fesk") ||
      !SetValue(context, process, "versions", versions) ||
      !SetValue(context, process, "release", release)) {
    return {};
  }
  return scope.Escape(process);
}

}  // namespace fesk
