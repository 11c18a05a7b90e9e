// Environment creation, start and destruction, and EnvironmentSetup; see
// environment_setup.h.
//
// An embedder's main script text is copied into the built-in script store
// (which keeps it for the life of the process), so the environment needs no
// copy of its own. EnvironmentSetup's destructor detaches the isolate from
// the platform before disposing it and then turns its loop until the
// platform has released the isolate's queue, so that no handle is left when
// the loop is closed.
#include "startup/environment_setup.h"

#include <string>

#include "core/assert.h"
#include "core/buffer_allocator.h"
#include "core/loop_report.h"
#include "core/task_platform.h"
#include "startup/bootstrap.h"
#include "startup/builtin_store.h"
#include "startup/isolate_setup.h"
#include "startup/per_context.h"

namespace fesk {

namespace {

// The thread id follows the prefix, so an environment with thread id 3 runs its text under
// "embedder_main_3", and environments with different thread ids get different ids.
constexpr char kEmbedderMainPrefix[] = "embedder_main_";

}  // namespace

Environment* CreateEnvironment(PerIsolateData* isolate_data, engine::Local<engine::Context> context,
                               const std::vector<std::string>& args,
                               const std::vector<std::string>& exec_args, uint64_t flags,
                               uint64_t thread_id) {
  engine::Isolate* isolate = context->GetIsolate();
  engine::HandleScope scope(isolate);
  engine::Context::Scope context_scope(context);
  auto* env = new Environment(isolate_data, context, args, exec_args, flags, thread_id);
  // An empty result means a bootstrap script threw. DestroyEnvironment enters its own handle and
  // context scopes, so it can run here inside the ones already open.
  if (BootstrapEnvironment(env).IsEmpty()) {
    DestroyEnvironment(env);
    return nullptr;
  }
  return env;
}

void DestroyEnvironment(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  // With THROW_ON_FAILURE, a cleanup step that still tries to run script gets an exception instead
  // of ending the process.
  engine::Isolate::DisallowJavascriptExecutionScope no_script(
      isolate, engine::Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE);
  {
    engine::HandleScope scope(isolate);
    engine::Context::Scope context_scope(env->context());
    // Handles cannot be created directly in this scope; a cleanup step that needs some has to open
    // a HandleScope of its own.
    engine::SealHandleScope seal(isolate);
    // The order matters: the environment is marked as stopping first, its workers are stopped
    // before the cleanup runs, and the at-exit callbacks come last, while the environment can
    // still be used.
    env->set_stopping(true);
    env->StopWorkers();
    env->RunCleanup();
    env->RunAtExitCallbacks();
  }
  if (TaskPlatform* platform = env->isolate_data()->platform()) {
    platform->DrainIsolateTasks(isolate);
  }
  delete env;
}

engine::MaybeLocal<engine::Value> StartEnvironmentMain(Environment* env, StartCallback callback) {
  // Handles and hooks are in place before any script runs, because SelectMainScript may run the
  // main script or the callback at once.
  env->StartLoopHandles();
  InstallIsolateHooks(env);
  return SelectMainScript(env, std::move(callback));
}

engine::MaybeLocal<engine::Value> StartEnvironmentMain(Environment* env, const char* main_source) {
  CHECK_NOT_NULL(main_source);
  // The lambda captures this copy by value, so it does not depend on the caller's buffer staying
  // alive.
  std::string source = main_source;
  return StartEnvironmentMain(
      env, [env, source](engine::Local<engine::Object> process,
                         engine::Local<engine::Function> require) {
        engine::Isolate* isolate = env->isolate();
        std::string id = kEmbedderMainPrefix + std::to_string(env->thread_id());
        engine::Local<engine::String> text;
        if (!engine::String::NewFromUtf8(isolate, source.data(), engine::NewStringType::kNormal,
                                         static_cast<int>(source.size()))
                 .ToLocal(&text)) {
          return engine::MaybeLocal<engine::Value>();
        }
        // Length() counts UTF-16 code units, not UTF-8 bytes: a two-byte "é" takes one unit, and a
        // four-byte emoji takes two.
        std::u16string units(static_cast<size_t>(text->Length()), u'\0');
        text->Write(isolate, reinterpret_cast<uint16_t*>(units.data()), 0, text->Length());
        TextSpan span;
        span.twoByte = reinterpret_cast<const uint16_t*>(units.data());
        span.length = units.size();
        // The text has to be registered before the next call, which finds it by id alone.
        AddBuiltinSource(id.c_str(), span);
        PerIsolateData* data = env->isolate_data();
        // Names and values pair up by position, so both lists must keep the order process,
        // require.
        return CompileAndRunBuiltin(env, id.c_str(),
                                    {data->process_string(), data->require_string()},
                                    {process, require});
      });
}

int StopEnvironment(Environment* env) {
  env->Stop();
  return 0;
}

// Each early return leaves the later members null, and the destructor relies on that to tell how
// far construction got. A null from make_environment adds nothing to `errors`.
EnvironmentSetup::EnvironmentSetup(TaskPlatform* platform, std::vector<std::string>* errors,
                                   MakeEnvironment make_environment)
    : platform_(platform) {
  CHECK_NOT_NULL(platform);
  CHECK_NOT_NULL(errors);
  loop_.data = nullptr;
  int status = uv_loop_init(&loop_);
  if (status != 0) {
    errors->push_back(std::string("Failed to initialize the event loop: ") + uv_err_name(status));
    return;
  }
  loop_initialized_ = true;
  loop_.data = this;
  allocator_ = std::make_shared<BufferAllocator>();
  isolate_ = CreateIsolate(allocator_.get(), &loop_, platform_);
  if (isolate_ == nullptr) {
    errors->push_back("The engine could not create an isolate");
    return;
  }
  engine::Isolate::Scope isolate_scope(isolate_);
  isolate_data_ = std::make_unique<PerIsolateData>(isolate_, &loop_, platform_, allocator_.get());
  engine::HandleScope scope(isolate_);
  engine::Local<engine::Context> context;
  if (!CreateScriptContext(isolate_).ToLocal(&context)) {
    errors->push_back("The main context could not be made");
    return;
  }
  context_.Reset(isolate_, context);
  engine::Context::Scope context_scope(context);
  // The callback runs inside the isolate and context scopes and can use the setup's loop, isolate,
  // data and context, but SetupEnvironment() is still null.
  env_ = make_environment(this);
}

EnvironmentSetup::~EnvironmentSetup() {
  if (isolate_ != nullptr) {
    {
      engine::Isolate::Scope isolate_scope(isolate_);
      context_.Reset();
      if (env_ != nullptr) DestroyEnvironment(env_);
      env_ = nullptr;
      // This follows DestroyEnvironment, which reads the platform from the isolate data.
      isolate_data_.reset();
    }
    bool finished = false;
    // `finished` lives on this stack frame; the loop below does not end until the callback has
    // written to it.
    platform_->OnIsolateReleased(
        isolate_, [](void* data) { *static_cast<bool*>(data) = true; }, &finished);
    platform_->DetachIsolate(isolate_);
    isolate_->Dispose();
    while (!finished) uv_run(&loop_, UV_RUN_ONCE);
  }
  // This also runs when no isolate was made, but not when uv_loop_init failed, since there is then
  // no loop to close.
  if (loop_initialized_) CloseLoopOrReportHandles(&loop_);
}

}  // namespace fesk
